// Simulated robot: reading a course file. TOML (read with toml++), in millimetres and
// degrees; the README gives the format with a full example, and courses/ holds the shipped
// courses.
//
//   robot_sim --course courses/team_box.toml -- build/bin/drive_probe s 1000 500
//
//   try {
//       const sim::Course course = sim::read_course("courses/team_box.toml");
//   } catch (const sim::CourseError &e) {
//       std::fprintf(stderr, "%s\n", e.what());  // "courses/team_box.toml:12:8: box crate: ..."
//   }
//
// Everything is checked before a course is given out, and the first fault found is thrown as
// a CourseError naming the file, the line and column, and what is wrong: a file that is not
// there, not a regular file or above max_course_bytes; a character beyond ASCII outside a
// comment; a TOML syntax error; a key the format
// does not have (a typo) or a value of the wrong type (a number in quotes is text, not a
// number); a value that is missing; a size, range or distance that is not above 0; a number
// that is not finite or lies beyond max_coordinate_mm; a name used twice or made of other
// than letters, digits, '_' and '-'; a seesaw, box or segment outside the arena; a start
// whose body (robot_radius_mm around its centre) overlaps a wall or obstacle, lies outside
// the arena or inside a box.
#pragma once

#include <optional>
#include <stdexcept>
#include <utility>
#include <string>
#include <string_view>

#include "sim/world/course.hpp"

namespace sim {

// A course file is small: a few kilobytes for a course of fifty boxes.
inline constexpr std::size_t max_course_bytes = 1u << 20;
// Every coordinate and size lies within this of 0 (a kilometre).
inline constexpr double max_coordinate_mm = 1e6;

class CourseError : public std::runtime_error {
public:
    // what(): "FILE:LINE:COLUMN: WHY", or "FILE: WHY" when no place in the file is at fault.
    CourseError(const std::string &file, unsigned line, unsigned column, const std::string &why);
    unsigned line() const { return line_; }
    const std::string &why() const { return why_; }

private:
    unsigned line_;
    std::string why_;
};

// Reads and checks a course file. Throws CourseError.
Course read_course(const std::string &path);

// The same for a course's text; `source` names it in errors and in Course::source.
Course parse_course(std::string_view text, const std::string &source);

// The text of an input file robot_sim reads whole (a course, a scenario file): a regular file
// of at most max_bytes. Empty with `why` set ("cannot read it: REASON", "not a regular file",
// "larger than N bytes") when it cannot be had; `why` empty otherwise.
std::string read_small_file(const std::string &path, std::size_t max_bytes, std::string &why);

// Where a TOML text has a byte outside ASCII that is not in a comment: its line and column
// (from 1), else nullopt. robot_sim's input files (a course, a scenario file) need nothing but
// ASCII outside their comments, and the TOML reader must not see anything else there:
// toml++ 3.3.0, asked whether some characters beyond ASCII are white space, reaches a point
// its code marks unreachable. Strings are followed so that a '#' in one starts no comment.
std::optional<std::pair<unsigned, unsigned>> non_ascii_outside_comments(std::string_view text);

// Why the robot's body cannot stand at p on the course ("overlaps box crate", "lies outside
// the arena", ...); empty when it can. A body touching a surface without overlapping it
// stands.
std::string placement_problem(const Course &course, Point p);

// The course as lines of words for scripts (robot_sim --print-course), numbers in mm and
// degrees, one line per item, in this order:
//
//   source FILE
//   arena X0 Y0 X1 Y1
//   start X Y HEADING
//   north DEGREES
//   sonar HALF_ANGLE RANGE
//   wall NAME X Y X Y ...          a wall's points, in order
//   box NAME X Y X Y X Y X Y       a box's four corners, the last joined to the first
//   segment NAME X Y X Y
//   seesaw X Y X Y X Y X Y         its four corners (no line without a seesaw)
//   region NAME X Y X Y X Y X Y    a region's four corners
std::string course_lines(const Course &course);

} // namespace sim
