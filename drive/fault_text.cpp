/*
 * A switch turns the code into one fixed line; values it does not list, negative ones included,
 * print EOTHER.
 */
#include "drive/fault_text.h"

#include <cerrno>
#include <cstdio>

extern "C" int fault_text(int code)
{
    switch (code) {
    case 0:
        std::fputs("OK\n", stderr);
        return 0;
    case EINVAL:
        std::fputs("EINVAL\n", stderr);
        return 1;
    case EBADRQC:
        std::fputs("EBADRQC\n", stderr);
        return 1;
    default:
        std::fputs("EOTHER\n", stderr);
        return 1;
    }
}
