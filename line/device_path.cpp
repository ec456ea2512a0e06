/*
 * Swaps a leading "/dev/" for the environment's directory; the result is either the caller's own
 * pointer, with buf untouched, or buf itself.
 */
#include "line/device_path.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" const char *robot_device_path(const char *dev_path, char *buf, size_t len)
{
    static constexpr char prefix[] = "/dev/";
    const char *dir = std::getenv("ROBOT_DEV_DIR");
    if (dir == nullptr || *dir == '\0' || std::strncmp(dev_path, prefix, sizeof prefix - 1) != 0)
        return dev_path;
    int n = std::snprintf(buf, len, "%s/%s", dir, dev_path + sizeof prefix - 1);
    // snprintf returns the untruncated length, so n equal to len already means a lost character.
    if (n < 0 || static_cast<size_t>(n) >= len) {
        if (len > 0)
            buf[0] = '\0';
    }
    return buf;
}
