// One ultrasonic range query against the simulated unit, side by side with a bare loop of
// the system calls a query needs (open, save settings, flush, apply, write the request, two
// waits and one-byte reads, restore, close). Both are given as a multiple of the query's
// wire time at 9600 baud: 3 bytes of 10 bits, 3.125 ms.
//
//   build-*/bench/sonar_query_bench [--benchmark_min_time=2]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "sim/simulator.hpp"
#include "sonar/sonar_read.h"

namespace {

constexpr double wire_s = 3 * 10 / 9600.0;

sim::Simulator &robot()
{
    static sim::Simulator r;
    r.export_env();
    return r;
}

// The same calls as one query, with nothing around them.
int bare_query(const char *path)
{
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    termios saved, raw{};
    tcgetattr(fd, &saved);
    raw.c_iflag = IGNCR;
    raw.c_cflag = B9600 | CS8 | CREAD | CLOCAL;
    raw.c_cc[VMIN] = 1;
    tcflush(fd, TCIFLUSH);
    tcsetattr(fd, TCSANOW, &raw);
    const char request = 1;
    [[maybe_unused]] ssize_t w = write(fd, &request, 1);
    unsigned char reply[2] = {0, 0};
    for (unsigned char &b : reply) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) == 1) [[maybe_unused]]
            ssize_t n = read(fd, &b, 1);
    }
    tcsetattr(fd, TCSANOW, &saved);
    close(fd);
    return reply[0] + 256 * reply[1] + 20;
}

using Clock = std::chrono::steady_clock;

void wire_counter(benchmark::State &state, Clock::time_point start)
{
    const double per_query =
        std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
    state.counters["x_wire"] = per_query / wire_s;
}

void BM_SonarRead(benchmark::State &state)
{
    robot();
    const auto start = Clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(sonar_read(1));
    wire_counter(state, start);
}
BENCHMARK(BM_SonarRead)->UseRealTime();

void BM_BareQueryLoop(benchmark::State &state)
{
    const std::string path = robot().sonar_unit().link_path();
    const auto start = Clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(bare_query(path.c_str()));
    wire_counter(state, start);
}
BENCHMARK(BM_BareQueryLoop)->UseRealTime();

// Both in turn, so that drift in the machine's load falls on both alike.
void BM_QueryBesideBareLoop(benchmark::State &state)
{
    const std::string path = robot().sonar_unit().link_path();
    Clock::duration query{}, bare{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(sonar_read(1));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(bare_query(path.c_str()));
        query += t1 - t0;
        bare += Clock::now() - t1;
    }
    const double n = static_cast<double>(state.iterations());
    const double q = std::chrono::duration<double>(query).count() / n;
    const double b = std::chrono::duration<double>(bare).count() / n;
    state.counters["query_x_wire"] = q / wire_s;
    state.counters["bare_x_wire"] = b / wire_s;
    state.counters["query_over_bare"] = q / b;
}
BENCHMARK(BM_QueryBesideBareLoop)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
