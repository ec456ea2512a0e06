#include "sim/world/world.hpp"

#include <algorithm>
#include <limits>

namespace sim {

World::World(Course course) : course_(std::move(course))
{
    for (std::size_t i = 0; i < course_.surfaces.size(); ++i) {
        const Surface &s = course_.surfaces[i];
        const bool closed = s.kind == Surface::Kind::box;
        const std::size_t n = s.points.size();
        for (std::size_t k = 0; k + 1 < n || (closed && k < n); ++k)
            edges_.push_back({{s.points[k], s.points[(k + 1) % n]}, i});
        texts_.push_back(surface_text(s));
    }
}

std::optional<World::RayHit> World::ray(Point p, double theta) const
{
    std::optional<RayHit> best;
    for (const Edge &e : edges_) {
        const double t = ray_distance(e.segment, p, theta);
        if (t >= 0 && (!best || t < best->distance_mm))
            best = RayHit{t, e.surface};
    }
    return best;
}

std::optional<double> World::beam(Point apex, double theta, double half_angle) const
{
    std::optional<double> best;
    for (const Edge &e : edges_) {
        const auto d = cone_distance(e.segment, apex, half_angle, theta);
        if (d && (!best || *d < *best))
            best = d;
    }
    return best;
}

double World::clearance(Point p) const
{
    double best = std::numeric_limits<double>::infinity();
    for (const Edge &e : edges_)
        best = std::min(best, nearest_point(e.segment, p).distance_mm);
    return best;
}

std::vector<World::Touch> World::within(Point p, double reach) const
{
    std::vector<Touch> out;
    for (std::size_t i = 0; i < edges_.size(); ++i) {
        const NearPoint n = nearest_point(edges_[i].segment, p);
        if (n.distance_mm <= reach)
            out.push_back({n.at, n.distance_mm, i});
    }
    return out;
}

Point World::nearest_on(std::size_t surface, Point p) const
{
    std::optional<NearPoint> best;
    for (const Edge &e : edges_) {
        if (e.surface != surface)
            continue;
        const NearPoint n = nearest_point(e.segment, p);
        if (!best || n.distance_mm < best->distance_mm)
            best = n;
    }
    return best ? best->at : p;
}

World::Floor World::floor_at(Point p) const
{
    return course_.seesaw && course_.seesaw->contains(p) ? Floor::seesaw : Floor::plain;
}

} // namespace sim
