/*
 * Builds the reply's fields by shifting bytes, so the host's byte order does not matter.
 */
#include "drive/motor_status.h"

extern "C" void motor_decode_status(const unsigned char reply[motor_status_len], unsigned char *status_byte,
                                    unsigned short *status_word, int *pulse_count)
{
    *status_byte = reply[1];
    *status_word = static_cast<unsigned short>(reply[2] | (reply[3] << 8));
    // Unsigned, since reply[7] << 24 could overflow int; bytes FE FF FF FF give -2.
    const unsigned count = static_cast<unsigned>(reply[4]) | (static_cast<unsigned>(reply[5]) << 8) |
        (static_cast<unsigned>(reply[6]) << 16) | (static_cast<unsigned>(reply[7]) << 24);
    *pulse_count = static_cast<int>(count);
}
