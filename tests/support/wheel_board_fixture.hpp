// A simulated robot whose wheel board the module under test talks to, in this process.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "state/robot_state.h"
#include "tests/support/sim_robot.hpp"

class WheelBoardTest : public testing_support::SimRobotTest {
protected:
    void SetUp() override
    {
        motor_speed_r = motor_speed_l = 0;
        motor_dir_r = motor_dir_l = 0;
        motor_dis_r = motor_dis_l = 0;
        motor_err_cnt = 0;
    }

    // The bytes the board received, once at least `count` have come and a short while has
    // passed for any unexpected extra ones.
    std::vector<uint8_t> board_received(std::size_t count)
    {
        board().wait_received(count, std::chrono::seconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return board().received();
    }

    sim::WheelBoard &board() { return robot_.wheel_board(); }
};
