// How soon the wheels are told to stop when a control program ends in the middle of a run
// (drive/stop_on_exit.h), on the simulated robot. The programs are the real ones, which call
// drive_stop_on_exit:
//   - drive_probe s 3000 1000 (the top speed), sent each of SIGINT, SIGTERM, SIGHUP, SIGQUIT,
//     SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL once the wheels are turning;
//   - example_control whose ultrasonic line goes away during its run ahead: its polling
//     thread can no longer open it and the module ends the process (exit status 255); the
//     time runs from the line's removal, so it holds the polling task's next query too.
// Per case, over several runs: the time from the end (the signal, the removal) until each
// driver had heard its speed 0 and its stop request, until the wheel board had heard both
// zero speeds, and until the process was gone (ms: median and largest). Goal: every driver
// told within 150 ms.
//
//   build/bin/stop_exit_bench [RUNS]          (default 5 runs per case, about half a minute)
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "drive/drive_packet.h"
#include "sim/simulator.hpp"

namespace {

using std::chrono::milliseconds;
using Ms = std::chrono::duration<double, std::milli>;

struct Case {
    const char *name;
    int sig; // the signal sent to drive_probe, or 0: example_control loses its ultrasonic line
};

const Case cases[] = {
    {"SIGINT", SIGINT},   {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT},
    {"SIGSEGV", SIGSEGV}, {"SIGBUS", SIGBUS},   {"SIGABRT", SIGABRT}, {"SIGFPE", SIGFPE},
    {"SIGILL", SIGILL},   {"ttyS0 gone", 0},
};

// Times after the end, ms; -1: never.
struct Times {
    double zero[2] = {-1, -1}, stop[2] = {-1, -1}, board = -1, gone = -1;
    int status = 0;
};

std::string bin_dir()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string self(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    return self.substr(0, self.rfind('/'));
}

pid_t start(const std::vector<std::string> &argv, const std::string &dev_dir, const std::string &cwd)
{
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const std::string env_dir = "ROBOT_DEV_DIR=" + dev_dir;
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
        putenv(const_cast<char *>(env_dir.c_str()));
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

Times run_case(const Case &c, const std::string &bin)
{
    sim::SimOptions options;
    options.model.start = {2200.0, 1000.0, 0.0};
    sim::Simulator robot(options);
    robot.record_bytes();
    const double log_base = Ms(sim::Clock::now().time_since_epoch()).count() - robot.byte_log().now_ms();
    const pid_t pid = c.sig != 0 ? start({bin + "/drive_probe", "s", "3000", "1000"}, robot.dir(), "/tmp")
                                 : start({bin + "/example_control"}, robot.dir(), "/tmp");
    Times t;
    if (pid < 0)
        return t;
    // The wheels turning: the run's speed went out, and a few passes since.
    robot.motor_l().wait_requests(3, std::chrono::seconds(10));
    std::this_thread::sleep_for(milliseconds(500));
    const auto end = sim::Clock::now();
    if (c.sig != 0)
        kill(pid, c.sig);
    else
        unlink((robot.dir() + "/ttyS0").c_str());
    int status = 0;
    waitpid(pid, &status, 0);
    t.gone = Ms(sim::Clock::now() - end).count();
    t.status = status;
    // Bytes written just before the process went may still wait for the devices' threads
    // (each request keeps the time its device took it).
    std::this_thread::sleep_for(milliseconds(300));
    for (int w = 0; w < 2; ++w) {
        for (const auto &r : (w == 0 ? robot.motor_l() : robot.motor_r()).requests()) {
            const double at = Ms(r.time - end).count();
            if (at < 0)
                continue;
            if (t.zero[w] < 0 && r.bytes == std::vector<uint8_t>{motor_req_control, 0, 50, 3})
                t.zero[w] = at;
            if (t.stop[w] < 0 && r.bytes == std::vector<uint8_t>{motor_req_stop})
                t.stop[w] = at;
        }
    }
    const double end_ms = Ms(end.time_since_epoch()).count();
    std::vector<uint8_t> board;
    for (const auto &e : robot.byte_log().recent()) {
        const double at = log_base + e.t_ms - end_ms;
        if (e.device != "velkS0" || e.dir != sim::ByteDirection::received || at < 0)
            continue;
        board.insert(board.end(), e.bytes.begin(), e.bytes.end());
        if (t.board < 0 && board.size() >= 4 &&
            std::vector<uint8_t>(board.end() - 4, board.end()) == std::vector<uint8_t>{1, 0, 2, 0})
            t.board = at;
    }
    return t;
}

// Median and largest of values that all came (-1 when one never did).
void print_stat(std::vector<double> v)
{
    if (v.empty() || *std::min_element(v.begin(), v.end()) < 0) {
        std::printf(" %15s", "never");
        return;
    }
    std::sort(v.begin(), v.end());
    std::printf(" %7.1f %7.1f", v[v.size() / 2], v.back());
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    if (runs < 1) {
        std::fputs("usage: stop_exit_bench [RUNS]\n", stderr);
        return 2;
    }
    const std::string bin = bin_dir();
    std::printf("%-11s %-22s %15s %15s %15s %15s %15s %15s\n", "end", "ended as", "zero_l med/max",
                "zero_r med/max", "stop_l med/max", "stop_r med/max", "board med/max", "gone med/max");
    double worst = 0;
    int missed = 0;
    for (const Case &c : cases) {
        std::vector<double> zl, zr, sl, sr, board, gone;
        std::string ended;
        for (int i = 0; i < runs; ++i) {
            const Times t = run_case(c, bin);
            zl.push_back(t.zero[0]);
            zr.push_back(t.zero[1]);
            sl.push_back(t.stop[0]);
            sr.push_back(t.stop[1]);
            board.push_back(t.board);
            gone.push_back(t.gone);
            ended = WIFSIGNALED(t.status) ? std::string("signal ") + std::to_string(WTERMSIG(t.status))
                                          : "status " + std::to_string(WEXITSTATUS(t.status));
            for (double v : {t.zero[0], t.zero[1], t.stop[0], t.stop[1]}) {
                worst = std::max(worst, v);
                missed += v < 0 || v > 150 ? 1 : 0;
            }
        }
        std::printf("%-11s %-22s", c.name, ended.c_str());
        for (const auto &v : {zl, zr, sl, sr, board, gone})
            print_stat(v);
        std::printf("\n");
    }
    std::printf("%d runs per case; every driver told speed 0 and stop within %.1f ms at worst (goal 150 ms); "
                "%d requests late or missing\n",
                runs, worst, missed);
    return missed == 0 ? 0 : 1;
}
