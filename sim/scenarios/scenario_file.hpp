// Scenario files for robot_scenarios: a run of a control program on the simulated robot and
// what the run must show. TOML (read with toml++, as course files are); the README gives the
// format with a full example, and scenarios/ holds the shipped ones.
//
//   robot_scenarios scenarios/example_default.toml
//
//   try {
//       const auto list = sim::read_scenarios("scenarios/example_default.toml", {.bin_dir = "build/bin"});
//   } catch (const sim::ScenarioError &e) {
//       std::fprintf(stderr, "%s\n", e.what());  // "FILE:12:8: [[scenario]] 2 status: ..."
//   }
//
// Top-level keys are the defaults of every [[scenario]] table, which names one run and may
// give any of them again: a value given there replaces the default, except in the tables
// `noise` and `expect`, whose keys replace the default's one by one. A file without any
// [[scenario]] is one scenario named after the file. Everything is checked before a scenario
// is given out, and the first fault is thrown as a ScenarioError naming the file, the line and
// column and what is wrong: a character beyond ASCII outside a comment, a TOML syntax error, an unknown key, a value of the wrong type, a
// missing value, a course that does not read (its own message), a start pose the robot's body
// cannot stand at, a fault knob, noise value or robot_sim option robot_sim refuses (its own
// words), a region or surface the course does not have, a program that is not there.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/world/course.hpp"

namespace sim {

// A scenario file is a few kilobytes; a suite of a hundred variants stays well within this.
inline constexpr std::size_t max_scenario_bytes = 1u << 20;

class ScenarioError : public std::runtime_error {
public:
    // what(): "FILE:LINE:COLUMN: WHY", or "FILE: WHY" when no place in the file is at fault.
    ScenarioError(const std::string &file, unsigned line, unsigned column, const std::string &why);
    unsigned line() const { return line_; }
    const std::string &why() const { return why_; }

private:
    unsigned line_;
    std::string why_;
};

// What a run must show, judged from robot_sim's run summary and the command's output
// (sim/scenarios/verdict.hpp).
struct Expectations {
    enum class End { command, time_limit };
    End ended_by = End::command;    // the command ends on its own, or is still running at the time limit
    std::vector<int> status = {0};  // the command's status, any of these (checked when it ended on its own)
    int max_collisions = 0;         // collisions allowed, beyond those with allowed_collisions
    std::vector<std::string> allowed_collisions;      // surfaces as reported: "east wall", "box middle"
    std::vector<std::pair<std::string, double>> reach; // region, entered within these simulated seconds
    std::vector<std::string> avoid;                   // regions never entered
    bool stopped = true;                              // wheels not commanded to move when the command ended
    std::vector<std::string> stdout_texts;            // each found in the command's standard output
    std::vector<std::string> stderr_texts;            // ... in its standard error (robot_sim's lines among them)
};

struct Scenario {
    std::string file;  // the scenario file, as named
    std::string suite; // the file's name without its folder and ".toml"
    std::string name;  // unique in the file: 1 to 64 letters, digits, '_', '-' or '.'
    unsigned line = 0; // where its table starts (1 for a file that is one scenario)
    // The course it runs on, read; course_file the file as resolved, empty for the built-in.
    std::shared_ptr<const Course> course;
    std::string course_file;
    double time_limit_s = 0;
    // robot_sim's options for everything above but the outputs: --course, --pose, --seed,
    // the noise options, each --fault, --timeout, then the file's robot_sim_args.
    std::vector<std::string> sim_options;
    std::vector<std::string> command; // its program resolved (below)
    std::string cwd;                  // empty: a fresh empty folder of its own
    Expectations expect;
};

struct ScenarioContext {
    // Where a program named without '/' is: robot_scenarios --bin, by default its own folder.
    std::string bin_dir;
};

// Reads and checks a scenario file. Relative paths in it (course, cwd, a program named with
// a '/') are taken from the file's folder; a program named without '/' from context.bin_dir.
// Throws ScenarioError.
std::vector<Scenario> read_scenarios(const std::string &path, const ScenarioContext &context);

// The same for a file's text; `source` names the file (its folder is where relative paths
// start).
std::vector<Scenario> parse_scenarios(std::string_view text, const std::string &source,
                                      const ScenarioContext &context);

// The robot_sim options a scenario file may not give in robot_sim_args: the runner gives
// them itself (the outputs it keeps, and what the file has keys for).
bool runner_owned_option(std::string_view arg);

} // namespace sim
