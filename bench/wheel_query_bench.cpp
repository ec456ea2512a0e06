// Cost of one encoder query (lolita) against the simulated wheel board, side by side with a
// bare loop of the system calls the board's protocol needs for the same nine bytes: the
// command byte (pause, open, write, close), then per answer byte open, save settings, flush,
// apply settings, wait, read, restore, close. Both are given as a share of the query's wire
// time at 9600 baud (9 bytes of 10 bits: 9.375 ms). Rounds alternate between the two so that
// machine noise hits both alike; the medians of the rounds are reported.
//
//   build/bin/wheel_query_bench [rounds] [queries-per-round]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "sim/simulator.hpp"
#include "state/robot_state.h"
#include "wheel/wheel_port.h"

namespace {

constexpr double wire_ms = 9 * 10 * 1000.0 / 9600;

int bare_query(const char *path)
{
    usleep(10);
    int fd = open(path, O_RDWR);
    char cmd = wheel_cmd_read_right;
    if (write(fd, &cmd, 1) != 1)
        return -1;
    close(fd);
    unsigned char count[wheel_count_len] = {};
    for (int i = 0; i < wheel_answer_len; ++i) {
        fd = open(path, O_RDWR);
        termios saved, raw;
        tcgetattr(fd, &saved);
        std::memset(&raw, 0, sizeof raw);
        raw.c_iflag = IGNCR;
        raw.c_cflag = B9600 | CS8 | CREAD | CLOCAL;
        raw.c_cc[VMIN] = 1;
        tcflush(fd, TCIFLUSH);
        tcsetattr(fd, TCSANOW, &raw);
        pollfd p{fd, POLLIN, 0};
        unsigned char b = 0;
        if (poll(&p, 1, 50) != 1 || read(fd, &b, 1) != 1)
            return -1;
        if (i < wheel_count_len)
            count[i] = b;
        tcsetattr(fd, TCSANOW, &saved);
        close(fd);
    }
    return encoder_count(count);
}

template <class F>
double mean_ms(int n, F &&query)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i)
        query();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / n;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    const int per_round = argc > 2 ? std::atoi(argv[2]) : 40;
    sim::Simulator robot;
    robot.export_env();
    robot.model().turn_by_hand(sim::Side::right, 0x123456);
    const std::string path = robot.dir() + "/velkS0";

    if (lolita('r') != 0x123456 || bare_query(path.c_str()) != 0x123456) {
        std::fprintf(stderr, "wheel_query_bench: the simulated board did not answer\n");
        return 1;
    }
    std::vector<double> module, bare;
    for (int r = 0; r < rounds; ++r) {
        module.push_back(mean_ms(per_round, [] { lolita('r'); }));
        bare.push_back(mean_ms(per_round, [&] { bare_query(path.c_str()); }));
    }
    robot.wheel_board().set_paced(true);
    std::vector<double> paced;
    for (int r = 0; r < std::max(3, rounds / 3); ++r)
        paced.push_back(mean_ms(per_round / 2 + 1, [] { lolita('r'); }));

    const double m = median(module), b = median(bare), p = median(paced);
    std::printf("encoder query (lolita), %d rounds of %d, failed attempts %d\n", rounds, per_round,
                motor_err_cnt);
    std::printf("  bare system-call loop : %7.3f ms  %5.1f%% of wire time (%.3f ms)\n", b, 100 * b / wire_ms,
                wire_ms);
    std::printf("  lolita, no pacing    : %7.3f ms  %5.1f%% of wire time, %.3f x bare loop\n", m,
                100 * m / wire_ms, m / b);
    std::printf("  lolita, paced 9600   : %7.3f ms  %5.1f%% of wire time\n", p, 100 * p / wire_ms);
    return 0;
}
