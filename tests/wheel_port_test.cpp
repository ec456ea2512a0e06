// Wheel board protocol against the simulated board.
#include "wheel/wheel_port.h"

#include <gtest/gtest.h>

#include "state/robot_state.h"
#include "tests/support/program_runner.hpp"
#include "tests/support/wheel_board_fixture.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// A repeat is skipped only when both value and letter match the wheel's last command: 'f' 0
// followed by 'b' 0 sends twice. 'r' negates, so 30 goes out as 256 - 30 = 0xE2; -128 has no
// positive counterpart in a signed byte and stays 0x80. 'b' ignores the speed given, and any
// unknown letter passes it unchanged.
TEST_F(WheelBoardTest, SpeedCommandsFollowDirectionLettersAndSkipRepeats)
{
    struct Call {
        bool right;
        char dir;
        char speed;
    };
    struct Case {
        const char *what;
        std::vector<Call> calls;
        Bytes sent;
        int speed_r;
        char dir_r;
        char dis_r;
    } cases[] = {
        {"forward twice sends once", {{true, 'f', 30}, {true, 'f', 30}}, {1, 30}, 30, 'f', 'f'},
        {"reverse negates, repeat skipped", {{true, 'r', 30}, {true, 'r', 30}}, {1, 0xE2}, -30, 'r', 'r'},
        {"reverse of -128 stays -128", {{true, 'r', -128}}, {1, 0x80}, -128, 'r', 'r'},
        {"brake sends 0", {{true, 'b', 55}}, {1, 0}, 0, 'b', 'b'},
        {"other letter sends as is, dis kept",
         {{true, 'f', 7}, {true, 'x', 30}},
         {1, 7, 1, 30},
         30,
         'x',
         'f'},
        {"each wheel has its cache", {{true, 'f', 30}, {false, 'f', 30}}, {1, 30, 2, 30}, 30, 'f', 'f'},
        {"same value, other letter is sent", {{true, 'f', 0}, {true, 'b', 0}}, {1, 0, 1, 0}, 0, 'b', 'b'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        board().clear_received();
        for (const Call &call : c.calls)
            (call.right ? motor_right : motor_left)(call.dir, call.speed);
        EXPECT_EQ(board_received(c.sent.size()), c.sent);
        EXPECT_EQ(motor_speed_r, c.speed_r);
        EXPECT_EQ(motor_dir_r, c.dir_r);
        EXPECT_EQ(motor_dis_r, c.dis_r);
    }
    // Only the sixth case drives the left wheel; the last one commands the right alone, so the
    // board still holds 30 here.
    EXPECT_EQ(board().speed(sim::Side::left), 30);
}

// Query byte 4 asks for the right count and 8 for the left; one of each and no errors means both
// were answered at the first attempt.
TEST_F(WheelBoardTest, ReadsSignedCountsOfEitherWheel)
{
    robot_.model().turn_by_hand(sim::Side::right, 10000);
    robot_.model().turn_by_hand(sim::Side::left, -1);
    EXPECT_EQ(lolita('r'), 10000);
    EXPECT_EQ(lolita('l'), -1);
    EXPECT_EQ(motor_err_cnt, 0);
    EXPECT_EQ(board_received(2), (Bytes{4, 8}));
}

TEST_F(WheelBoardTest, TimeOutOnTheLastByteRepeatsTheWholeQuery)
{
    robot_.model().turn_by_hand(sim::Side::right, 300);
    // An answer is eight bytes, so index 7 is the last; losing it once fails the first attempt,
    // although the count itself had arrived, and the query byte 4 goes out again.
    board().set_drop(7, 1);
    EXPECT_EQ(lolita('r'), 300);
    EXPECT_EQ(motor_err_cnt, 1);
    EXPECT_EQ(board_received(2), (Bytes{4, 4}));
}

TEST_F(WheelBoardTest, SilentBoardGivesUpAfterFiveAttempts)
{
    // The wheel stands at 42, so the 0 returned below can only mean failure. Five attempts raise
    // the error count from 3 to 8.
    robot_.model().turn_by_hand(sim::Side::left, 42);
    board().set_silent(true);
    motor_err_cnt = 3; // the count only grows
    EXPECT_EQ(lolita('l'), 0);
    EXPECT_EQ(motor_err_cnt, 8);
    EXPECT_EQ(board_received(5), (Bytes{8, 8, 8, 8, 8}));
}

TEST_F(WheelBoardTest, PartialAnswersFailAndPacedAnswersWork)
{
    robot_.model().turn_by_hand(sim::Side::right, 0x0201);
    board().set_reply_limit(4); // the count comes, the further four bytes do not
    EXPECT_EQ(lolita('r'), 0);
    EXPECT_EQ(motor_err_cnt, 5);
    // Lifting the limit lets the next query succeed; the error count keeps the five failures from
    // before and gains none.
    board().set_reply_limit(-1);
    board().set_paced(true);
    EXPECT_EQ(lolita('r'), 0x0201);
    EXPECT_EQ(motor_err_cnt, 5);
}

// An unknown side returns 0 just as a failed read does, but leaves the error count alone.
TEST_F(WheelBoardTest, UnknownSideSendsNothing)
{
    EXPECT_EQ(lolita('x'), 0);
    EXPECT_EQ(motor_err_cnt, 0);
    EXPECT_EQ(board_received(0), Bytes{});
}

TEST_F(WheelBoardTest, SpeedCommandsDriveTheRobotModel)
{
    motor_right('f', 100);
    motor_left('r', 50);
    // Two commands make four bytes; their content is not checked here, only the signed speeds the
    // model takes from them.
    board_received(4);
    EXPECT_EQ(robot_.model().commanded_speed(sim::Side::right), 100);
    EXPECT_EQ(robot_.model().commanded_speed(sim::Side::left), -50);
}

using WheelBoardDeathTest = WheelBoardTest;

// GoogleTest runs suites whose names end in DeathTest before the others. Each EXPECT_EXIT runs its
// statement in a child process, so the exit ends that child and the test goes on.
TEST_F(WheelBoardDeathTest, UnopenableBoardEndsTheProcess)
{
    // The child re-runs this test program from the start, away from the simulator's threads.
    // Under a user-mode emulator it cannot be started again by itself (the host does not run
    // this build's programs); there the child is only forked, and does nothing but the open.
    GTEST_FLAG_SET(death_test_style, testing_support::under_emulator() ? "fast" : "threadsafe");
    board().set_missing(true);
    // The anchored pattern demands that this line is all the child writes to standard error; 255
    // is the low byte of an exit status of -1.
    EXPECT_EXIT(send_byte(1), ::testing::ExitedWithCode(255), "^fd1 open error\n$");
    EXPECT_EXIT(read_byte(), ::testing::ExitedWithCode(255), "^fd1 open error\n$");
    setenv("ROBOT_DEV_DIR", "/dev/null", 1); // not a directory: neither missing nor forbidden
    EXPECT_EXIT(lolita('r'), ::testing::ExitedWithCode(255), "fd1 open error");
}

} // namespace
