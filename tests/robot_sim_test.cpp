// robot_sim as a process: runs the command against fresh devices, passes its exit status and
// the stop signals on, refuses bad options before it makes anything, and leaves nothing
// behind; a directory left by a killed simulator goes at the next start. Every run here has
// TMPDIR pointed at a scratch folder, which must be empty again afterwards.
//
// Also the collision reports and --fail-on-collision, and the option parser itself, in
// process: what it takes and what it refuses.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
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

#include "sim/runner/options.hpp"
#include "sim/simulator.hpp"
#include "tests/support/program_runner.hpp"
#include "tests/support/running_sim.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::lines_of;
using testing_support::ProgramOptions;
using testing_support::run_program;
using testing_support::RunningSim;
using testing_support::ScratchDir;

// ROBOT_BIN_DIR comes from the build as a string literal. The process tests start this program as
// a child, while the option tests at the end call the parser inside the test process and need no
// child.
const std::string robot_sim = std::string(ROBOT_BIN_DIR) + "/robot_sim";

// Lists the names directly inside the folder, without descending. The iterator gives them in no
// fixed order, so a caller that expects more than one name has to sort before comparing. A folder
// that does not exist throws rather than giving an empty list.
std::vector<std::string> entries(const fs::path &dir)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

// gtest builds a new fixture object for each test, so each gets its own scratch folder and cannot
// see what another left. Cases looped inside one test do share the folder, which is why those
// loops check that it is empty at the end of each pass.
class RobotSim : public ::testing::Test {
protected:
    // Takes the options by value and replaces only TMPDIR, so other settings survive. Tests that
    // need a longer timeout or an early stop set it on the copy returned here.
    ProgramOptions in_scratch(ProgramOptions o = {}) const
    {
        o.env["TMPDIR"] = tmp_.str();
        return o;
    }
    std::vector<std::string> left_in_tmp() const { return entries(tmp_.path()); }

    ScratchDir tmp_{"robot_sim_test"};
};

// The shell stands in for a user's command and reports what it was given through its output, and
// its own end through its exit status.
TEST_F(RobotSim, RunsTheCommandWithTheDeviceDirectoryAndToolsOnPath)
{
    auto run =
        run_program({robot_sim, "--", "sh", "-c",
                     "echo \"$ROBOT_DEV_DIR\"; echo \"$PATH\"; test -c \"$ROBOT_DEV_DIR/velkS0\"; exit 3"},
                    in_scratch());
    ASSERT_TRUE(run.exited) << run.err;
    // 3 is the shell's own exit status, neither success nor a plain failure of 1, so seeing it
    // here shows that the command's status was handed on unchanged.
    EXPECT_EQ(run.status, 3);
    auto lines = lines_of(run.out);
    // The shell echoes two variables, one per line. This has to be an ASSERT because the checks
    // below index both lines.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(fs::path(lines[0]).parent_path(), tmp_.path());
    // rfind with start position 0 can match only at the front, so this is a prefix test. The colon
    // makes the whole first PATH entry count: a longer folder name that merely begins the same way
    // would not match.
    EXPECT_EQ(lines[1].rfind(std::string(ROBOT_SIM_TOOLS_DIR) + ":", 0), 0u) << lines[1];
    EXPECT_TRUE(left_in_tmp().empty()) << "device directory left behind";
}

// The command dies by a signal, but robot_sim must still exit normally: a signal death of its own
// would fail the ASSERT on exited.
TEST_F(RobotSim, CleansUpWhenTheCommandCrashes)
{
    // $$ is the shell's own process id, so the shell kills itself. SIGSEGV is 11 on Linux, which
    // makes the expected status 128 + 11 = 139, the form shells use for a command ended by a
    // signal.
    auto run = run_program({robot_sim, "--", "sh", "-c", "kill -SEGV $$"}, in_scratch());
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 128 + SIGSEGV);
    EXPECT_TRUE(left_in_tmp().empty());
}

// The shell's status carries the result: it is 0 only if velkS0 is absent and motor_l is present,
// so the fault must take effect and must also stay confined to the device it names.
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
    // The folder "no" is never created, so the directory asked for has no parent to be made in.
    const std::string no_parent = (tmp_ / "no" / "dev").string();
    const struct {
        std::vector<std::string> args;
        // Text that standard error must contain, spelled as the option, a space and the value, or
        // the option alone where the row gives no value.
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
        // Each row gets a valid command that would print "ran", so the empty standard output
        // expected below shows that it was not started. In the row with --tau alone, the word that
        // follows the option is this "--".
        argv.insert(argv.end(), {"--", "sh", "-c", "echo ran"});
        auto run = run_program(argv, in_scratch());
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, sim::own_failure_exit_status);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        // The search is case-sensitive: a refusal prints "usage:" in lower case on standard error,
        // while the help text tested below starts with "Usage:" on standard output.
        EXPECT_NE(run.err.find("usage: robot_sim"), std::string::npos) << run.err;
        EXPECT_TRUE(left_in_tmp().empty());
    }
}

// Help is asked for after another valid option and with no command, and must still end at once
// with status 0 and nothing on standard error.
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
    // The Simulator built in this process takes its temporary folder from this process's
    // environment, so TMPDIR is set just around its construction. The child processes get theirs
    // through in_scratch instead.
    setenv("TMPDIR", tmp_.str().c_str(), 1);
    // Held in an optional so that the test can destroy it at a chosen moment, before the last look
    // at the folder, instead of at the end of the scope.
    std::optional<sim::Simulator> running;
    running.emplace();
    unsetenv("TMPDIR");

    ProgramOptions until_running = in_scratch();
    until_running.stop_after_lines = 3; // then killed, SIGKILL
    auto killed = run_program({robot_sim}, until_running);
    ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
    const auto lines = lines_of(killed.out);
    ASSERT_GE(lines.size(), 1u);
    // The directory is the last word of the first line printed: rfind finds the last space and + 1
    // steps past it. A path containing a space would be cut short here.
    const std::string stale = lines[0].substr(lines[0].rfind(' ') + 1);
    // Without this check, the later expectation that the directory is gone would also pass if it
    // had never outlived the killed process.
    ASSERT_TRUE(fs::is_directory(stale)) << stale;

    // The name starts like those of robot_sim's own directories and its simulator is dead by the
    // time of the next start, so only its having been given with --dir sets it apart.
    const fs::path user_dir = tmp_ / "robot_sim.mine";
    auto killed_with_dir = run_program({robot_sim, "--dir", user_dir.string()}, until_running);
    ASSERT_EQ(killed_with_dir.signal, SIGKILL) << killed_with_dir.err;
    ASSERT_TRUE(fs::is_directory(user_dir));

    const fs::path unmarked = tmp_ / "robot_sim.unmarked";
    fs::create_directory(unmarked);
    testing_support::write_file(unmarked / "notes", "kept\n");
    const fs::path odd_mark = tmp_ / "robot_sim.oddmark";
    fs::create_directory(odd_mark);
    // Here the mark file exists but its content names no process, so finding the file alone must
    // not be enough for removal.
    testing_support::write_file(odd_mark / sim::owner_mark, "not a process\n");

    // A command that ends at once is enough, since the removal belongs to the start. This run's
    // own directory must be gone afterwards too, or the final listing would show a fourth name.
    auto next = run_program({robot_sim, "--", "true"}, in_scratch());
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::is_directory(running->dir()));
    EXPECT_TRUE(fs::exists(unmarked / "notes"));
    EXPECT_TRUE(fs::exists(odd_mark / sim::owner_mark));
    EXPECT_TRUE(fs::is_directory(user_dir));

    // Destroying the simulator removes its directory. Before this the listing would hold one more
    // entry than the three expected below.
    running.reset();
    std::vector<std::string> left = left_in_tmp();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"robot_sim.mine", "robot_sim.oddmark", "robot_sim.unmarked"}));
}

// The command notes each stop signal and carries on; the first signal reaches it, the second
// ends it for certain.
TEST_F(RobotSim, SecondStopSignalEndsACommandThatCarriesOn)
{
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        // A shell runs a trap only once its foreground command has ended, so the loop sleeps in
        // steps of 0.05 s to answer a signal quickly. The trap prints and returns, which lets the
        // loop go on.
        RunningSim sim({robot_sim, "--", "sh", "-c",
                        "trap 'echo signal' INT TERM; echo ready; while sleep 0.05; do :; done"},
                       tmp_.str());
        // "ready" is printed after the trap is set. A signal sent earlier could meet the default
        // action and end the shell at the first signal.
        ASSERT_TRUE(sim.wait_line("ready", 10s));
        kill(sim.pid(), sig);
        ASSERT_TRUE(sim.wait_line("signal", 10s)) << "the first signal reaches the command";
        EXPECT_TRUE(sim.still_running());
        kill(sim.pid(), sig);
        // With the usual signal numbers this is 143 for SIGTERM and 130 for SIGINT, although the
        // command itself handled the signal and did not choose to exit.
        EXPECT_EQ(sim.wait_exit(10s), 128 + sig);
        EXPECT_TRUE(left_in_tmp().empty());
    }
}

// One row of a --trace file: t,x_mm,y_mm,heading_deg,collision (the wall, on a collision's
// own row; empty on a pose row).
struct TraceRow {
    double t = 0, x = 0, y = 0;
    std::string collision;
};

// Uses EXPECT throughout because gtest's fatal ASSERT macros work only in functions returning
// void. A failed check therefore does not stop the reading, and the header is looked at only after
// testing that there is one.
std::vector<TraceRow> read_trace(const fs::path &file)
{
    std::vector<TraceRow> rows;
    const auto lines = lines_of(testing_support::read_file(file));
    EXPECT_FALSE(lines.empty());
    if (!lines.empty()) {
        EXPECT_EQ(lines[0], "t,x_mm,y_mm,heading_deg,collision");
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        TraceRow r;
        // Stays empty when the last field is empty, because %31s then matches nothing and sscanf
        // returns 4. A row ending in ",east" returns 5. The width 31 leaves room for the
        // terminating zero in 32 bytes.
        char wall[32] = "";
        double heading = 0;
        const int n = std::sscanf(lines[i].c_str(), "%lf,%lf,%lf,%lf,%31s", &r.t, &r.x, &r.y, &heading, wall);
        EXPECT_GE(n, 4) << lines[i];
        r.collision = wall;
        rows.push_back(r);
    }
    return rows;
}

// The robot driven from the start (--speed) while the command sleeps: into the east wall
// from 150 mm off it (100 pulses/s, some 142 mm/s, there within about 1.2 s), or over the
// seesaw (x 2400 to 3000) to x 3200 or so, never near a wall. Each collision is a line on
// standard error and a row of the trace; the body never goes past the wall (x 3800 for the
// centre); --fail-on-collision ends a run in which the robot hit something with its own
// status, also when the command failed.
TEST_F(RobotSim, CollisionIsReportedAndFailsTheRunWhenAsked)
{
    // The wall rows pair a command ending in 0 or 1 with and without the flag: with it the
    // collision status wins over both, without it the command's own status comes through. The
    // robot starts at 3650 + 150 = 3800 and keeps pushing for the rest of the 2 s, yet that counts
    // as one collision. At 127 pulses/s it covers some 180 mm/s, so 5 s take it from x 2300 to
    // about 3200.
    const struct {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::size_t collisions;
    } cases[] = {
        {"into the wall, failing on it",
         {"--pose", "3650,1500,0", "--speed", "100,100", "--fail-on-collision", "--", "sleep", "2"},
         sim::collision_exit_status,
         1},
        {"into the wall, only reported",
         {"--pose", "3650,1500,0", "--speed", "100,100", "--", "sleep", "2"},
         0,
         1},
        {"into the wall, the command failing too",
         {"--pose", "3650,1500,0", "--speed", "100,100", "--fail-on-collision", "--", "sh", "-c",
          "sleep 2; exit 1"},
         sim::collision_exit_status,
         1},
        {"into the wall, the command failing, only reported",
         {"--pose", "3650,1500,0", "--speed", "100,100", "--", "sh", "-c", "sleep 2; exit 1"},
         1,
         1},
        {"over the seesaw",
         {"--pose", "2300,1500,0", "--speed", "127,127", "--fail-on-collision", "--", "sleep", "5"},
         0,
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path trace = tmp_ / "trace.csv";
        std::vector<std::string> argv{robot_sim, "--trace", trace.string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProgramOptions o = in_scratch();
        o.timeout = 30s;
        const auto run = run_program(argv, o);
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_EQ(run.status, c.status) << run.err;

        std::size_t lines = 0;
        for (const std::string &l : lines_of(run.err))
            if (l.rfind("robot_sim: collision at t=", 0) == 0) {
                ++lines;
                EXPECT_NE(l.find("east wall, pose x=3800.0 y=1500.0 heading=0.0 deg"), std::string::npos)
                    << l;
            }
        EXPECT_EQ(lines, c.collisions) << run.err;

        const auto rows = read_trace(trace);
        // Guards the checks below, which would prove little on a nearly empty trace.
        ASSERT_GE(rows.size(), 10u);
        std::size_t rows_hit = 0;
        double t = 0, max_x = 0;
        for (const TraceRow &r : rows) {
            // Equal times are allowed, so a collision row may carry the same time as the row
            // before it.
            EXPECT_GE(r.t, t) << "rows out of time order";
            t = r.t;
            max_x = std::max(max_x, r.x);
            if (!r.collision.empty()) {
                ++rows_hit;
                EXPECT_EQ(r.collision, "east");
            }
        }
        EXPECT_EQ(rows_hit, c.collisions);
        EXPECT_LE(max_x, 3800.0) << "the body went past the east wall";
        if (c.collisions == 0) {
            // A robot that never moved would also report no collision and stay short of the wall.
            // Passing x 3000, the far end of the seesaw, shows that it really drove across.
            EXPECT_GT(max_x, 3000.0) << "the robot did not get over the seesaw";
        }
        // The next case writes to the same path, and the scratch folder must be empty for the
        // check that follows. Comparing with an empty list, rather than asking empty(), makes a
        // failure print the names left.
        fs::remove(trace);
        EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});
    }
}

// --- the option parser, in process ---

sim::ParsedSimOptions parse(std::vector<std::string> args)
{
    // The program name goes in before any pointer is taken, because inserting can move the
    // strings. The pointers last only for this call, and the array has no null after its last
    // entry as main's has, so the parser must stop at the count.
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
        // Pieces that must all occur in the message, each searched for on its own, so the wording
        // between them is free. An empty value is expected as '', and 1e300 comes back as 1e+300
        // because the message prints the parsed number. The --review rows name both sides of the
        // conflict.
        std::vector<std::string> named;
    } cases[] = {
        {{"--tau", "nan"}, {"--tau", "nan"}},
        {{"--tau", "inf"}, {"--tau", "inf"}},
        {{"--tau", "5ms"}, {"--tau", "5ms"}},
        // Finite but absurd: a wheel that never moves, or a time constant lost to rounding.
        {{"--tau", "1e300"}, {"--tau 1e+300", "0.1 .. 10000 ms"}},
        {{"--tau", "1e-320"}, {"--tau", "0.1 .. 10000 ms"}},
        {{"--noise", "1.5"}, {"--noise", "1.5"}},
        {{"--noise", "nan"}, {"--noise", "nan"}},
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
        // A heading whose radians overflow, or coordinates no course reaches.
        {{"--pose", "1000,1500,1e308"}, {"--pose 1000,1500,1e308", "-360 .. 360 degrees"}},
        {{"--pose", "1000,1500,361"}, {"--pose 1000,1500,361", "-360 .. 360 degrees"}},
        {{"--pose", "1000,1500,nan"}, {"--pose 1000,1500,nan"}},
        {{"--pose", "1000,1500,-inf"}, {"--pose 1000,1500,-inf"}},
        {{"--pose", "1e300,1500,0"}, {"--pose 1e300,1500,0", "outside the arena"}},
        {{"--pose", "1000,-1e308,0"}, {"--pose 1000,-1e308,0", "outside the arena"}},
        {{"--hand", "nan,0"}, {"--hand nan,0"}},
        {{"--speed", "0,inf"}, {"--speed 0,inf"}},
        {{"--view", "1e9"}, {"--view 1e9"}},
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
        {{"--summary", ""}, {"--summary ''"}},
        {{"--sonar-spread", "-1"}, {"--sonar-spread -1"}},
        {{"--sonar-spread", "1001"}, {"--sonar-spread 1001"}},
        {{"--sonar-lost", "1.5"}, {"--sonar-lost 1.5"}},
        {{"--sonar-lost", "nan"}, {"--sonar-lost nan"}},
        {{"--compass-bias", "181"}, {"--compass-bias 181"}},
        {{"--compass-bias", "5deg"}, {"--compass-bias 5deg"}},
        {{"--compass-spread", "-0.1"}, {"--compass-spread -0.1"}},
        {{"--compass-spread", "inf"}, {"--compass-spread inf"}},
        {{"--timeout", "0"}, {"--timeout 0"}},
        {{"--timeout", "-1"}, {"--timeout -1"}},
        {{"--timeout", "nan"}, {"--timeout nan"}},
        {{"--timeout", "inf"}, {"--timeout inf"}},
        {{"--timeout", "1e7"}, {"--timeout 1e7"}},
        {{"--timeout", "5s"}, {"--timeout 5s"}},
        {{"--fault", "motor_l:silent@"}, {"--fault motor_l:silent@"}},
        {{"--fault", "motor_l:silent@-1"}, {"--fault motor_l:silent@-1"}},
        {{"--fault", "motor_l:silent@nan"}, {"--fault motor_l:silent@nan"}},
        {{"--fault", "motor_l:silent@1,5"}, {"--fault motor_l:silent@1,5"}},
        {{"--fault", "motor_l@1:silent"}, {"--fault motor_l@1:silent"}},
        {{"--pace=1"}, {"pace"}},
        {{"stray"}, {"stray"}},
        {{"--review", "a.bytes", "--", "prog"}, {"--review", "prog"}},
        {{"--review", "a.bytes", "--fault", "motor_l:silent"}, {"--review", "--fault"}},
        {{"--review", "a.bytes", "--sonar-lost", "0.5"}, {"--review", "--sonar-lost"}},
        {{"--review", "a.bytes", "--trace", "t.csv"}, {"--review", "--trace"}},
        {{"--review", "a.bytes", "--view-linger"}, {"--review", "--view-linger"}},
        {{"--review", ""}, {"--review ''"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.named[0]);
        const auto p = parse(c.args);
        // A refusal comes back as a value with its message in text; the parser does not end the
        // process, which is what lets one test run through the whole table.
        EXPECT_EQ(p.action, sim::ParsedSimOptions::Action::refuse);
        for (const std::string &n : c.named)
            EXPECT_NE(p.text.find(n), std::string::npos) << p.text;
    }
}

// Values exactly on a limit must pass, such as noise 1, speed 127,-128, hand -1000 and compass
// bias -180.
TEST(SimOptions, TakesTheEdgesAndLeavesTheCommandAlone)
{
    // Everything after the first "--" belongs to the command, even words that look like options:
    // "--tau 0" would be refused before it, "--help" would print the help, and the second "--"
    // must be kept as an argument.
    const auto p = parse({"--tau",
                          "30",
                          "--noise",
                          "1",
                          "--seed",
                          "7",
                          "--speed",
                          "127,-128",
                          "--hand",
                          "-1000,300",
                          "--pose",
                          "3800,200,90",
                          "--fault",
                          "motor_l:delay=20",
                          "--fault",
                          "ttyS1:nonhex@12.5",
                          "--fault",
                          "ttyS0:first=1@0",
                          "--timeout",
                          "2.5",
                          "--summary",
                          "s.json",
                          "--sonar-spread",
                          "1000",
                          "--sonar-lost",
                          "1",
                          "--compass-bias",
                          "-180",
                          "--compass-spread",
                          "90",
                          "--pace",
                          "--irs-io",
                          "10100000",
                          "--",
                          "prog",
                          "--help",
                          "--tau",
                          "0",
                          "--"});
    ASSERT_EQ(p.action, sim::ParsedSimOptions::Action::run) << p.text;
    const sim::RobotSimOptions &o = p.options;
    // Given in milliseconds and stored in seconds: 30 becomes 0.030.
    EXPECT_DOUBLE_EQ(o.sim.model.tau_s, 0.030);
    EXPECT_DOUBLE_EQ(o.sim.model.noise, 1.0);
    EXPECT_EQ(o.sim.model.seed, 7u);
    EXPECT_TRUE(o.sim.paced);
    // Of a pair, the first number is for the right side and the second for the left. --hand
    // follows the same order.
    EXPECT_EQ(o.speed_r, 127);
    EXPECT_EQ(o.speed_l, -128);
    EXPECT_EQ(o.hand_r, -1000);
    EXPECT_EQ(o.hand_l, 300);
    ASSERT_TRUE(o.sim.model.start);
    EXPECT_DOUBLE_EQ(o.sim.model.start->x_mm, 3800);
    // The heading is given in degrees and stored in radians, so 90 becomes pi / 2.
    EXPECT_DOUBLE_EQ(o.sim.model.start->heading_rad, M_PI / 2);
    // A repeated --fault adds to the list in the order given instead of replacing the one before.
    ASSERT_EQ(o.sim.faults.size(), 3u);
    EXPECT_EQ(o.sim.faults[0].device, "motor_l");
    EXPECT_EQ(o.sim.faults[0].knob, sim::DeviceFault::Knob::delay);
    EXPECT_EQ(o.sim.faults[0].value, 20);
    // No "@" was given, so the fault holds from time 0. The third fault writes "@0" and must come
    // out the same.
    EXPECT_EQ(o.sim.faults[0].from_s, 0);
    EXPECT_EQ(o.sim.faults[1].knob, sim::DeviceFault::Knob::nonhex);
    EXPECT_DOUBLE_EQ(o.sim.faults[1].from_s, 12.5);
    EXPECT_EQ(o.sim.faults[2].value, 1);
    EXPECT_EQ(o.sim.faults[2].from_s, 0);
    EXPECT_EQ(o.time_limit_s, 2.5);
    EXPECT_EQ(o.summary_file, "s.json");
    EXPECT_EQ(o.sim.sensor_noise.sonar_spread_mm, 1000);
    EXPECT_EQ(o.sim.sensor_noise.sonar_lost, 1);
    EXPECT_EQ(o.sim.sensor_noise.compass_bias_deg, -180);
    EXPECT_EQ(o.sim.sensor_noise.compass_spread_deg, 90);
    EXPECT_EQ(o.irs_io, "10100000");
    EXPECT_EQ(o.command, (std::vector<std::string>{"prog", "--help", "--tau", "0", "--"}));
}

// --review takes its files, the view's options and the start of an estimated path; the view's
// linger makes a view.
TEST(SimOptions, ReviewTakesItsFilesAndTheViewsOptions)
{
    // --review takes words up to the next option. A pair joined by a comma stays one entry here,
    // unsplit.
    const auto review = parse({"--review", "a.bytes", "b.bytes,b.csv", "--view", "0", "--pose", "1000,800,30"});
    ASSERT_EQ(review.action, sim::ParsedSimOptions::Action::run) << review.text;
    EXPECT_EQ(review.options.review_files, (std::vector<std::string>{"a.bytes", "b.bytes,b.csv"}));
    // Port 0 is a value in its own right and must not be replaced by the default, which the linger
    // case below shows to be 8080.
    EXPECT_EQ(review.options.view_port, 0);
    ASSERT_TRUE(review.options.sim.model.start);
    EXPECT_DOUBLE_EQ(review.options.sim.model.start->y_mm, 800);

    const auto linger = parse({"--view-linger", "--", "true"});
    ASSERT_EQ(linger.action, sim::ParsedSimOptions::Action::run) << linger.text;
    EXPECT_TRUE(linger.options.view);
    EXPECT_TRUE(linger.options.view_linger);
    EXPECT_EQ(linger.options.view_port, 8080);
    // A bare --view is followed by "--", which must be read as the start of the command and not as
    // a port. It also shows that linger stays off unless asked for.
    EXPECT_FALSE(parse({"--view", "--", "true"}).options.view_linger);
}

// --dir: DIR may be there or not; its parent must be. Reading the options makes nothing.
TEST(SimOptions, DirNeedsItsParentAndIsNotMadeByReading)
{
    ScratchDir tmp("sim_options_test");
    testing_support::write_file(tmp / "file", "x");
    const struct {
        fs::path dir;
        // Whether the parser should accept the directory. "new/" is the subtle row:
        // std::filesystem gives "new" as its parent path, which does not exist, so a plain parent
        // lookup would wrongly refuse it. A path naming a regular file is refused although its
        // parent is there.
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
            // The path is kept exactly as written, trailing slash included.
            EXPECT_EQ(p.options.sim.dir, c.dir.string());
        }
    }
    // "new" was accepted in two spellings, so its absence here shows that parsing created nothing.
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"file"});
}

} // namespace
