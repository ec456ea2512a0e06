// contact_probe end to end against the simulated sensor board (DIR/irs_ts_ws).
#include <chrono>
#include <filesystem>
#include <unistd.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "sim/simulator.hpp"
#include "tests/support/mute_board.hpp"
#include "tests/support/program_runner.hpp"

using testing_support::run_program;

namespace {

using testing_support::MuteBoard;

// Googletest builds a new fixture object for each test, so every test has its own simulated robot
// and no missing device or reply limit carries over to the next.
class ContactProbeTest : public ::testing::Test {
protected:
    // Tests that expect the program to end by itself pass 0 lines; the others pass the number of
    // lines after which it is to be stopped.
    testing_support::ProgramRun probe(int lines, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        testing_support::ProgramOptions options;
        options.env = {{"ROBOT_DEV_DIR", robot_.dir()}};
        options.stop_after_lines = lines;
        options.timeout = timeout;
        // Inputs changed by the test must have reached the board before the program starts. EXPECT
        // is used because ASSERT cannot stand in a function that returns a value.
        EXPECT_TRUE(robot_.sensor_inputs().wait_settled(std::chrono::seconds(2)));
        return run_program({std::string(ROBOT_BIN_DIR) + "/contact_probe"}, options);
    }

    // The text of one pass is 14 lines: ret, eight I/O, four TS and a blank one. The sample must
    // hold at least 12 characters.
    static std::string pass(const std::string &ret, const std::string &sample)
    {
        std::string text = "ret = " + ret + "\n";
        for (int n = 1; n <= 8; ++n)
            text += " I/O[" + std::to_string(n) + "] = " + sample[static_cast<std::size_t>(n - 1)] + "\n";
        // The touch inputs follow the eight I/O characters, so TS[1] is sample[8] and TS[4] is
        // sample[11].
        for (int n = 1; n <= 4; ++n)
            text += " TS[" + std::to_string(n) + "] = " + sample[static_cast<std::size_t>(n + 7)] + "\n";
        return text + "\n";
    }

    sim::Simulator robot_;
};

} // namespace

TEST_F(ContactProbeTest, MissingDeviceEndsWithTheMessageAndStatusOne)
{
    robot_.sensor_inputs().set_missing(true);
    const auto run = probe(0);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "uss_no =3\n");
    EXPECT_EQ(run.err, "Error opening /dev/irs_ts\n");
}

TEST_F(ContactProbeTest, PrintsOneFullSample)
{
    robot_.sensor_inputs().set_io("01234567");
    robot_.sensor_inputs().hold_touch("ABCD");
    // One heading line and the 14 lines of a single pass.
    const auto run = probe(1 + 14);
    EXPECT_EQ(run.out, "uss_no =3\n" + pass("12", "01234567ABCD"));
    EXPECT_EQ(run.err, "");
}

TEST_F(ContactProbeTest, ShortReadShowsWhatCameAndMarksTheRest)
{
    // The limit first: the new inputs make the board queue a new sample at once.
    robot_.sensor_inputs().set_reply_limit(5);
    robot_.sensor_inputs().set_io("01234567");
    const auto run = probe(1 + 14);
    // With 5 characters read, I/O[1] to I/O[5] show 0 to 4 and the other seven places show '-'.
    EXPECT_EQ(run.out, "uss_no =3\n" + pass("5", "01234-------"));
}

TEST_F(ContactProbeTest, TouchInputsFollowTheRobotAtAWall)
{
    // Robot's front 150 mm from the far wall (x = 4000): within its 200 mm radius.
    robot_.model().set_pose({3850, 1500, 0});
    const auto run = probe(1 + 14);
    // Only character 8 is 1, which is TS[1]; the wall sets no I/O input.
    EXPECT_EQ(run.out, "uss_no =3\n" + pass("12", "000000001000"));
}

TEST_F(ContactProbeTest, DeviceRemovedWhileRunningEndsItAtTheNextPass)
{
    // Passes come a second apart from the program's start: removing the device 700 ms in
    // leaves room for a slow start (a loaded machine, an emulated build) before the first pass.
    std::thread remover([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        robot_.sensor_inputs().set_missing(true);
    });
    const auto run = probe(0);
    // Join before the first ASSERT: a failed ASSERT returns at once, and destroying a thread that
    // is still joinable ends the whole test program.
    remover.join();
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "uss_no =3\n" + pass("12", "000000000000"));
    EXPECT_EQ(run.err, "Error opening /dev/irs_ts\n");
}

TEST(ContactProbeMuteBoard, ReadWaitsABoundedTimeAndShowsNothingRead)
{
    MuteBoard board("irs_ts_ws");
    ASSERT_TRUE(board.ok);
    testing_support::ProgramOptions options;
    options.env = {{"ROBOT_DEV_DIR", board.dir}};
    options.stop_after_lines = 1 + 14;
    options.timeout = std::chrono::seconds(5);
    const auto run = run_program({std::string(ROBOT_BIN_DIR) + "/contact_probe"}, options);
    // A read that brings nothing gives ret 0, and all twelve inputs show '-'.
    std::string expected = "uss_no =3\nret = 0\n";
    for (int n = 1; n <= 8; ++n)
        expected += " I/O[" + std::to_string(n) + "] = -\n";
    for (int n = 1; n <= 4; ++n)
        expected += " TS[" + std::to_string(n) + "] = -\n";
    EXPECT_EQ(run.out, expected + "\n");
}
