// robot_sim's command and the loop that runs beside it. The command runs with ROBOT_DEV_DIR
// set to the device directory and the stand-in tools first on PATH, behind its emulator where
// the host needs one (sim/runner/exec_prefix.hpp). Each stop signal robot_sim takes is passed
// on to it; from the second on, it is killed. A time limit ends it as a stop signal would:
// SIGTERM when the limit is reached, SIGKILL kill_grace_s later if it is still running; so
// does a replay's divergence (sim/devices/replay.hpp). A stop signal or the time limit ends
// the replay first (the command's own ending is answered by the model, and is no divergence);
// a command that ends on its own with a command of the recording unasked has diverged too.
// Meanwhile the run loop writes the trace rows and switches on the fault knobs with a later
// start as they fall due; all its times are simulated seconds (sim/runner/sim_clock.hpp).
//
//   sim::RunLoop loop(robot, signals, trace, 30.0);            // a 30 s limit
//   const sim::CommandEnd end = sim::run_command(robot, {"drive_probe", "s", "300", "100"}, loop);
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/runner/signals.hpp"
#include "sim/runner/trace.hpp"
#include "sim/simulator.hpp"

namespace sim {

// After the time limit's SIGTERM, a command still running is killed this long after.
inline constexpr double kill_grace_s = 2.0;
// How soon the run loop sees a replay's divergence (found in a device's thread).
inline constexpr double replay_look_s = 0.02;

// PATH for what robot_sim runs: the stand-in tools' folder, then this process's PATH. The
// folder is $ROBOT_SIM_TOOLS, else beside an installed robot_sim (BIN/../libexec/robot-sim),
// else the build's own.
std::string tools_path();

// Why a run ended.
enum class EndCause {
    command,    // the command ended on its own
    time_limit, // the time limit was reached (and the command then ended)
    signal,     // a stop signal came (and the command then ended)
    failure,    // robot_sim itself failed
    divergence, // the replay diverged (and the command then ended)
};

// The wheels as the model had them: commanded and actual speeds, pulses per second.
struct WheelsNow {
    double commanded_right = 0, commanded_left = 0;
    double speed_right = 0, speed_left = 0;
    bool commanded_to_move() const { return commanded_right != 0 || commanded_left != 0; }
};

inline WheelsNow wheels_now(Simulator &robot)
{
    RobotModel &m = robot.model();
    return {m.commanded_speed(Side::right), m.commanded_speed(Side::left), m.speed(Side::right),
            m.speed(Side::left)};
}

class RunLoop {
public:
    RunLoop(Simulator &robot, const SignalSetUp &signals, Trace &trace, std::optional<double> time_limit_s);

    // Writes a trace row and switches on fault knobs when due, then sleeps until a signal
    // comes (SIGCHLD among them) or the next of those, the time limit or `also_at` (simulated
    // seconds) falls due; while a replay goes on, at most replay_look_s.
    void wait_a_while(std::optional<double> also_at = std::nullopt);
    // Simulated seconds since the model started.
    double now();
    std::optional<double> limit_s() const { return limit_s_; }
    bool limit_reached();
    // The replay has diverged.
    bool diverged();
    // The last trace row, at the run's end.
    void last_row();

private:
    Simulator &robot_;
    const SignalSetUp &signals_;
    Trace &trace_;
    const std::optional<double> limit_s_;
    double next_row_s_ = 0;
};

struct CommandEnd {
    bool started = false;   // the command's program was run
    std::string exec_error; // else why not ("No such file or directory")
    int exit_code = -1;     // its exit status when it exited
    int signal = 0;         // the signal that ended it, when one did
    int status = 0;         // as robot_sim passes it on: exit_code, 128 + signal, 126/127 when not run
    EndCause cause = EndCause::command;
    int stop_signal = 0;             // the first stop signal passed on to it, if any
    bool killed_after_grace = false; // the time limit's SIGKILL was needed
    double ended_s = 0;              // simulated time it ended
    WheelsNow wheels;                // as the model had them when it ended
};

// Runs the command to its end. Throws std::runtime_error when robot_sim cannot start it
// (fork fails): robot_sim's own failure.
CommandEnd run_command(Simulator &robot, const std::vector<std::string> &command, const SignalSetUp &signals,
                       RunLoop &loop);

} // namespace sim
