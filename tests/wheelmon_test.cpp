// The encoder monitor and the wheel stop program, run as processes against the simulated
// robot. The monitor's standard output is a terminal here, as on the operator's console,
// except where it goes into a pipe.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "sim/simulator.hpp"
#include "tests/support/program_runner.hpp"

namespace {

using testing_support::lines_of;
using testing_support::ProgramOptions;
using testing_support::run_program;

const std::string wheelmon = std::string(ROBOT_BIN_DIR) + "/wheelmon";
const std::string wheelmon_halt = std::string(ROBOT_BIN_DIR) + "/wheelmon_halt";

ProgramOptions watch(const sim::Simulator &robot, int lines, int timeout_s)
{
    ProgramOptions o;
    o.env["ROBOT_DEV_DIR"] = robot.dir();
    o.stdout_tty = true;
    o.stop_after_lines = lines;
    o.timeout = std::chrono::seconds(timeout_s);
    return o;
}

TEST(Wheelmon, StillWheelsRepeatTheCountsAndOnlyThePassGrows)
{
    sim::Simulator robot;
    robot.model().turn_by_hand(sim::Side::right, 1234);
    robot.model().turn_by_hand(sim::Side::left, -70000); // top byte 0xFF: printed negative
    auto run = run_program({wheelmon}, watch(robot, 5, 10));
    auto lines = lines_of(run.out);
    ASSERT_GE(lines.size(), 5u) << run.out << run.err;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(lines[static_cast<std::size_t>(i)],
                  "time:" + std::to_string(i + 1) + " right:1234 left:-70000 err:0");
    EXPECT_EQ(run.err, "");
}

TEST(Wheelmon, FollowsWheelsTurnedByHand)
{
    sim::Simulator robot;
    robot.model().set_hand_speed(sim::Side::right, 2000);
    auto run = run_program({wheelmon}, watch(robot, 200, 10));
    auto lines = lines_of(run.out);
    ASSERT_GE(lines.size(), 200u);
    std::smatch first, last;
    const std::regex line_re(R"(time:(\d+) right:(-?\d+) left:0 err:(\d+))");
    ASSERT_TRUE(std::regex_match(lines.front(), first, line_re)) << lines.front();
    ASSERT_TRUE(std::regex_match(lines[199], last, line_re)) << lines[199];
    EXPECT_GT(std::stoi(last[2]), std::stoi(first[2]));
}

// A board that stays silent, and one that answers only the first byte of each query: every
// pass costs 2 x 20 failed attempts; the count shows what the last attempt gathered.
struct FailingBoard {
    const char *name;
    int reply_limit; // -1: silent
    const char *line1;
    const char *line2;
};

void PrintTo(const FailingBoard &c, std::ostream *os)
{
    *os << c.name;
}

class WheelmonFailing : public ::testing::TestWithParam<FailingBoard> {};

TEST_P(WheelmonFailing, AddsFortyPerPassAndKeepsThePartialCount)
{
    const FailingBoard &c = GetParam();
    sim::Simulator robot;
    robot.model().turn_by_hand(sim::Side::right, 5);
    if (c.reply_limit < 0)
        robot.wheel_board().set_silent(true);
    else
        robot.wheel_board().set_reply_limit(c.reply_limit);
    auto run = run_program({wheelmon}, watch(robot, 2, 20));
    auto lines = lines_of(run.out);
    ASSERT_GE(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0], c.line1);
    EXPECT_EQ(lines[1], c.line2);
}

INSTANTIATE_TEST_SUITE_P(Boards, WheelmonFailing,
                         ::testing::Values(FailingBoard{"silent", -1, "time:1 right:0 left:0 err:40",
                                                        "time:2 right:0 left:0 err:80"},
                                           FailingBoard{"first_byte_only", 1, "time:1 right:5 left:0 err:40",
                                                        "time:2 right:5 left:0 err:80"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Wheelmon, UnopenableBoardEndsWithCauseAndStatus255)
{
    struct Case {
        const char *what;
        bool missing;
        const char *cause;
    } cases[] = {{"missing node", true, "no such file\n"}, {"not a directory", false, "other\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim::Simulator robot;
        ProgramOptions o = watch(robot, 0, 10);
        o.stdout_tty = false;
        if (c.missing)
            robot.wheel_board().set_missing(true);
        else
            o.env["ROBOT_DEV_DIR"] = "/dev/null";
        for (const std::string &program : {wheelmon, wheelmon_halt}) {
            auto run = run_program({program}, o);
            EXPECT_TRUE(run.exited);
            EXPECT_EQ(run.status, 255);
            EXPECT_EQ(run.out, c.cause);
            EXPECT_EQ(run.err, "fd1 open error\n");
        }
    }
}

// The monitor with its standard output on a pipe, stopped by a signal once `lines` lines
// have come. Every chunk read from the pipe is kept apart, to see how the lines travel; a
// read takes all the pipe holds, so a chunk ends where the monitor's last write ended.
struct StoppedRun {
    std::vector<std::string> chunks; // as read from the pipe, in order
    bool ended = false;              // ended on its own after the signal, before the deadline
    int status = -1;                 // its exit status, when it exited
    int signal = 0;                  // the signal that ended it, if one did
};

StoppedRun run_and_stop(const sim::Simulator &robot, int lines, int sig)
{
    StoppedRun run;
    // The child only execs: the simulator's threads may hold locks at the fork.
    std::vector<std::string> env_text{"ROBOT_DEV_DIR=" + robot.dir()};
    for (char **e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("ROBOT_DEV_DIR=", 0) != 0)
            env_text.emplace_back(*e);
    std::vector<char *> env;
    for (std::string &e : env_text)
        env.push_back(e.data());
    env.push_back(nullptr);
    const auto command = testing_support::host_command({wheelmon}, std::getenv("PATH"));
    std::vector<char *> argv;
    for (const auto &a : command)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    int p[2];
    if (pipe(p) != 0)
        return run;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], STDOUT_FILENO);
        close(p[0]);
        close(p[1]);
        execve(argv[0], argv.data(), env.data());
        _exit(127);
    }
    close(p[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int seen = 0;
    bool stopped = false;
    std::vector<char> buf(1 << 20); // more than a pipe holds
    while (std::chrono::steady_clock::now() < deadline) {
        if (!stopped && seen >= lines) {
            kill(pid, sig);
            stopped = true;
        }
        pollfd pf{p[0], POLLIN, 0};
        if (poll(&pf, 1, 50) <= 0)
            continue;
        const ssize_t n = read(p[0], buf.data(), buf.size());
        if (n <= 0)
            break; // the monitor has ended (or the pipe failed)
        run.chunks.emplace_back(buf.data(), static_cast<std::size_t>(n));
        seen += static_cast<int>(std::count(buf.data(), buf.data() + n, '\n'));
    }
    close(p[0]);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return run;
        }
        usleep(10000);
    }
    run.ended = stopped;
    if (WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    return run;
}

// On a pipe every line arrives whole and while the monitor runs, not in blocks cut anywhere;
// a stop by SIGINT or SIGTERM ends it between lines, with status 128 + the signal.
TEST(Wheelmon, LinesReachAPipeWholeAndAStopEndsBetweenLines)
{
    struct Case {
        const char *name;
        int sig;
        int status;
    };
    const Case cases[] = {{"SIGTERM", SIGTERM, 143}, {"SIGINT", SIGINT, 130}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Simulator robot;
        robot.model().turn_by_hand(sim::Side::right, 1234);
        const StoppedRun run = run_and_stop(robot, 3, c.sig);
        ASSERT_TRUE(run.ended) << "did not end after the signal";
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, c.status);

        std::string out;
        for (const std::string &chunk : run.chunks) {
            // A line written at once never ends a chunk in its middle.
            EXPECT_EQ(chunk.back(), '\n') << chunk;
            out += chunk;
        }
        const std::vector<std::string> lines = lines_of(out);
        ASSERT_GE(lines.size(), 3u);
        for (std::size_t i = 0; i < lines.size(); ++i)
            ASSERT_EQ(lines[i], "time:" + std::to_string(i + 1) + " right:1234 left:0 err:0");
    }
}

TEST(WheelmonHalt, SendsExactlyBothZeroSpeedsAndEnds)
{
    sim::Simulator robot;
    robot.model().set_speed(sim::Side::right, 80);
    robot.model().set_speed(sim::Side::left, 80);
    for (int run_no = 0; run_no < 2; ++run_no) { // no caches across or within runs
        robot.wheel_board().clear_received();
        ProgramOptions o = watch(robot, 0, 10);
        o.stdout_tty = false;
        auto run = run_program({wheelmon_halt}, o);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        robot.wheel_board().wait_received(4, std::chrono::seconds(2));
        EXPECT_EQ(robot.wheel_board().received(), (std::vector<uint8_t>{1, 0, 2, 0}));
    }
    EXPECT_EQ(robot.model().commanded_speed(sim::Side::right), 0);
    EXPECT_EQ(robot.model().commanded_speed(sim::Side::left), 0);
}

} // namespace
