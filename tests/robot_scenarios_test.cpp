// robot_scenarios end to end on a small scenario set (tests/scenarios/): a line per scenario
// and a total, the JUnit report, the artefacts of a failed scenario kept (and only those of
// robot_scenarios replaced), each exit status, a failure on the faster clock run again at 1x,
// and a stop signal passed on to robot_sim.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "tests/support/faster_clock.hpp"
#include "tests/support/program_runner.hpp"
#include "tests/support/running_sim.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ProgramOptions;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

// The trailing slash lets a test append a file name directly; on its own the string names the
// whole folder, which the no_jobs case passes. Both directories are macros that must expand to
// string literals, as they are joined to the text after them at compile time.
const std::string scenarios = ROBOT_SOURCE_DIR "/tests/scenarios/";
const std::string runner = ROBOT_BIN_DIR "/robot_scenarios";

// Runs robot_scenarios to its end with the scratch folder as both working directory and TMPDIR.
// Relative arguments such as report.xml or kept therefore resolve inside the scratch folder, and
// the program's own temporary files land there too, where a test can notice leftovers. The
// arguments are taken by value because the program's path is put in front of them.
testing_support::ProgramRun run_scenarios(const ScratchDir &tmp, std::vector<std::string> args)
{
    args.insert(args.begin(), runner);
    ProgramOptions o;
    o.env["TMPDIR"] = tmp.str();
    o.cwd = tmp.str();
    // This bounds the whole run with all its scenarios, not a single scenario.
    o.timeout = 100s;
    return testing_support::run_program(args, o);
}

// True when a line of the output begins with the given text; rfind from position 0 can match
// nowhere but at the line's start. Callers end the text with a space so that one scenario name
// cannot match a longer one: "FAIL  runner_fails/into_the_box " does not match a line for
// into_the_box_as_known.
bool has_line_starting(const std::string &out, const std::string &start)
{
    for (const std::string &l : testing_support::lines_of(out))
        if (l.rfind(start, 0) == 0)
            return true;
    return false;
}

TEST(RobotScenarios, AllPassedEndsWithZero)
{
    ScratchDir tmp("robot_scenarios_test");
    const auto run = run_scenarios(tmp, {"--junit", "report.xml", scenarios + "runner_passes.toml"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(has_line_starting(run.out, "PASS  runner_passes/short_run ")) << run.out;
    EXPECT_TRUE(has_line_starting(run.out, "PASS  runner_passes/still_running_at_the_limit ")) << run.out;
    // The match stops at the semicolon, so what follows it in the total is left unchecked.
    EXPECT_NE(run.out.find("2 scenarios: 2 passed, 0 failed, 0 could not be judged;"), std::string::npos) << run.out;
    const std::string junit = read_file(tmp / "report.xml");
    EXPECT_NE(junit.find("tests=\"2\" failures=\"0\" errors=\"0\" skipped=\"0\""), std::string::npos) << junit;
    // No --keep is given here, so this looks for the folder under its default name in the working
    // directory.
    EXPECT_FALSE(fs::exists(tmp / "scenarios-failed")) << "nothing to keep";
    // Its scratch folder is gone; each robot_sim removed its device directory.
    for (const auto &e : fs::directory_iterator(tmp.path()))
        EXPECT_EQ(e.path().filename(), "report.xml") << "left behind";
}

// Prepares three folders as if left by earlier runs, two with the marker file .robot_scenarios and
// one without, then runs two suites of two scenarios each, of which one scenario fails. The checks
// go from the printed lines to the kept folder, the fate of the prepared folders and the JUnit
// report.
TEST(RobotScenarios, AFailedScenarioKeepsItsArtefactsAndFailsTheRun)
{
    ScratchDir tmp("robot_scenarios_test");
    // What an earlier run kept for a scenario that passes now goes; a folder robot_scenarios
    // did not keep stays as it is.
    fs::create_directories(tmp / "kept/runner_passes/short_run");
    // The marker's presence is what counts; an empty file is enough for the folder to be taken as
    // an earlier keep and removed.
    write_file(tmp / "kept/runner_passes/short_run/.robot_scenarios", "");
    // No marker is written here, and the scenario of this name passes in the run below. It differs
    // from short_run above in the marker alone, so its survival shows that the marker decides.
    fs::create_directories(tmp / "kept/runner_fails/into_the_box_as_known");
    fs::create_directories(tmp / "kept/runner_fails/into_the_box");
    write_file(tmp / "kept/runner_fails/into_the_box/.robot_scenarios", "");
    // A file that no run writes: if the new artefacts were merely written over the old folder, it
    // would still be there afterwards.
    write_file(tmp / "kept/runner_fails/into_the_box/stale.txt", "from an earlier run");

    // With four jobs the scenarios may finish in any order, so the checks below search the whole
    // output instead of comparing line positions.
    const auto run = run_scenarios(tmp, {"--jobs", "4", "--junit", "report.xml", "--keep", "kept",
                                         scenarios + "runner_passes.toml", scenarios + "runner_fails.toml"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(has_line_starting(run.out, "FAIL  runner_fails/into_the_box ")) << run.out;
    EXPECT_NE(run.out.find("  status 1, expected 0\n"), std::string::npos) << run.out;
    EXPECT_TRUE(has_line_starting(run.out, "PASS  runner_fails/into_the_box_as_known ")) << run.out;
    EXPECT_NE(run.out.find("4 scenarios: 3 passed, 1 failed, 0 could not be judged;"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("artefacts of the failed scenarios: kept/SUITE/NAME"), std::string::npos) << run.out;

    const fs::path kept = tmp / "kept/runner_fails/into_the_box";
    for (const char *f : {"summary.json", "trace.csv", "bytes.log", "stdout.txt", "stderr.txt", "path.svg",
                          "verdict.txt", "robot_sim.txt", ".robot_scenarios"})
        EXPECT_TRUE(fs::exists(kept / f)) << f;
    EXPECT_TRUE(fs::is_directory(kept / "work")) << "the command's own folder";
    EXPECT_FALSE(fs::exists(kept / "stale.txt"));
    const auto verdict = testing_support::lines_of(read_file(kept / "verdict.txt"));
    // An ASSERT, because the lines are indexed next and a shorter file would be read out of
    // bounds. The order is fixed too: the exit status, then the collision, then the region not
    // reached.
    ASSERT_EQ(verdict.size(), 3u);
    EXPECT_EQ(verdict[0], "status 1, expected 0");
    // Just the start is compared, as the figures after "at" are the run's own.
    EXPECT_EQ(verdict[1].rfind("collision with box middle at ", 0), 0u) << verdict[1];
    EXPECT_EQ(verdict[2], "region seesaw not reached within 15 s");
    EXPECT_NE(read_file(kept / "stdout.txt").find("stopped early"), std::string::npos);
    EXPECT_NE(read_file(kept / "summary.json").find("\"what\": \"box middle\""), std::string::npos);
    const std::string svg = read_file(kept / "path.svg");
    EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
    EXPECT_NE(svg.find(">middle</text>"), std::string::npos) << "the box, named";
    EXPECT_NE(svg.find("stroke=\"#1f77b4\""), std::string::npos) << "the path";
    EXPECT_NE(svg.find("stroke=\"#e00000\""), std::string::npos) << "the collision";
    // The file holds a command line to run the scenario again. It must name the kept folder by its
    // path under the scratch folder although --keep was given as the relative "kept", so that it
    // works from another directory.
    const std::string rerun = read_file(kept / "robot_sim.txt");
    EXPECT_NE(rerun.find("cd " + kept.string() + "/work && "), std::string::npos) << rerun;
    EXPECT_NE(rerun.find("--summary " + kept.string() + "/summary.json"), std::string::npos) << rerun;
    EXPECT_NE(rerun.find("-- " ROBOT_BIN_DIR "/drive_probe s 1500 800"), std::string::npos) << rerun;

    EXPECT_FALSE(fs::exists(tmp / "kept/runner_passes/short_run")) << "its earlier keep goes";
    EXPECT_TRUE(fs::is_directory(tmp / "kept/runner_fails/into_the_box_as_known")) << "not ours: left";

    const std::string junit = read_file(tmp / "report.xml");
    EXPECT_NE(junit.find("<testsuites name=\"robot_scenarios\" tests=\"4\" failures=\"1\" errors=\"0\""),
              std::string::npos)
        << junit;
    // The message is the first line of verdict.txt, so the report and the kept files give the same
    // reason.
    EXPECT_NE(junit.find("<failure message=\"status 1, expected 0\""), std::string::npos) << junit;
    EXPECT_NE(junit.find("artefacts kept in " + kept.string()), std::string::npos) << junit;
    EXPECT_NE(junit.find("<system-err>robot_sim: collision at t="), std::string::npos) << junit;
}

// A script that exits at once takes the place of robot_sim. With no summary there is nothing to
// judge a scenario by, so it is reported as ERROR and counted under errors, not failures; the exit
// status is still 1, as for a failed scenario.
TEST(RobotScenarios, ARobotSimWithoutASummaryIsAnError)
{
    ScratchDir tmp("robot_scenarios_test");
    // Both the status 3 and the text on standard error must come back in the reason printed for
    // the scenario.
    testing_support::write_script(tmp / "robot_sim", "echo 'no simulator here' >&2\nexit 3\n");
    const auto run = run_scenarios(tmp, {"--robot-sim", (tmp / "robot_sim").string(), "--junit", "report.xml",
                                         "--bin", ROBOT_BIN_DIR, scenarios + "runner_passes.toml"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("ERROR runner_passes/short_run"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("robot_sim wrote no run summary (status 3): no simulator here"), std::string::npos)
        << run.out;
    // Both scenarios of runner_passes.toml meet the same script, hence two errors.
    EXPECT_NE(read_file(tmp / "report.xml").find("errors=\"2\""), std::string::npos);
}

TEST(RobotScenarios, RefusalsEndWithTwoBeforeAnythingRuns)
{
    ScratchDir tmp("robot_scenarios_test");
    // The quoted number is the mistake. In the second line, time_limit takes columns 1 to 10 and
    // the equals sign column 12, so the opening quote is at column 14, which gives the 2:14
    // expected below.
    write_file(tmp / "bad.toml", "command = [\"wheelmon\"]\ntime_limit = \"5\"\n");
    fs::create_directory(tmp / "other");
    fs::create_directory(tmp / "empty");
    // A suite is named after its file without folder or extension, so this copy clashes with the
    // original although the paths differ.
    fs::copy_file(scenarios + "runner_passes.toml", tmp / "other/runner_passes.toml");
    write_file(tmp / "not_a_folder", "");
    // In each case, args follow the program's path and said is a part of what standard error must
    // contain. Paths are relative to the shared scratch folder and are expected back as they were
    // given, except for the absent robot_sim, which is named in full.
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {"no_files", {}, "FILE is required"},
        {"unknown_option", {"--fast", "bad.toml"}, "--fast"},
        {"no_jobs", {"--jobs", "0", scenarios}, "--jobs"},
        {"bad_file", {"bad.toml"}, "bad.toml:2:14: the file time_limit: must be a number (a number in quotes is text)"},
        {"file_not_there", {"absent.toml"}, "absent.toml: cannot read it: No such file or directory"},
        {"folder_without_scenarios", {"empty"}, "empty: a folder without scenario files"},
        {"suite_named_twice",
         {scenarios + "runner_passes.toml", "other/runner_passes.toml"},
         "other/runner_passes.toml: its scenarios would be reported and kept as runner_passes"},
        {"junit_cannot_be_written", {"--junit", "absent/report.xml", scenarios + "runner_passes.toml"},
         "--junit absent/report.xml: cannot write it"},
        {"keep_not_a_folder", {"--keep", "not_a_folder", scenarios + "runner_passes.toml"},
         "--keep not_a_folder: not a folder"},
        {"no_robot_sim", {"--robot-sim", "absent", scenarios + "runner_passes.toml"},
         "no robot_sim to run at " + (tmp / "absent").string()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = run_scenarios(tmp, c.args);
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        // The opening line of a run starts with this text, as in "robot_scenarios: 1 scenario, 1
        // at a time", so its absence shows that the refusal came first.
        EXPECT_EQ(run.out.find("robot_scenarios: "), std::string::npos) << "nothing run: " << run.out;
    }
}

// --time-scale is robot_sim's, passed on to each: a scale robot_sim refuses is refused with
// its words before anything runs; one it takes runs every scenario on the faster clock.
TEST(RobotScenarios, TimeScaleIsWhatRobotSimTakes)
{
    ScratchDir tmp("robot_scenarios_test");
    const auto refused = run_scenarios(tmp, {"--time-scale", "1000", scenarios + "runner_passes.toml"});
    EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("--time-scale 1000: robot_sim cannot run so: "), std::string::npos) << refused.err;

    // The refusal above comes before this skip, so it is checked even where the faster clock
    // cannot be used. An empty string means that the clock is available.
    if (const std::string why = testing_support::no_faster_clock(); !why.empty())
        GTEST_SKIP() << why;
    const auto run = run_scenarios(tmp, {"--time-scale", "2", scenarios + "runner_passes.toml"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("(wall "), std::string::npos) << run.out;
}

// A scenario that fails on the faster clock is run again at 1x and judged by that run, the
// faster run's artefacts kept beside; --no-rerun makes the first failure final. The command
// tells the clocks apart by the clock library's variable, which robot_sim gives it on the
// faster clock only, never by how long anything takes.
TEST(RobotScenarios, AFailureOnTheFasterClockIsRunAgainAt1x)
{
    if (const std::string why = testing_support::no_faster_clock(); !why.empty())
        GTEST_SKIP() << why;
    ScratchDir tmp("robot_scenarios_test");
    // With FAKETIME set the script exits 1; without it, 2 if its argument is "always", else 0. So
    // slow_machine gives 1 at 10x and 0 at 1x, while both gives 1 and then 2. The different
    // statuses let the checks tell which run a verdict came from.
    testing_support::write_script(tmp / "clock.sh",
                                  "[ -n \"$FAKETIME\" ] && exit 1\n[ \"$1\" = always ] && exit 2\nexit 0\n");
    // The file lists no scenarios of its own, so it counts as one scenario named after the file,
    // hence slow_machine/slow_machine in the output and in the kept path.
    write_file(tmp / "slow_machine.toml", "command = [\"./clock.sh\"]\ntime_limit = 5\n");
    write_file(tmp / "both.toml", "command = [\"./clock.sh\", \"always\"]\ntime_limit = 5\n");
    const fs::path slow = tmp / "kept/slow_machine/slow_machine";
    const fs::path both = tmp / "kept/both/both";

    // Passed at 1x: a pass, counted apart; the faster run's artefacts kept, and nothing else.
    const auto once = run_scenarios(tmp, {"--time-scale", "10", "--junit", "slow.xml", "--keep", "kept",
                                          "slow_machine.toml"});
    EXPECT_EQ(once.status, 0) << once.out << once.err;
    EXPECT_TRUE(has_line_starting(once.out, "PASS  slow_machine/slow_machine ")) << once.out;
    EXPECT_NE(once.out.find(" s)  (failed at 10x: status 1, expected 0; passed at 1x)\n"), std::string::npos)
        << once.out;
    EXPECT_NE(once.out.find("1 scenario: 1 passed (1 only at 1x), 0 failed, 0 could not be judged;"),
              std::string::npos)
        << once.out;
    EXPECT_EQ(read_file(slow / "at-10x/verdict.txt"), "status 1, expected 0\n");
    // The relative ./clock.sh is written out as a full path, and the scale is part of the command,
    // so repeating it repeats the faster run.
    EXPECT_NE(read_file(slow / "at-10x/robot_sim.txt").find(" --time-scale 10 -- " + (tmp / "clock.sh").string()),
              std::string::npos);
    EXPECT_TRUE(fs::exists(slow / ".robot_scenarios")) << "replaced by the next run";
    EXPECT_FALSE(fs::exists(slow / "summary.json")) << "the run at 1x passed";
    const std::string junit = read_file(tmp / "slow.xml");
    EXPECT_NE(junit.find("tests=\"1\" failures=\"0\" errors=\"0\" skipped=\"0\""), std::string::npos) << junit;
    // Line breaks and indentation are matched as well, so a change in the report's layout shows up
    // here.
    EXPECT_NE(junit.find("<properties>\n        <property name=\"passed_only_at_1x\" value=\"true\"/>\n"
                         "      </properties>\n      <system-out>failed at 10x: status 1, expected 0; passed at 1x; "
                         "artefacts in " +
                         (slow / "at-10x").string() + "\n"),
              std::string::npos)
        << junit;

    // --no-rerun: the failure on the faster clock is final, its artefacts where a failure's go.
    const auto final = run_scenarios(tmp, {"--time-scale", "10", "--no-rerun", "--keep", "kept", "slow_machine.toml"});
    // This run uses the same kept folder as the one before and must come after it: the at-10x
    // folder left there is what the last check of this block expects to be gone.
    EXPECT_EQ(final.status, 1) << final.out << final.err;
    EXPECT_TRUE(has_line_starting(final.out, "FAIL  slow_machine/slow_machine ")) << final.out;
    EXPECT_NE(final.out.find(" s)  status 1, expected 0\n"), std::string::npos) << final.out;
    EXPECT_EQ(read_file(slow / "verdict.txt"), "status 1, expected 0\n");
    EXPECT_FALSE(fs::exists(slow / "at-10x")) << "the earlier keep replaced";

    // Failed at both: the verdict at 1x, both said; each run's artefacts.
    const auto twice = run_scenarios(tmp, {"--time-scale", "10", "--junit", "both.xml", "--keep", "kept", "both.toml"});
    EXPECT_EQ(twice.status, 1) << twice.out << twice.err;
    EXPECT_TRUE(has_line_starting(twice.out, "FAIL  both/both ")) << twice.out;
    // Status 2 can come from the run at 1x alone, so the verdict stands first and the faster run's
    // status 1 appears just in the note.
    EXPECT_NE(twice.out.find(" s)  status 2, expected 0  (failed at 10x: status 1, expected 0; failed at 1x too)\n"),
              std::string::npos)
        << twice.out;
    EXPECT_NE(twice.out.find("1 scenario: 0 passed, 1 failed, 0 could not be judged;"), std::string::npos)
        << twice.out;
    EXPECT_EQ(read_file(both / "verdict.txt"), "status 2, expected 0\n");
    // The command kept at the top level is that of the run at 1x and so carries no scale; the
    // faster run has its own files in at-10x.
    EXPECT_EQ(read_file(both / "robot_sim.txt").find("--time-scale"), std::string::npos);
    EXPECT_EQ(read_file(both / "at-10x/verdict.txt"), "status 1, expected 0\n");
    // The report joins verdict and note with a single space, where the printed line has two.
    EXPECT_NE(read_file(tmp / "both.xml")
                  .find("<failure message=\"status 2, expected 0 (failed at 10x: status 1, expected 0; failed at 1x "
                        "too)\" type=\"expectation\">"),
              std::string::npos)
        << read_file(tmp / "both.xml");
}

TEST(RobotScenarios, AStopSignalIsPassedOnToEveryRobotSim)
{
    ScratchDir tmp("robot_scenarios_test");
    // The limit of 90 s is longer than the waits below together, 10 s, 20 s and 30 s, so the
    // scenario cannot end by its time limit and pass while the test is still waiting.
    write_file(tmp / "forever.toml", "command = [\"wheelmon\"]\ntime_limit = 90\n[expect]\nended_by = \"time_limit\"\n");
    testing_support::RunningSim r({runner, "--junit", (tmp / "report.xml").string(), "--keep",
                                   (tmp / "kept").string(), (tmp / "forever.toml").string()},
                                  tmp.str());
    ASSERT_TRUE(r.wait_line("robot_scenarios: 1 scenario, 1 at a time", 10s));
    // Once wheelmon prints under robot_sim, robot_scenarios is stopped.
    bool printing = false;
    // Looks every 20 ms, for up to 20 s, into the run's temporary folder, robot_scenarios. and a
    // suffix, for output of suite forever, scenario forever. Output there shows that the command
    // is running under robot_sim, so the signal has something to be passed on to.
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         !printing && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms))
        for (const auto &e : fs::directory_iterator(tmp.path()))
            if (e.path().filename().string().starts_with("robot_scenarios.") &&
                !read_file(e.path() / "forever/forever/stdout.txt").empty())
                printing = true;
    ASSERT_TRUE(printing);
    // The signal goes to the process of robot_scenarios alone; robot_sim has to get it from there.
    kill(r.pid(), SIGTERM);
    // The shell's convention for an end by signal: SIGTERM is 15, so the status is 143.
    EXPECT_EQ(r.wait_exit(30s), 128 + SIGTERM);
    const std::string junit = read_file(tmp / "report.xml");
    // A scenario cut short has not been judged, so it is an error in the report and not a failure.
    EXPECT_NE(junit.find("<error message=\"a stop signal ended the run\""), std::string::npos) << junit;
    // The summary is written by robot_sim, so finding it among the kept files indicates that
    // robot_sim closed its run in order and that artefacts are kept for a stopped scenario too.
    EXPECT_TRUE(fs::exists(tmp / "kept/forever/forever/summary.json"));
}

} // namespace
