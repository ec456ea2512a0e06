/*
 * Turns a reply's two bytes into a range: 10, 1 gives 286.
 */
#include "sonar/sonar_range.h"

extern "C" int sonar_range(unsigned char low, unsigned char high)
{
    if (high == sonar_no_range_high)
        return sonar_no_range;
    return low + 256 * high + sonar_range_offset;
}
