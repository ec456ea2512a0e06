// Ultrasonic reply decoding: two reply bytes to a range value.
#include "sonar/sonar_range.h"

#include <gtest/gtest.h>

namespace {

TEST(SonarRange, ReplyBytesToRangeValues)
{
    struct Case {
        unsigned char low, high;
        int range;
    } cases[] = {
        {0x10, 0x02, 548},                        // 16 + 512 + 20
        {0x00, 0x00, 20},    {0x00, 0xFF, 99999}, // high 0xFF: nothing in range, whatever the low byte
        {0x7A, 0xFF, 99999}, {0xFF, 0xFF, 99999},
        {0xFF, 0xFE, 65299}, // 255 + 65024 + 20: a range, not "nothing"
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.low) << " " << int(c.high));
        EXPECT_EQ(sonar_range(c.low, c.high), c.range);
    }
}

} // namespace
