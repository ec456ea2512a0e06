/*
 * Camera still capture. The USB camera is not driven from here: the external capture tool
 * `uvccapture` takes the picture and writes it to a file, then the caller loads that file.
 *
 * The tool is started with an argument vector (no command interpreter), so the path only
 * ever becomes the tool's output file:
 *     sudo uvccapture -o<path> -x<width> -y<height>    (the module, linked by the control program)
 *     uvccapture -o<path> -x<width> -y<height>         (the seesaw detector's build, without sudo)
 * The command line these arguments make, newline included, is held to 99 characters: with
 * three-digit sizes a path of up to 68 characters in the module and 73 in the detector's
 * build. A longer path is refused with a message on standard error and no tool is run.
 */
#ifndef ROBOT_FRAME_GRAB_H
#define ROBOT_FRAME_GRAB_H

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the capture tool for one still of width x height pixels written to path, waits until
 * the tool has exited, then pauses 10 ms. Nothing is reported: a tool that fails or cannot
 * be started leaves the file at path as it was (an earlier still, or none). */
void frame_grab(const char *path, int width, int height);

/* The same capture, telling how the tool ended, as a command interpreter would: 0 when it
 * exited with status 0, else its exit status (1 to 255; 128 + N when signal N ended it);
 * 127 when it could not be found and 126 when it could not be started; -1 when the path
 * was refused (no tool run) or the tool's end could not be learned. The still at path is
 * new only when the result is 0. */
int frame_grab_checked(const char *path, int width, int height);

#ifdef __cplusplus
}
#endif

#endif
