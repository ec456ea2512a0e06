// robot_sim --replay end to end: the example control program recorded on the simulated robot
// (ROBOT_BYTES) and replayed into it reproduces its decisions and the ranges it read; a changed
// program is stopped at its first request that differs, named with the recording's line; the
// options robot_sim refuses.
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "bytes/byte_exchanges.hpp"
#include "sim/runner/exit_status.hpp"
#include "tests/support/image_checker_env.hpp"
#include "tests/support/program_runner.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using robot_bytes::Exchange;
using testing_support::ProgramOptions;
using testing_support::ProgramRun;
using testing_support::ScratchDir;

const std::string bin = ROBOT_BIN_DIR;

class ReplayRun : public testing::Test {
protected:
    // robot_sim with `args`, in the scratch folder; ROBOT_BYTES set when `record` names a file.
    ProgramRun sim(const std::vector<std::string> &args, const std::string &record = "")
    {
        std::vector<std::string> argv{bin + "/robot_sim"};
        argv.insert(argv.end(), args.begin(), args.end());
        ProgramOptions o;
        o.cwd = dir_.str();
        o.env["TMPDIR"] = dir_.str();
        if (!record.empty())
            o.env["ROBOT_BYTES"] = file(record);
        o.timeout = 120s;
        testing_support::suppress_image_library_reports(o);
        return run_program(argv, o);
    }
    std::string file(const std::string &name) const { return (dir_ / name).string(); }
    json summary() const
    {
        return json::parse(testing_support::read_file(dir_ / "summary.json"), nullptr, false);
    }
    std::vector<Exchange> exchanges(const std::string &name, const std::string &device) const
    {
        std::vector<Exchange> out;
        for (Exchange &e : robot_bytes::exchanges_of(robot_bytes::read_byte_log_file(file(name)).chunks))
            if (e.device == device)
                out.push_back(std::move(e));
        return out;
    }

    ScratchDir dir_{"replay_run"};
};

TEST_F(ReplayRun, ExampleControlReplayedReproducesItsRun)
{
    const std::vector<std::string> program{"--pose", "2200,1000,0", "--", bin + "/example_control"};
    std::vector<std::string> args = program;
    const ProgramRun recorded = sim(args, "run.bytes");
    ASSERT_TRUE(recorded.exited) << recorded.err;
    ASSERT_EQ(recorded.status, 0) << recorded.out << recorded.err;

    // The same world (the camera's still is the model's: no device line carries it).
    args = {"--replay",  file("run.bytes"),   "--bytes", file("replayed.bytes"),
            "--summary", file("summary.json")};
    args.insert(args.end(), program.begin(), program.end());
    const ProgramRun replayed = sim(args);
    ASSERT_TRUE(replayed.exited) << replayed.err;
    EXPECT_EQ(replayed.status, 0) << replayed.err;
    // The program's decisions, with the ranges and the turn it saw. The seesaw's pixels are
    // counted in a still of the model's pose, which follows the program's commands at this
    // run's pace: no device line carries the camera, so no recording holds it. A build
    // without the image libraries says instead that it skipped the count.
    const auto decisions = [](const std::string &out) {
        std::vector<std::string> lines = testing_support::lines_of(out);
        std::erase_if(lines, [](const std::string &l) {
            return l.rfind("seesaw pixels in view: ", 0) == 0 || l.rfind("still in ", 0) == 0;
        });
        return lines;
    };
    EXPECT_EQ(decisions(replayed.out), decisions(recorded.out));
    EXPECT_EQ(decisions(recorded.out).size(), 5u) << recorded.out;
    EXPECT_EQ(replayed.err.find("diverged"), std::string::npos) << replayed.err;

    const json s = summary();
    ASSERT_TRUE(s.is_object());
    EXPECT_EQ(s["ended_by"], "command");
    EXPECT_EQ(s["replay"]["file"], file("run.bytes"));
    EXPECT_EQ(s["replay"]["devices"], json({"velkS0", "motor_l", "motor_r", "ttyS0", "ttyS1"}));
    EXPECT_TRUE(s["replay"]["divergence"].is_null());
    for (const char *motor : {"motor_l", "motor_r"}) {
        const json &r = s["replay"]["requests"][motor];
        EXPECT_GT(r["matched"].get<int>(), 50) << motor;
        EXPECT_LE(r["held"].get<int>() + r["passed_over"].get<int>(), 4) << motor << ": " << r.dump();
    }
    EXPECT_GT(s["replay"]["requests"]["ttyS0"]["by_time"].get<int>(), 100);

    // The replay's own log compares with its recording, and each range the unit gave was one
    // the recording holds for that channel.
    const ProgramRun compared = testing_support::run_program(
        {bin + "/robot_bytes", "compare", file("run.bytes"), file("replayed.bytes")}, {});
    EXPECT_EQ(compared.status, 0) << compared.out << compared.err;
    std::map<std::uint8_t, std::set<robot_bytes::Bytes>> ranges;
    for (const Exchange &e : exchanges("run.bytes", "ttyS0"))
        ranges[e.request.at(0)].insert(e.reply);
    std::size_t answered = 0;
    for (const Exchange &e : exchanges("replayed.bytes", "ttyS0")) {
        if (e.request.empty())
            continue;
        ++answered;
        EXPECT_EQ(ranges[e.request.at(0)].count(e.reply), 1u) << "line " << e.line;
    }
    EXPECT_GT(answered, 100u);
}

// A program changed from the one recorded: stopped at its first request that differs (or,
// ending early, where the recording has a command still to come), named with the line.
TEST_F(ReplayRun, ChangedProgramDivergesAtItsFirstDifferingRequest)
{
    const ProgramRun recorded =
        sim({"--", bin + "/drive_probe", "s", "300", "100", "r", "90", "200"}, "run.bytes");
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    // Both distances start at the top speed, 127; the recording slows down near 300 mm, where
    // the program driving 400 mm holds its speed: that is where they part.
    const std::vector<Exchange> left = exchanges("run.bytes", "motor_l");
    const auto first = [&](const std::function<bool(const robot_bytes::Bytes &)> &is) {
        for (const Exchange &e : left)
            if (!e.request.empty() && is(e.request))
                return e;
        ADD_FAILURE() << "no such request";
        return Exchange{};
    };
    const robot_bytes::Bytes top{0x01, 0x7f, 0x32, 0x03};
    const Exchange slower = first([&](const auto &r) { return r[0] == 0x01 && r != top; });
    int starts = 0;
    const Exchange second_start = first([&](const auto &r) { return r[0] == 0x04 && ++starts == 2; });

    const struct {
        const char *name;
        std::vector<std::string> motions;
        std::string says;
        std::string ended_by;
        int line;
    } table[] = {
        {"another distance",
         {"s", "400", "100", "r", "90", "200"},
         "motor_l was sent [01 7f 32 03] where ",
         "divergence",
         slower.line},
        {"a motion less", {"s", "300", "100"}, "the command ended where ", "command", second_start.line},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.name);
        std::vector<std::string> args{"--replay", file("run.bytes"),   "--summary", file("summary.json"),
                                      "--",       bin + "/drive_probe"};
        args.insert(args.end(), t.motions.begin(), t.motions.end());
        const ProgramRun run = sim(args);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, sim::divergence_exit_status) << run.err;
        const std::string at = file("run.bytes") + ":" + std::to_string(t.line);
        EXPECT_NE(run.err.find("robot_sim: replay diverged at t="), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(t.says), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(at), std::string::npos) << run.err;
        const json s = summary();
        ASSERT_TRUE(s.is_object());
        EXPECT_EQ(s["exit_status"], sim::divergence_exit_status);
        EXPECT_EQ(s["ended_by"], t.ended_by);
        EXPECT_EQ(s["replay"]["divergence"]["device"], "motor_l");
        EXPECT_EQ(s["replay"]["divergence"]["line"], t.line);
        EXPECT_GT(s["replay"]["divergence"]["t_s"].get<double>(), 0);
    }
    // The same program reproduces, pass by pass: all but how long each motion took.
    const ProgramRun same =
        sim({"--replay", file("run.bytes"), "--", bin + "/drive_probe", "s", "300", "100", "r", "90", "200"});
    EXPECT_EQ(same.status, 0) << same.err;
    const auto untimed = [](const std::string &out) {
        std::vector<std::string> lines = testing_support::lines_of(out);
        for (std::string &l : lines)
            l = std::regex_replace(l, std::regex(", [0-9.]+ s \\(planned"), ", (planned");
        return lines;
    };
    EXPECT_EQ(untimed(same.out), untimed(recorded.out));
}

TEST_F(ReplayRun, OptionsRefused)
{
    testing_support::write_file(dir_ / "run.bytes",
                                "# robot-bytes 1 program=t start=2025-03-14T09:26:53.589Z\n"
                                "1.000 ttyS0 < 01\n1.500 ttyS0 > 2c 01\n");
    testing_support::write_file(dir_ / "bad.bytes", "1.000 ttyS0 < 01\n1.500 ttyS0 > 2c\n2 ttyS0 < 01\n");
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string says;
    } table[] = {
        {"devices without a recording",
         {"--replay-devices", "ttyS0"},
         "--replay-devices ttyS0: replays devices of"},
        {"no such file", {"--replay", file("none.bytes")}, "cannot open " + file("none.bytes")},
        {"a bad line", {"--replay", file("bad.bytes")}, file("bad.bytes") + ":3: T_MS"},
        {"an empty name in the list",
         {"--replay", file("run.bytes"), "--replay-devices", "ttyS0,"},
         "takes device names"},
        {"a device the log has not",
         {"--replay", file("run.bytes"), "--replay-devices", "motor_l"},
         "holds nothing of motor_l"},
        {"a fault knob on a replayed device",
         {"--replay", file("run.bytes"), "--fault", "ttyS0:silent"},
         "--fault ttyS0:silent: ttyS0 is replayed"},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.name);
        std::vector<std::string> args = t.args;
        args.insert(args.end(), {"--", "true"});
        const ProgramRun run = sim(args);
        EXPECT_EQ(run.status, sim::own_failure_exit_status) << run.err;
        EXPECT_NE(run.err.find(t.says), std::string::npos) << run.err;
    }
    // A fault knob on a device the replay leaves to the model is taken.
    const ProgramRun taken = sim({"--replay", file("run.bytes"), "--fault", "ttyS1:silent", "--", "true"});
    EXPECT_EQ(taken.status, 0) << taken.err;
}

} // namespace
