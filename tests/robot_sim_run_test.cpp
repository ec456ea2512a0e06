// robot_sim's run as a strategy test sees it: every exit status of its table, the time limit,
// fault knobs switched on at a simulated time, and the run summary's fields against a run
// whose outcome the course fixes. Every run has TMPDIR pointed at a scratch folder, which
// must be empty again afterwards but for the files the test wrote.
#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "sim/runner/exit_status.hpp"
#include "sim/runner/summary.hpp"
#include "tests/support/program_runner.hpp"
#include "tests/support/running_sim.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::ProgramOptions;
using testing_support::run_program;
using testing_support::ScratchDir;

const std::string robot_sim = std::string(ROBOT_BIN_DIR) + "/robot_sim";

class RobotSimRun : public ::testing::Test {
protected:
    // Runs robot_sim with TMPDIR in the scratch folder.
    testing_support::ProgramRun sim(const std::vector<std::string> &args,
                                    std::chrono::milliseconds timeout = 30s)
    {
        std::vector<std::string> argv{robot_sim};
        argv.insert(argv.end(), args.begin(), args.end());
        ProgramOptions o;
        o.env["TMPDIR"] = tmp_.str();
        o.timeout = timeout;
        return run_program(argv, o);
    }
    // Whatever is in the scratch folder but the files the test made: a device directory left behind.
    std::vector<std::string> left_behind(const std::vector<std::string> &ours = {}) const
    {
        return testing_support::names_left(tmp_.path(), ours);
    }
    json summary() const
    {
        const std::string text = testing_support::read_file(tmp_ / "summary.json");
        return json::parse(text, nullptr, false);
    }
    std::string summary_path() const { return (tmp_ / "summary.json").string(); }

    ScratchDir tmp_{"robot_sim_run_test"};
};

// A TCP port on 127.0.0.1 held (listening) while the object lives.
class TakenPort {
public:
    TakenPort()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd_, 1) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~TakenPort()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Every status of robot_sim's table, and which wins when several hold. The collisions drive
// the robot into the east wall from 150 mm off it (there within about 1.2 s of --speed).
TEST_F(RobotSimRun, EveryExitStatusOfTheTable)
{
    testing_support::write_file(tmp_ / "not-executable", "#!/bin/sh\nexit 0\n");
    const TakenPort taken;
    ASSERT_NE(taken.port(), 0);
    const std::vector<std::string> into_wall{"--pose", "3650,1500,0", "--speed", "100,100"};
    const auto with = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct {
        const char *name;
        std::vector<std::string> args;
        int status;
        const char *ended_by; // in the summary; nullptr: no summary is written
        int command_status;   // in the summary; -1: none (no command ran)
        const char *said;     // on standard error
    } cases[] = {
        {"the command's success", {"--", "true"}, 0, "command", 0, ""},
        {"the command's own failure, 3", {"--", "sh", "-c", "exit 3"}, 3, "command", 3, ""},
        {"the command ended by a signal",
         {"--", "sh", "-c", "kill -TERM $$"},
         128 + SIGTERM,
         "command",
         128 + SIGTERM,
         ""},
        {"a collision, failing the run", with(into_wall, {"--fail-on-collision", "--", "sleep", "2"}),
         sim::collision_exit_status, "command", 0, "--fail-on-collision"},
        {"a collision, the command failing too",
         with(into_wall, {"--fail-on-collision", "--", "sh", "-c", "sleep 2; exit 1"}),
         sim::collision_exit_status, "command", 1, "--fail-on-collision"},
        {"the time limit",
         {"--timeout", "0.5", "--", "sleep", "30"},
         sim::time_limit_exit_status,
         "time_limit",
         128 + SIGTERM,
         "time limit of 0.5 s reached"},
        {"the time limit before a collision counts",
         with(into_wall, {"--fail-on-collision", "--timeout", "2", "--", "sleep", "30"}),
         sim::time_limit_exit_status, "time_limit", 128 + SIGTERM, "time limit of 2 s reached"},
        {"the time limit without a command",
         {"--timeout", "0.5"},
         sim::time_limit_exit_status,
         "time_limit",
         -1,
         "time limit of 0.5 s reached"},
        {"a refused option",
         {"--tau", "0", "--", "true"},
         sim::own_failure_exit_status,
         nullptr,
         -1,
         "--tau 0"},
        {"the view's port taken",
         {"--view", std::to_string(taken.port()), "--", "true"},
         sim::own_failure_exit_status,
         "failure",
         -1,
         "cannot listen"},
        {"an output that cannot be opened",
         {"--trace", (tmp_ / "not-executable" / "trace.csv").string(), "--", "true"},
         sim::own_failure_exit_status,
         "failure",
         -1,
         "Not a directory"},
        {"an output that cannot be written, before a collision counts",
         with(into_wall, {"--fail-on-collision", "--trace", "/dev/full", "--", "sleep", "2"}),
         sim::own_failure_exit_status, "command", 0, "No space left on device"},
        {"a command that cannot be run",
         {"--", (tmp_ / "not-executable").string()},
         sim::cannot_run_exit_status,
         "command",
         sim::cannot_run_exit_status,
         "Permission denied"},
        {"a command not found",
         {"--", "no-such-program-here"},
         sim::not_found_exit_status,
         "command",
         sim::not_found_exit_status,
         "No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(summary_path());
        std::vector<std::string> args{"--summary", summary_path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = sim(args);
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        if (c.ended_by == nullptr) {
            EXPECT_FALSE(fs::exists(summary_path()));
        } else {
            const json s = summary();
            ASSERT_TRUE(s.is_object()) << testing_support::read_file(summary_path());
            EXPECT_EQ(s["exit_status"], c.status);
            EXPECT_EQ(s["ended_by"], c.ended_by);
            if (c.command_status >= 0) {
                EXPECT_EQ(s["command"]["status"], c.command_status);
            } else {
                EXPECT_TRUE(s["command"]["status"].is_null()) << s["command"];
            }
        }
        EXPECT_EQ(left_behind({"not-executable", "summary.json"}), std::vector<std::string>{});
    }
}

// A command that ignores SIGTERM (from its start: robot_sim is started with it ignored, and
// passes that on) is killed kill_grace_s after it; the summary says so.
TEST_F(RobotSimRun, TimeLimitKillsACommandThatIgnoresTheSignal)
{
    ProgramOptions o;
    o.env["TMPDIR"] = tmp_.str();
    const auto run =
        run_program({"sh", "-c", "trap '' TERM; exec $ROBOT_EXEC_PREFIX \"$0\" \"$@\"", robot_sim,
                     "--summary", summary_path(), "--timeout", "0.3", "--", "sleep", "30"},
                    o);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, sim::time_limit_exit_status);
    const json s = summary();
    EXPECT_EQ(s["ended_by"], "time_limit");
    EXPECT_EQ(s["command"]["signal"], SIGKILL);
    EXPECT_EQ(s["command"]["signal_name"], "SIGKILL");
    EXPECT_EQ(s["command"]["killed_after_grace"], true);
    EXPECT_GE(s["command"]["ended_s"].get<double>(), 0.3 + sim::kill_grace_s);
    EXPECT_EQ(s["time"]["limit_s"], 0.3);
    EXPECT_NE(run.err.find("SIGKILL"), std::string::npos) << run.err;
}

// A stop signal ends the run; the summary names it.
TEST_F(RobotSimRun, StopSignalIsInTheSummary)
{
    testing_support::RunningSim running({robot_sim, "--summary", summary_path(), "--", "sh", "-c",
                                         "echo ready; while sleep 0.05; do :; done"},
                                        tmp_.str());
    ASSERT_TRUE(running.wait_line("ready", 10s));
    kill(running.pid(), SIGINT);
    EXPECT_EQ(running.wait_exit(10s), 128 + SIGINT);
    const json s = summary();
    EXPECT_EQ(s["ended_by"], "signal");
    EXPECT_EQ(s["command"]["stop_signal"], SIGINT);
    EXPECT_EQ(s["exit_status"], 128 + SIGINT);
}

// A fault knob with a start time is off before it and on after it, as the command sees it;
// the summary lists every knob with when it was asked for and switched on.
TEST_F(RobotSimRun, FaultKnobsSwitchOnAtTheirTime)
{
    const auto run = sim({"--summary", summary_path(), "--fault", "velkS0:missing@1", "--fault",
                          "motor_l:delay=20", "--fault", "ttyS0:silent@1000", "--", "sh", "-c",
                          "test -e \"$ROBOT_DEV_DIR/velkS0\" || exit 10; sleep 2; "
                          "test ! -e \"$ROBOT_DEV_DIR/velkS0\" || exit 11"});
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0) << "10: missing from the start, 11: still there after its time";
    const json s = summary();
    ASSERT_EQ(s["faults"].size(), 3u) << s["faults"];
    const json &missing = s["faults"][0], &delay = s["faults"][1], &later = s["faults"][2];
    EXPECT_EQ(missing["device"], "velkS0");
    EXPECT_EQ(missing["knob"], "missing");
    EXPECT_TRUE(missing["value"].is_null());
    EXPECT_EQ(missing["from_s"], 1.0);
    EXPECT_GE(missing["applied_s"].get<double>(), 1.0);
    EXPECT_LE(missing["applied_s"].get<double>(), s["command"]["ended_s"].get<double>());
    EXPECT_EQ(delay["knob"], "delay");
    EXPECT_EQ(delay["value"], 20);
    EXPECT_EQ(delay["from_s"], 0.0);
    EXPECT_EQ(delay["applied_s"], 0.0);
    EXPECT_EQ(later["from_s"], 1000.0);
    EXPECT_TRUE(later["applied_s"].is_null()) << "the run ended before its time";
}

// A course whose layout fixes the outcome: the robot, driven east from the start, passes a
// region and the seesaw and stops against a box. The summary's fields against it.
TEST_F(RobotSimRun, SummaryOfARunTheCourseFixes)
{
    testing_support::write_file(tmp_ / "lane.toml", R"(
[arena]
size = [2000, 2000]
[start]
at = [500, 1000]
heading = 0
[[region]]
name = "gate"
centre = [700, 1000]
size = [200, 400]
[seesaw]
centre = [1000, 1000]
size = [200, 400]
[[region]]
centre = [1800, 300]
size = [200, 200]
[[box]]
name = "crate"
centre = [1500, 1000]
size = [200, 200]
)");
    const std::string course = (tmp_ / "lane.toml").string();
    const auto run = sim({"--summary",
                          summary_path(),
                          "--course",
                          course,
                          "--speed",
                          "127,127",
                          "--seed",
                          "7",
                          "--noise",
                          "0",
                          "--sonar-spread",
                          "5",
                          "--sonar-lost",
                          "0.01",
                          "--compass-bias",
                          "-2",
                          "--compass-spread",
                          "1.5",
                          "--",
                          "sleep",
                          "6"});
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    const json s = summary();
    ASSERT_TRUE(s.is_object());
    EXPECT_EQ(s["schema"], "robot_sim.summary");
    EXPECT_EQ(s["schema_version"], sim::summary_schema_version);
    EXPECT_EQ(s["robot_sim_version"], sim::robot_sim_version());
    EXPECT_EQ(s["ended_by"], "command");
    EXPECT_EQ(s["command"]["argv"], (std::vector<std::string>{"sleep", "6"}));
    EXPECT_EQ(s["command"]["exit_code"], 0);
    EXPECT_EQ(s["seed"], 7);
    EXPECT_EQ(s["course"]["file"], course);
    EXPECT_EQ(s["course"]["built_in"], false);
    EXPECT_EQ(s["noise"],
              json({{"wheel", 0.0},
                    {"sonar_spread_mm", 5.0},
                    {"sonar_lost", 0.01},
                    {"compass_bias_deg", -2.0},
                    {"compass_spread_deg", 1.5}}));
    EXPECT_GE(s["time"]["simulated_s"].get<double>(), 6.0);
    EXPECT_GE(s["time"]["wall_s"].get<double>(), 6.0);
    EXPECT_EQ(s["start_pose"]["x_mm"], 500.0);

    // Against the box: its west face at x 1400, the body's 200 mm before it.
    const json &end = s["end_pose"];
    EXPECT_NEAR(end["x_mm"].get<double>(), 1200.0, 0.5);
    EXPECT_NEAR(end["y_mm"].get<double>(), 1000.0, 0.5);
    EXPECT_NEAR(s["distance_mm"].get<double>(), 700.0, 0.5);
    ASSERT_EQ(s["collisions"].size(), 1u) << s["collisions"];
    const json &hit = s["collisions"][0];
    EXPECT_EQ(hit["surface"], "crate");
    EXPECT_EQ(hit["kind"], "box");
    EXPECT_EQ(hit["what"], "box crate");
    EXPECT_NEAR(hit["pose"]["x_mm"].get<double>(), 1200.0, 0.5);

    // The seesaw first, then the course's regions in its file's order; the unnamed one is
    // region2 and is never entered.
    ASSERT_EQ(s["regions"].size(), 3u) << s["regions"];
    const json &seesaw = s["regions"][0], &gate = s["regions"][1], &aside = s["regions"][2];
    EXPECT_EQ(seesaw["name"], "seesaw");
    EXPECT_EQ(gate["name"], "gate");
    EXPECT_EQ(aside["name"], "region2");
    EXPECT_EQ(aside["entered"], false);
    EXPECT_TRUE(aside["first_entry_s"].is_null());
    for (const json *r : {&gate, &seesaw}) {
        EXPECT_EQ((*r)["entered"], true) << *r;
        EXPECT_EQ((*r)["inside_at_end"], false) << *r;
    }
    // Entered where its west edge lies (x 600, x 900), the gate before the seesaw, both before
    // the box was met.
    EXPECT_NEAR(gate["entry_pose"]["x_mm"].get<double>(), 600.0, 1.0);
    EXPECT_NEAR(seesaw["entry_pose"]["x_mm"].get<double>(), 900.0, 1.0);
    EXPECT_LT(gate["first_entry_s"].get<double>(), seesaw["first_entry_s"].get<double>());
    EXPECT_LT(seesaw["first_entry_s"].get<double>(), hit["t_s"].get<double>());

    // --speed holds the command; the box holds the wheels.
    const json &wheels = s["wheels_at_end"];
    EXPECT_EQ(wheels["commanded_to_move"], true);
    EXPECT_EQ(wheels["commanded_right_pps"], 127.0);
    EXPECT_EQ(wheels["moving"], false);
    EXPECT_EQ(s["outputs"], json::array());
    EXPECT_EQ(left_behind({"lane.toml", "summary.json"}), std::vector<std::string>{});
}

// A robot that starts on the seesaw entered it at 0 and is on it at the end; a command whose
// last act stops the wheels leaves them not commanded to move.
TEST_F(RobotSimRun, SummaryOfARobotStartingOnTheSeesaw)
{
    const auto run = sim({"--summary", summary_path(), "--pose", "2700,1500,0", "--", "true"});
    ASSERT_TRUE(run.exited) << run.err;
    const json s = summary();
    ASSERT_EQ(s["regions"].size(), 1u);
    EXPECT_EQ(s["regions"][0]["first_entry_s"], 0.0);
    EXPECT_EQ(s["regions"][0]["inside_at_end"], true);
    EXPECT_EQ(s["wheels_at_end"]["commanded_to_move"], false);
    EXPECT_EQ(s["distance_mm"], 0.0);
    EXPECT_TRUE(s["collisions"].empty());
    EXPECT_TRUE(s["course"]["file"].is_null());
}

} // namespace
