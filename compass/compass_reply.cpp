/*
 * Decodes reply digits to tenths, then rounds tenths to whole degrees. A bad digit's -1 is handed
 * up through each helper, so one bad digit rejects the whole reply.
 */
#include "compass/compass_reply.h"

namespace {

int digit_value(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// One byte of the compass written as two digits, or -1.
int byte_at(const unsigned char *digits)
{
    const int high = digit_value(digits[0]);
    if (high < 0)
        return -1;
    const int low = digit_value(digits[1]);
    return low < 0 ? -1 : high * 16 + low;
}

} // namespace

extern "C" {

int ds_decode_tenths(const unsigned char reply[ds_reply_len])
{
    const int high = byte_at(reply + ds_reply_high_at);
    if (high < 0)
        return -1;
    const int low = byte_at(reply + ds_reply_low_at);
    return low < 0 ? -1 : high * 256 + low;
}

int ds_tenths_to_degrees(int tenths)
{
    const int q = tenths / 10;
    const int degrees = tenths % 10 > 4 ? q + 1 : q;
    // Only 360 itself folds: 3596 rounds up to 360 and gives 0, but 3610 stays 361.
    return degrees == 360 ? 0 : degrees;
}

} // extern "C"
