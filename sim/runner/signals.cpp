/*
 * Records the stop signals that arrive and lets a thread sleep until one comes or a child ends.
 * install() saves the state it finds, then blocks the signals; wait() and take_pending() hand what
 * they collect to take(), which stores stop signals in three atomics. give_back() restores the
 * saved state, so it needs an earlier install().
 */
#include "sim/runner/signals.hpp"

#include <algorithm>
#include <atomic>

namespace sim {

namespace {

std::atomic<int> signals_seen{0};
std::atomic<int> first_signal{0};
std::atomic<int> last_signal{0};

void on_signal(int sig)
{
    int none = 0;
    // Succeeds only while first_signal is 0: SIGINT (2) and then SIGTERM (15) leave 2 as the first
    // and 15 as the last.
    first_signal.compare_exchange_strong(none, sig);
    last_signal = sig;
    // Raised last, so a reader that sees a count above 0 finds both signal numbers stored.
    ++signals_seen;
}

// SIGCHLD only has to end the wait of the main thread.
void on_child(int) {}

} // namespace

int stop_signals_taken()
{
    return signals_seen.load();
}

int first_stop_signal()
{
    return first_signal.load();
}

int last_stop_signal()
{
    return last_signal.load();
}

void SignalSetUp::install()
{
    sigemptyset(&taken_);
    sigaddset(&taken_, SIGCHLD);
    for (std::size_t i = 0; i < std::size(stop_signals); ++i) {
        sigaction(stop_signals[i], nullptr, &found_[i]);
        // A signal found ignored keeps that disposition and stays out of taken_, so wait() does
        // not return for it.
        if (found_[i].sa_handler == SIG_IGN)
            continue;
        sigaddset(&taken_, stop_signals[i]);
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(stop_signals[i], &sa, nullptr);
    }
    // A closed standard output or reader, or a file-size limit, must not end robot_sim
    // before it has cleaned up: the write fails instead, and robot_sim says so.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &found_pipe_);
    sigaction(SIGXFSZ, &ignore, &found_xfsz_);
    struct sigaction child {};
    child.sa_handler = on_child;
    sigemptyset(&child.sa_mask);
    sigaction(SIGCHLD, &child, &found_child_);

    sigset_t held;
    sigemptyset(&held);
    for (int s : stop_signals)
        sigaddset(&held, s);
    sigaddset(&held, SIGCHLD);
    sigprocmask(SIG_BLOCK, &held, &found_mask_);
}

void SignalSetUp::give_back() const
{
    for (std::size_t i = 0; i < std::size(stop_signals); ++i)
        sigaction(stop_signals[i], &found_[i], nullptr);
    sigaction(SIGPIPE, &found_pipe_, nullptr);
    sigaction(SIGXFSZ, &found_xfsz_, nullptr);
    sigaction(SIGCHLD, &found_child_, nullptr);
    // The mask goes back last: a signal pending at the unblock then meets the found disposition,
    // not on_signal.
    sigprocmask(SIG_SETMASK, &found_mask_, nullptr);
}

void SignalSetUp::wait(const timespec *timeout) const
{
    take(sigtimedwait(&taken_, nullptr, timeout));
}

void SignalSetUp::take_pending() const
{
    const timespec now{0, 0};
    // With a zero time-out sigtimedwait polls, and its -1 when nothing is pending ends the loop.
    while (take(sigtimedwait(&taken_, nullptr, &now))) {
    }
}

bool SignalSetUp::take(int sig)
{
    if (sig <= 0)
        return false;
    if (sig != SIGCHLD)
        on_signal(sig);
    return true;
}

timespec until(std::chrono::steady_clock::time_point next)
{
    // A moment already past gives 0, not a negative time-out; 2.5 s left becomes 2 s and 500000000
    // ns.
    const auto left = std::max(std::chrono::nanoseconds(0), next - std::chrono::steady_clock::now());
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(left);
    return timespec{static_cast<time_t>(s.count()), static_cast<long>((left - s).count())};
}

} // namespace sim
