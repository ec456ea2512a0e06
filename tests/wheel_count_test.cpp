// Wheel board encoder count decoding: four answer bytes to a signed count.
#include "wheel/wheel_count.h"

#include <gtest/gtest.h>

namespace {

TEST(EncoderCount, DecodesLeastSignificantByteFirst)
{
    struct Case {
        unsigned char bytes[4];
        int count;
    } cases[] = {
        {{0x10, 0x27, 0x00, 0x00}, 10000},
        {{0xFF, 0xFF, 0xFF, 0xFF}, -1},
        {{0x00, 0x00, 0x00, 0x80}, -2147483647 - 1},
        {{0x05, 0x00, 0x00, 0x00}, 5},
    };
    for (const Case &c : cases)
        EXPECT_EQ(encoder_count(c.bytes), c.count);
}

} // namespace
