// Judging a scenario (sim/scenarios/verdict.*): expectations against known run summaries, each
// unmet expectation in the words robot_scenarios prints, and the runs that cannot be judged.
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

#include "sim/scenarios/verdict.hpp"

namespace {

using Json = nlohmann::json;
using Outcome = sim::Verdict::Outcome;

// A run of the example control program on the built-in course as robot_sim summarises it
// (the fields the verdict reads): status 0 after 21.768 s, the seesaw entered at 10.074 s,
// nothing hit, the wheels stopped.
Json healthy()
{
    // The expected messages further down quote these numbers: 21.768 s as the end, 60 s as the
    // limit, 10.074 s as the entry into the seesaw. Change one and its messages must follow. The
    // lane is never entered, which serves the cases for a region not reached and for one rightly
    // avoided.
    return Json::parse(R"({
      "schema": "robot_sim.summary", "schema_version": 1, "exit_status": 0,
      "ended_by": "command", "failure": null,
      "command": {"argv": ["example_control"], "started": true, "exec_error": null, "exit_code": 0,
                  "signal": null, "signal_name": null, "status": 0, "ended_s": 21.768},
      "time": {"simulated_s": 21.768, "wall_s": 21.79, "limit_s": 60.0},
      "collisions": [],
      "regions": [{"name": "seesaw", "entered": true, "first_entry_s": 10.074, "inside_at_end": false},
                  {"name": "lane", "entered": false, "first_entry_s": null, "inside_at_end": false}],
      "wheels_at_end": {"commanded_to_move": false, "moving": false, "commanded_right_pps": 0.0,
                        "commanded_left_pps": 0.0, "right_pps": 0.0, "left_pps": 0.0},
      "outputs": [{"option": "--trace", "path": "t.csv", "bytes_written": 100, "lines_lost": 0, "error": null}]
    })");
}

// One entry of the summary's collision list. Only the time and the name vary, as the verdict's
// messages quote just these two; surface and kind are the same for each entry. The nested braces
// make a JSON object, because each inner pair starts with a string.
Json collision(double t, const char *what)
{
    return {{"t_s", t}, {"what", what}, {"surface", "x"}, {"kind", "wall"}};
}

// A case is written as two changes, one to the default expectations and one to the healthy
// summary, so that each row shows only what makes it differ.
struct Case {
    const char *name;
    std::function<void(sim::Expectations &)> expect; // from the defaults
    std::function<void(Json &)> run;                 // from the healthy run
    Outcome outcome;
    // The complete list in the order expected, compared as a whole: an extra failure breaks a case
    // just as a missing one does.
    std::vector<std::string> failures;
};

// Leaves the default expectations: status 0, ended by the command itself, no collisions, wheels
// stopped.
void none(sim::Expectations &) {}
void same(Json &) {}

// Covers each expectation met and unmet, several unmet at once, and the runs that end in an error
// instead of a failure.
TEST(ScenarioVerdict, ExpectationsAgainstKnownSummaries)
{
    // Some rows sit exactly on a limit: reaching the seesaw at 10.074 s within 10.074 s passes, as
    // does one collision where one is allowed. Allowed surfaces are left out before counting, so
    // in only_the_others_count the first hit, on the east wall, is neither named nor counted as "1
    // more".
    const Case cases[] = {
        {"healthy", none, same, Outcome::pass, {}},
        {"status", none, [](Json &s) { s["command"]["status"] = 1; }, Outcome::fail, {"status 1, expected 0"}},
        {"status_among_those_allowed", [](auto &e) { e.status = {1, 255}; },
         [](Json &s) { s["command"]["status"] = 255; }, Outcome::pass, {}},
        {"status_not_among_them", [](auto &e) { e.status = {0, 1, 2}; }, [](Json &s) { s["command"]["status"] = 139; },
         Outcome::fail, {"status 139 (SIGSEGV), expected 0, 1 or 2"}},
        {"time_limit_reached", none,
         [](Json &s) {
             s["ended_by"] = "time_limit";
             // 143 is 128 + 15, a command ended by SIGTERM. It is not the expected 0, but only the
             // time limit may be reported, since the status merely follows from it.
             s["command"]["status"] = 143;
         },
         Outcome::fail, {"the time limit of 60 s reached: the command was still running"}},
        {"time_limit_expected_and_reached", [](auto &e) { e.ended_by = sim::Expectations::End::time_limit; },
         [](Json &s) {
             s["ended_by"] = "time_limit";
             s["command"]["status"] = 143; // not looked at: the limit ended it
         },
         Outcome::pass, {}},
        {"time_limit_expected_command_ended", [](auto &e) { e.ended_by = sim::Expectations::End::time_limit; }, same,
         Outcome::fail, {"the command ended at 21.768 s, before the time limit of 60 s (expected it still running then)"}},
        {"a_collision", none,
         [](Json &s) { s["collisions"] = {collision(22.724, "east wall"), collision(23.5, "north wall")}; },
         Outcome::fail, {"collision with east wall at 22.724 s (and 1 more)"}},
        {"collision_allowed", [](auto &e) { e.allowed_collisions = {"east wall"}; },
         [](Json &s) { s["collisions"] = {collision(22.724, "east wall")}; }, Outcome::pass, {}},
        {"only_the_others_count", [](auto &e) { e.allowed_collisions = {"east wall"}; },
         [](Json &s) { s["collisions"] = {collision(22.724, "east wall"), collision(23.5, "box middle")}; },
         Outcome::fail, {"collision with box middle at 23.5 s"}},
        {"more_than_allowed", [](auto &e) { e.max_collisions = 1; },
         [](Json &s) { s["collisions"] = {collision(2, "box middle"), collision(3, "box middle")}; }, Outcome::fail,
         {"2 collisions (the first with box middle at 2 s), at most 1 allowed"}},
        {"as_many_as_allowed", [](auto &e) { e.max_collisions = 1; },
         [](Json &s) { s["collisions"] = {collision(2, "box middle")}; }, Outcome::pass, {}},
        {"region_reached_in_time", [](auto &e) { e.reach = {{"seesaw", 10.074}}; }, same, Outcome::pass, {}},
        {"region_reached_late", [](auto &e) { e.reach = {{"seesaw", 5}}; }, same, Outcome::fail,
         {"region seesaw not reached within 5 s (entered at 10.074 s)"}},
        {"region_never_reached", [](auto &e) { e.reach = {{"lane", 20}}; }, same, Outcome::fail,
         {"region lane not reached within 20 s"}},
        {"region_the_summary_lacks", [](auto &e) { e.reach = {{"goal", 20}}; }, same, Outcome::fail,
         {"region goal not reached within 20 s (the run summary does not name it)"}},
        {"region_to_avoid_entered", [](auto &e) { e.avoid = {"lane", "seesaw"}; }, same, Outcome::fail,
         {"region seesaw entered at 10.074 s"}},
        {"wheels_still_driven",  none,
         [](Json &s) {
             // The flag decides and the two speeds only fill in the message, written without
             // needless zeros: 40.0 as 40. In every_failure_in_order the flag is set with both
             // speeds at 0 and the failure is still reported.
             s["wheels_at_end"]["commanded_to_move"] = true;
             s["wheels_at_end"]["commanded_right_pps"] = 40.0;
             s["wheels_at_end"]["commanded_left_pps"] = -12.5;
         },
         Outcome::fail, {"wheels still commanded to move when the command ended (right 40, left -12.5 pulses/s)"}},
        {"wheels_not_looked_at", [](auto &e) { e.stopped = false; },
         [](Json &s) { s["wheels_at_end"]["commanded_to_move"] = true; }, Outcome::pass, {}},
        {"output_lacks_a_line", [](auto &e) { e.stdout_texts = {"done", "tune played"}; e.stderr_texts = {"blind"}; },
         same, Outcome::fail, {"standard output lacks \"tune played\"", "standard error lacks \"blind\""}},
        {"every_failure_in_order",
         [](auto &e) {
             // Four of the five failures expected below come from different parts of the run
             // besides the status. They must be listed in a fixed order: status, collisions,
             // regions, wheels, output.
             e.reach = {{"seesaw", 5}};
             e.stdout_texts = {"nowhere"};
         },
         [](Json &s) {
             s["command"]["status"] = 1;
             s["collisions"] = {collision(4, "box middle")};
             s["wheels_at_end"]["commanded_to_move"] = true;
         },
         Outcome::fail,
         {"status 1, expected 0", "collision with box middle at 4 s",
          "region seesaw not reached within 5 s (entered at 10.074 s)",
          "wheels still commanded to move when the command ended (right 0, left 0 pulses/s)",
          "standard output lacks \"nowhere\""}},

        // Runs that cannot be judged.
        {"robot_sim_failed", none,
         [](Json &s) {
             // An error reports only why the run cannot be judged; no expectation is listed beside
             // it.
             s["ended_by"] = "failure";
             s["exit_status"] = 125;
             s["failure"] = "--view 8080: the port is taken";
         },
         Outcome::error, {"robot_sim failed: --view 8080: the port is taken"}},
        {"an_output_failed", none,
         [](Json &s) {
             // Here ended_by still says "command" and failure is null. The error of a single
             // output must be enough to make the run an error, and the message names its option
             // and path.
             s["exit_status"] = 125;
             s["outputs"][0]["error"] = "No space left on device";
         },
         Outcome::error, {"robot_sim failed: --trace t.csv: No space left on device"}},
        {"command_not_found", none,
         [](Json &s) {
             // The status 127 is also not the expected 0, but as the command never started this is
             // an error and not a failed expectation.
             s["command"]["started"] = false;
             s["command"]["exec_error"] = "No such file or directory";
             s["command"]["status"] = 127;
         },
         Outcome::error, {"the command could not be run: No such file or directory (status 127)"}},
        {"stopped_by_a_signal", none, [](Json &s) { s["ended_by"] = "signal"; }, Outcome::error,
         {"a stop signal ended the run"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Expectations and summary are made anew for each case, so no change carries over to the
        // next.
        sim::Expectations e;
        c.expect(e);
        Json s = healthy();
        c.run(s);
        // The four values are the summary, standard output, standard error and robot_sim's exit
        // status. The last stays 0 even for rows whose summary says 125, so those verdicts must
        // come from the summary. Standard output holds "done" but not "tune played", and standard
        // error is empty, which the output_lacks_a_line row needs.
        const sim::Verdict v = sim::judge(e, {s.dump(), "front range 2820: driving ahead\ndone\n", "", 0});
        EXPECT_EQ(v.outcome, c.outcome);
        EXPECT_EQ(v.failures, c.failures);
        // The simulated time is taken over from the summary whatever the outcome, errors included.
        EXPECT_DOUBLE_EQ(v.simulated_s, 21.768);
        // An unmet expectation may go otherwise in another run; these errors would not.
        EXPECT_EQ(v.from_the_run, c.outcome == Outcome::fail);
    }
}

// With nothing to judge by, the outcome is an error even under default expectations, and the
// message has to be made from the exit status and standard error.
TEST(ScenarioVerdict, WithoutAReadableSummaryTheRunIsAnError)
{
    // Only the first line of standard error is quoted, so the usage text after the unknown option
    // is dropped; with standard error empty the message ends after the status. A status of 0 does
    // not help a summary that is cut short or has another schema.
    const struct {
        const char *name;
        sim::RunOutput run;
        const char *failure;
        // Expected false for 125 and 127, where robot_sim refused its options or was not found and
        // no command ran. Expected true for 137 and 139, which are 128 + 9 and 128 + 11, ends by a
        // signal, and for a summary that was begun but is not usable.
        bool from_the_run; // robot_sim ran the command, not refused before it
    } cases[] = {
        {"none_written", {"", "", "robot_sim: --sonar-spread 5: unknown option\nusage: robot_sim ...\n", 125},
         "robot_sim wrote no run summary (status 125): robot_sim: --sonar-spread 5: unknown option", false},
        {"a_program_crashed", {"", "", "Segmentation fault\n", 139},
         "robot_sim wrote no run summary (status 139): Segmentation fault", true},
        {"none_and_silent", {"", "", "", 137}, "robot_sim wrote no run summary (status 137)", true},
        {"robot_sim_not_found", {"", "", "", 127}, "robot_sim wrote no run summary (status 127)", false},
        {"cut_short", {"{\"schema\": \"robot_sim.sum", "", "", 0}, "robot_sim's run summary does not read as one",
         true},
        {"another_json", {"{\"schema\": \"other\"}", "", "", 0}, "robot_sim's run summary does not read as one", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const sim::Verdict v = sim::judge({}, c.run);
        EXPECT_EQ(v.outcome, Outcome::error);
        // The whole message is compared and it must be the only one.
        EXPECT_EQ(v.failures, std::vector<std::string>{c.failure});
        EXPECT_EQ(v.from_the_run, c.from_the_run);
    }
}

// Seconds in messages have at most three decimals and lose the zeros at the end, the point too
// when nothing follows it.
TEST(ScenarioVerdict, SecondsAreWrittenWithoutTrailingZeros)
{
    // 3.2454 is cut to 3.245, and 0.0004 comes out as "0" rather than "0.000" or an empty text.
    // The 20 must keep its own zero, which is not a decimal.
    const std::pair<double, const char *> cases[] = {{20, "20"}, {24.1, "24.1"}, {3.2454, "3.245"}, {0, "0"},
                                                     {0.0004, "0"}};
    for (const auto &[s, text] : cases)
        EXPECT_EQ(sim::seconds_text(s), text);
}

} // namespace
