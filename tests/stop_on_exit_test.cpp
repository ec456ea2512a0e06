// drive_stop_on_exit, in a control program (tests/support/stop_exit_child.c) that ends in
// each way while the robot drives: after the end began, both motor drivers are told speed 0
// and then stop, and the wheel board both zero speeds, before the process is gone; the
// process ends with the status it has without the call (the same program, "bare"), and
// without the call nothing stops the wheels.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "drive/drive_packet.h"
#include "sim/simulator.hpp"
#include "tests/support/program_runner.hpp"

namespace {

using testing_support::lines_of;
using testing_support::ProgramOptions;
using testing_support::ProgramRun;
using testing_support::run_program;

const std::string child = std::string(ROBOT_BIN_DIR) + "/stop_exit_child";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool checker_build = true;
#else
constexpr bool checker_build = false;
#endif

struct EndCase {
    const char *how;
    int status;         // exit status, or -1 when a signal ends it
    int signal;         // the signal that ends it, or 0
    bool board;         // the wheel board is still there to be told
    bool undefined = false; // the crash is undefined behaviour, which a UB-checking build
                            // catches before it happens and ends the process itself (_exit)
};

const EndCase end_cases[] = {
    {"return", 0, 0, true},
    {"exit", 3, 0, true},
    {"sonar", 255, 0, true},
    {"wheel", 255, 0, false},
    {"int", -1, SIGINT, true},
    {"term", -1, SIGTERM, true},
    {"hup", -1, SIGHUP, true},
    {"quit", -1, SIGQUIT, true},
    {"segv", -1, SIGSEGV, true},
    {"bus", -1, SIGBUS, true},
    {"abrt", -1, SIGABRT, true},
    {"fpe", -1, SIGFPE, true},
    {"ill", -1, SIGILL, true},
    {"null", -1, SIGSEGV, true, true},
    {"trap", -1, SIGILL, true},
    {"divide", -1, SIGFPE, true, true},
    {"mapped", -1, SIGBUS, true},
    {"own", 42, 0, true},
};

// When, after the end began, each wheel was told to stop (ms; -1: never).
struct Stops {
    double zero[2] = {-1, -1}; // speed 0 control request, left and right driver
    double stop[2] = {-1, -1}; // stop request
    double board = -1;         // the wheel board's 1, 0, 2, 0
};

struct Outcome {
    ProgramRun run;
    Stops stops;
};

// The stops heard since the end began (at ended_ms on the steady clock).
Stops stops_after(sim::Simulator &robot, double ended_ms, double log_base_ms)
{
    Stops out;
    for (int w = 0; w < 2; ++w) {
        for (const auto &r : (w == 0 ? robot.motor_l() : robot.motor_r()).requests()) {
            const double at = std::chrono::duration<double, std::milli>(r.time.time_since_epoch()).count() - ended_ms;
            if (at < 0)
                continue;
            if (out.zero[w] < 0 && r.bytes == std::vector<uint8_t>{motor_req_control, 0, 50, 3})
                out.zero[w] = at;
            if (out.stop[w] < 0 && r.bytes == std::vector<uint8_t>{motor_req_stop})
                out.stop[w] = at;
        }
    }
    std::vector<uint8_t> board;
    for (const auto &e : robot.byte_log().recent()) {
        const double at = log_base_ms + e.t_ms - ended_ms;
        if (e.device != "velkS0" || e.dir != sim::ByteDirection::received || at < 0)
            continue;
        board.insert(board.end(), e.bytes.begin(), e.bytes.end());
        if (out.board < 0 && board.size() >= 4 &&
            std::vector<uint8_t>(board.end() - 4, board.end()) == std::vector<uint8_t>{1, 0, 2, 0})
            out.board = at;
    }
    return out;
}

Outcome run_child(const char *how, bool bare)
{
    sim::SimOptions options;
    if (std::string(how) == "sonar")
        options.faults.push_back({"ttyS0", sim::DeviceFault::Knob::missing, 0});
    sim::Simulator robot(options);
    robot.record_bytes();
    // The byte log's times, in ms after its start, as steady clock times.
    const double log_base_ms =
        std::chrono::duration<double, std::milli>(sim::Clock::now().time_since_epoch()).count() -
        robot.byte_log().now_ms();

    ProgramOptions o;
    o.env["ROBOT_DEV_DIR"] = robot.dir();
    o.timeout = std::chrono::seconds(20);
    std::vector<std::string> argv{child, how};
    if (bare)
        argv.push_back("bare");
    Outcome out;
    out.run = run_program(argv, o);
    double ended_ms = -1;
    for (const auto &l : lines_of(out.run.out))
        if (l.rfind("ending ", 0) == 0)
            ended_ms = std::strtod(l.c_str() + 7, nullptr) / 1e6;
    if (ended_ms < 0)
        return out;
    // Bytes the child wrote just before it went may still wait for the devices' threads:
    // looked for again until all are in, at most 2 s (without the call, 0.3 s for any).
    const auto deadline = sim::Clock::now() + (bare ? std::chrono::milliseconds(300) : std::chrono::seconds(2));
    for (;;) {
        out.stops = stops_after(robot, ended_ms, log_base_ms);
        const Stops &s = out.stops;
        const bool all_in = s.zero[0] >= 0 && s.zero[1] >= 0 && s.stop[0] >= 0 && s.stop[1] >= 0 &&
            (s.board >= 0 || std::string(how) == "wheel");
        if ((!bare && all_in) || sim::Clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!bare) {
        EXPECT_FALSE(robot.motor_l().enabled());
        EXPECT_FALSE(robot.motor_r().enabled());
        EXPECT_EQ(robot.model().commanded_speed(sim::Side::left), 0.0);
        EXPECT_EQ(robot.model().commanded_speed(sim::Side::right), 0.0);
    }
    return out;
}

class StopOnExit : public ::testing::TestWithParam<EndCase> {};

TEST_P(StopOnExit, TellsBothDriversAndTheWheelBoardToStopAndEndsAsItWould)
{
    const EndCase &c = GetParam();
#ifdef ROBOT_UNDEFINED_SANITIZER
    if (c.undefined)
        GTEST_SKIP() << "the undefined-behaviour checker ends the process itself, through _exit";
#endif
    const Outcome with = run_child(c.how, false);
    const Outcome bare = run_child(c.how, true);
    const ProgramRun &run = with.run;
    ASSERT_NE(run.out.find("ending "), std::string::npos) << run.out << run.err;

    // Ends as it does without the call: with the case's own ending, unless a checker build
    // takes over crashes (then as the checker ends it).
    EXPECT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, bare.run.status) << run.err;
    EXPECT_EQ(run.signal, bare.run.signal) << run.err;
    if (!checker_build) {
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.signal, c.signal) << run.err;
    }
    if (std::string(c.how) == "own") {
        EXPECT_NE(run.out.find("own handler\n"), std::string::npos);
    }

    const Stops &s = with.stops;
    for (int w = 0; w < 2; ++w) {
        SCOPED_TRACE(w == 0 ? "left driver" : "right driver");
        EXPECT_GE(s.zero[w], 0);
        EXPECT_GE(s.stop[w], s.zero[w]);
    }
    if (c.board) {
        EXPECT_GE(s.board, 0);
    }
    // Without the call nothing told the drivers to stop once the end began.
    EXPECT_LT(bare.stops.stop[0], 0);
    EXPECT_LT(bare.stops.stop[1], 0);
    std::printf("%s: speed 0 at %.1f / %.1f ms, stop at %.1f / %.1f ms (left / right), wheel board at %.1f ms\n",
                c.how, s.zero[0], s.zero[1], s.stop[0], s.stop[1], s.board);
}

INSTANTIATE_TEST_SUITE_P(Cases, StopOnExit, ::testing::ValuesIn(end_cases),
                         [](const auto &info) { return std::string(info.param.how); });

} // namespace
