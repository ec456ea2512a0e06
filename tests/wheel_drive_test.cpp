// Two-wheel drive commands and heading turn steps against the simulated board.
#include "wheel/wheel_drive.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "state/robot_state.h"
#include "tests/support/wheel_board_fixture.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// Each pair is a wheel number, 1 for right and 2 for left, then its speed as a signed byte: 0x9C
// is 156 - 256 = -100 and 0xF6 is -10. Right forward with left backward spins left.
const Bytes spin_left_fast{1, 100, 2, 0x9C};
const Bytes spin_left_slow{1, 10, 2, 0xF6};
const Bytes spin_right_fast{1, 0x9C, 2, 100};
const Bytes spin_right_slow{1, 0xF6, 2, 10};
const Bytes brake_both{1, 0, 2, 0};

TEST_F(WheelBoardTest, DriveCommandsSendRightWheelFirst)
{
    struct Case {
        const char *what;
        void (*command)();
        Bytes sent;
    } cases[] = {
        {"forward", [] { motor_forward(20); }, {1, 20, 2, 20}},
        {"back", [] { motor_back(20); }, {1, 0xEC, 2, 0xEC}},
        {"stop", [] { motor_stop2(); }, brake_both},
        {"spin left", [] { motor_rotation(100, 1); }, spin_left_fast},
        {"spin right", [] { motor_rotation(100, 0); }, spin_right_fast},
        {"circle placeholder", [] { motor_circle(); }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        board().clear_received();
        c.command();
        EXPECT_EQ(board_received(c.sent.size()), c.sent);
    }
    // The loop leaves other letters behind, so the state is set up afresh before checking that a
    // stop marks both wheels 'b'.
    SetUp();
    motor_stop2();
    EXPECT_EQ(motor_dir_r, 'b');
    EXPECT_EQ(motor_dir_l, 'b');
}

TEST_F(WheelBoardTest, TurnStepsApproachStopAndCorrect)
{
    // With a target of 90, a left turn at 80 still spins fast, at 85 slowly; 89 and 90.9 brake and
    // return 1, and 91 has overshot, so the robot creeps back right. Right turns mirror this with
    // negative angles.
    struct Case {
        bool left;     // turn_left, else turn_right
        double turned; // ang_base - ang_now
        Bytes sent;
        int result;
    } cases[] = {
        {true, 80, spin_left_fast, 0},   {true, 85, spin_left_slow, 0},    {true, 88.9, spin_left_slow, 0},
        {true, 89, brake_both, 1},       {true, 90.9, brake_both, 1},      {true, 91, spin_right_slow, 0},
        {true, 200, spin_right_slow, 0}, {false, -80, spin_right_fast, 0}, {false, -89.5, brake_both, 1},
        {false, -91, spin_left_slow, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.turned);
        // The cases at 85 and 88.9 expect the same bytes; without a fresh state the second would
        // be skipped as a repeat.
        SetUp();
        board().clear_received();
        velks.ang_base = static_cast<float>(100 + c.turned);
        velks.ang_now = 100;
        const int result = c.left ? turn_left(90) : turn_right(90);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(board_received(c.sent.size()), c.sent);
        EXPECT_FLOAT_EQ(ang, velks.ang_base - velks.ang_now); // never negated
    }
}

TEST_F(WheelBoardTest, RepeatedTurnStepSendsNothingNewAndNanSendsNothing)
{
    // At 30 of 90 both steps ask for the same fast spin, so only the first one's four bytes go
    // out.
    velks.ang_base = 30;
    velks.ang_now = 0;
    turn_left(90);
    turn_left(90);
    EXPECT_EQ(board_received(4), spin_left_fast);

    board().clear_received();
    // NaN compares false with every bound, so no step may act on it or report the turn done.
    velks.ang_base = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(turn_left(90), 0);
    EXPECT_EQ(turn_right(90), 0);
    EXPECT_EQ(board_received(0), Bytes{});
    // velks is global and outlives this test, so the NaN is taken out again.
    velks.ang_base = 0;
}

} // namespace
