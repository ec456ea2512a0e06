// Motor driver status reply: every eight bytes decode to byte 1 as the status byte, bytes 2..3
// as the word and bytes 4..7 as the signed count, little-endian, whatever their values.
#include <cstddef>
#include <cstdint>

#include "drive/motor_status.h"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (size_t at = 0; at + motor_status_len <= size; at += motor_status_len) {
        const uint8_t *r = data + at;
        unsigned char status_byte = 0;
        unsigned short status_word = 0;
        int pulse_count = 0;
        motor_decode_status(r, &status_byte, &status_word, &pulse_count);
        const uint32_t bits = static_cast<uint32_t>(r[4]) | static_cast<uint32_t>(r[5]) << 8 |
            static_cast<uint32_t>(r[6]) << 16 | static_cast<uint32_t>(r[7]) << 24;
        FUZZ_CHECK(status_byte == r[1]);
        FUZZ_CHECK(status_word == (r[2] | r[3] << 8));
        FUZZ_CHECK(static_cast<uint32_t>(pulse_count) == bits);
        FUZZ_CHECK((pulse_count < 0) == ((r[7] & 0x80) != 0));
    }
    return 0;
}
