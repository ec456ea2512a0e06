/*
 * Compass heading calibration. heading_map replaces the measured heading in `retang`
 * (whole degrees) by the corrected one from a constant 360-entry table; a value outside
 * 0 .. 359 is left as it is. Returns the value `retang` held before. The correction runs
 * from -4 to +7 degrees; applying it twice is not the same as once.
 */
#ifndef ROBOT_HEADING_MAP_H
#define ROBOT_HEADING_MAP_H

#ifdef __cplusplus
extern "C" {
#endif

int heading_map(void);

#ifdef __cplusplus
}
#endif

#endif
