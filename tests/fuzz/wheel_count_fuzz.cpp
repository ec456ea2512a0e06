// Wheel board encoder counts: every four bytes are a signed 32-bit count, least significant
// byte first, whatever their values.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_check.hpp"
#include "wheel/wheel_count.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (size_t at = 0; at + wheel_count_len <= size; at += wheel_count_len) {
        const uint8_t *b = data + at;
        const uint32_t bits = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
            static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
        const int count = encoder_count(b);
        FUZZ_CHECK(static_cast<uint32_t>(count) == bits);
        FUZZ_CHECK((count < 0) == ((b[3] & 0x80) != 0));
    }
    return 0;
}
