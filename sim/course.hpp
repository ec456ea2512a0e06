// Simulated robot: the course it drives on, seen from above.
//
// A walled rectangle of 4000 mm by 3000 mm with its corner at the origin; x along the long
// side, y across, angles counter-clockwise from +x. The robot starts at (1000, 1500) facing
// +x. The seesaw, a board painted in the colour the detector looks for, lies on the floor
// ahead of the start, from x 2400 to 3000 and y 1250 to 1750.
#pragma once

#include <vector>

#include "sim/robot_model.hpp"

namespace sim {

struct Segment {
    double x1, y1, x2, y2;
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

} // namespace sim
