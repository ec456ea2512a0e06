/*
 * Speaker: single tones and note files, played through the external tone command
 *
 *     beep -f FREQUENCY -l DURATION        (Hz, ms; found on PATH)
 *
 * started directly with that argument vector (no command interpreter) and waited for, so
 * a tone has ended when a call returns. The tool's exit status is not looked at: a missing
 * tool gives silence and one line on standard error per tone.
 *
 * Note file: lines in pairs, a note line (MIDI note number) then a length line, each valued
 * by its leading integer (see tone_values.h). Lines are read in pieces of at most 99
 * characters, so a longer line counts as two or more lines; a last note line without its
 * length line plays nothing.
 *
 * No heap allocation, no exceptions; usable from C.
 */
#ifndef ROBOT_TONE_H
#define ROBOT_TONE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Plays one tone of `note` for length * 10 / beep_speed ms. With beep_speed 0 the tone is
 * refused with a line on standard error. */
void beep(float note, int length);

/* Plays the note file at `path` with the tempo divisor `divisor`, tone after tone. A file
 * that cannot be opened prints the file-cannot-be-opened message (Shift-JIS) and a newline
 * on standard output; a divisor of 0 is refused with a line on standard error. */
void music_start(const char *path, int divisor);

/* Runs the tone command for one tone and waits for it. Returns the tool's wait status, or
 * -1 when it could not be started. */
int tone_play(int frequency, int duration);

#ifdef __cplusplus
}
#endif

#endif
