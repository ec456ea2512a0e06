#include "line/bounded_read.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

long long now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

} // namespace

extern "C" int read_within(int fd, unsigned char *buf, int len, int wait_ms)
{
    if (fd < 0)
        return 0;
    const long long deadline = now_ms() + wait_ms;
    int got = 0;
    while (got < len) {
        long long left = deadline - now_ms();
        if (left < 0)
            left = 0;
        // poll rather than select: a descriptor number above the select set's size must not
        // corrupt memory.
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (p.revents & POLLNVAL))
            break;
        if (r == 0) {
            // A line set to wake its reader only once several bytes are in (VMIN) reports
            // nothing for fewer: at the deadline take what a non-blocking line holds.
            if (fcntl(fd, F_GETFL) & O_NONBLOCK) {
                const ssize_t n = read(fd, buf + got, static_cast<std::size_t>(len - got));
                if (n > 0)
                    got += static_cast<int>(n);
            }
            break;
        }
        const ssize_t n = read(fd, buf + got, static_cast<std::size_t>(len - got));
        if (n > 0)
            got += static_cast<int>(n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return got;
}
