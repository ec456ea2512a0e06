// robot_sim as a process: runs the command against fresh devices, passes its exit status and
// the stop signals on, refuses bad options before it makes anything, and leaves nothing
// behind; a directory left by a killed simulator goes at the next start. Every run here has
// TMPDIR pointed at a scratch folder, which must be empty again afterwards.
//
// Also the option parser itself, in process: what it takes and what it refuses.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sim/sim_options.hpp"
#include "sim/simulator.hpp"
#include "tests/support/program_runner.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::lines_of;
using testing_support::ProgramOptions;
using testing_support::run_program;
using testing_support::ScratchDir;

const std::string robot_sim = std::string(ROBOT_BIN_DIR) + "/robot_sim";

std::vector<std::string> entries(const fs::path &dir)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

class RobotSim : public ::testing::Test {
protected:
    ProgramOptions in_scratch(ProgramOptions o = {}) const
    {
        o.env["TMPDIR"] = tmp_.str();
        return o;
    }
    std::vector<std::string> left_in_tmp() const { return entries(tmp_.path()); }

    ScratchDir tmp_{"robot_sim_test"};
};

TEST_F(RobotSim, RunsTheCommandWithTheDeviceDirectoryAndToolsOnPath)
{
    auto run =
        run_program({robot_sim, "--", "sh", "-c",
                     "echo \"$ROBOT_DEV_DIR\"; echo \"$PATH\"; test -c \"$ROBOT_DEV_DIR/velkS0\"; exit 3"},
                    in_scratch());
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 3);
    auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(fs::path(lines[0]).parent_path(), tmp_.path());
    EXPECT_EQ(lines[1].rfind(std::string(ROBOT_SIM_TOOLS_DIR) + ":", 0), 0u) << lines[1];
    EXPECT_TRUE(left_in_tmp().empty()) << "device directory left behind";
}

TEST_F(RobotSim, CleansUpWhenTheCommandCrashes)
{
    auto run = run_program({robot_sim, "--", "sh", "-c", "kill -SEGV $$"}, in_scratch());
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 128 + SIGSEGV);
    EXPECT_TRUE(left_in_tmp().empty());
}

TEST_F(RobotSim, FaultKnobReachesItsDevice)
{
    auto run = run_program({robot_sim, "--fault", "velkS0:missing", "--", "sh", "-c",
                            "test ! -e \"$ROBOT_DEV_DIR/velkS0\" && test -e \"$ROBOT_DEV_DIR/motor_l\""},
                           in_scratch());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(left_in_tmp().empty());
}

// Each refusal names the option and the value and shows the usage; nothing is made.
TEST_F(RobotSim, RefusesBadOptionsLeavingNothing)
{
    const std::string no_parent = (tmp_ / "no" / "dev").string();
    const struct {
        std::vector<std::string> args;
        std::string named;
    } cases[] = {
        {{"--tau", "0"}, "--tau 0"},
        {{"--tau", "-5"}, "--tau -5"},
        {{"--noise", "-1"}, "--noise -1"},
        {{"--speed", "99999,1"}, "--speed 99999,1"},
        {{"--bogus"}, "--bogus"},
        {{"--tau"}, "--tau"},
        {{"--fault", "nosuchdevice:silent"}, "--fault nosuchdevice:silent"},
        {{"--dir", no_parent}, "--dir " + no_parent},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.named);
        std::vector<std::string> argv{robot_sim};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.insert(argv.end(), {"--", "sh", "-c", "echo ran"});
        auto run = run_program(argv, in_scratch());
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("usage: robot_sim"), std::string::npos) << run.err;
        EXPECT_TRUE(left_in_tmp().empty());
    }
}

TEST_F(RobotSim, HelpGoesToStandardOutput)
{
    for (const char *help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        auto run = run_program({robot_sim, "--tau", "30", help}, in_scratch());
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_NE(run.out.find("Usage: robot_sim [OPTIONS] [-- COMMAND"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("--fault DEV:KNOB"), std::string::npos) << run.out;
        EXPECT_TRUE(left_in_tmp().empty());
    }
}

// A simulator killed with SIGKILL leaves its directory; the next one to start removes it,
// and keeps what is not a dead simulator's: a directory of a running one (this process's),
// an unmarked one of the same name pattern, one whose mark is not a simulator's, and a
// user's --dir.
TEST_F(RobotSim, NextStartRemovesWhatAKilledSimulatorLeft)
{
    setenv("TMPDIR", tmp_.str().c_str(), 1);
    std::optional<sim::Simulator> running;
    running.emplace();
    unsetenv("TMPDIR");

    ProgramOptions until_running = in_scratch();
    until_running.stop_after_lines = 3; // then killed, SIGKILL
    auto killed = run_program({robot_sim}, until_running);
    ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
    const auto lines = lines_of(killed.out);
    ASSERT_GE(lines.size(), 1u);
    const std::string stale = lines[0].substr(lines[0].rfind(' ') + 1);
    ASSERT_TRUE(fs::is_directory(stale)) << stale;

    const fs::path user_dir = tmp_ / "robot_sim.mine";
    auto killed_with_dir = run_program({robot_sim, "--dir", user_dir.string()}, until_running);
    ASSERT_EQ(killed_with_dir.signal, SIGKILL) << killed_with_dir.err;
    ASSERT_TRUE(fs::is_directory(user_dir));

    const fs::path unmarked = tmp_ / "robot_sim.unmarked";
    fs::create_directory(unmarked);
    testing_support::write_file(unmarked / "notes", "kept\n");
    const fs::path odd_mark = tmp_ / "robot_sim.oddmark";
    fs::create_directory(odd_mark);
    testing_support::write_file(odd_mark / sim::owner_mark, "not a process\n");

    auto next = run_program({robot_sim, "--", "true"}, in_scratch());
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::is_directory(running->dir()));
    EXPECT_TRUE(fs::exists(unmarked / "notes"));
    EXPECT_TRUE(fs::exists(odd_mark / sim::owner_mark));
    EXPECT_TRUE(fs::is_directory(user_dir));

    running.reset();
    std::vector<std::string> left = left_in_tmp();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"robot_sim.mine", "robot_sim.oddmark", "robot_sim.unmarked"}));
}

// robot_sim in its own process group with standard output on a pipe, for tests that signal
// it while it runs; killed with its group, at the latest, when the object goes.
class RunningSim {
public:
    RunningSim(const std::vector<std::string> &argv, const std::string &tmpdir)
    {
        int p[2];
        if (pipe(p) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            dup2(p[1], STDOUT_FILENO);
            close(p[0]);
            close(p[1]);
            setenv("TMPDIR", tmpdir.c_str(), 1);
            std::vector<char *> args;
            for (const auto &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(p[1]);
        out_ = p[0];
    }
    ~RunningSim()
    {
        if (pid_ > 0 && !reaped_) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }
    RunningSim(const RunningSim &) = delete;
    RunningSim &operator=(const RunningSim &) = delete;

    pid_t pid() const { return pid_; }

    // Reads standard output until a line equal to `line` has come; false at the deadline.
    bool wait_line(const std::string &line, std::chrono::milliseconds within)
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            for (const auto &l : lines_of(text_.substr(seen_)))
                if (l == line) {
                    seen_ = text_.find(line + "\n", seen_) + line.size() + 1;
                    return true;
                }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms)
                return false;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buf[256];
            const ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0)
                return false;
            text_.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Waits (bounded) for the end; its exit status, or -1.
    int wait_exit(std::chrono::milliseconds within)
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }

    bool still_running() { return !reaped_ && waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    std::string text_;
    std::size_t seen_ = 0;
};

// The command notes each stop signal and carries on; the first signal reaches it, the second
// ends it for certain.
TEST_F(RobotSim, SecondStopSignalEndsACommandThatCarriesOn)
{
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        RunningSim sim({robot_sim, "--", "sh", "-c",
                        "trap 'echo signal' INT TERM; echo ready; while sleep 0.05; do :; done"},
                       tmp_.str());
        ASSERT_TRUE(sim.wait_line("ready", 10s));
        kill(sim.pid(), sig);
        ASSERT_TRUE(sim.wait_line("signal", 10s)) << "the first signal reaches the command";
        EXPECT_TRUE(sim.still_running());
        kill(sim.pid(), sig);
        EXPECT_EQ(sim.wait_exit(10s), 128 + sig);
        EXPECT_TRUE(left_in_tmp().empty());
    }
}

// --- the option parser, in process ---

sim::ParsedSimOptions parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "robot_sim");
    std::vector<const char *> argv;
    for (const auto &a : args)
        argv.push_back(a.c_str());
    return sim::parse_sim_options(static_cast<int>(argv.size()), argv.data());
}

// Each refusal names the option and the value it was given.
TEST(SimOptions, RefusesValuesOutsideWhatTheRobotTakes)
{
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> named;
    } cases[] = {
        {{"--tau", "nan"}, {"--tau", "nan"}},
        {{"--tau", "inf"}, {"--tau", "inf"}},
        {{"--tau", "5ms"}, {"--tau", "5ms"}},
        {{"--noise", "1.5"}, {"--noise", "1.5"}},
        {{"--seed", "-1"}, {"--seed", "-1"}},
        {{"--seed", "1.5"}, {"--seed", "1.5"}},
        {{"--speed", "128,0"}, {"--speed 128,0"}},
        {{"--speed", "0,-129"}, {"--speed 0,-129"}},
        {{"--speed", "1"}, {"--speed 1"}},
        {{"--speed", "1,2,3"}, {"--speed 1,2,3"}},
        {{"--speed", "1,x"}, {"--speed 1,x"}},
        {{"--hand", "1001,0"}, {"--hand 1001,0"}},
        {{"--pose", "1000,1500"}, {"--pose 1000,1500"}},
        {{"--pose", "-5,1500,0"}, {"--pose -5,1500,0"}},
        {{"--pose", "1000,3000,0"}, {"--pose 1000,3000,0"}},
        {{"--fault", "velkS0"}, {"--fault velkS0"}},
        {{"--fault", "velkS0:wrongack"}, {"--fault velkS0:wrongack"}},
        {{"--fault", "motor_l:upper"}, {"--fault motor_l:upper"}},
        {{"--fault", "ttyS0:first=x"}, {"--fault ttyS0:first=x"}},
        {{"--fault", "ttyS0:drop=-1"}, {"--fault ttyS0:drop=-1"}},
        {{"--fault", "ttyS0:silent=1"}, {"--fault ttyS0:silent=1"}},
        {{"--irs-io", "0000000"}, {"--irs-io 0000000"}},
        {{"--irs-touch", "00\t0"}, {"--irs-touch 00\t0"}},
        {{"--irs-code", ""}, {"--irs-code ''"}},
        {{"--trace", ""}, {"--trace ''"}},
        {{"--pace=1"}, {"pace"}},
        {{"stray"}, {"stray"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.named[0]);
        const auto p = parse(c.args);
        EXPECT_EQ(p.action, sim::ParsedSimOptions::Action::refuse);
        for (const std::string &n : c.named)
            EXPECT_NE(p.text.find(n), std::string::npos) << p.text;
    }
}

TEST(SimOptions, TakesTheEdgesAndLeavesTheCommandAlone)
{
    const auto p = parse(
        {"--tau",    "30",           "--noise",   "1",        "--seed",      "7",       "--speed",
         "127,-128", "--hand",       "-1000,300", "--pose",   "3850,150,90", "--fault", "motor_l:delay=20",
         "--fault",  "ttyS1:nonhex", "--pace",    "--irs-io", "10100000",    "--",      "prog",
         "--help",   "--tau",        "0",         "--"});
    ASSERT_EQ(p.action, sim::ParsedSimOptions::Action::run) << p.text;
    const sim::RobotSimOptions &o = p.options;
    EXPECT_DOUBLE_EQ(o.sim.model.tau_s, 0.030);
    EXPECT_DOUBLE_EQ(o.sim.model.noise, 1.0);
    EXPECT_EQ(o.sim.model.seed, 7u);
    EXPECT_TRUE(o.sim.paced);
    EXPECT_EQ(o.speed_r, 127);
    EXPECT_EQ(o.speed_l, -128);
    EXPECT_EQ(o.hand_r, -1000);
    EXPECT_EQ(o.hand_l, 300);
    EXPECT_DOUBLE_EQ(o.sim.model.start.x_mm, 3850);
    EXPECT_DOUBLE_EQ(o.sim.model.start.heading_rad, M_PI / 2);
    ASSERT_EQ(o.sim.faults.size(), 2u);
    EXPECT_EQ(o.sim.faults[0].device, "motor_l");
    EXPECT_EQ(o.sim.faults[0].knob, sim::DeviceFault::Knob::delay);
    EXPECT_EQ(o.sim.faults[0].value, 20);
    EXPECT_EQ(o.sim.faults[1].knob, sim::DeviceFault::Knob::nonhex);
    EXPECT_EQ(o.irs_io, "10100000");
    EXPECT_EQ(o.command, (std::vector<std::string>{"prog", "--help", "--tau", "0", "--"}));
}

// --dir: DIR may be there or not; its parent must be. Reading the options makes nothing.
TEST(SimOptions, DirNeedsItsParentAndIsNotMadeByReading)
{
    ScratchDir tmp("sim_options_test");
    testing_support::write_file(tmp / "file", "x");
    const struct {
        fs::path dir;
        bool taken;
    } cases[] = {
        {tmp.path(), true},          {tmp / "new", true},   {tmp / "new/", true},
        {tmp / "no" / "new", false}, {tmp / "file", false}, {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dir.string());
        const auto p = parse({"--dir", c.dir.string()});
        EXPECT_EQ(p.action == sim::ParsedSimOptions::Action::run, c.taken) << p.text;
        if (c.taken) {
            EXPECT_EQ(p.options.sim.dir, c.dir.string());
        }
    }
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"file"});
}

} // namespace
