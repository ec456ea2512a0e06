// The values that make up a tone: frequency of a note, duration of a length at a tempo
// divisor, and the value of a note file line.
#include <climits>
#include <gtest/gtest.h>
#include <string>

#include "sound/tone_values.h"

TEST(ToneFrequency, NotesGiveTruncatedHertz)
{
    struct Case {
        double note;
        int hz;
    };
    // 440 * 2^((note - 69) / 12), cut toward zero: 67 is 391.995, 60 is 261.63, 72 is 523.25.
    const Case cases[] = {{45, 110}, {57, 220}, {60, 261},  {64, 329}, {67, 391},   {69, 440}, {72, 523},
                          {76, 659}, {81, 880}, {93, 1760}, {0, 8},    {69.5, 452}, {-1000, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.note);
        EXPECT_EQ(tone_frequency(c.note), c.hz);
    }
}

TEST(ToneFrequency, NotesBeyondTheIntRangeAreHeld)
{
    EXPECT_EQ(tone_frequency(1000), INT_MAX);
    EXPECT_EQ(tone_frequency(__builtin_nan("")), 0);
}

TEST(ToneDuration, LengthTimesTenOverDivisorCutTowardZero)
{
    struct Case {
        int length, divisor, ms;
    };
    const Case cases[] = {
        {50, 1, 500},
        {10, 3, 33},
        {7, 2, 35},
        {0, 5, 0},
        {-10, 3, -33},
        {10, -3, -33},
        {20, 1, 200},
        {INT_MAX, 1, INT_MAX},
        {INT_MIN, 1, INT_MIN},
        {INT_MIN, -1, INT_MAX}, // 10 * INT_MIN / -1 does not fit: held
        {5, 0, 0},              // no divisor: nothing to compute
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " / " + std::to_string(c.divisor));
        EXPECT_EQ(tone_duration(c.length, c.divisor), c.ms);
    }
}

TEST(NoteLineValue, LeadingIntegerOfTheLine)
{
    struct Case {
        const char *text;
        int value;
    };
    const Case cases[] = {
        {"60\n", 60},
        {"  -5x\n", -5},
        {"+7", 7},
        {"\t 12 34\n", 12},
        {"20\r\n", 20},
        {"7 # rest\n", 7},
        {"", 0},
        {"\n", 0},
        {"abc\n", 0},
        {"-\n", 0},
        {"- 5", 0},
        {"0042", 42},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
        {"-2147483648", INT_MIN},
        {nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(note_line_value(c.text), c.value);
    }
}
