// Running one scenario: robot_sim in a process group of its own, in a scratch folder of the
// scenario's, with its summary, trace and byte log written there and its standard output and
// error (the command's, and robot_sim's own lines) in stdout.txt and stderr.txt; then judged
// (sim/scenarios/verdict.hpp). Each robot_sim makes a device directory of its own, so
// scenarios run side by side. Every wait is bounded: robot_sim ends the command at the
// scenario's time limit; should robot_sim itself not end within the limit (in wall-clock
// time, at the time scale) and guard_s more, it is sent SIGTERM and, 10 s later, its group
// SIGKILL.
//
//   sim::RunSettings settings{.robot_sim = "build/bin/robot_sim"};
//   sim::Children children;
//   const sim::ScenarioRun run = sim::run_scenario(scenario, "/tmp/x/suite/name", settings, children);
//   sim::keep_artefacts(scenario, run, "failed/suite/name");
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

#include "sim/scenarios/scenario_file.hpp"
#include "sim/scenarios/verdict.hpp"

namespace sim {

// A robot_sim that outlives its scenario's time limit by this much (wall-clock seconds, beyond
// the limit at the time scale) is ended.
inline constexpr double guard_s = 60.0;

struct RunSettings {
    std::string robot_sim;            // the program
    std::optional<double> time_scale; // passed on as --time-scale
};

// The robot_sims running now, for passing a stop signal on to each.
class Children {
public:
    void add(pid_t pid);
    void remove(pid_t pid);
    // Sends sig to every robot_sim running now; from now on none is to be started.
    void signal_all(int sig);
    bool stopping();

private:
    std::mutex mu_;
    std::set<pid_t> pids_;
    bool stopping_ = false;
};

struct ScenarioRun {
    std::string dir;    // its scratch folder: summary.json, trace.csv, bytes.log, stdout.txt, stderr.txt, work/
    std::vector<std::string> argv; // robot_sim as it was run
    std::string cwd;               // where it was run (the command's working folder)
    RunOutput output;
    Verdict verdict;
    double wall_s = 0;
};

// robot_sim's arguments for a scenario whose outputs go to `dir`.
std::vector<std::string> robot_sim_argv(const Scenario &s, const std::string &dir, const RunSettings &settings);

// Runs the scenario in `dir` (made here; its parent must exist) and judges it.
ScenarioRun run_scenario(const Scenario &s, const std::string &dir, const RunSettings &settings,
                         Children &children);

// Keeps a run's artefacts in `dest` (replacing an earlier keep of robot_scenarios' there, never
// another folder): its outputs, the command's work folder, path.svg, verdict.txt (every unmet
// expectation) and robot_sim.txt (the command line that reruns it there). Empty on success,
// else why not.
std::string keep_artefacts(const Scenario &s, const ScenarioRun &run, const std::string &dest);

// Makes `dest` an empty keep of robot_scenarios' (replacing an earlier one there, never another
// folder), for keeps of its own inside. Empty on success, else why not.
std::string fresh_keep(const std::string &dest);

// Removes an earlier keep of robot_scenarios' at `dest`, if there is one (the scenario passed).
void drop_old_keep(const std::string &dest);

// A word for a shell: as it is when it is safe so, else in single quotes.
std::string shell_word(const std::string &word);

} // namespace sim
