#include "line/bounded_read.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "line/line_wait.h"

extern "C" int read_within(int fd, unsigned char *buf, int len, int wait_ms)
{
    if (fd < 0)
        return 0;
    const long long deadline = line_clock_ns() + static_cast<long long>(wait_ms) * line_ns_per_ms;
    int got = 0;
    while (got < len) {
        pollfd p{fd, POLLIN, 0};
        const int r = line_poll_until(&p, 1, deadline);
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
