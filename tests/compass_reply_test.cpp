// Compass reply decoding: six reply bytes to tenths of a degree, tenths to whole degrees.
#include "compass/compass_reply.h"

#include <gtest/gtest.h>

namespace {

TEST(CompassReply, DecodesFourLowerCaseHexDigits)
{
    struct Case {
        const char *reply; // six bytes
        int tenths;
    } cases[] = {
        {" 03 84", 900},  {"x03y84", 900}, // positions 0 and 3 are not examined
        {" 0e 0a", 3594}, {" 0e 15", 3605}, {" ff ff", 65535}, {" 0E 15", -1}, // upper case is not a digit
        {" g3 84", -1}, // a bad digit in each of the four places
        {" 0g 84", -1},   {" 03 g4", -1},   {" 03 8g", -1},    {"\r03\r84", 900},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(ds_decode_tenths(reinterpret_cast<const unsigned char *>(c.reply)), c.tenths);
    }
}

TEST(CompassReply, TenthsRoundToWholeDegrees)
{
    struct Case {
        int tenths, degrees;
    } cases[] = {{900, 90}, {904, 90}, {905, 91}, {3594, 359}, {3595, 0}, {3600, 0}, {3605, 361}, {4, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tenths);
        EXPECT_EQ(ds_tenths_to_degrees(c.tenths), c.degrees);
    }
}

} // namespace
