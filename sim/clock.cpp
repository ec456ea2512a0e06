/*
 * Holds the process-wide time scale and wraps the kernel's monotonic clock in three forms: a
 * direct read, a condition variable and a timer descriptor. The scale is only stored and handed
 * out here; no wait in this code multiplies by it. Both timed waits build their timespec through
 * one helper, and each clamps its value first, because the helper would turn a negative span into
 * negative fields.
 */
#include "sim/clock.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace sim {

namespace {

std::atomic<double> scale{1.0};

timespec to_timespec(std::chrono::nanoseconds t)
{
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(t);
    return timespec{static_cast<time_t>(s.count()), static_cast<long>((t - s).count())};
}

} // namespace

double time_scale()
{
    return scale.load(std::memory_order_relaxed);
}

void set_time_scale(double s)
{
    // Zero, a negative value or NaN fails the test and is stored as 1.0, so readers get a positive
    // scale.
    scale.store(s > 0 ? s : 1.0, std::memory_order_relaxed);
}

RealClock::time_point RealClock::now() noexcept
{
    // The system call itself, not the C library's clock_gettime, which a preloaded clock
    // library answers. Each call has its kernel's own record (64-bit fields, or the
    // platform's longs).
#if defined(SYS_clock_gettime64)
    struct {
        std::int64_t sec, nsec;
    } t{};
    syscall(SYS_clock_gettime64, CLOCK_MONOTONIC, &t);
#else
    struct {
        long sec, nsec;
    } t{};
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &t);
#endif
    return time_point(std::chrono::seconds(t.sec) + std::chrono::nanoseconds(t.nsec));
}

Condition::Condition()
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Must come before pthread_cond_init: a condition measures CLOCK_REALTIME by default, and
    // wait_until's monotonic deadlines would be compared with the wrong clock.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cond_, &attr);
    pthread_condattr_destroy(&attr);
}

Condition::~Condition()
{
    pthread_cond_destroy(&cond_);
}

void Condition::notify_one() noexcept
{
    pthread_cond_signal(&cond_);
}

void Condition::notify_all() noexcept
{
    pthread_cond_broadcast(&cond_);
}

void Condition::wait(std::unique_lock<std::mutex> &lock)
{
    pthread_cond_wait(&cond_, lock.mutex()->native_handle());
}

bool Condition::wait_until(std::unique_lock<std::mutex> &lock, std::chrono::steady_clock::time_point at)
{
    // steady_clock is CLOCK_MONOTONIC, the clock the condition was made with.
    const timespec t = to_timespec(std::max(std::chrono::nanoseconds(0), at.time_since_epoch()));
    // Any result but a time-out counts as a wake-up, spurious ones included, so a caller has to
    // test its predicate again.
    return pthread_cond_timedwait(&cond_, lock.mutex()->native_handle(), &t) != ETIMEDOUT;
}

WaitTimer::WaitTimer() : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK))
{
    if (fd_ < 0)
        throw std::runtime_error(std::string("cannot make a timer: ") + std::strerror(errno));
}

WaitTimer::~WaitTimer()
{
    close(fd_);
}

void WaitTimer::arm(std::chrono::nanoseconds span)
{
    itimerspec t{};
    // A zero expiry would disarm the timer: the smallest span instead.
    t.it_value = to_timespec(std::max(std::chrono::nanoseconds(1), span));
    // Flags of 0 make the expiry relative, and the zero it_interval makes it fire once per arm.
    timerfd_settime(fd_, 0, &t, nullptr);
}

void WaitTimer::disarm()
{
    const itimerspec none{};
    timerfd_settime(fd_, 0, &none, nullptr);
}

void WaitTimer::clear()
{
    std::uint64_t fired = 0;
    // The descriptor is non-blocking, so with no firing pending the read fails at once instead of
    // hanging.
    [[maybe_unused]] const ssize_t n = read(fd_, &fired, sizeof fired);
}

} // namespace sim
