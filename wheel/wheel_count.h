/*
 * Wheel board encoder count (in the answers of wheel_port.h) and its decoding: bytes in, a
 * value out, with no device and no clock.
 *
 * Count, 4 bytes: a signed 32-bit pulse count, least significant byte first.
 *   pos  0        1         2          3
 *        bits 0-7 bits 8-15 bits 16-23 bits 24-31 (bit 31: sign)
 */
#ifndef ROBOT_WHEEL_COUNT_H
#define ROBOT_WHEEL_COUNT_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
    wheel_count_len = 4,
};

/* Decodes a count from its four bytes, least significant first. */
int encoder_count(const unsigned char bytes[wheel_count_len]);

#ifdef __cplusplus
}
#endif

#endif
