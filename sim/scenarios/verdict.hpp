// Judging one scenario's run: its expectations (sim/scenarios/scenario_file.hpp) against
// robot_sim's run summary (the README's "Run summary") and what the command printed. Pure: text
// in, verdict out; nothing is read from the trace or the byte log.
//
//   const sim::Verdict v = sim::judge(scenario.expect, {summary_text, out_text, err_text, 0});
//   if (v.outcome != sim::Verdict::Outcome::pass) std::puts(v.failures.front().c_str());
//        // "region seesaw not reached within 20 s"
#pragma once

#include <string>
#include <vector>

#include "sim/scenarios/scenario_file.hpp"

namespace sim {

struct RunOutput {
    std::string summary;       // the summary file's text; empty when robot_sim wrote none
    std::string out;           // robot_sim's standard output: the command's
    std::string err;           // its standard error: the command's and robot_sim's own lines
    int robot_sim_status = -1; // robot_sim's exit status (128 + N for signal N; -1 unknown)
};

struct Verdict {
    // fail: an expectation not met; error: the scenario could not be judged (robot_sim failed
    // or wrote no summary, the command could not be run, a stop signal ended the run).
    enum class Outcome { pass, fail, error };
    Outcome outcome = Outcome::pass;
    // Every expectation not met, in words, in the order they are checked: the run's end, the
    // status, collisions, regions to reach and to avoid, the wheels, the output. Empty on a pass.
    std::vector<std::string> failures;
    double simulated_s = 0; // how long the run took (0 without a summary)
    // A failure, or an error the run itself came to (robot_sim ended without a summary that
    // reads, or outlived its limit): another run may go otherwise. False on a pass and for an
    // error of robot_sim's own (a refused option, an output), a command that cannot be run or
    // a stop signal.
    bool from_the_run = false;
};

Verdict judge(const Expectations &expect, const RunOutput &run);

// Seconds as the verdicts write them: "20", "24.1", "3.245".
std::string seconds_text(double s);

} // namespace sim
