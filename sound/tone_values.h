/*
 * Speaker tones: the values that go into one tone command, worked out from a note file's
 * lines or a caller's note and length. Pure functions, no I/O.
 *
 * Note numbers are on the MIDI scale (69 is the A at 440 Hz, twelve steps an octave);
 * lengths count tenths of the tempo divisor (length 50 at divisor 1 is 500 ms).
 */
#ifndef ROBOT_TONE_VALUES_H
#define ROBOT_TONE_VALUES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Frequency in Hz of a note: 440 * 2^((note - 69) / 12), truncated toward zero. Notes so
 * high that the frequency leaves the int range give INT_MAX; not-a-number gives 0. */
int tone_frequency(double note);

/* Duration in ms: length * 10 / divisor, truncated toward zero, held within the int range.
 * divisor must not be 0 (gives 0). */
int tone_duration(int length, int divisor);

/* The value of one line of a note file (or of a list field, or an argument): its leading
 * decimal integer. White space at the start is skipped, one sign is allowed, reading stops
 * at the first other character; no number gives 0. Values beyond the int range are held
 * at INT_MIN / INT_MAX. A null text gives 0. */
int note_line_value(const char *text);

#ifdef __cplusplus
}
#endif

#endif
