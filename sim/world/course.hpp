// Simulated robot: the course it drives on, seen from above, as a course file describes it
// (sim/world/course_file.hpp reads one; the README gives the format). Millimetres, x east
// and y north, angles in radians counter-clockwise from +x (the file has degrees).
//
// The built-in course is the file courses/default.toml, built into the program: a walled
// floor of 4000 x 3000 mm with its corner at the origin, walls south (y = 0), east
// (x = 4000), north (y = 3000) and west (x = 0); the robot starts at (1000, 1500) facing east;
// the seesaw, a board painted in the colour the detector looks for, lies on the floor ahead
// of it, from x 2400 to 3000 and y 1250 to 1750 (the robot drives over it).
//
//   const sim::Course &course = sim::default_course();
//   const sim::Course mine = sim::read_course("courses/team_box.toml");   // course_file.hpp
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/world/geometry.hpp"

namespace sim {

// Something solid the robot can meet: one wall of the arena (a straight piece or a
// polyline), a box, or a free segment on the floor. Every one stands wall_height_mm high.
struct Surface {
    enum class Kind { wall, box, segment };
    Kind kind = Kind::wall;
    // Unique in the course; letters, digits, '_' and '-'. A wall of a rectangular arena is
    // south, east, north or west; an unnamed box is box1, box2, ..., an unnamed segment
    // segment1, ..., an unnamed wall wall1, ... in the order of the file.
    std::string name;
    // A wall or segment: its points in order; a box: its four corners counter-clockwise,
    // the last joined to the first.
    std::vector<Point> points;
};

inline constexpr double wall_height_mm = 400.0;

// A named area of the floor ([[region]] in a course file): no obstacle, seen by no sensor and
// not by the camera; the run summary tells when the robot's centre first entered it.
struct Region {
    std::string name;
    Oblong area;
};

// The ultrasonic beam, when the file does not say: a cone of 15 degrees around each
// sensor's axis, as the measuring angle of 15 degrees in the data sheets of common 40 kHz
// hobby ultrasonic modules (HC-SR04 and alike) reads as the cone's half-angle; and nothing
// beyond 3000 mm.
inline constexpr double default_sonar_half_angle_deg = 15.0;
inline constexpr double default_sonar_range_mm = 3000.0;

struct Course {
    std::string source;            // the file it was read from, as named
    std::string text;              // its text, as the simulator publishes it in the device directory
    Rect arena;                    // the extent of the arena's walls
    std::vector<Surface> surfaces; // the arena's walls first, then the boxes, then the segments
    std::optional<Oblong> seesaw;  // flat on the floor, no obstacle
    std::vector<Region> regions;   // named areas of the floor, in the file's order
    Pose start;
    double north_deg = 90; // where the compass's north lies, degrees from +x: along +y unless the file says
    double sonar_half_angle_rad = default_sonar_half_angle_deg * M_PI / 180.0; // the beam's
    double sonar_range_mm = default_sonar_range_mm;
};

// The built-in course (courses/default.toml as built into the program), read once.
const Course &default_course();

// What a report calls a surface: "east wall", "box crate", "segment fence".
std::string surface_text(const Surface &surface);

} // namespace sim
