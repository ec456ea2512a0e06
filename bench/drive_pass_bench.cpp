// The work of one control pass against the simulated motor drivers: under the lock the two
// status exchanges, the pass's decision, then (worst case) two groups of two control
// exchanges, as the motion tasks make them. The counter pct_of_period gives the pass's
// wall time as a share of the 130 ms control period (goal: at most 1%).
//
//   build/bin/drive_pass_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <pthread.h>

#include "bench/drive_bench_lines.hpp"
#include "drive/drive_packet.h"
#include "drive/drive_step.h"

namespace {

void BM_ControlPass(benchmark::State &state)
{
    sim::Simulator robot;
    robot.motor_l().script_counts({300});
    robot.motor_r().script_counts({290});
    open_driver_lines(robot);
    drive_motion m;
    drive_step step;
    drive_plan(&m, 's', 2000, 500, &step);
    double pct_sum = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        int count_l = 0, count_r = 0;
        unsigned char b;
        unsigned short w;
        pthread_mutex_lock(&mutex_motor);
        motor_recv_status_packet(fd1, &b, &w, &count_l);
        motor_recv_status_packet(fd2, &b, &w, &count_r);
        pthread_mutex_unlock(&mutex_motor);
        m.phase = drive_phase_first;
        m.passes = 0;
        drive_pass(&m, count_l, count_r, &step);
        benchmark::DoNotOptimize(step.groups);
        for (int g = 0; g < 2; ++g) {
            pthread_mutex_lock(&mutex_motor);
            motor_send_control_packet(fd1, m.vl, drive_byte2, drive_byte3);
            motor_send_control_packet(fd2, m.vr, drive_byte2, drive_byte3);
            pthread_mutex_unlock(&mutex_motor);
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        pct_sum += s / (static_cast<int>(drive_period_us) / 1e6) * 100.0;
    }
    state.counters["pct_of_period"] = benchmark::Counter(pct_sum, benchmark::Counter::kAvgIterations);
    close(fd1);
    close(fd2);
}
BENCHMARK(BM_ControlPass)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
