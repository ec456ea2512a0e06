// Simulated robot: the world, the one owner of the loaded course, and the answer to every
// geometric question a part of the simulator asks of it: the robot model (what the body
// touches), the ultrasonic unit (the nearest surface in a beam), the sensor board (which
// side touches), the camera (what a ray meets, what the floor is), the collision reports and
// the live view (names and outlines). No part keeps a copy of a size or a position.
//
//   const sim::World world(sim::read_course("courses/team_box.toml"));
//   const auto hit = world.ray({1000, 1500}, 0);               // the nearest surface ahead
//   if (hit) std::printf("%s at %.0f mm\n", world.text(hit->surface).c_str(), hit->distance_mm);
//
// Surfaces are taken apart into edges, straight pieces each knowing its surface; a box has
// four, joined corner to corner.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "sim/world/course.hpp"

namespace sim {

// The robot's outline touches a surface while its centre is within robot_radius_mm of it,
// with this much to spare for rounding: the robot model stops the body exactly at the radius.
inline constexpr double contact_tolerance_mm = 0.001;

struct Edge {
    Segment segment;
    std::size_t surface; // index into Course::surfaces
};

class World {
public:
    explicit World(Course course);

    const Course &course() const { return course_; }
    const std::vector<Edge> &edges() const { return edges_; }
    const Surface &surface(std::size_t i) const { return course_.surfaces[i]; }
    // What a report calls a surface: "east wall", "box crate" (course.hpp surface_text).
    const std::string &text(std::size_t surface) const { return texts_[surface]; }

    // The nearest surface along the ray from p at heading theta, and how far; nullopt when
    // the ray meets none.
    struct RayHit {
        double distance_mm;
        std::size_t surface;
    };
    std::optional<RayHit> ray(Point p, double theta) const;

    // The distance from `apex` to the nearest point of any surface within the cone of
    // half-angle `half_angle` around heading theta; nullopt when none lies in it.
    std::optional<double> beam(Point apex, double theta, double half_angle) const;

    // The shortest distance from p to any surface.
    double clearance(Point p) const;

    // One point for each edge within `reach` of p: where on the edge, how far, which edge.
    struct Touch {
        Point at;
        double distance_mm;
        std::size_t edge;
    };
    std::vector<Touch> within(Point p, double reach) const;

    // The point of a surface nearest to p.
    Point nearest_on(std::size_t surface, Point p) const;

    // What lies on the floor at p.
    enum class Floor { plain, seesaw };
    Floor floor_at(Point p) const;

    // The areas of the floor the run summary follows: the seesaw first (named "seesaw"), when
    // the course has one, then the course's regions in its file's order.
    const std::vector<Region> &regions() const { return regions_; }

private:
    Course course_;
    std::vector<Edge> edges_;
    std::vector<std::string> texts_;
    std::vector<Region> regions_;
};

// Many rays from one point into one sector (the camera's picture): the edges are sorted once
// into narrow bins of heading, each bin's nearest first, so a ray looks only at the edges in
// its direction and stops at the first hit no farther edge could beat. Gives what
// World::ray gives, for every heading (one outside the sector asks the world).
//
//   const sim::RayFan fan(world, {x, y}, heading - 0.6, heading + 0.6, 256);
//   const auto hit = fan.ray(heading + 0.1);
class RayFan {
public:
    RayFan(const World &world, Point from, double theta_low, double theta_high, int bins);
    std::optional<World::RayHit> ray(double theta) const;

private:
    struct Near {
        double distance_mm; // the edge's nearest point from `from_`
        std::size_t edge;
    };
    const World &world_;
    Point from_;
    double mid_, low_, width_; // headings relative to mid_, bins of width_ from low_
    std::vector<std::vector<Near>> bins_;
};

} // namespace sim
