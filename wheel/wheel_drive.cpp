/*
 * Turns drive and heading requests into pairs of single-wheel commands. A turn step compares the
 * heading change held in velks with the goal, issues at most one drive command and returns without
 * waiting, so the caller repeats it until it returns 1. Where the port keeps its speed caches, a
 * step that repeats the last command sends nothing.
 */
#include "wheel/wheel_drive.h"

#include "state/robot_state.h"
#include "wheel/wheel_port.h"

namespace {

constexpr char fast_speed = 100;
constexpr char slow_speed = 10;
constexpr double slow_down_margin = 5;
constexpr double stop_margin = 1;

constexpr int spin_left = 1;
constexpr int spin_right = 0;

// One turn step on the angle turned towards the goal, spinning toward (forward) or back.
int turn_step(double turned, double goal, int toward, int back)
{
    // For goal 90 the spin is fast below 85, slow from 85 to below 89, stopped from 89 to below 91
    // and slowly reversed from 91 on.
    if (turned < goal - slow_down_margin) {
        motor_rotation(fast_speed, toward);
        return 0;
    }
    if (turned < goal - stop_margin) {
        motor_rotation(slow_speed, toward);
        return 0;
    }
    if (turned < goal + stop_margin) {
        motor_stop2();
        return 1;
    }
    // False here only when an angle is not a number; then no command is sent and the wheels keep
    // their last one.
    if (turned >= goal + stop_margin)
        motor_rotation(slow_speed, back);
    return 0;
}

} // namespace

extern "C" {

void motor_forward(char speed)
{
    motor_right('f', speed);
    motor_left('f', speed);
}

void motor_back(char speed)
{
    motor_right('r', speed);
    motor_left('r', speed);
}

void motor_stop2(void)
{
    motor_right('b', 0);
    motor_left('b', 0);
}

void motor_rotation(char speed, int sense)
{
    if (sense == spin_left) {
        motor_right('f', speed);
        motor_left('r', speed);
    } else {
        motor_right('r', speed);
        motor_left('f', speed);
    }
}

void motor_circle(void) {}

int turn_left(float goal)
{
    const double turned = static_cast<double>(velks.ang_base) - static_cast<double>(velks.ang_now);
    ang = static_cast<float>(turned);
    return turn_step(turned, goal, spin_left, spin_right);
}

int turn_right(float goal)
{
    const double turned = static_cast<double>(velks.ang_base) - static_cast<double>(velks.ang_now);
    ang = static_cast<float>(turned);
    // Negated so that a right turn counts upwards: ang_base 10 and ang_now 100 give 90 here, while
    // ang keeps -90.
    return turn_step(-turned, goal, spin_right, spin_left);
}

} // extern "C"
