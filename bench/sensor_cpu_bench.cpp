// CPU time taken by the ultrasonic polling task and the compass tracker together, polling
// the simulated robot (in this process; the simulator's own threads are not counted).
//
//   build-*/bench/sensor_cpu_bench [--bytes] [SECONDS]     (default 60)
//
// Prints each thread's CPU time and the share of one core the two take together.
//
// --bytes measures what the byte recorder (bytes/byte_record.h) costs the two threads: the
// run is cut into phases of phase_s seconds, without and with recording in turn (into a file
// in the temporary folder), and the threads' CPU is summed per kind of phase. Goal: with
// recording within 10% of without. The recorder's own writer thread is shown apart.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <string>
#include <unistd.h>

#include "bytes/byte_record.h"
#include "compass/compass_link.h"
#include "sim/simulator.hpp"
#include "sonar/sonar_mean.h"
#include "state/robot_state.h"
#include "state/shared_access.hpp"

namespace {

constexpr int phase_s = 5;

double thread_cpu_s(pthread_t t)
{
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(t, &id) != 0 || clock_gettime(id, &ts) != 0)
        return -1;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double wall_s()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU seconds of this process's thread named `name` (the recorder's writer), from its
// scheduler statistics; 0 when there is none.
double named_thread_cpu_s(const char *name)
{
    double cpu = 0;
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return 0;
    while (dirent *e = readdir(tasks)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string dir = std::string("/proc/self/task/") + e->d_name;
        std::string comm;
        std::ifstream(dir + "/comm") >> comm;
        if (comm != name)
            continue;
        unsigned long long run_ns = 0;
        std::ifstream(dir + "/schedstat") >> run_ns;
        cpu += static_cast<double>(run_ns) / 1e9;
    }
    closedir(tasks);
    return cpu;
}

struct Tally {
    double wall = 0, uss = 0, ds = 0;
    int queries = 0, headings = 0;
};

void print_tally(const char *label, const Tally &t)
{
    std::printf("%s\n", label);
    std::printf("  uss_thread  cpu %.3f s  %.2f%% of one core  (%d range queries)\n", t.uss,
                100 * t.uss / t.wall, t.queries);
    std::printf("  ds_thread   cpu %.3f s  %.2f%% of one core  (%d heading queries)\n", t.ds,
                100 * t.ds / t.wall, t.headings);
    std::printf("  together    %.2f%% of one core over %.1f s\n", 100 * (t.uss + t.ds) / t.wall, t.wall);
}

} // namespace

int main(int argc, char **argv)
{
    bool bytes = false;
    int arg = 1;
    if (arg < argc && std::strcmp(argv[arg], "--bytes") == 0) {
        bytes = true;
        ++arg;
    }
    const int seconds = argc > arg ? std::atoi(argv[arg]) : 60;
    if (seconds <= 0 || argc > arg + 1) {
        std::fprintf(stderr, "usage: sensor_cpu_bench [--bytes] [SECONDS]\n");
        return 2;
    }
    sim::Simulator sim_robot;
    sim_robot.export_env();
    // Drive slowly in a circle so that the ranges and the heading keep changing.
    sim_robot.model().set_speed(sim::Side::left, 40);
    sim_robot.model().set_speed(sim::Side::right, 60);

    pthread_t uss, ds;
    if (pthread_create(&uss, nullptr, uss_thread, nullptr) != 0 ||
        pthread_create(&ds, nullptr, ds_thread, nullptr) != 0) {
        std::fprintf(stderr, "sensor_cpu_bench: cannot start the threads\n");
        return 1;
    }
    const auto queries = [&] {
        return sim_robot.sonar_unit().requests(1) + sim_robot.sonar_unit().requests(2) +
            sim_robot.sonar_unit().requests(3);
    };
    const std::string bytes_file =
        (std::filesystem::temp_directory_path() / ("sensor_cpu_bench." + std::to_string(getpid()) + ".bytes"))
            .string();
    // One phase of `length` seconds, recording or not, added to its tally.
    double writer_cpu = 0;
    std::uintmax_t recorded = 0;
    const auto phase = [&](int length, bool recording, Tally &t) {
        if (recording && robot_bytes_start(bytes_file.c_str(), "sensor_cpu_bench") != 0) {
            std::perror("sensor_cpu_bench: cannot record");
            std::exit(1);
        }
        const double start = wall_s();
        const double uss0 = thread_cpu_s(uss), ds0 = thread_cpu_s(ds);
        const int q0 = queries(), h0 = sim_robot.compass_bridge().queries();
        sleep(static_cast<unsigned>(length));
        t.uss += thread_cpu_s(uss) - uss0;
        t.ds += thread_cpu_s(ds) - ds0;
        t.wall += wall_s() - start;
        t.queries += queries() - q0;
        t.headings += sim_robot.compass_bridge().queries() - h0;
        if (recording) {
            writer_cpu += named_thread_cpu_s("robot_bytes");
            robot_bytes_stop();
            std::error_code ec;
            recorded += std::filesystem::file_size(bytes_file, ec);
        }
    };

    if (!bytes) {
        Tally t;
        phase(seconds, false, t);
        print_tally("sensor threads", t);
        std::printf("  goal: under 2%% together\n");
    } else {
        Tally off, on;
        const int pairs = seconds / (2 * phase_s) > 0 ? seconds / (2 * phase_s) : 1;
        for (int i = 0; i < pairs; ++i) {
            phase(phase_s, false, off);
            phase(phase_s, true, on);
        }
        std::error_code ec;
        std::filesystem::remove(bytes_file, ec);
        print_tally("not recording", off);
        print_tally("recording bytes", on);
        const double per_s_off = (off.uss + off.ds) / off.wall, per_s_on = (on.uss + on.ds) / on.wall;
        std::printf("sensor threads' CPU recording / not recording: %.3f (goal: at most 1.10)\n",
                    per_s_on / per_s_off);
        std::printf("recorder's writer thread: cpu %.3f s, %.2f%% of one core; %ju bytes written\n",
                    writer_cpu, 100 * writer_cpu / on.wall, recorded);
    }
    std::printf("last uss1=%d ds_ang=%d\n", robot::load_shared(sensor.uss1),
                robot::load_shared(velks.ds_ang));
    std::fflush(stdout);
    // Both tasks end within one of their cycles, before the simulated robot goes.
    robot::store_shared(uss_stop, 1);
    robot::store_shared(velks.ds_stop, 1);
    pthread_join(uss, nullptr);
    pthread_join(ds, nullptr);
    return 0;
}
