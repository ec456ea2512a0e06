// Simulated robot: robot_sim's command line, read and checked without starting anything.
//
//   robot_sim [options] [-- COMMAND [ARG...]]
//
// Everything after the first "--" is the command, as it is. Every option value is checked
// here, so a bad one is refused before any device directory exists:
//
//   --dir DIR        DIR is a directory or is to be made one; its parent must exist (robot_sim
//                    makes DIR itself at most, never the folders above it)
//   --tau MS         a number from min_tau_ms to max_tau_ms
//   --noise X        a finite number from 0 to 1 (relative noise on each millisecond's travel)
//   --sonar-spread MM, --sonar-lost P, --compass-bias DEG, --compass-spread DEG
//                    finite numbers within 0 .. max_sonar_spread_mm, 0 .. 1, -180 .. 180,
//                    0 .. max_compass_spread_deg (SensorNoise, drawn from --seed)
//   --seed N         an unsigned whole number
//   --course FILE    a course file that reads and checks whole (sim/world/course_file.hpp)
//   --print-course   with every other option good: prints the course's lines and starts nothing
//   --pose X,Y,DEG   three finite numbers: where the robot's body stands clear of every wall
//                    and obstacle of the course, inside its arena (as the file's start must),
//                    and a heading within one turn either way (max_start_heading_deg)
//   --speed R,L      each within what a wheel takes: a signed speed byte, -128 .. 127 pulses
//                    per second
//   --hand R,L       each within -1000 .. 1000 pulses per second
//   --fault DEV:KNOB[@SECONDS]
//                    a device of the simulator and a knob it has, switched on from the start
//                    or at SECONDS of simulated time (parse_device_fault)
//   --timeout SECONDS  a finite number above 0, at most max_time_limit_s
//   --time-scale N   a finite number from 1 to max_time_scale (sim/runner/scaled_clock.hpp)
//   --irs-io CHARS, --irs-touch CHARS, --irs-code CHARS
//                    printable characters: eight, four, at least one
//
//   --replay FILE    a byte log that reads whole and holds requests to a device of the
//                    simulator (sim/devices/replay.hpp read_recording)
//   --replay-devices LIST
//                    with --replay: device names separated by commas, each a device of the
//                    simulator that the log holds; no --fault on a device replayed
//
//   --view [PORT]    a port number 0 .. 65535 (default 8080; 0: any free port)
//   --view-bind ADDR a numeric IPv4 or IPv6 address (default 127.0.0.1)
//   --view-linger    with a command: the view stays up after it has ended (implies --view)
//   --review FILE... recorded runs to show (sim/view/review.hpp), each a file or BYTES,TRACE;
//                    read when robot_sim starts. Nothing runs: no command, and none of the
//                    options that start or record something; --course, --pose (the start of
//                    an estimated path), --view and --view-bind apply
//
// The output files (--trace, --bytes, --summary) are not looked at here (opening them is
// robot_sim's first act, sim/runner/output.hpp); their names must not be empty.
//
//   const sim::ParsedSimOptions p = sim::parse_sim_options(argc, argv);
//   if (p.action == sim::ParsedSimOptions::Action::refuse) { fprintf(stderr, "%s\n", p.text.c_str()); ... }
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/runner/exit_status.hpp"
#include "sim/simulator.hpp"

namespace sim {

// A wheel is driven by a signed speed byte counting pulses per second.
inline constexpr double min_wheel_speed = -128.0;
inline constexpr double max_wheel_speed = 127.0;
// Turning a wheel by hand: 1000 pulses per second is some 1.4 m/s at the rim, beyond any hand.
inline constexpr double max_hand_speed = 1000.0;
inline constexpr double max_noise = 1.0;
inline constexpr double max_sonar_spread_mm = 1000.0;
inline constexpr double max_compass_spread_deg = 90.0;
// The wheels' speed time constant: below the model's millisecond step a wheel follows at once
// anyway; ten seconds is already far slower than any motor of the robot's size.
inline constexpr double min_tau_ms = 0.1;
inline constexpr double max_tau_ms = 10000.0;
// A start heading (--pose) lies within one turn either way.
inline constexpr double max_start_heading_deg = 360.0;
// A time limit, or a fault knob's start, lies within some eleven days of simulated time.
inline constexpr double max_time_limit_s = 1e6;
// A clock run faster than this leaves the robot model's and the devices' threads too little
// real time for their steps.
inline constexpr double max_time_scale = 100.0;

struct RobotSimOptions {
    SimOptions sim;                  // directory, pacing, robot model, fault knobs
    double hand_r = 0, hand_l = 0;   // wheels turned by hand, pulses per second
    double speed_r = 0, speed_l = 0; // wheels driven from the start, pulses per second
    std::string irs_io;              // sensor board scenario; empty: the board's own
    std::string irs_touch;
    std::string irs_code;
    std::string trace_file;             // empty: no trace
    std::string summary_file;           // empty: no run summary (sim/runner/summary.hpp)
    std::optional<double> time_limit_s; // simulated seconds; none: no limit
    double time_scale = 1;              // how many times faster than real time the clock runs
    bool fail_on_collision = false;     // end with collision_exit_status when the robot hit something
    bool view = false;                  // serve the live view (sim/view/view.hpp)
    int view_port = 8080;
    std::string view_bind = "127.0.0.1";
    bool view_linger = false;              // keep the view up after the command, until a stop signal
    std::vector<std::string> review_files; // --review: show these recorded runs instead
    std::vector<std::string> command; // empty: run until interrupted
};

struct ParsedSimOptions {
    enum class Action { run, help, print_course, refuse };
    Action action = Action::run;
    RobotSimOptions options; // for run
    // help: the usage text; print_course: the course's lines (course_file.hpp course_lines);
    // refuse: what was wrong, naming the option and value
    std::string text;
};

// Reads robot_sim's arguments (argv[0] is the program). Makes nothing, starts nothing.
ParsedSimOptions parse_sim_options(int argc, const char *const argv[]);

// One --fault value, DEV:KNOB[@SECONDS]: KNOB is silent, missing, first=K, drop=I or delay=MS
// (K, I, MS whole numbers from 0) on any device, wrongack or stall on motor_l and motor_r,
// upper or nonhex on ttyS1; SECONDS, when given, the simulated time it is switched on at (a
// finite number from 0 to max_time_limit_s). nullopt for anything else.
std::optional<DeviceFault> parse_device_fault(const std::string &text);

// The one-line usage shown under a refusal.
std::string sim_usage_line();

} // namespace sim
