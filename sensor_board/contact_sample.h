/*
 * Sensor board input device "/dev/irs_ts_ws": one read-only read gives one sample of
 * twelve printable characters, one per input.
 *
 *   byte  0 .. 7   I/O inputs 1 .. 8   (byte n - 1 is I/O input n)
 *   byte  8 .. 11  TS (touch) inputs 1 .. 4   (byte n + 7 is TS input n)
 *
 * Nothing is written to the device. Which character stands for which state is the board's
 * business; the simulated board sends '0' for open and '1' for closed.
 */
#ifndef ROBOT_CONTACT_SAMPLE_H
#define ROBOT_CONTACT_SAMPLE_H

enum {
    contact_sample_len = 12,
    contact_io_count = 8,
    contact_io_first = 0,
    contact_ts_count = 4,
    contact_ts_first = 8,
};

#endif
