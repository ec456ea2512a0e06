// robot_scenarios' report for a CI server: JUnit XML, as CI servers read test reports. One
// <testsuite> per scenario file (named after it), one <testcase> per scenario; a scenario
// that failed has a <failure> (an expectation not met), one that could not be judged an
// <error>, one not run (the runner was stopped first) <skipped/>; a failure or error carries
// every unmet expectation and the folder its artefacts were kept in, and the tail of the
// command's standard output and error in <system-out> and <system-err>. A scenario that
// failed on the faster clock and was run again at 1x (robot_scenarios --time-scale) is judged
// by the run at 1x: one that passed then is a passing <testcase> with the property
// passed_only_at_1x and the failure on the faster clock in its <system-out>; a failure at
// both names both in its message.
//
//   std::ofstream("junit.xml") << sim::junit_xml(reports, wall_s);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/scenarios/verdict.hpp"

namespace sim {

struct CaseReport {
    std::string suite;  // the file's suite name (Scenario::suite)
    std::string name;   // the scenario's
    std::string file;   // the scenario file as named
    bool run = false;   // false: never started (the runner was stopped)
    Verdict verdict;    // when run; after a run again at 1x, that run's
    double wall_s = 0;  // how long its robot_sim ran (both, after a run again at 1x)
    std::string kept;   // the folder its artefacts were kept in, empty when none
    // The ends of the command's output (tail_of): of the run that failed, the one at 1x when
    // both did.
    std::string out_tail, err_tail;
    // A scenario that failed on the faster clock and was run again at 1x: that failure, the
    // scale ("10x") and where the artefacts of that run were kept (empty when they were not).
    std::optional<Verdict> scaled;
    std::string scale;
    std::string scaled_kept;
};

// What became of a scenario run again at 1x, as the report line and the JUnit report say it:
// "failed at 10x: status 1, expected 0; passed at 1x" ("failed at 1x too", "could not be
// judged at 1x"). Empty for a scenario run once.
std::string rerun_text(const CaseReport &c);

std::string junit_xml(const std::vector<CaseReport> &cases, double wall_s);

// The last `lines` lines of a text, at most `bytes` bytes of it.
std::string tail_of(std::string_view text, std::size_t lines = 40, std::size_t bytes = 8192);

// Text as XML character data or an attribute's value: the five special characters escaped,
// characters XML cannot hold (control characters, bytes that are not UTF-8) as '?'.
std::string xml_text(std::string_view text);

} // namespace sim
