// Simulated robot: the course it drives on, seen from above.
//
// A walled rectangle of 4000 mm by 3000 mm with its corner at the origin; x along the long
// side, y across, angles counter-clockwise from +x. North is +y (where the compass points),
// so the walls are south (y = 0), east (x = 4000), north (y = 3000) and west (x = 0). The
// robot starts at (1000, 1500) facing +x (east). The seesaw, a board painted in the colour
// the detector looks for, lies on the floor ahead of the start, from x 2400 to 3000 and y
// 1250 to 1750; the robot drives over it (it is no obstacle).
//
// The measures below are also written, at build time, into BUILD/course.awk for scripts
// (the demo's path picture): sim/CMakeLists.txt reads every line of the form
// "inline constexpr double course_NAME = VALUE;" from this header.
#pragma once

#include <string>
#include <vector>

#include "sim/world/robot_model.hpp"

namespace sim {

inline constexpr double course_length_mm = 4000; // along x
inline constexpr double course_width_mm = 3000;  // along y
inline constexpr double course_seesaw_x0_mm = 2400;
inline constexpr double course_seesaw_y0_mm = 1250;
inline constexpr double course_seesaw_x1_mm = 3000;
inline constexpr double course_seesaw_y1_mm = 1750;

// The robot's outline touches a wall while its centre is within robot_radius_mm of it, with
// this much to spare for rounding: the robot model stops the body exactly at the radius.
inline constexpr double contact_tolerance_mm = 0.001;

struct Segment {
    double x1, y1, x2, y2;
    std::string name; // "north", ...; empty for an unnamed wall
};

struct Rect {
    double x0, y0, x1, y1;
};

struct Course {
    std::vector<Segment> walls;
    Rect seesaw;
    double robot_radius_mm; // the robot's outline, for touching walls
};

Course default_course();

// Distance in mm from (x, y) along heading theta to the nearest wall; a negative value when
// the ray meets no wall.
double ray_to_wall(const Course &course, double x, double y, double theta);

// Shortest distance in mm from (x, y) to any wall.
double distance_to_wall(const Course &course, double x, double y);

// The point of one wall nearest to (x, y).
struct WallPoint {
    double x, y;
    double distance_mm;
};
WallPoint nearest_point(const Segment &wall, double x, double y);

// A wall as a report names it: its name, else its ends ("(0,0)-(4000,0)").
std::string wall_text(const Segment &wall);

} // namespace sim
