// robot_check end to end on the simulated robot: the table of a healthy robot with no options,
// exactly one failing row for each device fault, the compass configuration and its opt-out,
// motor driver paths that are no terminal, the camera and speaker runs asked for, and that
// nothing but queries (and the compass configuration) reached the devices.
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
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

bool starts_with(const std::string &s, const std::string &prefix)
{
    return s.rfind(prefix, 0) == 0;
}

class RobotCheckTest : public ::testing::Test {
protected:
    // Runs the check in a working directory of its own, with the tools of `path` (the
    // simulator's stand-ins by default) and a scratch folder of its own as TMPDIR.
    ProgramRun check(std::vector<std::string> args = {}, const std::string &path = sim_tools)
    {
        args.insert(args.begin(), robot_check);
        ProgramOptions o;
        o.env = {{"ROBOT_DEV_DIR", robot_.dir()}, {"PATH", path}, {"TMPDIR", tmp_.str()}};
        o.cwd = cwd_.str();
        return run_program(args, o);
    }

    // Nothing but queries and the compass configuration reached the devices, and nothing
    // was left behind.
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
        // Each run: the configuration (unless told not to), then one query.
        const std::vector<uint8_t> compass = robot_.compass_bridge().received();
        std::string asked(compass.begin(), compass.end());
        for (const std::string command : {DS_CONFIG_COMMAND, DS_QUERY_COMMAND})
            for (std::size_t at; (at = asked.find(command)) != std::string::npos;)
                asked.erase(at, command.size());
        EXPECT_EQ(asked, "") << "compass bridge got more than its commands";
        EXPECT_TRUE(robot_.sensor_inputs().received().empty());
        const std::vector<uint8_t> selectors = robot_.sensor_codes().received();
        EXPECT_EQ(selectors.size() % 4, 0u);
        for (std::size_t i = 0; i < selectors.size(); ++i)
            EXPECT_EQ(selectors[i], i % 4 == 0 ? 1 : 0) << "selector byte " << i;
        EXPECT_FALSE(fs::exists(robot_.dir() + "/tones.log"));
        EXPECT_TRUE(fs::is_empty(cwd_.path()));
        EXPECT_TRUE(fs::is_empty(tmp_.path()));
    }

    sim::Simulator robot_;
    testing_support::ScratchDir cwd_{"robot_check_test"};
    testing_support::ScratchDir tmp_{"robot_check_test_tmp"};
};

} // namespace

// With no options, on the robot as the simulator starts it (compass bridge not configured),
// every row answers and values set on the simulated devices come out in their rows:
//   wheels turned by hand 1234 pulses (right) and -56 (left): the board and the drivers count them
//   ultrasonic replies 0x2c 0x01 (300 + 20), 0x00 0xff (nothing in range), 0x10 0x02 (528 + 20)
//   compass 900 tenths: 90 degrees, 94 after the calibration
TEST_F(RobotCheckTest, HealthyRobotGivesEveryRowAndStatus0)
{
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
        {"camera", "tool found, not run"},
        {"speaker", "tool found, not run"},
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
    EXPECT_TRUE(starts_with(run.out, "device ")) << run.out;
    EXPECT_NE(run.out.find("\n9 devices, 0 failed\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");

    // Each device was asked once: both wheels, one status request per driver, each channel;
    // the compass bridge was configured as a control program configures it, then asked.
    EXPECT_EQ(robot_.wheel_board().received(),
              (std::vector<uint8_t>{wheel_cmd_read_right, wheel_cmd_read_left}));
    EXPECT_EQ(robot_.motor_l().requests().size(), 1u);
    EXPECT_EQ(robot_.motor_r().requests().size(), 1u);
    for (int channel = 1; channel <= 3; ++channel)
        EXPECT_EQ(robot_.sonar_unit().requests(channel), 1) << channel;
    EXPECT_EQ(robot_.compass_bridge().configurations(), 1);
    EXPECT_EQ(robot_.compass_bridge().last_configuration(), DS_CONFIG_COMMAND);
    EXPECT_EQ(robot_.compass_bridge().queries(), 1);
    expect_only_queries();
}

// The configuration is sent unless --no-configure-compass says not to; a bridge not yet
// configured then fails its row, which says how to let the check configure it.
TEST_F(RobotCheckTest, CompassIsConfiguredUnlessToldNot)
{
    const struct {
        const char *option;
        int status;
        const char *result; // the compass row's result starts so
        int configurations; // taken by the bridge so far
    } steps[] = {
        {"--no-configure-compass", 1,
         "no reply within 350 ms (not configured: try without --no-configure-compass)", 0},
        {"", 0, "heading ", 1},
        {"--no-configure-compass", 0, "heading ", 1}, // configured by the run before
        {"--configure-compass", 0, "heading ", 2},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.option);
        const ProgramRun run =
            check(*s.option ? std::vector<std::string>{s.option} : std::vector<std::string>{});
        EXPECT_EQ(run.status, s.status) << run.out << run.err;
        const Row compass = table_of(run.out)["compass"];
        EXPECT_TRUE(starts_with(compass.result, s.result)) << compass.result;
        EXPECT_EQ(robot_.compass_bridge().configurations(), s.configurations);
        expect_only_queries();
    }
}

TEST_F(RobotCheckTest, MotorDriverLinesComeFromTheOptions)
{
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

// A motor driver path that is not a terminal (a file, a FIFO, a character device that is no
// serial line) would take the status request and never answer: its row fails and nothing is
// written to it.
TEST_F(RobotCheckTest, ALinePathThatIsNotATerminalIsRefusedUntouched)
{
    testing_support::ScratchDir dir("robot_check_test_lines");
    const fs::path file = dir / "motor_file", fifo = dir / "motor_fifo";
    testing_support::write_file(file, "keep me");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Held open for reading, so that what the check might write would wait here.
    const int fifo_reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifo_reader, 0);
    for (const std::string option : {"--left", "--right"}) {
        for (const std::string &path : {file.string(), fifo.string(), std::string("/dev/null")}) {
            SCOPED_TRACE(option + " " + path);
            const ProgramRun run = check({option, path});
            ASSERT_TRUE(run.exited) << run.out << run.err;
            EXPECT_EQ(run.status, 1) << run.out << run.err;
            const Row r = table_of(run.out)[option == "--left" ? "motor-left" : "motor-right"];
            EXPECT_EQ(r.where, path);
            EXPECT_EQ(r.found, "yes");
            EXPECT_EQ(r.answered, "no");
            EXPECT_EQ(r.result, "not a terminal, so not a motor driver line; nothing sent");
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(testing_support::read_file(file), "keep me");
            char b;
            EXPECT_NE(read(fifo_reader, &b, 1), 1) << "the FIFO got a byte";
        }
    }
    close(fifo_reader);
    EXPECT_TRUE(robot_.motor_l().requests().size() == 3 && robot_.motor_r().requests().size() == 3);
    expect_only_queries();
}

TEST_F(RobotCheckTest, HelpGoesToStandardOutputWithStatus0)
{
    const ProgramRun run = check({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(starts_with(run.out, "usage: robot_check ")) << run.out;
    for (const char *option : {"--left", "--right", "--no-configure-compass", "--take-still", "--play-tone"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(robot_.wheel_board().received().empty());
    EXPECT_TRUE(robot_.compass_bridge().received().empty());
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

// --- the camera and the speaker, run when asked ---

namespace {

// A JPEG's head as a camera writes it: SOI, an APP0 segment, the frame header (SOF0) with the
// size, then the scan's start and, when whole, the end marker.
std::string jpeg_still(int width, int height, bool whole)
{
    std::string j = "\xff\xd8";
    j += std::string("\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
    j += std::string("\xff\xc0\x00\x11\x08", 5);
    for (const int v : {height, width})
        j += {static_cast<char>(v >> 8), static_cast<char>(v & 0xff)};
    j += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
    j += std::string("\xff\xda\x00\x0c\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00", 14);
    j += std::string(200, '\x55');
    if (whole)
        j += "\xff\xd9";
    return j;
}

// A PNG's head and end, of the given size (a still in the wrong format).
std::string png_still(int width, int height)
{
    std::string p = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0dIHDR", 8);
    for (const int v : {width, height})
        p += {0, 0, static_cast<char>(v >> 8), static_cast<char>(v & 0xff)};
    p += std::string("\x08\x02\0\0\0", 5) + std::string(4, '\0');
    return p + std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
}

struct ToolCase {
    const char *name;
    const char *option;  // --take-still or --play-tone
    const char *camera;  // "sim", or the stand-in's script body ($STILL: the still it copies)
    std::string still;   // what that stand-in copies to its -o path
    const char *speaker; // "sim", or the stand-in's script body
    const char *row;     // the row that ran its tool
    bool passes;
    const char *result; // that row's result starts so
};

// A camera stand-in that writes the still the case gives.
const char *const copy_still = "/bin/cp \"$STILL\" \"${1#-o}\"\n";

const ToolCase tool_cases[] = {
    {"sim_camera_still", "--take-still", "sim", "", "sim", "camera", true, "still 160 x 120 JPEG, "},
    {"jpeg_still", "--take-still", copy_still, jpeg_still(160, 120, true), "sim", "camera", true,
     "still 160 x 120 JPEG, 255 bytes"},
    {"still_of_another_size", "--take-still", copy_still, jpeg_still(320, 240, true), "sim", "camera", false,
     "still 320 x 240 JPEG, not 160 x 120"},
    {"still_cut_short", "--take-still", copy_still, jpeg_still(160, 120, false), "sim", "camera", false,
     "JPEG still cut short (253 bytes)"},
    {"still_not_a_picture", "--take-still", copy_still, "no picture here", "sim", "camera", false,
     "still is not a JPEG (15 bytes)"},
    {"png_still", "--take-still", copy_still, png_still(160, 120), "sim", "camera", false,
     "still is PNG, not JPEG (45 bytes)"},
    {"camera_tool_fails", "--take-still", "echo 'uvccapture: no camera found' >&2\nexit 1\n", "", "sim",
     "camera", false, "uvccapture exited with status 1: uvccapture: no camera found"},
    {"camera_tool_writes_nothing", "--take-still", "exit 0\n", "", "sim", "camera", false,
     "uvccapture left no still"},
    {"sim_speaker_tone", "--play-tone", "sim", "", "sim", "speaker", true, "tone 440 Hz, 200 ms played"},
    {"speaker_tool_fails", "--play-tone", "sim", "", "echo 'beep: no speaker' >&2\nexit 3\n", "speaker",
     false, "beep exited with status 3: beep: no speaker"},
};

} // namespace

class RobotCheckToolTest : public RobotCheckTest, public ::testing::WithParamInterface<ToolCase> {
protected:
    testing_support::ScratchDir bin_{"robot_check_test_bin"};
};

TEST_P(RobotCheckToolTest, RunsTheToolAskedForAndChecksWhatItDid)
{
    const ToolCase &c = GetParam();
    const fs::path still = bin_ / "still.bin";
    testing_support::write_file(still, c.still);
    for (const auto &[tool, body] : {std::pair{"uvccapture", c.camera}, std::pair{"beep", c.speaker}}) {
        if (std::string(body) == "sim")
            fs::create_symlink(sim_tools + "/" + tool, bin_ / tool);
        else
            testing_support::write_script(bin_ / tool, "STILL='" + still.string() + "'\n" + body);
    }

    const ProgramRun run = check({c.option}, bin_.str());
    ASSERT_TRUE(run.exited) << run.out << run.err;
    EXPECT_EQ(run.status, c.passes ? 0 : 1) << run.out << run.err;
    const auto rows = table_of(run.out);
    ASSERT_EQ(rows.size(), row_names.size()) << run.out;
    for (const std::string &name : row_names) {
        SCOPED_TRACE(name);
        const Row &r = rows.at(name);
        if (name != c.row) {
            EXPECT_TRUE(passed(r)) << r.result;
            if (name == "camera" || name == "speaker") {
                EXPECT_EQ(r.result, "tool found, not run");
            }
            continue;
        }
        EXPECT_EQ(r.answered, c.passes ? "yes" : "no");
        EXPECT_TRUE(starts_with(r.result, c.result)) << r.result;
    }
    EXPECT_EQ(run.err, "");
    // The still's scratch folder is gone; a tone reached the speaker only when asked for.
    EXPECT_TRUE(fs::is_empty(tmp_.path()));
    EXPECT_TRUE(fs::is_empty(cwd_.path()));
    const std::string tones = testing_support::read_file(robot_.dir() + "/tones.log");
    EXPECT_EQ(tones, std::string(c.option) == "--play-tone" && c.passes ? "440 200\n" : "");
}

INSTANTIATE_TEST_SUITE_P(Tools, RobotCheckToolTest, ::testing::ValuesIn(tool_cases),
                         [](const ::testing::TestParamInfo<ToolCase> &info) { return info.param.name; });

// The still's path must fit the capture command (73 characters): a scratch folder whose name
// leaves no room for it is passed over for /tmp, one just short enough is used.
TEST_F(RobotCheckTest, StillIsTakenHoweverLongTheScratchFoldersName)
{
    for (const std::size_t length : {44u, 45u, 48u, 60u}) {
        SCOPED_TRACE(length);
        const std::string base = tmp_.str();
        if (length <= base.size() + 1)
            continue; // the test's own scratch folder is longer already
        const fs::path scratch = tmp_ / std::string(length - base.size() - 1, 'd');
        fs::create_directory(scratch);
        ProgramOptions o;
        o.env = {{"ROBOT_DEV_DIR", robot_.dir()}, {"PATH", sim_tools}, {"TMPDIR", scratch.string()}};
        o.cwd = cwd_.str();
        const ProgramRun run = run_program({robot_check, "--take-still"}, o);
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(starts_with(table_of(run.out).at("camera").result, "still 160 x 120 JPEG, ")) << run.out;
        fs::remove_all(scratch);
    }
}

// --- one fault at a time ---

namespace {

using Knob = sim::DeviceFault::Knob;

struct FaultCase {
    const char *name;
    const char *device; // the simulator's device with the knob, or "" for a tool case
    Knob knob;
    int value;
    const char *tools;  // the stand-in tools on PATH: "both", "beep", "uvccapture", "mute"
    const char *row;    // the row the fault shows in
    const char *found;  // in that row
    bool passes;        // that row still passes (a fault a query cannot see, or a late byte
                        // that must not be taken)
    const char *result; // that row's result starts so
};

const char *const no_such_file = "cannot open: No such file or directory";

const FaultCase fault_cases[] = {
    {"wheel_board_silent", "velkS0", Knob::silent, 0, "both", "wheel-board", "yes", false,
     "right: no answer within 50 ms"},
    {"wheel_board_missing", "velkS0", Knob::missing, 0, "both", "wheel-board", "no", false, no_such_file},
    {"wheel_board_short", "velkS0", Knob::first, 1, "both", "wheel-board", "yes", false,
     "right: answer stopped after 1 of 8 bytes"},
    {"wheel_board_byte_left_out", "velkS0", Knob::drop, 1, "both", "wheel-board", "yes", false,
     "right: answer stopped after 1 of 8 bytes"},
    {"wheel_board_late", "velkS0", Knob::delay, 400, "both", "wheel-board", "yes", false, "right: "},
    {"motor_left_silent", "motor_l", Knob::silent, 0, "both", "motor-left", "yes", false,
     "no acknowledge 0x82 within 300 ms"},
    {"motor_left_missing", "motor_l", Knob::missing, 0, "both", "motor-left", "no", false, no_such_file},
    {"motor_left_short", "motor_l", Knob::first, 3, "both", "motor-left", "yes", false,
     "status reply shorter than 8 bytes"},
    {"motor_left_ack_left_out", "motor_l", Knob::drop, 0, "both", "motor-left", "yes", false,
     "acknowledge 0x00, not 0x82"},
    {"motor_left_late", "motor_l", Knob::delay, 400, "both", "motor-left", "yes", false,
     "no acknowledge 0x82 within 300 ms"},
    {"motor_left_wrong_ack", "motor_l", Knob::wrongack, 0, "both", "motor-left", "yes", false,
     "acknowledge 0x02, not 0x82"},
    {"motor_right_silent", "motor_r", Knob::silent, 0, "both", "motor-right", "yes", false,
     "no acknowledge 0x82 within 300 ms"},
    {"motor_right_missing", "motor_r", Knob::missing, 0, "both", "motor-right", "no", false, no_such_file},
    // The check turns no wheel, so a stalled wheel cannot show.
    {"motor_right_stalled", "motor_r", Knob::stall, 0, "both", "motor-right", "yes", true, "count 0, "},
    {"ultrasonic_silent", "ttyS0", Knob::silent, 0, "both", "ultrasonic", "yes", false,
     "no range on channel 1 2 3: a reply byte did not come within 50 ms"},
    {"ultrasonic_missing", "ttyS0", Knob::missing, 0, "both", "ultrasonic", "no", false, no_such_file},
    {"ultrasonic_short", "ttyS0", Knob::first, 1, "both", "ultrasonic", "yes", false,
     "no range on channel 1 2 3"},
    {"ultrasonic_late", "ttyS0", Knob::delay, 400, "both", "ultrasonic", "yes", false, "no range on channel"},
    {"compass_silent", "ttyS1", Knob::silent, 0, "both", "compass", "yes", false, "no reply within 350 ms"},
    {"compass_missing", "ttyS1", Knob::missing, 0, "both", "compass", "no", false, no_such_file},
    {"compass_short", "ttyS1", Knob::first, 1, "both", "compass", "yes", false,
     "1 of 6 reply bytes within 350 ms"},
    {"compass_byte_left_out", "ttyS1", Knob::drop, 0, "both", "compass", "yes", false,
     "5 of 6 reply bytes within 350 ms"},
    {"compass_late", "ttyS1", Knob::delay, 400, "both", "compass", "yes", false, "no reply within 350 ms"},
    {"compass_upper_case", "ttyS1", Knob::upper, 0, "both", "compass", "yes", false, "reply not hex: "},
    {"compass_not_hex", "ttyS1", Knob::nonhex, 0, "both", "compass", "yes", false, "reply not hex: "},
    {"contacts_silent", "irs_ts_ws", Knob::silent, 0, "both", "contacts", "yes", false,
     "no sample within 300 ms"},
    {"contacts_missing", "irs_ts_ws", Knob::missing, 0, "both", "contacts", "no", false, no_such_file},
    {"contacts_short", "irs_ts_ws", Knob::first, 1, "both", "contacts", "yes", false,
     "short sample: 1 of 12 bytes"},
    {"contacts_byte_left_out", "irs_ts_ws", Knob::drop, 0, "both", "contacts", "yes", false,
     "short sample: 11 of 12 bytes"},
    {"contacts_late", "irs_ts_ws", Knob::delay, 400, "both", "contacts", "yes", false,
     "no sample within 300 ms"},
    {"ir_codes_silent", "irs_code", Knob::silent, 0, "both", "ir-codes", "yes", false,
     "no code within 200 ms of the selector"},
    {"ir_codes_missing", "irs_code", Knob::missing, 0, "both", "ir-codes", "no", false, no_such_file},
    // The board holds '0' from before and answers the selector with 'A'. A little late, the
    // '0' it had under way may be the first byte after the selector: the code shown is the
    // answer, read again on a fresh opening.
    {"ir_codes_a_little_late", "irs_code", Knob::delay, 60, "both", "ir-codes", "yes", true, "code A"},
    // So late that only the '0' from before comes within the wait: never shown as an answer.
    {"ir_codes_stale_reply", "irs_code", Knob::delay, 400, "both", "ir-codes", "yes", false,
     "no code within 200 ms of the selector"},
    {"camera_tool_missing", "", Knob::silent, 0, "beep", "camera", "no", false, "not on PATH"},
    {"camera_tool_not_executable", "", Knob::silent, 0, "mute", "camera", "no", false, "not executable: "},
    {"tone_tool_missing", "", Knob::silent, 0, "uvccapture", "speaker", "no", false, "not on PATH"},
};

} // namespace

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

    // Waits (bounded) until the code board has its code waiting in the line's queue, as on a
    // board that has been running for a while.
    void wait_code_waiting()
    {
        const int fd = open((robot_.dir() + "/irs_code").c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 2000), 1);
        close(fd);
    }

    testing_support::ScratchDir bin_{"robot_check_test_bin"};
};

TEST_P(RobotCheckFaultTest, OnlyThatDevicesRowFails)
{
    const FaultCase &c = GetParam();
    // A heading whose reply holds hex letters (2750 tenths: "0abe"), so that upper case shows.
    robot_.compass_bridge().set_fixed_tenths(2750);
    robot_.sensor_codes().set_codes("A");
    // Samples and codes wait in their lines' queues, as on a board that has been running for
    // a while: a board gone silent or late must not pass on them.
    ASSERT_TRUE(robot_.sensor_inputs().wait_settled(std::chrono::seconds(2)));
    wait_code_waiting();
    if (*c.device)
        robot_.apply({c.device, c.knob, c.value});

    const ProgramRun run = check({}, tools_path(c.tools));
    ASSERT_TRUE(run.exited) << run.out << run.err;
    EXPECT_EQ(run.status, c.passes ? 0 : 1) << run.out << run.err;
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
        EXPECT_EQ(passed(r), c.passes);
        EXPECT_EQ(r.found, c.found);
        EXPECT_EQ(r.answered, c.passes ? "yes" : *c.device ? "no" : "-");
        EXPECT_TRUE(starts_with(r.result, c.result)) << r.result;
    }
    EXPECT_NE(run.out.find(c.passes ? "\n9 devices, 0 failed\n" : "\n9 devices, 1 failed\n"),
              std::string::npos)
        << run.out;
    // Nothing above the table: what the modules would print, the rows say.
    EXPECT_EQ(run.err, "");
    expect_only_queries();
}

INSTANTIATE_TEST_SUITE_P(Devices, RobotCheckFaultTest, ::testing::ValuesIn(fault_cases),
                         [](const ::testing::TestParamInfo<FaultCase> &info) { return info.param.name; });
