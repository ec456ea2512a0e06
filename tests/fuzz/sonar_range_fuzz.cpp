// Ultrasonic reply: every pair of bytes (low, high) is a range of low + 256 * high + 20, in
// 20 .. 65299, or 99999 (nothing in range) exactly when the high byte is 0xFF.
#include <cstddef>
#include <cstdint>

#include "sonar/sonar_range.h"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (size_t at = 0; at + sonar_reply_len <= size; at += sonar_reply_len) {
        const unsigned char low = data[at], high = data[at + 1];
        const int range = sonar_range(low, high);
        if (high == sonar_no_range_high) {
            FUZZ_CHECK(range == sonar_no_range);
            continue;
        }
        FUZZ_CHECK(range == low + 256 * high + sonar_range_offset);
        FUZZ_CHECK(range >= 20 && range <= 65299);
    }
    return 0;
}
