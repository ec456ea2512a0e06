/*
 * Each function computes in a type wider than int and narrows last, so out-of-range results are
 * clamped before the conversion.
 */
#include "sound/tone_values.h"

#include <climits>
#include <cmath>

extern "C" int tone_frequency(double note)
{
    const double hz = 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
    // Negated so that NaN, which fails every ordered comparison, is caught here too.
    if (!(hz >= 0.0))
        return 0;
    if (hz >= static_cast<double>(INT_MAX))
        return INT_MAX;
    // Note 60 works out at about 261.63 Hz and returns 261.
    return static_cast<int>(hz);
}

extern "C" int tone_duration(int length, int divisor)
{
    if (divisor == 0)
        return 0;
    // Worked in 64 bits: length * 10 and INT_MIN / -1 would overflow an int.
    long long ms = static_cast<long long>(length) * 10 / divisor;
    if (ms > INT_MAX)
        return INT_MAX;
    if (ms < INT_MIN)
        return INT_MIN;
    return static_cast<int>(ms);
}

extern "C" int note_line_value(const char *text)
{
    if (text == nullptr)
        return 0;
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Further digits are consumed but ignored once v passes 2147483648; v therefore never
        // exceeds 21474836489 and cannot overflow.
        if (v <= static_cast<long long>(INT_MAX) + 1)
            v = v * 10 + (*p - '0');
    }
    if (negative)
        v = -v;
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}
