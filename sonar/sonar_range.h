/*
 * Ultrasonic unit's range reply (the answer to the query of sonar_read.h) and its decoding:
 * bytes in, a value out, with no line and no clock.
 *
 * Reply, 2 bytes: low, high: an unsigned 16-bit count in the unit's own unit (the simulated
 * unit counts millimetres from the sensor face).
 *
 * Range value of a reply:
 *   low + 256 * high + 20   ordinary reply (20 .. 65299)
 *   99999                   high byte 0xFF: nothing in range
 */
#ifndef ROBOT_SONAR_RANGE_H
#define ROBOT_SONAR_RANGE_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
    sonar_reply_len = 2,
    sonar_no_range_high = 0xFF, /* high byte of a reply with nothing in range */
    sonar_range_offset = 20,
    sonar_no_range = 99999,
};

/* The range value of a reply's two bytes. */
int sonar_range(unsigned char low, unsigned char high);

#ifdef __cplusplus
}
#endif

#endif
