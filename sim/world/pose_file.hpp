// Simulated robot: the robot's pose as a file, handed from the simulator to the stand-in
// camera tool (another process), which renders its still from it. The simulator writes it
// as DIR/pose in its device directory (sim/simulator.hpp says when).
//
// One line "x_mm y_mm heading_rad\n", replaced whole: written aside, then renamed, so a
// reader sees the old pose or the new one, never half of one.
//
//   sim::write_pose(dir + "/pose", pose);
//   const sim::Pose p = sim::read_pose(dir + "/pose", start);   // start: when unreadable
#pragma once

#include <string>

#include "sim/world/robot_model.hpp"

namespace sim {

bool write_pose(const std::string &path, const Pose &pose);
// The pose in the file; fallback when the file is missing or unreadable.
Pose read_pose(const std::string &path, const Pose &fallback);

} // namespace sim
