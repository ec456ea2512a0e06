// robot_sim's command: run with ROBOT_DEV_DIR set to the device directory and the stand-in
// tools first on PATH, behind its emulator where the host needs one (sim/runner/exec_prefix.hpp).
// Each stop signal robot_sim takes is passed on to it; from the second on, it is killed.
// Meanwhile robot_sim writes the trace rows as they fall due.
//
//   const int status = sim::run_command(robot, {"drive_probe", "s", "300", "100"}, signals, trace);
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "sim/runner/signals.hpp"
#include "sim/runner/trace.hpp"
#include "sim/simulator.hpp"

namespace sim {

// PATH for what robot_sim runs: the stand-in tools' folder, then this process's PATH. The
// folder is $ROBOT_SIM_TOOLS, else beside an installed robot_sim (BIN/../libexec/robot-sim),
// else the build's own.
std::string tools_path();

// Runs the command to its end. Returns its exit status as robot_sim passes it on: its own,
// 128 + N when signal N ended it (or robot_sim killed it after a second stop signal N), 1
// when it could not be started, 127 when it could not be run.
int run_command(Simulator &robot, const std::vector<std::string> &command, const SignalSetUp &signals,
                Trace &trace);

// Writes a trace row when one is due, then sleeps until a signal comes (SIGCHLD among them)
// or the next row is due; without a trace, until a signal comes.
void wait_a_while(Simulator &robot, const SignalSetUp &signals, Trace &trace,
                  std::chrono::steady_clock::time_point &next_row);

} // namespace sim
