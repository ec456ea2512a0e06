/*
 * Parses the built-in course text on first use, keeps the one result for every later caller, and
 * words a surface for reports.
 */
#include "sim/world/course.hpp"

#include "sim/world/course_file.hpp"

namespace sim {

// courses/default.toml, as the build wrote it into default_course_text.cpp.
extern const char *const default_course_text;

const Course &default_course()
{
    // If parsing throws, the static stays unset and the next call parses again.
    static const Course course = parse_course(default_course_text, "courses/default.toml");
    return course;
}

std::string surface_text(const Surface &surface)
{
    switch (surface.kind) {
    case Surface::Kind::wall:
        return surface.name + " wall";
    case Surface::Kind::box:
        return "box " + surface.name;
    case Surface::Kind::segment:
        break;
    }
    return "segment " + surface.name;
}

} // namespace sim
