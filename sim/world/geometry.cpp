/*
 * Measures how points, rays and cones meet segments, and tests whether points lie in turned
 * rectangles and polygons. The forms that take a heading make unit vectors of it and hand over to
 * the forms that do the arithmetic. A cone with no width becomes a single ray, whose negative miss
 * turns into nullopt.
 */
#include "sim/world/geometry.hpp"

#include <algorithm>

namespace sim {

std::array<Point, 4> Oblong::corners() const
{
    const double c = std::cos(rotation_rad), s = std::sin(rotation_rad);
    const double hl = length / 2, hw = width / 2;
    const auto at = [&](double u, double v) {
        return Point{centre.x + u * c - v * s, centre.y + u * s + v * c};
    };
    return {at(-hl, -hw), at(hl, -hw), at(hl, hw), at(-hl, hw)};
}

bool Oblong::contains(Point p) const
{
    const double c = std::cos(rotation_rad), s = std::sin(rotation_rad);
    const double dx = p.x - centre.x, dy = p.y - centre.y;
    // Turns the offset back by the rotation, so that each half size is compared along the
    // rectangle's own axis.
    return std::fabs(dx * c + dy * s) <= length / 2 && std::fabs(dy * c - dx * s) <= width / 2;
}

NearPoint nearest_point(const Segment &s, Point p)
{
    const double ex = s.b.x - s.a.x, ey = s.b.y - s.a.y;
    const double len2 = ex * ex + ey * ey;
    // Clamping keeps the result on the segment: for (0, 0) to (4000, 0) and p (5000, 300), u is
    // 1.25, cut to 1, so the end (4000, 0) is nearest. A segment of no length gives u = 0, its
    // point a.
    const double u = std::clamp(len2 > 0 ? ((p.x - s.a.x) * ex + (p.y - s.a.y) * ey) / len2 : 0.0, 0.0, 1.0);
    const Point at{s.a.x + u * ex, s.a.y + u * ey};
    return {at, std::hypot(p.x - at.x, p.y - at.y)};
}

double ray_distance(const Segment &s, Point p, double theta)
{
    return ray_distance(s, p, Point{std::cos(theta), std::sin(theta)});
}

double ray_distance(const Segment &s, Point p, Point direction)
{
    const double dx = direction.x, dy = direction.y;
    const double ex = s.b.x - s.a.x, ey = s.b.y - s.a.y;
    const double denom = dx * ey - dy * ex;
    if (std::fabs(denom) < 1e-12)
        return -1.0;
    const double qx = s.a.x - p.x, qy = s.a.y - p.y;
    // From (1000, 300) facing (0, -1), the wall (0, 0) to (4000, 0) gives denom 4000, t 300 and u
    // 0.25.
    const double t = (qx * ey - qy * ex) / denom; // along the ray
    const double u = (qx * dy - qy * dx) / denom; // along the segment
    return t >= 0 && u >= 0 && u <= 1 ? t : -1.0;
}

std::optional<double> cone_distance(const Segment &s, Point apex, double half_angle, double theta)
{
    if (half_angle <= 0) {
        const double t = ray_distance(s, apex, theta);
        return t >= 0 ? std::optional<double>(t) : std::nullopt;
    }
    return cone_distance(s, apex, Point{std::cos(theta - half_angle), std::sin(theta - half_angle)},
                         Point{std::cos(theta + half_angle), std::sin(theta + half_angle)});
}

std::optional<double> cone_distance(const Segment &s, Point apex, Point right_edge, Point left_edge)
{
    // The segment as A + t E, t in [0, 1], from the apex. The cone is the part of the plane
    // left of its right edge and right of its left edge; each edge keeps the part of [0, 1]
    // on its side.
    const double ax = s.a.x - apex.x, ay = s.a.y - apex.y;
    const double ex = s.b.x - s.a.x, ey = s.b.y - s.a.y;
    double t0 = 0, t1 = 1;
    const auto keep = [&](double side_at_a, double side_per_t) {
        // A segment parallel to the edge stays on one side of it, so it is kept or dropped whole.
        if (side_per_t == 0)
            return side_at_a >= 0;
        const double t = -side_at_a / side_per_t;
        if (side_per_t > 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        return t0 <= t1;
    };
    const double rx = right_edge.x, ry = right_edge.y, lx = left_edge.x, ly = left_edge.y;
    if (!keep(rx * ay - ry * ax, rx * ey - ry * ex) || !keep(ly * ax - lx * ay, ly * ex - lx * ey))
        return std::nullopt;
    const double len2 = ex * ex + ey * ey;
    // Distance grows both ways from the perpendicular's foot, so the foot clamped to the kept part
    // is the nearest point in the cone.
    const double t = std::clamp(len2 > 0 ? -(ax * ex + ay * ey) / len2 : t0, t0, t1);
    return std::hypot(ax + t * ex, ay + t * ey);
}

bool inside_polygon(std::span<const Point> polygon, Point p)
{
    bool inside = false;
    for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const Point &a = polygon[i], &b = polygon[j];
        if (nearest_point({a, b}, p).distance_mm <= 1e-9)
            return true;
        // The half-open height test counts a shared corner once and rules out level edges, so the
        // divisor is never zero.
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
    }
    return inside;
}

} // namespace sim
