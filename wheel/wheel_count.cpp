/*
 * Sums the bytes as unsigned, each shifted to its place; FE FF FF FF becomes -2.
 */
#include "wheel/wheel_count.h"

extern "C" int encoder_count(const unsigned char bytes[wheel_count_len])
{
    unsigned v = 0;
    for (int i = 0; i < wheel_count_len; ++i)
        v += static_cast<unsigned>(bytes[i]) << (8 * i);
    return static_cast<int>(v);
}
