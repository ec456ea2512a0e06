#include "sim/world/course.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "state/robot_geometry.h"

namespace sim {

Course default_course()
{
    constexpr double w = course_length_mm, h = course_width_mm;
    Course c;
    c.walls = {{0, 0, w, 0, "south"}, {w, 0, w, h, "east"}, {w, h, 0, h, "north"}, {0, h, 0, 0, "west"}};
    c.seesaw = {course_seesaw_x0_mm, course_seesaw_y0_mm, course_seesaw_x1_mm, course_seesaw_y1_mm};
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
        if (std::fabs(denom) < 1e-12)
            continue;
        const double qx = s.x1 - x, qy = s.y1 - y;
        const double t = (qx * ey - qy * ex) / denom; // along the ray
        const double u = (qx * dy - qy * dx) / denom; // along the wall
        if (t >= 0 && u >= 0 && u <= 1)
            best = std::min(best, t);
    }
    return std::isinf(best) ? -1.0 : best;
}

WallPoint nearest_point(const Segment &s, double x, double y)
{
    const double ex = s.x2 - s.x1, ey = s.y2 - s.y1;
    const double len2 = ex * ex + ey * ey;
    const double u = std::clamp(len2 > 0 ? ((x - s.x1) * ex + (y - s.y1) * ey) / len2 : 0.0, 0.0, 1.0);
    const double px = s.x1 + u * ex, py = s.y1 + u * ey;
    return {px, py, std::hypot(x - px, y - py)};
}

double distance_to_wall(const Course &course, double x, double y)
{
    double best = std::numeric_limits<double>::infinity();
    for (const Segment &s : course.walls)
        best = std::min(best, nearest_point(s, x, y).distance_mm);
    return best;
}

std::string wall_text(const Segment &wall)
{
    if (!wall.name.empty())
        return wall.name;
    std::ostringstream t;
    t << "(" << wall.x1 << "," << wall.y1 << ")-(" << wall.x2 << "," << wall.y2 << ")";
    return t.str();
}

} // namespace sim
