// example_control, run as a process against the simulated robot: it stops short of the wall,
// turns, takes a still and plays its tune; a device that fails ends it with a message and a
// non-zero status, the wheels stopped.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "drive/drive_packet.h"
#include "sim/runner/options.hpp"
#include "sim/simulator.hpp"
#include "tests/support/image_checker_env.hpp"
#include "tests/support/program_runner.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

using testing_support::lines_of;
using testing_support::ProgramOptions;
using testing_support::ProgramRun;
using testing_support::run_program;

const std::string example_control = std::string(ROBOT_BIN_DIR) + "/example_control";

// 1600 mm from the sensor face to the east wall at the start (centre at x 2200, the face
// 200 mm ahead of it): the run stops after some 1000 mm, within about 8 s. Beside the wall,
// turned to the north, the seesaw lies ahead and to the left.
sim::SimOptions near_the_wall(std::vector<sim::DeviceFault> faults = {})
{
    sim::SimOptions o;
    o.model.start = sim::Pose{2200.0, 1000.0, 0.0};
    o.faults = std::move(faults);
    return o;
}

ProgramRun run_example(const sim::Simulator &robot, const testing_support::ScratchDir &cwd)
{
    ProgramOptions o;
    o.env["ROBOT_DEV_DIR"] = robot.dir();
    o.env["PATH"] = std::string(ROBOT_SIM_TOOLS_DIR) + ":/usr/bin:/bin";
    o.cwd = cwd.str();
    o.timeout = std::chrono::seconds(60);
    testing_support::suppress_image_library_reports(o);
    return run_program({example_control}, o);
}

// The number after `prefix` on the line of standard output that starts with it, or -1.
int value_after(const std::string &out, const std::string &prefix)
{
    for (const auto &l : lines_of(out))
        if (l.rfind(prefix, 0) == 0)
            return std::atoi(l.c_str() + prefix.size());
    return -1;
}

TEST(ExampleControl, StopsShortOfTheWallTurnsLooksAndPlays)
{
    sim::Simulator robot(near_the_wall());
    testing_support::ScratchDir cwd("example_control_test");
    const ProgramRun run = run_example(robot, cwd);
    ASSERT_TRUE(run.exited) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    // Stopped on a range below 600 (the sensor face about 580 mm from the wall), then braked:
    // the centre is well short of the 200 mm that the body keeps from the wall.
    const int stopped_at = value_after(run.out, "wall ahead: stopped at front range ");
    EXPECT_GT(stopped_at, 20) << run.out;
    EXPECT_LT(stopped_at, 600) << run.out;
    const sim::Pose end = robot.model().pose();
    EXPECT_LT(end.x_mm, 4000.0 - 200.0 - 200.0);
    EXPECT_GT(end.x_mm, 3000.0); // it did drive
    EXPECT_NEAR(end.y_mm, 1000.0, 100.0);
    EXPECT_TRUE(robot.collisions().empty());
    // A quarter turn to the left: now facing +y.
    EXPECT_NEAR(end.heading_rad * 180 / 3.141592653589793, 90, 8);
    EXPECT_NEAR(value_after(run.out, "turned left: compass turn "), 90, 8) << run.out;

    EXPECT_TRUE(std::filesystem::is_regular_file(cwd / "image/seesaw.jpg"));
    // Counted where OpenCV is, skipped with a line where it is not.
    const int seesaw_pixels = value_after(run.out, "seesaw pixels in view: ");
    const bool skipped = run.out.find("seesaw analysis not built (no OpenCV), skipped") != std::string::npos;
    EXPECT_TRUE(seesaw_pixels > 0 || (skipped && seesaw_pixels < 0)) << run.out;

    // C, E, G: 523, 659 and 783 Hz (523.3, 659.3 and 784.0 cut to whole hertz), 150, 150
    // and 300 ms.
    EXPECT_EQ(testing_support::read_file(robot.dir() + "/tones.log"), "523 150\n659 150\n783 300\n");
    EXPECT_EQ(lines_of(run.out).back(), "done");
    // Nothing of the motion trace on standard output.
    EXPECT_EQ(run.out.find("thread in"), std::string::npos) << run.out;
}

// A device that fails: a message on standard error that names it, status 1, no tone, and the
// wheels stopped.
TEST(ExampleControl, ADeviceThatFailsEndsItWithAMessage)
{
    struct Case {
        const char *what;
        std::vector<sim::DeviceFault> faults;
        const char *message;
        void (*arm)(sim::Simulator &) = nullptr;
    } cases[] = {
        {"silent_left_driver",
         {{"motor_l", sim::DeviceFault::Knob::silent, 0}},
         "example_control: run ahead failed: left motor driver (fd1): no reply to a start request (0x04)\n"},
        {"missing_right_driver",
         {{"motor_r", sim::DeviceFault::Knob::missing, 0}},
         "example_control: cannot open motor driver line "},
        // The right wheel stalls as the quarter turn starts (the second motion's start
        // request): the turn stops early, which is not a turn done.
        {"right_wheel_stalls_in_the_turn",
         {},
         "example_control: quarter turn stopped early: left ",
         [](sim::Simulator &r) {
             r.motor_r().arm(motor_req_start, 2, [](sim::MotorDriver &d) { d.set_stalled(true); });
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim::Simulator robot(near_the_wall(c.faults));
        if (c.arm != nullptr)
            c.arm(robot);
        testing_support::ScratchDir cwd("example_control_test");
        const ProgramRun run = run_example(robot, cwd);
        ASSERT_TRUE(run.exited) << run.out << run.err;
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("done"), std::string::npos) << run.out;
        EXPECT_FALSE(std::filesystem::exists(robot.dir() + "/tones.log"));
        EXPECT_EQ(robot.model().commanded_speed(sim::Side::left), 0.0);
        EXPECT_EQ(robot.model().commanded_speed(sim::Side::right), 0.0);
        EXPECT_TRUE(robot.collisions().empty());
    }
}

} // namespace

// --- each device fault alone ---

namespace {

struct FaultRun {
    const char *name;
    const char *fault; // as robot_sim's --fault takes it
};

// Every device example_control uses, with each of its knobs (the drivers' replies late by
// 150 and 350 ms, inside the 0.5 s read bound; the unit's by 60 and 300 ms, past its 50 ms).
const FaultRun fault_runs[] = {
    {"left_driver_silent", "motor_l:silent"},
    {"left_driver_missing", "motor_l:missing"},
    {"left_driver_first_byte_only", "motor_l:first=1"},
    {"left_driver_drops_byte_0", "motor_l:drop=0"},
    {"left_driver_150_ms_late", "motor_l:delay=150"},
    {"left_driver_350_ms_late", "motor_l:delay=350"},
    {"left_driver_wrong_acknowledge", "motor_l:wrongack"},
    {"left_wheel_stalled", "motor_l:stall"},
    {"right_driver_silent", "motor_r:silent"},
    {"right_driver_missing", "motor_r:missing"},
    {"right_driver_first_byte_only", "motor_r:first=1"},
    {"right_driver_drops_byte_0", "motor_r:drop=0"},
    {"right_driver_150_ms_late", "motor_r:delay=150"},
    {"right_driver_350_ms_late", "motor_r:delay=350"},
    {"right_driver_wrong_acknowledge", "motor_r:wrongack"},
    {"right_wheel_stalled", "motor_r:stall"},
    {"ultrasonic_silent", "ttyS0:silent"},
    {"ultrasonic_missing", "ttyS0:missing"},
    {"ultrasonic_first_byte_only", "ttyS0:first=1"},
    {"ultrasonic_drops_byte_1", "ttyS0:drop=1"},
    {"ultrasonic_60_ms_late", "ttyS0:delay=60"},
    {"ultrasonic_300_ms_late", "ttyS0:delay=300"},
    {"compass_silent", "ttyS1:silent"},
    {"compass_missing", "ttyS1:missing"},
    {"compass_upper_case", "ttyS1:upper"},
    {"compass_not_hex", "ttyS1:nonhex"},
    {"compass_short_reply", "ttyS1:first=3"},
    {"compass_300_ms_late", "ttyS1:delay=300"},
};

class ExampleControlFaultTest : public ::testing::TestWithParam<FaultRun> {};

// Waits (bounded) for both wheels to be told to stop: a late driver takes its last requests
// after the program has gone.
bool wheels_stopped(sim::Simulator &robot)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (robot.model().commanded_speed(sim::Side::left) != 0.0 ||
           robot.model().commanded_speed(sim::Side::right) != 0.0) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

// Whatever one device does, the robot never hits a wall, ends with its wheels stopped, and
// says "done" only when every motion ended as planned: stopped short of the wall, turned a
// quarter; otherwise it ends with status 1 (255 when the ultrasonic line is missing, the
// module's own end) and a line on standard error saying why.
TEST_P(ExampleControlFaultTest, NeverHitsAWallNorSaysDoneForAMotionThatWentWrong)
{
    const auto fault = sim::parse_device_fault(GetParam().fault);
    ASSERT_TRUE(fault) << GetParam().fault;
    sim::Simulator robot(near_the_wall({*fault}));
    testing_support::ScratchDir cwd("example_control_test");
    const ProgramRun run = run_example(robot, cwd);
    ASSERT_TRUE(run.exited) << run.out << run.err;
    EXPECT_TRUE(robot.collisions().empty()) << run.out << run.err;
    EXPECT_TRUE(wheels_stopped(robot));

    const auto out = lines_of(run.out);
    const sim::Pose end = robot.model().pose();
    if (!out.empty() && out.back() == "done") {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_GT(end.x_mm, 3000.0) << run.out;
        EXPECT_LT(end.x_mm, 4000.0 - 200.0 - 200.0) << run.out;
        EXPECT_NEAR(end.y_mm, 1000.0, 100.0) << run.out;
        EXPECT_NEAR(end.heading_rad * 180 / 3.141592653589793, 90, 10) << run.out << run.err;
    } else {
        EXPECT_TRUE(run.status == 1 || (run.status == 255 && *GetParam().fault == 't')) << run.status;
        EXPECT_NE(run.err.find(run.status == 255 ? "ultrasonic unit: cannot open " : "example_control: "),
                  std::string::npos)
            << run.err;
        EXPECT_FALSE(std::filesystem::exists(robot.dir() + "/tones.log"))
            << "a tune for a mission that failed";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, ExampleControlFaultTest, ::testing::ValuesIn(fault_runs),
                         [](const ::testing::TestParamInfo<FaultRun> &info) { return info.param.name; });
