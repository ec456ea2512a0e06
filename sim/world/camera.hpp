// Simulated robot: the USB camera. Renders a still of the course as the robot's camera sees
// it from a pose.
//
// The camera sits 250 mm above the floor on the robot's centre, looks along the heading,
// tilted 5 degrees down, with a 60-degree horizontal field of view (square pixels, optical
// centre in the middle of the picture). It sees a grey floor, white walls and segments and
// brown boxes, all wall_height_mm high, dark space above them, and the seesaw board in BGR
// (81, 130, 56), which converts to hue 70, saturation 145, value 130 on the 8-bit HSV scale:
// the middle of the detector's colour window, so that smoothing at the board's edges still
// leaves most of it inside. Every colour but the board's lies outside that window.
//
// The stand-in uvccapture (first on the PATH of what robot_sim runs) renders from the pose
// the simulator publishes (sim/world/published.hpp) and writes a JPEG; render_still does the
// same in process:
//
//   build/bin/robot_sim --pose 1800,1500,0 -- uvccapture -o still.jpg -x 160 -y 120
//
//   const sim::World world(sim::default_course());
//   const sim::Still still = sim::render_still(world, {1800, 1500, 0}, 160, 120);
#pragma once

#include "sim/world/png.hpp"
#include "sim/world/world.hpp"

namespace sim {

inline constexpr Bgr seesaw_bgr{81, 130, 56};
inline constexpr Bgr floor_bgr{110, 110, 110};
inline constexpr Bgr wall_bgr{205, 205, 205};
inline constexpr Bgr sky_bgr{50, 45, 40};
inline constexpr Bgr box_bgr{45, 85, 140};

Still render_still(const World &world, const Pose &pose, int width, int height);

} // namespace sim
