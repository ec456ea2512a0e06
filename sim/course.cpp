/*
 * Builds the default course and answers two distance questions about its walls by scanning them
 * all and keeping the smallest result. With no walls, distance_to_wall returns infinity, while
 * ray_to_wall turns infinity into -1.
 */
#include "sim/course.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "state/robot_geometry.h"

namespace sim {

Course default_course()
{
    constexpr double w = 4000, h = 3000;
    Course c;
    c.walls = {{0, 0, w, 0}, {w, 0, w, h}, {w, h, 0, h}, {0, h, 0, 0}};
    c.seesaw = {2400, 1250, 3000, 1750};
    c.robot_radius_mm = robot_radius_mm;
    return c;
}

double ray_to_wall(const Course &course, double x, double y, double theta)
{
    const double dx = std::cos(theta), dy = std::sin(theta);
    double best = std::numeric_limits<double>::infinity();
    for (const Segment &s : course.walls) {
        const double ex = s.x2 - s.x1, ey = s.y2 - s.y1;
        const double denom = dx * ey - dy * ex;
        // The cross product is near zero when the ray runs parallel to the wall or the wall has no
        // length; dividing by it would be meaningless.
        if (std::fabs(denom) < 1e-12)
            continue;
        const double qx = s.x1 - x, qy = s.y1 - y;
        // From (1000, 1500) at theta 0, the wall x = 4000 gives denom 3000, t = 3000 and u = 0.5;
        // the wall x = 0 gives t = -1000, behind the robot, and is dropped.
        const double t = (qx * ey - qy * ex) / denom; // along the ray
        const double u = (qx * dy - qy * dx) / denom; // along the wall
        if (t >= 0 && u >= 0 && u <= 1)
            best = std::min(best, t);
    }
    return std::isinf(best) ? -1.0 : best;
}

double distance_to_wall(const Course &course, double x, double y)
{
    double best = std::numeric_limits<double>::infinity();
    for (const Segment &s : course.walls) {
        const double ex = s.x2 - s.x1, ey = s.y2 - s.y1;
        const double len2 = ex * ex + ey * ey;
        double u = len2 > 0 ? ((x - s.x1) * ex + (y - s.y1) * ey) / len2 : 0;
        // Clamping keeps the nearest point on the wall itself, an end point when the perpendicular
        // falls outside it.
        u = std::clamp(u, 0.0, 1.0);
        best = std::min(best, std::hypot(x - (s.x1 + u * ex), y - (s.y1 + u * ey)));
    }
    return best;
}

} // namespace sim
