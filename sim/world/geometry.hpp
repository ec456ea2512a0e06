// Simulated robot: the plane geometry of the world. Millimetres, x east and y north, angles
// in radians counter-clockwise from +x. Pure functions, no state.
//
//   const sim::Segment wall{{0, 0}, {4000, 0}};
//   const sim::NearPoint n = sim::nearest_point(wall, {1000, 300});       // (1000, 0), 300 mm
//   const double t = sim::ray_distance(wall, {1000, 300}, -M_PI / 2);      // 300
//   const auto d = sim::cone_distance(wall, {1000, 300}, 0.3, -M_PI / 2, 0.26);
#pragma once

#include <array>
#include <cmath>
#include <optional>
#include <span>

namespace sim {

struct Point {
    double x = 0;
    double y = 0;
};

// A robot's place on the floor: its centre and its heading.
struct Pose {
    double x_mm = 0;
    double y_mm = 0;
    double heading_rad = 0;
};

struct Segment {
    Point a, b;
};

// An upright rectangle: its least and greatest corners.
struct Rect {
    double x0, y0, x1, y1;
    bool contains(Point p) const { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }
};

// A rectangle turned about its centre: `size` along its own axes (length along the axis at
// `rotation_rad` from +x, width across it).
struct Oblong {
    Point centre;
    double length = 0;
    double width = 0;
    double rotation_rad = 0;

    // Counter-clockwise, from the corner behind and to the right of the centre.
    std::array<Point, 4> corners() const;
    // Inside or on the edge.
    bool contains(Point p) const;
};

// The point of a segment nearest to p, and how far it is.
struct NearPoint {
    Point at;
    double distance_mm;
};
NearPoint nearest_point(const Segment &s, Point p);

// How far along the ray from p at heading theta the segment lies; a negative value when the
// ray misses it (a ray along the segment's own line misses it). The second form takes the
// heading as its unit vector (cos theta, sin theta), for many segments on one ray.
double ray_distance(const Segment &s, Point p, double theta);
double ray_distance(const Segment &s, Point p, Point direction);

// The distance from `apex` to the nearest point of the segment that lies within the cone of
// half-angle `half_angle` (below pi/2) around heading `theta`; nullopt when no part of it
// does. A half-angle of 0 is the ray.
std::optional<double> cone_distance(const Segment &s, Point apex, double half_angle, double theta);
// The same with the cone given by its edges' unit vectors, right (heading theta - half_angle)
// and left, for many segments in one cone; the half-angle must be above 0.
std::optional<double> cone_distance(const Segment &s, Point apex, Point right_edge, Point left_edge);

// Whether a point lies inside a closed polygon (on an edge counts as inside).
bool inside_polygon(std::span<const Point> polygon, Point p);

} // namespace sim
