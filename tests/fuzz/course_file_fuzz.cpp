// Course files: the fuzzer's bytes as a course file's text. Whatever they are, the reader
// either refuses them with a CourseError naming the file (and a line within the text, or
// none) and a reason, or gives a course that holds to everything the format promises: a
// real arena, every obstacle and the seesaw inside it, valid unique names, finite numbers,
// the beam's limits, and a start where the robot's body stands clear. The world built from
// it answers its questions without fault.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "sim/world/course_file.hpp"
#include "sim/world/world.hpp"
#include "state/robot_geometry.h"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

bool finite(const sim::Point &p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::fabs(p.x) <= sim::max_coordinate_mm &&
        std::fabs(p.y) <= sim::max_coordinate_mm;
}

void check_course(const sim::Course &c)
{
    FUZZ_CHECK(c.arena.x1 > c.arena.x0 && c.arena.y1 > c.arena.y0);
    FUZZ_CHECK(!c.surfaces.empty() && c.surfaces.front().kind == sim::Surface::Kind::wall);
    std::set<std::string> names;
    for (const sim::Surface &s : c.surfaces) {
        FUZZ_CHECK(names.insert(s.name).second);
        FUZZ_CHECK(!s.name.empty() && s.name.size() <= 32);
        FUZZ_CHECK(s.points.size() >= (s.kind == sim::Surface::Kind::box ? 4u : 2u));
        for (const sim::Point &p : s.points) {
            FUZZ_CHECK(finite(p));
            if (s.kind != sim::Surface::Kind::wall)
                FUZZ_CHECK(c.arena.contains(p));
        }
    }
    if (c.seesaw)
        for (const sim::Point &p : c.seesaw->corners())
            FUZZ_CHECK(c.arena.contains(p));
    FUZZ_CHECK(std::isfinite(c.start.heading_rad) && std::isfinite(c.north_deg));
    FUZZ_CHECK(c.sonar_half_angle_rad >= 0 && c.sonar_half_angle_rad <= M_PI / 4 + 1e-12);
    FUZZ_CHECK(c.sonar_range_mm > 0 && c.sonar_range_mm <= 65000);
    FUZZ_CHECK(sim::placement_problem(c, {c.start.x_mm, c.start.y_mm}).empty());

    const sim::World world(c);
    const sim::Point at{c.start.x_mm, c.start.y_mm};
    FUZZ_CHECK(world.clearance(at) >= robot_radius_mm - 1e-3);
    for (int k = 0; k < 8; ++k) {
        const double theta = c.start.heading_rad + k * M_PI / 4;
        if (const auto hit = world.ray(at, theta))
            FUZZ_CHECK(hit->distance_mm >= 0 && hit->surface < c.surfaces.size());
        if (const auto d = world.beam(at, theta, c.sonar_half_angle_rad))
            FUZZ_CHECK(*d >= 0 && std::isfinite(*d));
    }
    FUZZ_CHECK(!sim::course_lines(c).empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    try {
        check_course(sim::parse_course(text, "fuzz.toml"));
    } catch (const sim::CourseError &e) {
        const std::string what = e.what();
        FUZZ_CHECK(what.rfind("fuzz.toml", 0) == 0);
        FUZZ_CHECK(!e.why().empty());
        FUZZ_CHECK(e.line() <= static_cast<unsigned>(std::count(text.begin(), text.end(), '\n')) + 1);
    }
    return 0;
}
