// Simulated robot: its clock, and the waits that keep to it.
//
// The simulated clock is the process's monotonic clock (std::chrono::steady_clock). robot_sim
// --time-scale N runs it, and the command's, N times faster than real time through a preloaded
// clock library (sim/runner/scaled_clock.hpp), which scales what the C library reads and waits
// on. Every timed wait in the simulator therefore goes through a call that library scales:
// sleeps (nanosleep), waits on a descriptor (WaitTimer below, or poll with whole milliseconds
// of at least time_scale()), and Condition below for condition waits. std::condition_variable
// is not used: its steady-clock waits go through a call the library does not scale, and under
// it they would never time out. RealClock reads the kernel's clock past the library, for what
// must stay in real time (the run's wall time, how long robot_sim waits for a disk or a
// reader).
//
//   sim::Condition cv;                        // with a std::mutex and std::unique_lock
//   cv.wait_for(lock, 20ms, [&] { return stop; });
//   sim::WaitTimer t;                         // a descriptor that fires after a span
//   t.arm(5ms);  poll({..., {t.fd(), POLLIN, 0}}, n, -1);  t.clear();
#pragma once

#include <chrono>
#include <ctime>
#include <mutex>
#include <pthread.h>

namespace sim {

// How many times faster than real time the simulated clock runs: 1 unless robot_sim runs on
// a scaled clock (set once at its start, before any thread).
double time_scale();
void set_time_scale(double scale);

// The kernel's monotonic clock read past any preloaded clock library: real time, whatever
// the simulated clock's rate.
struct RealClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<RealClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

// A span of real time as the simulated clock measures it (time_scale() times longer).
template <class Rep, class Period> std::chrono::nanoseconds simulated_span(std::chrono::duration<Rep, Period> real)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double, std::nano>(real) * time_scale());
}

// A condition variable used with std::mutex and std::unique_lock, whose timed waits measure
// the monotonic (simulated) clock through pthread_cond_timedwait.
class Condition {
public:
    Condition();
    ~Condition();
    Condition(const Condition &) = delete;
    Condition &operator=(const Condition &) = delete;

    void notify_one() noexcept;
    void notify_all() noexcept;

    void wait(std::unique_lock<std::mutex> &lock);
    template <class Pred> void wait(std::unique_lock<std::mutex> &lock, Pred done)
    {
        while (!done())
            wait(lock);
    }
    // False when `at` passed first.
    bool wait_until(std::unique_lock<std::mutex> &lock, std::chrono::steady_clock::time_point at);
    // done() as it is when the wait ends: at once, on a wake-up that finds it true, or at `at`.
    template <class Pred>
    bool wait_until(std::unique_lock<std::mutex> &lock, std::chrono::steady_clock::time_point at, Pred done)
    {
        while (!done())
            if (!wait_until(lock, at))
                return done();
        return true;
    }
    template <class Rep, class Period, class Pred>
    bool wait_for(std::unique_lock<std::mutex> &lock, std::chrono::duration<Rep, Period> span, Pred done)
    {
        return wait_until(lock,
                          std::chrono::steady_clock::now() +
                              std::chrono::ceil<std::chrono::steady_clock::duration>(span),
                          std::move(done));
    }

private:
    pthread_cond_t cond_;
};

// A timer descriptor (timerfd on the monotonic clock) that becomes readable once a span of
// simulated time has passed after arm(): a wait on descriptors with a time-out finer than a
// millisecond, scaled with the clock. Armed relative to now (an absolute expiry would not be
// scaled).
class WaitTimer {
public:
    WaitTimer(); // throws std::runtime_error when no timer can be made
    ~WaitTimer();
    WaitTimer(const WaitTimer &) = delete;
    WaitTimer &operator=(const WaitTimer &) = delete;

    int fd() const { return fd_; }
    // Fires after `span` (at once for a span of 0 or less); replaces an earlier arm.
    void arm(std::chrono::nanoseconds span);
    void disarm();
    // Takes a firing, so the descriptor is no longer readable.
    void clear();

private:
    int fd_ = -1;
};

} // namespace sim
