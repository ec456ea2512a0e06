// Compass heading calibration: the correction table, built at compile time from the
// calibration points measured on the robot (measured heading -> true heading, degrees).
// Between two points the correction is linear, truncated to whole degrees; measured 21
// reads 22 (taken on the robot, off the line by one).
#pragma once

#include <array>

namespace compass {

struct CalibPoint {
    int measured;
    int corrected;
};

inline constexpr std::array<CalibPoint, 9> calib_points{{
    {0, 0},
    {43, 45},
    {85, 90},
    {137, 135},
    {184, 180},
    {224, 225},
    {263, 270},
    {309, 315},
    {360, 360},
}};

inline constexpr int calib_exception_measured = 21;
inline constexpr int calib_exception_corrected = 22;

constexpr std::array<int, 360> make_heading_calib()
{
    std::array<int, 360> table{};
    for (int m = 0; m < 360; ++m) {
        std::size_t i = 0;
        while (!(calib_points[i].measured <= m && m < calib_points[i + 1].measured))
            ++i;
        const CalibPoint lo = calib_points[i], hi = calib_points[i + 1];
        table[static_cast<std::size_t>(m)] =
            lo.corrected + (m - lo.measured) * (hi.corrected - lo.corrected) / (hi.measured - lo.measured);
    }
    table[calib_exception_measured] = calib_exception_corrected;
    return table;
}

inline constexpr std::array<int, 360> heading_calib = make_heading_calib();

// The table's shape, checked where it is built.
constexpr bool calib_is_monotone_in_small_steps()
{
    for (std::size_t m = 1; m < heading_calib.size(); ++m) {
        const int step = heading_calib[m] - heading_calib[m - 1];
        if (step < 0 || step > 2)
            return false;
    }
    return heading_calib[0] == 0 && heading_calib[359] == 359;
}

constexpr bool calib_correction_within(int low, int high)
{
    for (int m = 0; m < 360; ++m) {
        const int d = heading_calib[static_cast<std::size_t>(m)] - m;
        if (d < low || d > high)
            return false;
    }
    return true;
}

// How many corrected headings come out for exactly `times` measured ones.
constexpr int calib_headings_hit(int times)
{
    std::array<int, 360> hits{};
    for (int c : heading_calib)
        ++hits[static_cast<std::size_t>(c)];
    int n = 0;
    for (int h : hits)
        n += h == times ? 1 : 0;
    return n;
}

static_assert(calib_is_monotone_in_small_steps());
static_assert(calib_correction_within(-4, 7));
static_assert(calib_headings_hit(0) == 16 && calib_headings_hit(2) == 16 && calib_headings_hit(1) == 328);

} // namespace compass
