// sensor_watch: watches the robot's ranges and turn the way a robot control program does.
// It starts the ultrasonic polling task (uss_thread, on "/dev/ttyS0": the ranges of channel
// 1 ahead, 2 to the left and 3 to the right in sensor.uss1..uss3) and the compass heading
// tracker (ds_thread, on "/dev/ttyS1": the turn since its start in velks.ds_ang, degrees,
// left positive), and prints what the two publish until told to end.
//
//   sensor_watch [SECONDS [PERIOD_MS]]
//
// Every PERIOD_MS (default 500) one line "t=%.1f uss1=%d uss2=%d uss3=%d ds_ang=%d"; after
// SECONDS (default 10), or on SIGINT or SIGTERM, it asks both tasks to stop, waits for them
// (at most 2 s each) and ends. Exit status 0; 1 when a task cannot be started or does
// not stop in time; 2 on bad arguments.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

#include "compass/compass_link.h"
#include "sonar/sonar_mean.h"
#include "state/robot_state.h"
#include "state/shared_access.hpp"

namespace {

std::atomic<bool> asked_to_end{false};

void on_signal(int)
{
    asked_to_end = true;
}

double now_s()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool number_arg(const char *s, long low, long high, long *out)
{
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    if (errno != 0 || end == s || *end != '\0' || v < low || v > high)
        return false;
    *out = v;
    return true;
}

// A stopped task ends within one of its cycles; one that is not gone after 2 s is stuck.
bool joined_within_2s(pthread_t task)
{
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 2;
    return pthread_timedjoin_np(task, nullptr, &deadline) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    long seconds = 10, period_ms = 500;
    if (argc > 3 || (argc > 1 && !number_arg(argv[1], 1, 3600, &seconds)) ||
        (argc > 2 && !number_arg(argv[2], 10, 10000, &period_ms))) {
        std::fprintf(stderr, "usage: sensor_watch [SECONDS [PERIOD_MS]]\n");
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    if (pthread_create(&uss_task, nullptr, uss_thread, nullptr) != 0 ||
        pthread_create(&ds_task, nullptr, ds_thread, nullptr) != 0) {
        std::fprintf(stderr, "sensor_watch: cannot start the sensor threads\n");
        return 1;
    }
    const double start = now_s();
    for (double next = start; next - start < static_cast<double>(seconds) && !asked_to_end;) {
        next += static_cast<double>(period_ms) / 1000.0;
        const double wait = next - now_s();
        if (wait > 0)
            usleep(static_cast<useconds_t>(wait * 1e6)); // a signal cuts it short
        std::printf("t=%.1f uss1=%d uss2=%d uss3=%d ds_ang=%d\n", now_s() - start,
                    robot::load_shared(sensor.uss1), robot::load_shared(sensor.uss2),
                    robot::load_shared(sensor.uss3), robot::load_shared(velks.ds_ang));
        std::fflush(stdout);
    }
    robot::store_shared(uss_stop, 1);
    robot::store_shared(velks.ds_stop, 1);
    int status = 0;
    if (!joined_within_2s(ds_task)) {
        std::fprintf(stderr, "sensor_watch: the compass tracker did not stop\n");
        status = 1;
    }
    if (!joined_within_2s(uss_task)) {
        std::fprintf(stderr, "sensor_watch: the ultrasonic polling did not stop\n");
        status = 1;
    }
    return status;
}
