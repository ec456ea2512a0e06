/*
 * Turns a run summary's text and the captured output into a pass, a fail or an error. judge()
 * parses the summary, sets aside the runs that cannot be held against expectations, then passes
 * the parsed summary and one shared list of failures through the checks in turn; anything in the
 * list at the end makes a fail. The checks read through small accessors that give null, an empty
 * string or nothing for an entry that is missing or of another type, so a gap in the summary does
 * not throw.
 */
#include "sim/scenarios/verdict.hpp"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "sim/runner/exit_status.hpp"

namespace sim {

namespace {

using Json = nlohmann::json;

// The value at a path of keys, or null when any step is missing or not an object.
const Json &field(const Json &j, std::initializer_list<const char *> path)
{
    // Static, since the result is returned by reference: a plain local would dangle once the
    // function returns. Default-made, it is JSON null.
    static const Json none;
    const Json *at = &j;
    for (const char *key : path) {
        if (!at->is_object())
            return none;
        const auto it = at->find(key);
        if (it == at->end())
            return none;
        at = &*it;
    }
    return *at;
}

// Empty for every type but a string, the null of field() included, so callers cannot tell a
// missing entry from an empty one.
std::string text_of(const Json &j)
{
    return j.is_string() ? j.get<std::string>() : "";
}

// Integers and floats alike come back as double; a number written as a string gives nothing.
std::optional<double> number_of(const Json &j)
{
    return j.is_number() ? std::optional<double>(j.get<double>()) : std::nullopt;
}

// What robot_sim said last about itself ("robot_sim: ..."), else the last line that holds
// anything.
std::string last_word(const std::string &text)
{
    std::string last, last_own;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t nl = text.find('\n', from);
        const std::string line = text.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
        // Blank lines do not replace the last one kept, so trailing empty lines do not hide the
        // message before them.
        if (line.find_first_not_of(" \t\r") != std::string::npos)
            last = line;
        if (line.starts_with("robot_sim: "))
            last_own = line;
        // A final line without a newline sets from to the end, which finishes the loop.
        from = nl == std::string::npos ? text.size() : nl + 1;
    }
    return last_own.empty() ? last : last_own;
}

// "1", "1 or 255", "0, 1 or 2"
std::string status_list(const std::vector<int> &status)
{
    std::string s;
    // The separator is chosen by what it precedes: none before the first, " or " before the last,
    // ", " otherwise. For {0, 1, 2} that adds "0", ", 1" and " or 2".
    for (std::size_t i = 0; i < status.size(); ++i)
        s += (i == 0 ? "" : i + 1 == status.size() ? " or " : ", ") + std::to_string(status[i]);
    return s;
}

// "139 (SIGSEGV)" for a status a signal gave.
std::string status_text(int status)
{
    std::string s = std::to_string(status);
    // 139 gives signal 11, SIGSEGV. The bounds keep plain statuses such as 128 or 255 away from
    // the lookup, and a signal number without a name (null) leaves the bare number.
    if (status > 128 && status < 128 + NSIG)
        if (const char *abbrev = sigabbrev_np(status - 128))
            s += std::string(" (SIG") + abbrev + ")";
    return s;
}

// %g drops trailing zeros, so 120.0 reads "120"; a speed that is not a number reads "?".
std::string speed_text(const Json &v)
{
    const auto n = number_of(v);
    if (!n)
        return "?";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", *n);
    return buf;
}

// Relies on cannot_judge() having run first: ended_by is then either "command" or "time_limit", so
// testing for one settles the other.
void judge_end(const Expectations &e, const Json &s, std::vector<std::string> &failures)
{
    const std::string ended_by = text_of(field(s, {"ended_by"}));
    const auto limit = number_of(field(s, {"time", "limit_s"}));
    const std::string limit_text = limit ? "the time limit of " + seconds_text(*limit) + " s" : "the time limit";
    if (e.ended_by == Expectations::End::command) {
        if (ended_by == "time_limit") {
            // Returns at once, because the status of a command cut off at the limit says nothing
            // about how it would have ended by itself.
            failures.push_back(limit_text + " reached: the command was still running");
            return;
        }
        const Json &status = field(s, {"command", "status"});
        if (status.is_number_integer() &&
            std::find(e.status.begin(), e.status.end(), status.get<int>()) == e.status.end())
            failures.push_back("status " + status_text(status.get<int>()) + ", expected " + status_list(e.status));
        return;
    }
    // Here the command is expected to outlast the limit, so reaching it is enough and the status
    // is not looked at.
    if (ended_by != "time_limit") {
        const auto ended = number_of(field(s, {"command", "ended_s"}));
        failures.push_back("the command ended" + (ended ? " at " + seconds_text(*ended) + " s" : std::string()) +
                           ", before " + limit_text + " (expected it still running then)");
    }
}

void judge_collisions(const Expectations &e, const Json &s, std::vector<std::string> &failures)
{
    const Json &collisions = field(s, {"collisions"});
    if (!collisions.is_array())
        return;
    // Pointers into the summary, which outlives this call; no entries are copied.
    std::vector<const Json *> counted;
    for (const Json &c : collisions)
        if (std::find(e.allowed_collisions.begin(), e.allowed_collisions.end(), text_of(field(c, {"what"}))) ==
            e.allowed_collisions.end())
            counted.push_back(&c);
    // With max_collisions 1 and three entries, one of them allowed, two are counted and the check
    // fails. For a maximum of 0 or more, going on means at least one entry is counted, which
    // front() below needs.
    if (static_cast<long long>(counted.size()) <= e.max_collisions)
        return;
    const Json &first = *counted.front();
    const auto t = number_of(field(first, {"t_s"}));
    const std::string first_text = "with " + text_of(field(first, {"what"})) +
        (t ? " at " + seconds_text(*t) + " s" : std::string());
    if (e.max_collisions == 0)
        failures.push_back("collision " + first_text +
                           (counted.size() > 1 ? " (and " + std::to_string(counted.size() - 1) + " more)" : ""));
    else
        failures.push_back(std::to_string(counted.size()) + " collisions (the first " + first_text + "), at most " +
                           std::to_string(e.max_collisions) + " allowed");
}

// Points into the summary at the first entry of that name; null when there is none or "regions" is
// not an array.
const Json *region(const Json &s, const std::string &name)
{
    const Json &regions = field(s, {"regions"});
    if (!regions.is_array())
        return nullptr;
    for (const Json &r : regions)
        if (text_of(field(r, {"name"})) == name)
            return &r;
    return nullptr;
}

void judge_regions(const Expectations &e, const Json &s, std::vector<std::string> &failures)
{
    for (const auto &[name, within] : e.reach) {
        const Json *r = region(s, name);
        const auto entered = r ? number_of(field(*r, {"first_entry_s"})) : std::nullopt;
        // The limit itself still counts: with 20 s allowed, an entry at 20 passes and one at 24.1
        // fails with its time in the message. A region never entered has no time and fails without
        // one.
        if (entered && *entered <= within)
            continue;
        failures.push_back("region " + name + " not reached within " + seconds_text(within) + " s" +
                           (entered ? " (entered at " + seconds_text(*entered) + " s)" : "") +
                           (r ? "" : " (the run summary does not name it)"));
    }
    // An entry at any time in the run is a failure; there is no time window as there is for reach.
    for (const std::string &name : e.avoid) {
        const Json *r = region(s, name);
        if (const auto entered = r ? number_of(field(*r, {"first_entry_s"})) : std::nullopt)
            failures.push_back("region " + name + " entered at " + seconds_text(*entered) + " s");
    }
}

void judge_wheels(const Expectations &e, const Json &s, std::vector<std::string> &failures)
{
    const Json &w = field(s, {"wheels_at_end"});
    // get<bool>() throws on any other type, so is_boolean() has to be tested before it.
    if (!e.stopped || !field(w, {"commanded_to_move"}).is_boolean() || !field(w, {"commanded_to_move"}).get<bool>())
        return;
    failures.push_back("wheels still commanded to move when the command ended (right " +
                       speed_text(field(w, {"commanded_right_pps"})) + ", left " +
                       speed_text(field(w, {"commanded_left_pps"})) + " pulses/s)");
}

// A plain, case-sensitive search over the whole output, so a text may start mid-line or span
// lines. Each text not found adds a failure of its own.
void judge_output(const std::vector<std::string> &texts, const std::string &output, const char *what,
                  std::vector<std::string> &failures)
{
    for (const std::string &t : texts)
        if (output.find(t) == std::string::npos)
            failures.push_back(std::string(what) + " lacks \"" + t + "\"");
}

// Why the run cannot be judged by its expectations (why is empty when it can), and whether
// the run itself came to that (Verdict::from_the_run).
struct Unjudged {
    std::string why;
    bool from_the_run = false;
};

// The order of the tests decides which reason is told: robot_sim's own failure comes before a
// command that did not start, and that before a stop signal. An empty result lets judge() go on to
// the expectations.
Unjudged cannot_judge(const Json &s)
{
    const std::string ended_by = text_of(field(s, {"ended_by"}));
    if (ended_by == "failure" || field(s, {"exit_status"}) == own_failure_exit_status) {
        std::string why = text_of(field(s, {"failure"}));
        const Json &outputs = field(s, {"outputs"});
        // Without a failure text of its own, the first output with an error gives the reason, as
        // option, path and error. Anything but an array is looped over as an empty one.
        for (const Json &o : outputs.is_array() ? outputs : Json::array())
            if (why.empty() && field(o, {"error"}).is_string())
                why = text_of(field(o, {"option"})) + " " + text_of(field(o, {"path"})) + ": " +
                    text_of(field(o, {"error"}));
        return {"robot_sim failed: " + (why.empty() ? std::string("status 125") : why)};
    }
    // Only an explicit false counts; a missing entry is null, which does not equal false.
    if (field(s, {"command", "started"}) == false) {
        const Json &status = field(s, {"command", "status"});
        return {"the command could not be run: " + text_of(field(s, {"command", "exec_error"})) +
                (status.is_number_integer() ? " (status " + std::to_string(status.get<int>()) + ")" : "")};
    }
    if (ended_by == "signal")
        return {"a stop signal ended the run"};
    // dump() writes the value as JSON, so a missing ended_by shows as null and a string keeps its
    // quotes.
    if (ended_by != "command" && ended_by != "time_limit")
        return {"the run summary says no end of the run (ended_by " + field(s, {"ended_by"}).dump() + ")", true};
    return {};
}

} // namespace

std::string seconds_text(double s)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.3f", s);
    std::string t = buf;
    // The decimal point stops the stripping, so 100 goes from "100.000" to "100." and then "100",
    // keeping its own zeros.
    while (!t.empty() && t.back() == '0')
        t.pop_back();
    if (!t.empty() && t.back() == '.')
        t.pop_back();
    return t;
}

Verdict judge(const Expectations &expect, const RunOutput &run)
{
    Verdict v;
    // Every early return goes through here. It returns a copy of v as filled in so far,
    // simulated_s included.
    const auto error = [&v](std::string why, bool from_the_run = false) {
        v.outcome = Verdict::Outcome::error;
        v.failures.push_back(std::move(why));
        v.from_the_run = from_the_run;
        return v;
    };
    if (run.summary.empty()) {
        const std::string said = last_word(run.err);
        // Without a summary, robot_sim's own statuses say it never ran the command.
        const bool ran = run.robot_sim_status != own_failure_exit_status &&
            run.robot_sim_status != cannot_run_exit_status && run.robot_sim_status != not_found_exit_status;
        return error("robot_sim wrote no run summary (status " + std::to_string(run.robot_sim_status) + ")" +
                     (said.empty() ? "" : ": " + said),
                     ran);
    }
    // The false turns exceptions off: text that is not JSON comes back as a discarded value,
    // tested next.
    const Json s = Json::parse(run.summary, nullptr, false);
    if (s.is_discarded() || !s.is_object() || field(s, {"schema"}) != "robot_sim.summary")
        return error("robot_sim's run summary does not read as one", true);
    // Set before the run is ruled out, so that an error verdict also carries the simulated time
    // when the summary has it.
    if (const auto t = number_of(field(s, {"time", "simulated_s"})))
        v.simulated_s = *t;
    if (const Unjudged u = cannot_judge(s); !u.why.empty())
        return error(u.why, u.from_the_run);

    // No check stops the ones after it, so one verdict can list failures of several kinds.
    judge_end(expect, s, v.failures);
    judge_collisions(expect, s, v.failures);
    judge_regions(expect, s, v.failures);
    judge_wheels(expect, s, v.failures);
    judge_output(expect.stdout_texts, run.out, "standard output", v.failures);
    judge_output(expect.stderr_texts, run.err, "standard error", v.failures);
    if (!v.failures.empty()) {
        v.outcome = Verdict::Outcome::fail;
        v.from_the_run = true;
    }
    return v;
}

} // namespace sim
