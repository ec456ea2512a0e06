// CPU time taken by the ultrasonic polling task and the compass tracker together, polling
// the simulated robot (in this process; the simulator's own threads are not counted).
//
//   build-*/bench/sensor_cpu_bench [SECONDS]     (default 60)
//
// Prints each thread's CPU time and the share of one core the two take together.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

#include "compass/compass_link.h"
#include "sim/simulator.hpp"
#include "sonar/sonar_mean.h"
#include "state/robot_state.h"
#include "state/shared_access.hpp"

namespace {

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

} // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: sensor_cpu_bench [SECONDS]\n");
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
    const double start = wall_s();
    const double uss0 = thread_cpu_s(uss), ds0 = thread_cpu_s(ds);
    sleep(static_cast<unsigned>(seconds));
    const double uss1 = thread_cpu_s(uss), ds1 = thread_cpu_s(ds);
    const double wall = wall_s() - start;
    const int uss_last = robot::load_shared(sensor.uss1), ds_last = robot::load_shared(velks.ds_ang);
    const int queries = sim_robot.sonar_unit().requests(1) + sim_robot.sonar_unit().requests(2) +
        sim_robot.sonar_unit().requests(3);
    const int headings = sim_robot.compass_bridge().queries();

    std::printf("wall %.1f s\n", wall);
    std::printf("uss_thread  cpu %.3f s  %.2f%% of one core  (%d range queries)\n", uss1 - uss0,
                100 * (uss1 - uss0) / wall, queries);
    std::printf("ds_thread   cpu %.3f s  %.2f%% of one core  (%d heading queries)\n", ds1 - ds0,
                100 * (ds1 - ds0) / wall, headings);
    std::printf("together    %.2f%% of one core (goal: under 2%%)\n", 100 * (uss1 - uss0 + ds1 - ds0) / wall);
    std::printf("last uss1=%d ds_ang=%d\n", uss_last, ds_last);
    std::fflush(stdout);
    // Both tasks end within one of their cycles, before the simulated robot goes.
    robot::store_shared(uss_stop, 1);
    robot::store_shared(velks.ds_stop, 1);
    pthread_join(uss, nullptr);
    pthread_join(ds, nullptr);
    return 0;
}
