/*
 * Compass bridge heading reply (the answer to the heading query of compass_line.h) and its
 * decoding: bytes in, a value out, with no line and no clock.
 *
 * Heading reply, 6 bytes: the compass's heading, high byte then low byte, each byte as two
 * hexadecimal digits:
 *   pos  0    1         2        3    4       5
 *        any  hex 4096  hex 256  any  hex 16  hex 1
 * Digits are '0'..'9' and 'a'..'f' only; the value is the heading in tenths of a degree.
 */
#ifndef ROBOT_COMPASS_REPLY_H
#define ROBOT_COMPASS_REPLY_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ds_reply_len = 6,
    ds_reply_high_at = 1, /* first of the two digits of the high byte */
    ds_reply_low_at = 4,  /* first of the two digits of the low byte */
    ds_bad_reply = 9999,  /* the reading given for a reply that is short, missing or not hex */
};

/* The heading of a reply in tenths of a degree (0 .. 65535), or -1 when one of positions
 * 1, 2, 4, 5 is not a lower-case hexadecimal digit. */
int ds_decode_tenths(const unsigned char reply[ds_reply_len]);

/* Tenths to whole degrees: 0 to 4 tenths round down, 5 to 9 up; 360 becomes 0. */
int ds_tenths_to_degrees(int tenths);

#ifdef __cplusplus
}
#endif

#endif
