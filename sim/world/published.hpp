// Simulated robot: what the simulator publishes in its device directory for the stand-in
// tools, which run as other processes: the course it drives on and the robot's pose on it.
// The stand-in camera (sim/tools/uvccapture.cpp) renders its still from the two.
//
//   DIR/course.toml   the course file's text, as loaded (written once, at the start)
//   DIR/pose          one line "x_mm y_mm heading_rad\n" (sim/simulator.hpp says when)
//
// Both are replaced whole: written aside, then renamed, so a reader sees the old file or the
// new one, never half of one.
//
//   sim::publish_course(dir, course);
//   sim::write_pose(dir + "/pose", pose);
//   const sim::Course course = sim::published_course(dir);   // throws sim::CourseError
//   const sim::Pose p = sim::read_pose(dir + "/pose", course.start);
#pragma once

#include <string>

#include "sim/world/course.hpp"

namespace sim {

inline constexpr const char *course_file_name = "course.toml";

// Writes DIR/course.toml. Throws std::runtime_error naming the file when it cannot.
void publish_course(const std::string &dir, const Course &course);
// Reads and checks DIR/course.toml (sim/world/course_file.hpp). Throws CourseError.
Course published_course(const std::string &dir);

bool write_pose(const std::string &path, const Pose &pose);
// The pose in the file; fallback when the file is missing or unreadable.
Pose read_pose(const std::string &path, const Pose &fallback);

} // namespace sim
