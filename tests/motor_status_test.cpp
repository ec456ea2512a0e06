// Motor driver status reply decoding: eight reply bytes to the status byte, word and count.
#include "drive/motor_status.h"

#include <gtest/gtest.h>

namespace {

// Byte 1 is the status byte, bytes 2 and 3 the word, bytes 4 to 7 the signed count. So 34 12 gives
// 0x1234, E8 03 00 00 gives 1000, and 18 FC FF FF is 0xFFFFFC18, or -1000.
TEST(MotorStatus, DecodesTheFieldsLittleEndian)
{
    struct Case {
        const char *what;
        unsigned char reply[motor_status_len];
        unsigned char status_byte;
        unsigned short status_word;
        int pulse_count;
    } cases[] = {
        {"ordinary", {0x82, 0x05, 0x34, 0x12, 0xE8, 0x03, 0x00, 0x00}, 0x05, 0x1234, 1000},
        {"backwards count", {0x82, 0x00, 0x00, 0x00, 0x18, 0xFC, 0xFF, 0xFF}, 0x00, 0, -1000},
        {"every bit set", {0x82, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 0xFF, 0xFFFF, 2147483647},
        {"lowest count", {0x82, 0x80, 0x01, 0x80, 0x00, 0x00, 0x00, 0x80}, 0x80, 0x8001, -2147483647 - 1},
        {"acknowledge not looked at", {0x00, 0x01, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00}, 0x01, 2, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // These starting values match no expected result in the table, so an output the decoder
        // left unwritten would fail its check.
        unsigned char status_byte = 0xAA;
        unsigned short status_word = 0xAAAA;
        int pulse_count = 12345;
        motor_decode_status(c.reply, &status_byte, &status_word, &pulse_count);
        EXPECT_EQ(status_byte, c.status_byte);
        EXPECT_EQ(status_word, c.status_word);
        EXPECT_EQ(pulse_count, c.pulse_count);
    }
}

} // namespace
