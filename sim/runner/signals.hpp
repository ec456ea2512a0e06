// robot_sim's signals: SIGINT, SIGTERM and SIGHUP (the stop signals), which robot_sim passes
// on to the command it runs, and SIGCHLD, which tells it that the command has ended.
//
// The stop signals and SIGCHLD are blocked from install() on, before any thread starts, so
// every thread inherits the block: they reach robot_sim only in its main thread's wait(),
// which takes them while it sleeps. A signal can then never slip in between a look at what
// has come and the sleep, and an idle robot_sim sleeps without a time-out. Taken so, no
// handler ever interrupts a thread: a handler returning into a program with threads is what
// a user-mode emulator (qemu-i386, running the i386 build's tests) gets wrong, leaving the
// thread with another thread's thread-local storage.
//
//   sim::SignalSetUp signals;
//   signals.install();                        // first thing, before any thread
//   ...
//   signals.wait(nullptr);                    // in the main thread: until a signal comes
//   if (sim::stop_signals_taken() != 0) ...   // a stop signal came
//   // in a forked child, before exec:
//   signals.give_back();
#pragma once

#include <chrono>
#include <csignal>
#include <ctime>
#include <iterator>

namespace sim {

inline constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The stop signals taken so far: how many, the first and the last (0 before the first).
int stop_signals_taken();
int first_stop_signal();
int last_stop_signal();

// The signal dispositions robot_sim found, given back to the command. A signal that came
// ignored (nohup, a background job) stays ignored, in robot_sim as in the command. robot_sim
// itself ignores SIGPIPE and SIGXFSZ: a closed reader or a file-size limit fails a write
// (EPIPE, EFBIG), which robot_sim reports, instead of ending it without its clean-up.
class SignalSetUp {
public:
    void install();
    // In the command's process, before exec.
    void give_back() const;
    // Sleeps until a signal comes (taken, as its handler would take it, when this returns)
    // or the time-out (nullptr: none) has passed.
    void wait(const timespec *timeout) const;
    // Takes the signals that came while blocked.
    void take_pending() const;

private:
    static bool take(int sig);

    struct sigaction found_[std::size(stop_signals)];
    struct sigaction found_pipe_;
    struct sigaction found_xfsz_;
    struct sigaction found_child_;
    sigset_t found_mask_; // as robot_sim started
    sigset_t taken_;      // what wait() takes: SIGCHLD and the stop signals not found ignored
};

// The time-out of a wait until `next`.
timespec until(std::chrono::steady_clock::time_point next);

} // namespace sim
