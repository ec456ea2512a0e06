/*
 * Motor driver status reply (the answer to the status request of drive_packet.h) and its
 * decoding: bytes in, values out, with no line and no clock.
 *
 * Status reply, 8 bytes:
 *   0     acknowledge 0x82 (not looked at here)
 *   1     status byte
 *   2..3  16-bit word, little-endian
 *   4..7  pulse count since the last clear, signed 32-bit, little-endian
 */
#ifndef ROBOT_MOTOR_STATUS_H
#define ROBOT_MOTOR_STATUS_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
    motor_status_len = 8,
};

/* Decodes the fields of an 8-byte status reply (the acknowledge is not looked at). */
void motor_decode_status(const unsigned char reply[motor_status_len], unsigned char *status_byte,
                         unsigned short *status_word, int *pulse_count);

#ifdef __cplusplus
}
#endif

#endif
