/*
 * Breaks a course into straight edges and answers geometric queries by scanning them all and
 * keeping the nearest match. Each edge carries its surface's index, which leads back from a hit to
 * the course's surface and its text. The edges are built once in the constructor and their order
 * decides ties, so RayFan has to follow the same order. RayFan sorts the edges by heading around
 * one fixed point, then serves many rays from there, handing headings outside its sector back to
 * World::ray.
 */
#include "sim/world/world.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sim {

World::World(Course course) : course_(std::move(course))
{
    for (std::size_t i = 0; i < course_.surfaces.size(); ++i) {
        const Surface &s = course_.surfaces[i];
        const bool closed = s.kind == Surface::Kind::box;
        const std::size_t n = s.points.size();
        // An open run of n points gives n - 1 edges. A box also joins its last point to its first:
        // with 4 points, k = 3 gives the edge from 3 to 0. Writing k + 1 < n instead of k < n - 1
        // keeps n = 0 from wrapping round.
        for (std::size_t k = 0; k + 1 < n || (closed && k < n); ++k)
            edges_.push_back({{s.points[k], s.points[(k + 1) % n]}, i});
        texts_.push_back(surface_text(s));
    }
    if (course_.seesaw)
        regions_.push_back({"seesaw", *course_.seesaw});
    regions_.insert(regions_.end(), course_.regions.begin(), course_.regions.end());
}

std::optional<World::RayHit> World::ray(Point p, double theta) const
{
    std::optional<RayHit> best;
    const Point direction{std::cos(theta), std::sin(theta)};
    for (const Edge &e : edges_) {
        const double t = ray_distance(e.segment, p, direction);
        // A negative distance counts as a miss. The strict comparison keeps the earlier edge when
        // two are equally far, as at a box's corner.
        if (t >= 0 && (!best || t < best->distance_mm))
            best = RayHit{t, e.surface};
    }
    return best;
}

std::optional<double> World::beam(Point apex, double theta, double half_angle) const
{
    // A cone without width is a single ray.
    if (half_angle <= 0) {
        const auto hit = ray(apex, theta);
        return hit ? std::optional<double>(hit->distance_mm) : std::nullopt;
    }
    const Point right{std::cos(theta - half_angle), std::sin(theta - half_angle)};
    const Point left{std::cos(theta + half_angle), std::sin(theta + half_angle)};
    std::optional<double> best;
    for (const Edge &e : edges_) {
        const auto d = cone_distance(e.segment, apex, right, left);
        if (d && (!best || *d < *best))
            best = d;
    }
    return best;
}

double World::clearance(Point p) const
{
    // Stays infinite when the course has no edges.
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
    // A surface without edges gives back p itself.
    return best ? best->at : p;
}

World::Floor World::floor_at(Point p) const
{
    return course_.seesaw && course_.seesaw->contains(p) ? Floor::seesaw : Floor::plain;
}

namespace {

// A heading relative to `mid`, within -pi .. pi.
double relative(double theta, double mid)
{
    // For example, theta 6.1 and mid 0.1 differ by 6.0, which becomes about -0.283.
    return std::remainder(theta - mid, 2 * M_PI);
}

} // namespace

// Keeps a reference to the world, which must therefore outlive the fan. A bin count below 1 is
// taken as 1.
RayFan::RayFan(const World &world, Point from, double theta_low, double theta_high, int bins)
    : world_(world), from_(from), mid_((theta_low + theta_high) / 2), low_((theta_low - theta_high) / 2),
      width_((theta_high - theta_low) / std::max(bins, 1)), bins_(static_cast<std::size_t>(std::max(bins, 1)))
{
    // Each edge goes into every bin its arc of headings, seen from `from`, overlaps; an edge
    // through `from` into all. Its arc is the shorter way between its ends' headings (a
    // segment seen from a point off it spans less than a half turn), widened a little so a
    // ray through an end finds it.
    constexpr double slack = 1e-9;
    const double high = -low_;
    const auto add = [&](double a, double b, const Near &n) {
        if (b < low_ || a > high)
            return;
        // Clamping puts the part of an arc that sticks out of the sector into the first or last
        // bin.
        const auto bin = [&](double x) {
            return static_cast<std::size_t>(
                std::clamp((x - low_) / width_, 0.0, static_cast<double>(bins_.size() - 1)));
        };
        for (std::size_t i = bin(a), last = bin(b); i <= last; ++i)
            bins_[i].push_back(n);
    };
    const std::vector<Edge> &edges = world_.edges();
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const Segment &s = edges[i].segment;
        // No ray can meet the edge nearer than this distance, which is what lets ray() stop early.
        const Near n{nearest_point(s, from).distance_mm, i};
        if (n.distance_mm <= slack) {
            add(low_, high, n);
            continue;
        }
        const double a1 = relative(std::atan2(s.a.y - from.y, s.a.x - from.x), mid_);
        const double a2 = relative(std::atan2(s.b.y - from.y, s.b.x - from.x), mid_);
        const double lo = std::min(a1, a2), hi = std::max(a1, a2);
        // Ends at 3.0 and -3.0 lie 6.0 apart, more than a half turn, so the arc is split into 3.0
        // .. pi and -pi .. -3.0.
        if (hi - lo <= M_PI) {
            add(lo - slack, hi + slack, n);
        } else { // behind `from`, across the half turn
            add(hi - slack, M_PI, n);
            add(-M_PI, lo + slack, n);
        }
    }
    for (auto &b : bins_)
        std::sort(b.begin(), b.end(),
                  [](const Near &x, const Near &y) { return x.distance_mm < y.distance_mm; });
}

std::optional<World::RayHit> RayFan::ray(double theta) const
{
    const double a = relative(theta, mid_);
    const double at = (a - low_) / width_;
    // Put as a negation so that a NaN, as an empty sector can give, also goes to the world.
    if (!(at >= 0 && at < static_cast<double>(bins_.size())))
        return world_.ray(from_, theta);
    const Point direction{std::cos(theta), std::sin(theta)};
    std::optional<World::RayHit> best;
    std::size_t best_edge = 0;
    for (const Near &n : bins_[static_cast<std::size_t>(at)]) {
        // With a hit at 500, an edge whose nearest point is at 600 ends the search, but one at
        // exactly 500 is still tried because it may win the tie.
        if (best && best->distance_mm < n.distance_mm)
            break;
        const Edge &e = world_.edges()[n.edge];
        const double t = ray_distance(e.segment, from_, direction);
        // Of two edges met at once, the first in the world's order, as World::ray takes it.
        if (t >= 0 && (!best || t < best->distance_mm || (t == best->distance_mm && n.edge < best_edge))) {
            best = World::RayHit{t, e.surface};
            best_edge = n.edge;
        }
    }
    return best;
}

} // namespace sim
