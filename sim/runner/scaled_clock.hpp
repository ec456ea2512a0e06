// robot_sim --time-scale N: robot_sim and the command it runs on one clock running N times
// faster than real time, the command's program unchanged.
//
// The clock is Debian's libfaketime (package libfaketime), preloaded: robot_sim re-executes
// itself first thing with LD_PRELOAD naming the library and FAKETIME="+0 xN", and every
// process it starts inherits both. The first process that loads the library (robot_sim,
// after its re-execution) makes the clock's start shared: a semaphore and a shared memory
// object, files in /dev/shm that it names in FAKETIME_SHARED; every later process attaches
// to them, so robot_sim, the command, the stand-in tools and whatever the command starts read
// one clock. Scaled so: the C library's clocks (CLOCK_MONOTONIC and CLOCK_REALTIME, so
// std::chrono's too), sleeps, select, poll and epoll_wait (time-outs in whole milliseconds:
// one below N ms becomes 0), timerfd armed relative to now, and pthread_cond_timedwait. Not
// scaled: a terminal's VTIME read time-out (the kernel's), sigtimedwait, ppoll with a
// time-out below a second, pthread_cond_clockwait (std::condition_variable's steady-clock
// waits: they never time out), sem_timedwait, pthread_timedjoin_np, timerfd armed at an
// absolute time, and programs that are linked statically, set-user-id or started with a
// cleared environment (the library does not reach them).
//
// Every real delay is N times longer on the clock; the re-executed robot_sim asks the
// scheduler for a short slice that the command inherits, so that a thread that wakes on a busy
// machine runs sooner.
//
// Left behind only when robot_sim is killed outright: the library's two files, and robot_sim's
// own mark beside them (/dev/shm/robot_sim_clock.PID: its owner mark, sim/runner/owner_mark.hpp,
// then the two names). Each robot_sim on a scaled clock removes those of a robot_sim that has
// ended before it makes its own.
//
//   // first thing in main, once the options are read:
//   if (std::string why = sim::enter_scaled_clock(o.time_scale, argv, emulated); !why.empty()) ...
//   ...
//   sim::remove_clock_files();   // on every way out
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sim {

// The environment variable that tells the re-executed robot_sim it runs on the scaled clock.
inline constexpr const char *scaled_clock_variable = "ROBOT_SIM_CLOCK_SCALE";
// Where the C library keeps shared memory objects and named semaphores.
inline constexpr const char *shared_memory_folder = "/dev/shm";

// The clock library for this build's processor.
std::string clock_library();

// With a scale other than 1, before any thread is started or anything made: in the robot_sim
// the user started, checks that the clock can be had (the library is installed; the command
// does not run behind a processor emulator, which the library does not reach: `emulated`;
// this is no build with the address or thread sanitizer, whose interceptors the library's
// would go around)
// and re-executes robot_sim on it, and returns only when it cannot; in the re-executed one,
// checks that the library is in, sets sim::time_scale(), removes what ended robot_sims left,
// marks this one's files and returns "". The text of a refusal otherwise (robot_sim's own
// failure).
std::string enter_scaled_clock(double scale, char **argv, bool emulated);

// Removes this process's scaled clock files (none without a scaled clock). Safe to call more
// than once.
void remove_clock_files();

// The variables a program started by hand needs to read this robot_sim's clock (LD_PRELOAD,
// FAKETIME, FAKETIME_SHARED), as name and value; none without a scaled clock.
std::vector<std::pair<std::string, std::string>> clock_variables();

} // namespace sim
