// robot_sim --time-scale: the modules' bounded waits on a silent device end in simulated time
// (never sooner, and in a fraction of the real time), robot_sim's own waits keep going on the
// scaled clock (time limit, trace rows, the pose file, the run summary's times), the clock
// library's shared files go on every way a run ends, and what cannot run on the clock is
// refused. Every run has TMPDIR in a scratch folder.
#include <cmath>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "sim/runner/exit_status.hpp"
#include "sim/runner/scaled_clock.hpp"
#include "tests/support/faster_clock.hpp"
#include "tests/support/program_runner.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::ProgramOptions;
using testing_support::run_program;
using testing_support::ScratchDir;

const std::string bin = ROBOT_BIN_DIR;
const std::string robot_sim = bin + "/robot_sim";

class ScaledClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A sanitized build refuses the clock (ScaledClockSanitized, below).
        if (const std::string why = testing_support::no_faster_clock(); !why.empty())
            GTEST_SKIP() << why;
    }

    testing_support::ProgramRun sim(const std::vector<std::string> &args, std::chrono::milliseconds timeout = 60s)
    {
        std::vector<std::string> argv{robot_sim};
        argv.insert(argv.end(), args.begin(), args.end());
        ProgramOptions o;
        o.env["TMPDIR"] = tmp_.str();
        o.timeout = timeout;
        return run_program(argv, o);
    }

    json summary() const
    {
        return json::parse(testing_support::read_file(tmp_ / "summary.json"), nullptr, false);
    }

    std::string file(const char *name) const { return (tmp_ / name).string(); }

    ScratchDir tmp_;
};

// "KIND simulated_ms real_ms timed_out" from wait_probe.
struct ProbeFigures {
    std::string kind;
    double simulated_ms = -1, real_ms = -1;
    int timed_out = -1;
};

ProbeFigures probe_figures(const std::string &out)
{
    ProbeFigures f;
    std::istringstream(out) >> f.kind >> f.simulated_ms >> f.real_ms >> f.timed_out;
    return f;
}

TEST_F(ScaledClock, SilentDeviceReadsEndInSimulatedTime)
{
    const struct {
        const char *kind;
        const char *fault;
        int count;
        double bound_ms; // each wait's bound: the line's VTIME, the byte read's own
    } waits[] = {{"motor", "motor_l:silent", 5, 200}, {"byte", "ttyS0:silent", 10, 50}};
    for (const auto &w : waits) {
        for (const char *scale : {"1", "10"}) {
            SCOPED_TRACE(std::string(w.kind) + " at " + scale + "x");
            const auto run = sim({"--time-scale", scale, "--fault", w.fault, "--", bin + "/wait_probe", w.kind,
                                  std::to_string(w.count)});
            ASSERT_TRUE(run.exited) << run.err;
            ASSERT_EQ(run.status, 0) << run.err;
            const ProbeFigures f = probe_figures(run.out);
            EXPECT_EQ(f.kind, w.kind) << run.out;
            EXPECT_EQ(f.timed_out, w.count) << run.out;
            const double all = w.count * w.bound_ms;
            // Never sooner than the bound on the clock the program reads ...
            EXPECT_GE(f.simulated_ms, all) << run.out;
            // ... which is real time at 1x, and runs ten times faster at 10x: a wait left to a
            // timer the clock does not reach (VTIME) would take the whole bound in real time.
            if (std::string(scale) == "1")
                EXPECT_GE(f.real_ms, all * 0.99) << run.out;
            else
                EXPECT_LT(f.real_ms, all / 2) << run.out;
        }
    }
}

TEST_F(ScaledClock, TimeLimitAndTraceKeepToTheScaledClock)
{
    // No command: robot_sim waits for the time limit alone, writing a trace row every 50 ms.
    const auto run = sim({"--time-scale", "10", "--timeout", "20", "--trace", file("trace.csv"), "--summary",
                          file("summary.json")});
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, sim::time_limit_exit_status) << run.err;
    const json s = summary();
    ASSERT_TRUE(s.is_object());
    EXPECT_GE(s["time"]["simulated_s"].get<double>(), 20.0);
    EXPECT_LT(s["time"]["wall_s"].get<double>(), 10.0) << "the limit was waited for in real time";
    // A row every 50 ms of simulated time: 400 in 20 s, where rows on a real-time beat would be
    // 40. A wake-up more than a beat late (5 ms of a busy machine at 10x) passes that beat
    // over; the row after it is on time again, so the rows still span the 20 s.
    std::istringstream trace(testing_support::read_file(tmp_ / "trace.csv"));
    std::vector<double> times;
    for (std::string line; std::getline(trace, line);)
        if (!line.empty() && line[0] != 't')
            times.push_back(std::stod(line));
    ASSERT_FALSE(times.empty());
    EXPECT_GE(times.size(), 200u) << "rows on a real-time beat";
    EXPECT_GE(times.back() - times.front(), 19.5);
    int beats = 0;
    for (std::size_t i = 1; i < times.size(); ++i)
        beats += static_cast<int>(std::lround((times[i] - times[i - 1]) / 0.05));
    // Each gap counted in whole beats: on the beat, they add up to the span; a beat stretched by
    // each late wake-up makes every gap one beat and falls short.
    EXPECT_GE(beats, 390) << times.size() << " rows: the beat stretched";
}

TEST_F(ScaledClock, PoseFileAndSummaryFollowTheScaledClock)
{
    // The wheels turn from the start; the command reads the pose file twice, one simulated
    // second apart (its sleep is scaled too), and robot_sim's pose publisher keeps it fresh.
    const auto run = sim({"--time-scale", "10", "--speed", "60,60", "--summary", file("summary.json"), "--", "sh",
                          "-c", "cat \"$ROBOT_DEV_DIR/pose\"; sleep 1; cat \"$ROBOT_DEV_DIR/pose\"; sleep 4"});
    ASSERT_TRUE(run.exited) << run.err;
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_FALSE(first.empty());
    EXPECT_NE(first, second) << "the pose file did not change while the wheels turned";
    const json s = summary();
    ASSERT_TRUE(s.is_object());
    EXPECT_GE(s["time"]["simulated_s"].get<double>(), 5.0);
    EXPECT_LT(s["time"]["wall_s"].get<double>(), 2.5);
}

// The clock library's files and robot_sim's mark for the robot_sim whose id is `pid`.
std::vector<std::string> clock_files_of(const std::string &pid)
{
    std::vector<std::string> left;
    for (const std::string &name :
         std::vector<std::string>{"faketime_shm_" + pid, "sem.faketime_sem_" + pid, "robot_sim_clock." + pid})
        if (fs::exists(std::string(sim::shared_memory_folder) + "/" + name))
            left.push_back(name);
    return left;
}

TEST_F(ScaledClock, SharedFilesGoHoweverTheRunEnds)
{
    // Each command first prints robot_sim's process id (its parent) and the clock it shares.
    const std::string tell = "echo $PPID; echo \"$FAKETIME_SHARED\"; ";
    const struct {
        const char *how;
        std::string script;
        int status; // robot_sim's
    } ends[] = {
        {"the command ends", tell + "exit 3", 3},
        {"robot_sim gets SIGTERM", tell + "kill -TERM $PPID; sleep 30", 128 + SIGTERM},
        {"the command is killed", tell + "kill -KILL $$", 128 + SIGKILL},
    };
    for (const auto &e : ends) {
        SCOPED_TRACE(e.how);
        const auto run = sim({"--time-scale", "10", "--", "sh", "-c", e.script});
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_EQ(run.status, e.status) << run.err;
        std::istringstream lines(run.out);
        std::string pid, shared;
        std::getline(lines, pid);
        std::getline(lines, shared);
        ASSERT_FALSE(pid.empty());
        EXPECT_EQ(shared, "/faketime_sem_" + pid + " /faketime_shm_" + pid) << "the command shares robot_sim's clock";
        EXPECT_EQ(clock_files_of(pid), std::vector<std::string>{});
    }
}

TEST_F(ScaledClock, FilesOfAKilledRobotSimGoWithTheNextOne)
{
    const auto killed = sim({"--time-scale", "10", "--", "sh", "-c", "echo $PPID; kill -KILL $PPID"});
    ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
    std::string pid;
    std::getline(std::istringstream(killed.out) >> std::ws, pid);
    ASSERT_FALSE(pid.empty());
    EXPECT_EQ(clock_files_of(pid).size(), 3u) << "left behind by a robot_sim killed outright";
    const auto next = sim({"--time-scale", "10", "--", "true"});
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(clock_files_of(pid), std::vector<std::string>{});
}

// robot_sim starts itself again on the clock under its own name (not the kernel's "exe"), and
// asks for the short scheduler slice that the command inherits, where the kernel shows it.
TEST_F(ScaledClock, TheCommandInheritsAShortSliceUnderANamedRobotSim)
{
    const auto run = sim({"--time-scale", "10", "--", "sh", "-c",
                          "cat /proc/$PPID/comm; grep -s '^se.slice ' /proc/$$/sched || echo none"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream out(run.out);
    std::string name, slice_line;
    std::getline(out, name);
    std::getline(out, slice_line);
    EXPECT_EQ(name, "robot_sim");
    if (slice_line == "none")
        GTEST_SKIP() << "this kernel does not show a task's slice";
    EXPECT_EQ(slice_line.substr(slice_line.rfind(' ') + 1), "100000") << slice_line;
}

TEST_F(ScaledClock, WhatCannotRunOnTheClockIsRefused)
{
    for (const char *bad : {"0", "0.5", "101", "fast", "nan"}) {
        SCOPED_TRACE(bad);
        const auto run = sim({"--time-scale", bad, "--", "true"});
        EXPECT_EQ(run.status, sim::own_failure_exit_status);
        EXPECT_NE(run.err.find("--time-scale"), std::string::npos) << run.err;
    }
    // A program of this build that runs behind a processor emulator (ROBOT_EXEC_PREFIX, as
    // for the i386 build on another host), which the clock does not reach; never run.
    std::vector<std::string> argv{robot_sim, "--time-scale", "10", "--", bin + "/wait_probe", "byte", "1"};
    ProgramOptions o;
    o.env["TMPDIR"] = tmp_.str();
    o.env["ROBOT_EXEC_PREFIX"] = "false";
    const auto run = run_program(argv, o);
    EXPECT_EQ(run.status, sim::own_failure_exit_status);
    EXPECT_NE(run.err.find("emulator"), std::string::npos) << run.err;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
TEST(ScaledClockSanitized, IsRefused)
{
    ScratchDir tmp;
    ProgramOptions o;
    o.env["TMPDIR"] = tmp.str();
    const auto run = run_program({robot_sim, "--time-scale", "10", "--", "true"}, o);
    EXPECT_EQ(run.status, sim::own_failure_exit_status);
    EXPECT_NE(run.err.find("sanitizer"), std::string::npos) << run.err;
}
#endif

} // namespace
