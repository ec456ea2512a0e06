// Simulated robot: the wheel board behind DIR/velkS0.
//
//   build/bin/robot_sim --hand 300,-200 -- build/bin/wheelmon
//   build/bin/robot_sim --speed 50,50 -- build/bin/wheelmon_halt
//
//   sim::Simulator robot;
//   robot.model().set_hand_speed(sim::Side::right, 300);   // wheelmon then counts on
//   int right = robot.wheel_board().speed(sim::Side::right); // the speed byte last set
//
// Takes the board's commands (see wheel/wheel_port.h): 1 and 2 with a speed byte set the
// right and left wheel of the robot model (a speed byte counts pulses per second); 3, 4 and
// 8 are answered with eight bytes, counts least significant byte first (4 and 8: the wheel's
// count, then four zero bytes).
//
// The program drops its pending input before every byte it reads, so the board hands out an
// answer one byte per read: one byte after each flush notice. A flush notice can overtake
// the command written just before it; a notice that finds no answer waiting is kept for a
// little less than the program's byte wait and served as soon as the command arrives. An
// answer left half-read for that long (the program timed out and will ask again) is thrown
// away.
#pragma once

#include <deque>

#include "sim/devices/pty_device.hpp"
#include "sim/world/robot_model.hpp"

namespace sim {

class WheelBoard : public PtyDevice {
public:
    WheelBoard(std::string name, int baud, RobotModel &model);

    // The speed byte last set for a wheel.
    int speed(Side side) const;

protected:
    void on_bytes(const uint8_t *data, std::size_t n) override;
    void on_flush() override;

private:
    void answer(uint8_t command);
    void hand_out();

    RobotModel &model_;
    mutable std::mutex mu_;
    std::deque<std::optional<uint8_t>> answer_;
    Clock::time_point answer_touched_{};
    std::optional<Clock::time_point> unserved_flush_;
    int awaiting_speed_for_ = 0; // 1 or 2 while the speed byte of that command is due
    int speed_[2] = {0, 0};
};

} // namespace sim
