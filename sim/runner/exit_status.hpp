// robot_sim's exit status: the command's own, unless robot_sim has something of its own to
// say. Its own statuses lie just below the signal statuses (128 + N), where timeout(1) and
// env(1) put theirs, so a command that ends with 1, 2 or 3 is never taken for one of them:
//
//   122  a replay (--replay) diverged: the command asked a replayed device what the
//        recording does not have, or ended with a command of the recording unasked
//   123  the robot hit a wall or obstacle and --fail-on-collision was given (also when the
//        command failed: the summary gives the command's own status beside it)
//   124  the time limit (--timeout) was reached: the command was ended
//   125  robot_sim itself failed: a refused option, an output it cannot open or write, the
//        live view's port taken, the device directory or a device that cannot be made
//   126  the command was found but cannot be run (not executable, not a program)
//   127  the command was not found
//
// When several hold, the first in this order wins: 125, 122, 124, 126/127, 123, then the
// command's status (128 + N when signal N ended it).
//
//   const int status = sim::exit_status(outcome);
#pragma once

namespace sim {

inline constexpr int divergence_exit_status = 122;
inline constexpr int collision_exit_status = 123;
inline constexpr int time_limit_exit_status = 124;
inline constexpr int own_failure_exit_status = 125;
inline constexpr int cannot_run_exit_status = 126;
inline constexpr int not_found_exit_status = 127;

struct RunOutcome {
    bool own_failure = false;       // robot_sim failed (an output included)
    bool diverged = false;          // the replay diverged
    bool time_limit = false;        // --timeout ended the run
    bool not_run = false;           // the command could not be started: command_status is 126 or 127
    bool collided = false;          // the robot hit something ...
    bool fail_on_collision = false; // ... and that fails the run
    int command_status = 0;         // as passed on: the command's own, 128 + N for signal N
};

constexpr int exit_status(const RunOutcome &o)
{
    if (o.own_failure)
        return own_failure_exit_status;
    if (o.diverged)
        return divergence_exit_status;
    if (o.time_limit)
        return time_limit_exit_status;
    if (o.not_run)
        return o.command_status;
    if (o.collided && o.fail_on_collision)
        return collision_exit_status;
    return o.command_status;
}

} // namespace sim
