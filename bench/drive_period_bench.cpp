// The control period as the drivers see it: the time between consecutive status requests
// at the left driver over one long straight run on the simulated robot (about 300 passes).
// Prints the median, the 1st and 99th percentiles and the largest; goal: the 99th
// percentile within 2 ms of the median. The one pass that follows the second phase's entry
// comes without a pause and shows as the shortest interval.
//
//   build/bin/drive_period_bench [--fifo] [mm] [duration]   (default 5000 4000: about 40 s)
//
// --fifo gives the motion task real-time round-robin scheduling (priority 50) through
// attr_motor, as a robot control program may, and the emulated drivers' threads the same
// (they stand for hardware); without it everything runs with default attributes and the
// figures show the machine's scheduling noise as well.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <vector>

#include "bench/drive_bench_lines.hpp"
#include "drive/drive_packet.h"
#include "drive/drive_task.h"

int main(int argc, char **argv)
{
    bool fifo = false;
    int arg = 1;
    if (argc > 1 && std::string(argv[1]) == "--fifo") {
        fifo = true;
        ++arg;
    }
    const int mm = argc > arg ? std::atoi(argv[arg]) : 5000;
    const int duration = argc > arg + 1 ? std::atoi(argv[arg + 1]) : 4000;
    sim::Simulator robot;
    open_driver_lines(robot);
    if (fifo) {
        struct sched_param prio{};
        prio.sched_priority = 50;
        // The emulated drivers stand for hardware that answers at once: their threads get the
        // same scheduling as the task.
        if (DIR *tasks = opendir("/proc/self/task")) {
            while (dirent *e = readdir(tasks))
                if (e->d_name[0] != '.')
                    sched_setscheduler(std::atoi(e->d_name), SCHED_RR, &prio);
            closedir(tasks);
        }
        pthread_attr_setinheritsched(&attr_motor, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attr_motor, SCHED_RR);
        pthread_attr_setschedparam(&attr_motor, &prio);
    }
    std::FILE *trace = std::freopen("/dev/null", "w", stdout);
    drive_task('s', mm, duration);
    std::fflush(stdout);
    (void)trace;
    std::vector<double> gaps;
    sim::Clock::time_point last{};
    for (const auto &r : robot.motor_l().requests()) {
        if (r.bytes.empty() || r.bytes[0] != motor_req_status)
            continue;
        if (last != sim::Clock::time_point{})
            gaps.push_back(std::chrono::duration<double, std::milli>(r.time - last).count());
        last = r.time;
    }
    if (gaps.size() < 10) {
        std::fprintf(stderr, "drive_period_bench: only %zu periods\n", gaps.size());
        return 1;
    }
    std::sort(gaps.begin(), gaps.end());
    auto at = [&](double q) { return gaps[static_cast<std::size_t>(q * (gaps.size() - 1))]; };
    std::fprintf(stderr,
                 "control period over %zu passes (s %d %d%s): median %.3f ms, p1 %.3f ms, "
                 "p90 %.3f ms, p99 %.3f ms (p99 - median %.3f ms), max %.3f ms\n",
                 gaps.size(), mm, duration, fifo ? ", real-time task" : "", at(0.5), at(0.01),
                 at(0.9), at(0.99), at(0.99) - at(0.5), gaps.back());
    return 0;
}
