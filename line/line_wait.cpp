#include "line/line_wait.h"

#include <cerrno>
#include <ctime>
#include <sys/select.h>

namespace {

constexpr long long ns_per_s = 1000000000LL;
constexpr long long ns_per_us = 1000;

// Sleeps until one of the descriptors may have what it asks for, or left_ns have passed (a
// signal may end it sooner). The caller looks again with poll.
void sleep_for_events(const pollfd *p, int n, long long left_ns)
{
    fd_set in, out, pri;
    FD_ZERO(&in);
    FD_ZERO(&out);
    FD_ZERO(&pri);
    int top = -1;
    for (int i = 0; i < n; ++i) {
        const int fd = p[i].fd;
        if (fd < 0)
            continue;
        if (fd >= FD_SETSIZE) {
            // Not in a select set: poll, rounded up to whole milliseconds.
            poll(const_cast<pollfd *>(p), static_cast<nfds_t>(n),
                 static_cast<int>((left_ns + line_ns_per_ms - 1) / line_ns_per_ms));
            return;
        }
        if (p[i].events & POLLIN)
            FD_SET(fd, &in);
        if (p[i].events & POLLOUT)
            FD_SET(fd, &out);
        if (p[i].events & POLLPRI)
            FD_SET(fd, &pri);
        if (fd > top)
            top = fd;
    }
    const long long us = (left_ns + ns_per_us - 1) / ns_per_us;
    timeval t{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    select(top + 1, &in, &out, &pri, &t);
}

} // namespace

extern "C" {

long long line_clock_ns(void)
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * ns_per_s + t.tv_nsec;
}

int line_poll_until(struct pollfd *p, int n, long long deadline_ns)
{
    for (;;) {
        const int r = poll(p, static_cast<nfds_t>(n), 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r != 0)
            return r;
        const long long left = deadline_ns - line_clock_ns();
        if (left <= 0)
            return 0;
        sleep_for_events(p, n, left);
    }
}

} // extern "C"
