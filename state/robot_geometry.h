/*
 * The robot's geometry, for the motion tasks, the robot model of the simulator and anything
 * else that turns pulses into millimetres or angles into wheel paths. Usable from C and C++:
 * constant expressions in C++, read-only values in C.
 *
 *   robot_mm_per_pulse     wheel travel per encoder pulse of a motor driver, mm
 *   robot_wheel_offset_mm  turning centre to each wheel (half the wheel track), mm
 *   robot_arc_radius_mm    radius of the path of the robot's centre in an arc ('c'), mm
 *   robot_radius_mm        the robot's outline around its centre, mm
 *
 * On an arc the inner wheel runs on a circle of 350 - 152 = 198 mm and the outer wheel on one
 * of 350 + 152 = 502 mm.
 *
 * The build reads the values below, one per line in this form, into robot_geometry.awk for
 * scripts (state/CMakeLists.txt).
 */
#ifndef ROBOT_ROBOT_GEOMETRY_H
#define ROBOT_ROBOT_GEOMETRY_H

#ifdef __cplusplus
#define ROBOT_GEOMETRY_VALUE inline constexpr
#else
#define ROBOT_GEOMETRY_VALUE static const
#endif

ROBOT_GEOMETRY_VALUE double robot_mm_per_pulse = 1.4226175773333334;
ROBOT_GEOMETRY_VALUE int robot_wheel_offset_mm = 152;
ROBOT_GEOMETRY_VALUE int robot_arc_radius_mm = 350;
ROBOT_GEOMETRY_VALUE int robot_radius_mm = 200;

#undef ROBOT_GEOMETRY_VALUE

#endif
