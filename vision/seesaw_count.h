/*
 * The seesaw detector's count for a control program written in C: loads a camera still
 * (160 x 120, as frame_grab takes it) and counts the pixels in its lower half that lie in
 * the seesaw's colour window, as the detector's analysis does (vision/seesaw_scan.hpp; the
 * still as taken, not the smoothed copy). Nothing is logged.
 *
 * Built only where OpenCV is found, and not part of the modules' library: a program that
 * calls it links the target seesaw_count, installed as librobot-seesaw.a with the pkg-config
 * file robot-seesaw, which names the OpenCV libraries it needs.
 */
#ifndef ROBOT_SEESAW_COUNT_H
#define ROBOT_SEESAW_COUNT_H

#ifdef __cplusplus
extern "C" {
#endif

/* The count of seesaw-coloured pixels in the lower half of the still at still_path, 0 to
 * 9600; -1 when the file cannot be loaded as an image or is not 160 x 120, with a line on
 * standard error naming the file. */
int seesaw_count(const char *still_path);

#ifdef __cplusplus
}
#endif

#endif
