// robot_check end to end on the simulated robot: the table of a healthy robot, exactly one
// failing row for each device that is silent or missing, and that nothing but queries
// reached the devices (no wheel command, no motor driver request besides status, no tone,
// no still).
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "compass/compass_line.h"
#include "drive/drive_packet.h"
#include "sim/simulator.hpp"
#include "tests/support/program_runner.hpp"
#include "tests/support/scratch_dir.hpp"
#include "wheel/wheel_port.h"

namespace fs = std::filesystem;
using testing_support::ProgramOptions;
using testing_support::ProgramRun;
using testing_support::run_program;

namespace {

const std::string robot_check = std::string(ROBOT_BIN_DIR) + "/robot_check";
const std::string sim_tools = ROBOT_SIM_TOOLS_DIR;

const std::vector<std::string> row_names = {"wheel-board", "motor-left", "motor-right",
                                            "ultrasonic",  "compass",    "contacts",
                                            "ir-codes",    "camera",     "speaker"};

struct Row {
    std::string where, found, answered, result;
};

// The table's rows by device name (the header and the summary line are left out).
std::map<std::string, Row> table_of(const std::string &out)
{
    std::map<std::string, Row> rows;
    for (const std::string &line : testing_support::lines_of(out)) {
        std::istringstream in(line);
        std::string name;
        Row r;
        in >> name >> r.where >> r.found >> r.answered >> std::ws;
        std::getline(in, r.result);
        if (r.found == "yes" || r.found == "no")
            rows[name] = r;
    }
    return rows;
}

bool passed(const Row &r)
{
    return r.found == "yes" && (r.answered == "yes" || r.answered == "-");
}

class RobotCheckTest : public ::testing::Test {
protected:
    // Runs the check in a working directory of its own, with the tools of `path` (the
    // simulator's stand-ins by default).
    ProgramRun check(std::vector<std::string> args = {}, const std::string &path = sim_tools)
    {
        args.insert(args.begin(), robot_check);
        ProgramOptions o;
        o.env = {{"ROBOT_DEV_DIR", robot_.dir()}, {"PATH", path}};
        o.cwd = cwd_.str();
        return run_program(args, o);
    }

    // The compass as a control program leaves it at its start: configured. What the test
    // sent is then forgotten, so that the bridge's record holds only what the check sent.
    void configure_compass()
    {
        const int fd = open((robot_.dir() + "/ttyS1").c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        const std::string command = DS_CONFIG_COMMAND;
        ASSERT_EQ(write(fd, command.data(), command.size()), static_cast<ssize_t>(command.size()));
        close(fd);
        for (int i = 0; i < 200 && robot_.compass_bridge().configurations() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(robot_.compass_bridge().configurations(), 1);
        robot_.compass_bridge().clear_received();
    }

    // Nothing but queries reached the devices, and nothing was left behind.
    void expect_only_queries()
    {
        for (const uint8_t b : robot_.wheel_board().received())
            EXPECT_TRUE(b == wheel_cmd_read_right || b == wheel_cmd_read_left)
                << "wheel board got " << int(b);
        for (sim::MotorDriver *driver : {&robot_.motor_l(), &robot_.motor_r()}) {
            for (const sim::MotorRequest &r : driver->requests())
                EXPECT_EQ(r.bytes, std::vector<uint8_t>{motor_req_status}) << driver->name();
            EXPECT_FALSE(driver->enabled()) << driver->name();
        }
        for (const sim::Side side : {sim::Side::left, sim::Side::right}) {
            EXPECT_EQ(robot_.wheel_board().speed(side), 0);
            EXPECT_EQ(robot_.model().commanded_speed(side), 0.0);
        }
        for (const uint8_t b : robot_.sonar_unit().received())
            EXPECT_TRUE(b >= 1 && b <= 3) << "ultrasonic unit got " << int(b);
        const std::vector<uint8_t> compass = robot_.compass_bridge().received();
        const std::string asked(compass.begin(), compass.end());
        EXPECT_TRUE(asked.empty() || asked == DS_QUERY_COMMAND) << asked;
        EXPECT_TRUE(robot_.sensor_inputs().received().empty());
        const std::vector<uint8_t> selector = robot_.sensor_codes().received();
        EXPECT_TRUE(selector.empty() || selector == (std::vector<uint8_t>{1, 0, 0, 0}));
        EXPECT_FALSE(fs::exists(robot_.dir() + "/tones.log"));
        EXPECT_TRUE(fs::is_empty(cwd_.path()));
    }

    sim::Simulator robot_;
    testing_support::ScratchDir cwd_{"robot_check_test"};
};

} // namespace

// Values set on the simulated devices come out in their rows:
//   wheels turned by hand 1234 pulses (right) and -56 (left): the board and the drivers count them
//   ultrasonic replies 0x2c 0x01 (300 + 20), 0x00 0xff (nothing in range), 0x10 0x02 (528 + 20)
//   compass 900 tenths: 90 degrees, 94 after the calibration
TEST_F(RobotCheckTest, HealthyRobotGivesEveryRowAndStatus0)
{
    configure_compass();
    robot_.model().turn_by_hand(sim::Side::right, 1234);
    robot_.model().turn_by_hand(sim::Side::left, -56);
    robot_.sonar_unit().script(1, {{0x2c, 0x01}});
    robot_.sonar_unit().script(2, {{0x00, 0xff}});
    robot_.sonar_unit().script(3, {{0x10, 0x02}});
    robot_.compass_bridge().set_fixed_tenths(900);
    robot_.sensor_inputs().set_io("01234567");
    robot_.sensor_inputs().hold_touch("0100");
    robot_.sensor_codes().set_codes("A");

    const ProgramRun run = check();
    ASSERT_TRUE(run.exited) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const auto rows = table_of(run.out);
    ASSERT_EQ(rows.size(), row_names.size()) << run.out;
    const std::map<std::string, std::string> results = {
        {"wheel-board", "counts right 1234, left -56"},
        {"motor-left", "count -56, status 0x00 0x0000"},
        {"motor-right", "count 1234, status 0x00 0x0000"},
        {"ultrasonic", "ranges 1:320 2:none 3:548"},
        {"compass", "heading 94 deg"},
        {"contacts", "I/O 01234567 TS 0100"},
        {"ir-codes", "code A"},
        {"camera", "on PATH, no still taken"},
        {"speaker", "on PATH, no tone played"},
    };
    for (const auto &[name, result] : results) {
        SCOPED_TRACE(name);
        ASSERT_EQ(rows.count(name), 1u) << run.out;
        const Row &r = rows.at(name);
        EXPECT_EQ(r.found, "yes");
        EXPECT_EQ(r.answered, name == "camera" || name == "speaker" ? "-" : "yes");
        EXPECT_EQ(r.result, result);
    }
    EXPECT_EQ(rows.at("wheel-board").where, robot_.dir() + "/velkS0");
    EXPECT_EQ(rows.at("motor-left").where, robot_.dir() + "/motor_l");
    EXPECT_EQ(rows.at("camera").where, sim_tools + "/uvccapture");
    EXPECT_EQ(rows.at("speaker").where, sim_tools + "/beep");
    EXPECT_NE(run.out.find("\n9 devices, 0 failed\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");

    // Each device was asked once: both wheels, one status request per driver, each channel.
    EXPECT_EQ(robot_.wheel_board().received(),
              (std::vector<uint8_t>{wheel_cmd_read_right, wheel_cmd_read_left}));
    EXPECT_EQ(robot_.motor_l().requests().size(), 1u);
    EXPECT_EQ(robot_.motor_r().requests().size(), 1u);
    for (int channel = 1; channel <= 3; ++channel)
        EXPECT_EQ(robot_.sonar_unit().requests(channel), 1) << channel;
    EXPECT_EQ(robot_.compass_bridge().queries(), 1);
    expect_only_queries();
}

// A compass bridge that has not been configured since power-up does not answer: the check
// says so and sends no configuration, unless asked to.
TEST_F(RobotCheckTest, CompassIsConfiguredOnlyWhenAsked)
{
    ProgramRun run = check();
    EXPECT_EQ(run.status, 1) << run.out;
    auto rows = table_of(run.out);
    EXPECT_EQ(rows["compass"].result, "no reply within 350 ms");
    EXPECT_EQ(robot_.compass_bridge().configurations(), 0);
    EXPECT_EQ(robot_.compass_bridge().queries(), 1);
    expect_only_queries();

    run = check({"--configure-compass"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    rows = table_of(run.out);
    EXPECT_EQ(rows["compass"].answered, "yes");
    EXPECT_EQ(rows["compass"].result.rfind("heading ", 0), 0u) << rows["compass"].result;
    EXPECT_EQ(robot_.compass_bridge().configurations(), 1);
    EXPECT_EQ(robot_.compass_bridge().last_configuration(), DS_CONFIG_COMMAND);
}

TEST_F(RobotCheckTest, MotorDriverLinesComeFromTheOptions)
{
    configure_compass();
    const ProgramRun run = check({"--left", robot_.dir() + "/motor_r", "--right", "/nonexistent/motor"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const auto rows = table_of(run.out);
    EXPECT_EQ(rows.at("motor-left").where, robot_.dir() + "/motor_r");
    EXPECT_TRUE(passed(rows.at("motor-left")));
    EXPECT_EQ(rows.at("motor-right").where, "/nonexistent/motor");
    EXPECT_EQ(rows.at("motor-right").found, "no");
    EXPECT_EQ(robot_.motor_r().requests().size(), 1u);
    EXPECT_TRUE(robot_.motor_l().requests().empty());
    expect_only_queries();
}

TEST_F(RobotCheckTest, BadArgumentsGetTheUsageAndStatus64)
{
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--left"}, {"--right"}, {"--bogus"}, {"extra"}}) {
        SCOPED_TRACE(args[0]);
        const ProgramRun run = check(args);
        EXPECT_EQ(run.status, 64);
        EXPECT_NE(run.err.find("usage: robot_check"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_TRUE(robot_.wheel_board().received().empty());
}

// --- one fault at a time ---

struct FaultCase {
    const char *name;
    const char *device; // the simulator's device with the knob, or "" for a tool case
    sim::DeviceFault::Knob knob;
    const char *tools;  // the stand-in tools on PATH: "both", "beep", "uvccapture", "mute"
    const char *row;    // the one row that fails
    const char *found;  // in that row
    const char *result; // that row's result starts so
};

const char *const no_such_file = "cannot open: No such file or directory";
using Knob = sim::DeviceFault::Knob;

const FaultCase fault_cases[] = {
    {"wheel_board_silent", "velkS0", Knob::silent, "both", "wheel-board", "yes",
     "right: no answer within 50 ms"},
    {"wheel_board_missing", "velkS0", Knob::missing, "both", "wheel-board", "no", no_such_file},
    {"motor_left_silent", "motor_l", Knob::silent, "both", "motor-left", "yes",
     "no acknowledge 0x82 within 300 ms"},
    {"motor_left_missing", "motor_l", Knob::missing, "both", "motor-left", "no", no_such_file},
    {"motor_right_silent", "motor_r", Knob::silent, "both", "motor-right", "yes",
     "no acknowledge 0x82 within 300 ms"},
    {"motor_right_missing", "motor_r", Knob::missing, "both", "motor-right", "no", no_such_file},
    {"ultrasonic_silent", "ttyS0", Knob::silent, "both", "ultrasonic", "yes",
     "no range on channel 1 2 3: a reply byte did not come within 50 ms"},
    {"ultrasonic_missing", "ttyS0", Knob::missing, "both", "ultrasonic", "no", no_such_file},
    {"compass_silent", "ttyS1", Knob::silent, "both", "compass", "yes", "no reply within 350 ms"},
    {"compass_missing", "ttyS1", Knob::missing, "both", "compass", "no", no_such_file},
    {"contacts_silent", "irs_ts_ws", Knob::silent, "both", "contacts", "yes", "no sample within 300 ms"},
    {"contacts_missing", "irs_ts_ws", Knob::missing, "both", "contacts", "no", no_such_file},
    {"ir_codes_silent", "irs_code", Knob::silent, "both", "ir-codes", "yes", "no code within 200 ms"},
    {"ir_codes_missing", "irs_code", Knob::missing, "both", "ir-codes", "no", no_such_file},
    {"camera_tool_missing", "", Knob::silent, "beep", "camera", "no", "not on PATH"},
    {"camera_tool_not_executable", "", Knob::silent, "mute", "camera", "no", "not executable: "},
    {"tone_tool_missing", "", Knob::silent, "uvccapture", "speaker", "no", "not on PATH"},
};

class RobotCheckFaultTest : public RobotCheckTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    // A PATH of one directory holding the stand-ins that `tools` names; "mute" puts a
    // uvccapture there that may not be run, beside beep.
    std::string tools_path(const std::string &tools)
    {
        if (tools == "both")
            return sim_tools;
        if (tools == "mute") {
            testing_support::write_file(bin_ / "uvccapture", "#!/bin/sh\n");
            fs::permissions(bin_ / "uvccapture", fs::perms::owner_read | fs::perms::owner_write);
        }
        for (const char *tool : {"uvccapture", "beep"})
            if (tools == tool || (tools == "mute" && std::string(tool) == "beep"))
                fs::create_symlink(sim_tools + "/" + tool, bin_ / tool);
        return bin_.str();
    }

    testing_support::ScratchDir bin_{"robot_check_test_bin"};
};

TEST_P(RobotCheckFaultTest, OnlyThatDevicesRowFails)
{
    const FaultCase &c = GetParam();
    configure_compass();
    // A sample waits in the contact line's queue, as on a board that has been running for a
    // while: a board gone silent must not pass on it.
    ASSERT_TRUE(robot_.sensor_inputs().wait_settled(std::chrono::seconds(2)));
    if (*c.device)
        robot_.apply({c.device, c.knob, 0});

    const ProgramRun run = check({}, tools_path(c.tools));
    ASSERT_TRUE(run.exited) << run.out << run.err;
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const auto rows = table_of(run.out);
    ASSERT_EQ(rows.size(), row_names.size()) << run.out;
    for (const std::string &name : row_names) {
        SCOPED_TRACE(name);
        ASSERT_EQ(rows.count(name), 1u) << run.out;
        const Row &r = rows.at(name);
        if (name != c.row) {
            EXPECT_TRUE(passed(r)) << r.found << " " << r.answered << " " << r.result;
            continue;
        }
        EXPECT_FALSE(passed(r));
        EXPECT_EQ(r.found, c.found);
        EXPECT_EQ(r.answered, *c.device ? "no" : "-");
        EXPECT_EQ(r.result.rfind(c.result, 0), 0u) << r.result;
    }
    EXPECT_NE(run.out.find("\n9 devices, 1 failed\n"), std::string::npos) << run.out;
    expect_only_queries();
}

INSTANTIATE_TEST_SUITE_P(Devices, RobotCheckFaultTest, ::testing::ValuesIn(fault_cases),
                         [](const ::testing::TestParamInfo<FaultCase> &info) { return info.param.name; });
