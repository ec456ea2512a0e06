// A picture of a scenario's run for its kept artefacts: the course seen from above, as the
// simulator read it (walls, boxes, segments, the seesaw and the regions, named), and the path
// of the robot's centre from robot_sim's trace (--trace: t,x_mm,y_mm,heading_deg,collision),
// with the start, the end pose and each collision marked; a title and the unmet expectations
// above, a scale bar below. SVG, to open in a web browser.
//
//   std::ofstream("path.svg") << sim::path_svg(*scenario.course, trace_text, "suite/name", failures);
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sim/world/course.hpp"

namespace sim {

std::string path_svg(const Course &course, std::string_view trace_csv, const std::string &title,
                     const std::vector<std::string> &notes);

} // namespace sim
