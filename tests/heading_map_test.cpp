// Compass heading calibration table, through heading_map and retang.
#include "compass/heading_map.h"

#include <gtest/gtest.h>
#include <map>
#include <vector>

#include "state/robot_state.h"

namespace {

// retang is both the input and the output of heading_map, so it is set afresh here and no earlier
// result feeds into the next.
int mapped(int measured)
{
    retang = measured;
    heading_map();
    return retang;
}

TEST(HeadingMap, SampleEntries)
{
    const std::vector<std::pair<int, int>> samples = {
        {0, 0},     {20, 20},   {21, 22},   {22, 23},   {42, 43},   {43, 45},   {84, 88},   {85, 90},
        {86, 90},   {93, 96},   {136, 134}, {137, 135}, {138, 135}, {160, 157}, {161, 157}, {180, 176},
        {184, 180}, {191, 187}, {192, 189}, {223, 223}, {224, 225}, {262, 268}, {263, 270}, {264, 270},
        {308, 314}, {309, 315}, {310, 315}, {351, 352}, {352, 352}, {359, 359},
    };
    for (const auto &[measured, corrected] : samples) {
        SCOPED_TRACE(measured);
        EXPECT_EQ(mapped(measured), corrected);
    }
}

TEST(HeadingMap, TableShape)
{
    std::map<int, int> hits; // corrected heading -> how many measured ones give it
    int low = 0, high = 0;
    int prev = mapped(0);
    for (int m = 0; m < 360; ++m) {
        const int c = mapped(m);
        ASSERT_GE(c, 0);
        ASSERT_LE(c, 359);
        // A step of 0 means two measured headings share a result, as 85 and 86 both give 90. A
        // step of 2 skips one: from 84 to 85 the result goes from 88 to 90 and leaves out 89.
        if (m > 0) {
            EXPECT_GE(c - prev, 0) << "at " << m;
            EXPECT_LE(c - prev, 2) << "at " << m;
        }
        prev = c;
        ++hits[c];
        low = std::min(low, c - m);
        high = std::max(high, c - m);
        // Comparing the two conditions checks both directions: -4 must hold throughout 161 to 191
        // and nowhere else.
        EXPECT_EQ(c - m == -4, m >= 161 && m <= 191) << m;
        EXPECT_EQ(c - m == 7, m == 263) << m;
    }
    EXPECT_EQ(low, -4);
    EXPECT_EQ(high, 7);

    std::vector<int> missing, doubled;
    for (int h = 0; h < 360; ++h) {
        if (hits[h] == 0)
            missing.push_back(h);
        else if (hits[h] == 2)
            doubled.push_back(h);
        else
            EXPECT_EQ(hits[h], 1) << h;
    }
    // The lists must balance: 16 headings never given leave 344, and 16 given twice bring the
    // total back to 360 inputs.
    EXPECT_EQ(missing,
              (std::vector<int>{21, 44, 59, 74, 89, 188, 197, 206, 215, 224, 232, 239, 247, 254, 262, 269}));
    EXPECT_EQ(
        doubled,
        (std::vector<int>{90, 96, 102, 109, 115, 122, 128, 135, 157, 270, 315, 322, 330, 337, 345, 352}));
}

TEST(HeadingMap, ReturnsTheValueBeforeAndLeavesOutOfRangeAlone)
{
    struct Case {
        int before, after;
    } cases[] = {{180, 176}, {360, 360}, {-1, -1}, {9999, 9999}, {361, 361}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before);
        retang = c.before;
        // The return value is the heading before correction, while retang holds the corrected one.
        EXPECT_EQ(heading_map(), c.before);
        EXPECT_EQ(retang, c.after);
    }
}

TEST(HeadingMap, AppliedTwiceIsNotAppliedOnce)
{
    // 21 becomes 22, then 22 becomes 23, so a second call corrects a heading that was already
    // corrected.
    retang = 21;
    heading_map();
    heading_map();
    EXPECT_EQ(retang, 23);
}

} // namespace
