// Compass heading reply: any six bytes decode to -1 or to a heading of 0 .. 65535 tenths,
// which rounds to whole degrees and goes through the calibration as ds_get does. The bytes
// after the reply are taken as further tenths values, any int.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "compass/compass_reply.h"
#include "compass/heading_map.h"
#include "state/robot_state.h"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

// A lower-case hexadecimal digit's value, or -1.
int hex_value(unsigned char c)
{
    constexpr char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        if (c == static_cast<unsigned char>(digits[i]))
            return i;
    }
    return -1;
}

void check_degrees(int tenths)
{
    const int degrees = ds_tenths_to_degrees(tenths);
    FUZZ_CHECK(degrees != 360);
    if (tenths < 0)
        return;
    // 0 to 4 tenths round down, 5 to 9 up; 359.5 and above (to 360.4) wrap to 0.
    if (tenths >= 3595 && tenths <= 3604)
        FUZZ_CHECK(degrees == 0);
    else
        FUZZ_CHECK(static_cast<long long>(degrees) * 10 - tenths >= -4 &&
                   static_cast<long long>(degrees) * 10 - tenths <= 5);
    if (tenths <= 65535)
        FUZZ_CHECK(degrees >= 0 && degrees <= 6554);

    retang = degrees;
    FUZZ_CHECK(heading_map() == degrees);
    if (degrees < 360)
        FUZZ_CHECK(retang >= 0 && retang < 360);
    else
        FUZZ_CHECK(retang == degrees);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < ds_reply_len)
        return 0;
    unsigned char reply[ds_reply_len];
    std::memcpy(reply, data, sizeof reply);

    const int tenths = ds_decode_tenths(reply);
    int expected = 0;
    constexpr int digit_at[] = {ds_reply_high_at, ds_reply_high_at + 1, ds_reply_low_at, ds_reply_low_at + 1};
    for (const int at : digit_at) {
        const int digit = hex_value(reply[at]);
        expected = expected < 0 || digit < 0 ? -1 : expected * 16 + digit;
    }
    FUZZ_CHECK(tenths == expected);
    FUZZ_CHECK(tenths == -1 || (tenths >= 0 && tenths <= 65535));

    // Positions 0 and 3 are not examined.
    reply[0] = static_cast<unsigned char>(~reply[0]);
    reply[3] = static_cast<unsigned char>(reply[3] + 1);
    FUZZ_CHECK(ds_decode_tenths(reply) == tenths);

    if (tenths >= 0)
        check_degrees(tenths);
    for (size_t at = ds_reply_len; at + sizeof(int) <= size; at += sizeof(int)) {
        int any;
        std::memcpy(&any, data + at, sizeof any);
        check_degrees(any);
    }
    return 0;
}
