// Scenario files (sim/scenarios/scenario_file.*): the shipped ones read; the defaults at the
// top and each [[scenario]]'s own values merge as documented, into robot_sim's options; every
// kind of bad input is refused with its line and reason.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "sim/scenarios/scenario_file.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::ScratchDir;
using testing_support::write_file;
using Strings = std::vector<std::string>;

// Every parse in these tests shares this context. Its bin_dir is where a bare program name in a
// command is looked up: "wheelmon" becomes ROBOT_BIN_DIR/wheelmon, and a name with no program
// there is refused, so the programs named in the good files must be built before these tests run.
const sim::ScenarioContext context{.bin_dir = ROBOT_BIN_DIR};

// A good file of one scenario; the cases below each put one fault into it (lines 1-2 here).
const std::string base = "command = [\"drive_probe\", \"s\", \"300\", \"200\"]\ntime_limit = 10\n";

// Reads the real files from the source tree, so an edit to a shipped scenario can fail here. It
// pins only the first scenario of each file, which must stay "healthy" and run example_control,
// and asks for more than ten in total.
TEST(ScenarioFile, TheShippedScenariosRead)
{
    for (const char *name : {"example_default", "example_team_box"}) {
        SCOPED_TRACE(name);
        const auto list = sim::read_scenarios(ROBOT_SOURCE_DIR "/scenarios/" + std::string(name) + ".toml", context);
        // An ASSERT, because the lines below index list[0]; on a short list it leaves the whole
        // test, the second file included.
        ASSERT_GT(list.size(), 10u);
        EXPECT_EQ(list[0].suite, name);
        EXPECT_EQ(list[0].name, "healthy");
        EXPECT_EQ(list[0].command, Strings{ROBOT_BIN_DIR "/example_control"});
        EXPECT_TRUE(list[0].expect.stopped);
        EXPECT_EQ(list[0].expect.max_collisions, 0);
    }
}

// One text holds two scenarios over the same defaults: the first gives only a name and so shows
// the defaults as they are, the second overrides some of them and so shows what is replaced and
// what is kept.
TEST(ScenarioFile, DefaultsAndEachScenariosOwnValuesMerge)
{
    ScratchDir tmp("scenario_file_test");
    fs::create_directory(tmp / "courses");
    // The copy gets a name of its own in a subfolder, so "courses/box.toml" can only be found by
    // resolving it against the folder of the scenario file.
    fs::copy_file(ROBOT_SOURCE_DIR "/courses/team_box.toml", tmp / "courses/box.toml");
    write_file(tmp / "strategy", "#!/bin/sh\n");
    // The execute permission matters: a command path that is not a program that can be run is
    // refused, and the parse below would throw.
    fs::permissions(tmp / "strategy", fs::perms::owner_all);
    const std::string text = "course = \"courses/box.toml\"\n"
                             "command = [\"wheelmon\"]\n"
                             "time_limit = 30\n"
                             "seed = 4\n"
                             "faults = [\"motor_l:silent@2.5\"]\n"
                             "noise = { wheel = 0.1 }\n"
                             "[expect]\n"
                             "status = [1, 255]\n"
                             "reach = { seesaw = 20 }\n"
                             "[[scenario]]\n"
                             "name = \"as_given\"\n"
                             "[[scenario]]\n"
                             "name = \"own.values\"\n"
                             "command = [\"./strategy\", \"--fast\"]\n"
                             "pose = [900, 600, 90]\n"
                             "faults = []\n"
                             "robot_sim_args = [\"--pace\", \"--tau\", \"80\"]\n"
                             "cwd = \".\"\n"
                             "[scenario.expect]\n"
                             "max_collisions = 2\n"
                             "allow_collisions = [\"box middle\"]\n"
                             "stopped = false\n"
                             "stdout = [\"done\"]\n";
    // The text is handed over directly and "my suite.toml" is never written. Its path still
    // matters twice: its folder is the base for relative paths, and its stem becomes the suite
    // name, with the space turned into an underscore.
    const auto list = sim::parse_scenarios(text, (tmp / "my suite.toml").string(), context);
    ASSERT_EQ(list.size(), 2u);
    const std::string course = (tmp / "courses/box.toml").string();

    const sim::Scenario &a = list[0];
    EXPECT_EQ(a.suite, "my_suite");
    EXPECT_EQ(a.name, "as_given");
    EXPECT_EQ(a.line, 10u);
    EXPECT_EQ(a.course_file, course);
    // The number of surfaces shows that the copied course was loaded, not just its path noted: the
    // built-in course has only its four walls.
    EXPECT_EQ(a.course->surfaces.size(), 5u);
    EXPECT_EQ(a.command, Strings{ROBOT_BIN_DIR "/wheelmon"});
    // The options come in a fixed order, not that of the file: faults stands before noise in the
    // text but --fault follows --noise here, and time_limit, given third, comes out last as
    // --timeout 30.
    EXPECT_EQ(a.sim_options, (Strings{"--course", course, "--seed", "4", "--noise", "0.1", "--fault",
                                      "motor_l:silent@2.5", "--timeout", "30"}));
    // Without a cwd key the field stays empty; no folder is filled in for it.
    EXPECT_TRUE(a.cwd.empty());
    EXPECT_EQ(a.expect.status, (std::vector<int>{1, 255}));
    ASSERT_EQ(a.expect.reach.size(), 1u);
    EXPECT_EQ(a.expect.reach[0].first, "seesaw");
    EXPECT_EQ(a.expect.reach[0].second, 20);
    // The text sets no default for stopped, so this is the built-in one: the wheels must have
    // stopped unless a scenario says otherwise.
    EXPECT_TRUE(a.expect.stopped);

    // Its own values replace the defaults; [scenario.expect] replaces them key by key.
    const sim::Scenario &b = list[1];
    // A command with a slash is resolved against the scenario file's folder instead of bin_dir,
    // and the arguments after it pass through unchanged.
    EXPECT_EQ(b.command, (Strings{(tmp / "strategy").string(), "--fast"}));
    // The empty faults list replaces the default one, so no --fault is left. The three pose
    // numbers become one argument joined by commas, seed and noise are inherited, and
    // robot_sim_args come after everything built from keys.
    EXPECT_EQ(b.sim_options, (Strings{"--course", course, "--pose", "900,600,90", "--seed", "4", "--noise", "0.1",
                                      "--timeout", "30", "--pace", "--tau", "80"}));
    // The "." is resolved to the scenario file's folder and written in its plain form, without a
    // trailing "/.".
    EXPECT_EQ(b.cwd, tmp.str());
    // [scenario.expect] names neither status nor reach, so both keep their values from the top
    // [expect] although the scenario has an expect table of its own.
    EXPECT_EQ(b.expect.status, (std::vector<int>{1, 255}));
    EXPECT_EQ(b.expect.reach.size(), 1u);
    EXPECT_EQ(b.expect.max_collisions, 2);
    EXPECT_EQ(b.expect.allowed_collisions, Strings{"box middle"});
    EXPECT_FALSE(b.expect.stopped);
    EXPECT_EQ(b.expect.stdout_texts, Strings{"done"});
}

// Without any [[scenario]] table the top of the file is itself the scenario, and both its name and
// its suite come from the file's stem. The path is only a label here, since the text is passed in.
TEST(ScenarioFile, AFileWithoutScenarioTablesIsOneNamedAfterIt)
{
    const auto list = sim::parse_scenarios(base, "/somewhere/quick_check.toml", context);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "quick_check");
    EXPECT_EQ(list[0].suite, "quick_check");
    EXPECT_TRUE(list[0].course_file.empty()) << "the built-in course";
    // course_file is empty, yet course still points to a loaded course. That lets region and
    // surface names be checked for files that name no course, as several refusals below rely on.
    EXPECT_TRUE(list[0].course->seesaw);
    // With no [expect] at all, the defaults apply: the command has to end by itself, with status
    // 0.
    EXPECT_EQ(list[0].expect.status, std::vector<int>{0});
    EXPECT_EQ(list[0].expect.ended_by, sim::Expectations::End::command);
}

// One faulty file and the refusal it must bring. The name only labels the case in the test's
// output.
struct BadScenario {
    const char *name;
    std::string text;
    unsigned line; // 0: the file as a whole
    // A fragment searched for within why(), not the full message, so that a case need not repeat
    // wording that it does not test.
    std::string reason;
};

// Each case is parsed on its own and must throw a ScenarioError with the right line, reason and
// opening. A new case should hold a single fault, because only one refusal can be seen per parse.
TEST(ScenarioFile, EachFaultIsRefusedWithItsLineAndReason)
{
    ScratchDir tmp("scenario_file_test");
    // This course is itself at fault: its arena is 3000 mm deep and the start lies at y = 2900,
    // which leaves 100 mm to the north wall for a body reaching 200 mm around its centre. The
    // course_refused case expects the course's own position 4:6, where the value of "at" begins,
    // inside the reason, while the line reported is 3, that of the course key.
    write_file(tmp / "bad_course.toml", "[arena]\nsize = [4000, 3000]\n[start]\nat = [1000, 2900]\nheading = 0\n");
    const std::string one = "[[scenario]]\nname = \"one\"\n"; // lines 3-4 after base
    const BadScenario cases[] = {
        {"not_toml", "command = [\n", 1, "not TOML"},
        {"beyond_ascii", base + "# caf\xc3\xa9 is fine here\n[expect]\nstdout = [\"90\xc2\xb0\"]\n", 5,
         "a character beyond ASCII outside a comment"},
        {"unknown_key", base + "speed = 3\n", 3, "the file: unknown key 'speed'"},
        {"unknown_key_in_a_scenario", base + one + "tme_limit = 3\n", 5,
         "[[scenario]] 1: unknown key 'tme_limit'"},
        {"unknown_expectation", base + "[expect]\nstauts = 0\n", 4, "[expect]: unknown key 'stauts'"},
        {"unknown_noise", base + "noise = { whee = 1 }\n", 3, "[noise]: unknown key 'whee'"},
        {"no_time_limit", "command = [\"wheelmon\"]\n", 0, "no 'time_limit' given"},
        {"no_command", "time_limit = 5\n" + one, 2, "scenario one: no 'command' given"},
        {"time_limit_in_quotes", "command = [\"wheelmon\"]\ntime_limit = \"10\"\n", 2,
         "time_limit: must be a number (a number in quotes is text)"},
        {"time_limit_zero", "command = [\"wheelmon\"]\ntime_limit = 0\n", 2, "time_limit: takes simulated seconds"},
        {"command_not_a_list", "command = \"wheelmon\"\ntime_limit = 5\n", 1, "command: takes a list of texts"},
        {"command_empty", "command = []\ntime_limit = 5\n", 1, "command: takes a list of texts"},
        {"program_not_in_bin", "command = [\"no_such_program\"]\ntime_limit = 5\n", 1,
         "command: no program no_such_program in " ROBOT_BIN_DIR},
        {"program_path_not_there", "command = [\"./nothing\"]\ntime_limit = 5\n", 1, "is not a program that can be run"},
        {"course_not_there", base + "course = \"absent.toml\"\n", 3, "course: " + tmp.str() + "/absent.toml: cannot read it"},
        {"course_refused", base + "course = \"bad_course.toml\"\n", 3,
         "course: " + tmp.str() + "/bad_course.toml:4:6: [start] at: the robot's body"},
        {"pose_on_a_wall", base + "pose = [1000, 2900, 0]\n", 3, "pose: the robot's body (200 mm around its centre) would overlap the north wall"},
        {"pose_of_two_numbers", base + "pose = [1000, 1500]\n", 3, "pose: takes [x, y, heading]"},
        {"fault_unknown", base + "faults = [\"motor_x:silent\"]\n", 3,
         "faults: robot_sim refuses it: --fault motor_x:silent: takes DEV:KNOB[@SECONDS]"},
        {"fault_not_text", base + "faults = [3]\n", 3, "faults: must be text in quotes"},
        {"noise_too_big", base + "[noise]\nwheel = 2\n", 4,
         "noise.wheel: robot_sim refuses it: --noise 2: the relative noise must lie within 0 .. 1"},
        {"seed_negative", base + "seed = -1\n", 3, "seed: must lie within 0 .. 4294967295"},
        {"seed_fraction", base + "seed = 1.5\n", 3, "seed: must be a whole number"},
        {"status_too_big", base + "[expect]\nstatus = 300\n", 4, "expect.status: must lie within 0 .. 255"},
        {"status_empty_list", base + "[expect]\nstatus = []\n", 4, "expect.status: takes a status or a list"},
        {"ended_by_unknown", base + "[expect]\nended_by = \"crash\"\n", 4, "ended_by: \"command\""},
        {"region_unknown", base + "[expect]\nreach = { goal = 10 }\n", 4,
         "expect.reach: the course has no region 'goal' (it has: seesaw)"},
        {"region_time_in_quotes", base + "[expect]\nreach = { seesaw = \"10\" }\n", 4, "reach.seesaw: must be a number"},
        {"avoid_unknown", base + "[expect]\navoid = [\"lane\"]\n", 4, "the course has no region 'lane'"},
        {"surface_unknown", base + "[expect]\nallow_collisions = [\"box middle\"]\n", 4,
         "the course has no wall or obstacle 'box middle' (it has: south wall, east wall, north wall, west wall)"},
        {"stopped_as_text", base + "[expect]\nstopped = \"yes\"\n", 4, "stopped: must be true or false"},
        {"stdout_empty_text", base + "[expect]\nstdout = [\"\"]\n", 4, "stdout: an empty text"},
        {"runner_owned_option", base + "robot_sim_args = [\"--trace=mine.csv\"]\n", 3,
         "robot_sim_args: --trace=mine.csv is the runner's own"},
        {"robot_sim_refuses_an_option", base + "robot_sim_args = [\"--tau\", \"-1\"]\n", 3,
         "robot_sim_args: robot_sim refuses it: --tau -1"},
        {"cwd_not_a_folder", base + "cwd = \"bad_course.toml\"\n", 3, "cwd: " + tmp.str() + "/bad_course.toml is not a folder"},
        {"scenario_without_name", base + "[[scenario]]\nseed = 1\n", 3, "[[scenario]] 1: no 'name' given"},
        {"name_leaving_the_folder", base + "[[scenario]]\nname = \"../x\"\n", 4, "name: 1 to 64 letters"},
        {"name_taken", base + one + one, 6, "the name 'one' is taken (line 3)"},
        {"scenario_not_tables", base + "scenario = 3\n", 3, "'scenario' must be tables"},
        {"expect_not_a_table", base + "expect = 3\n", 3, "'expect' must be a table"},
    };
    for (const BadScenario &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The file bad.toml does not exist; its path gives the folder for relative names and
            // the start of the message. bad_course.toml does exist, so that course_refused and
            // cwd_not_a_folder get past the lookup.
            sim::parse_scenarios(c.text, (tmp / "bad.toml").string(), context);
            // Reached only if the parse did not throw. An exception of another type is not caught
            // here and fails the test through GoogleTest, ending the loop.
            ADD_FAILURE() << "taken";
        } catch (const sim::ScenarioError &e) {
            EXPECT_EQ(e.line(), c.line) << e.what();
            EXPECT_NE(e.why().find(c.reason), std::string::npos) << e.what();
            const std::string at = (tmp / "bad.toml").string() +
                (c.line ? ":" + std::to_string(c.line) + ":" : std::string(": "));
            // rfind with position 0 can match only at the very start, so this is a test for a
            // prefix.
            EXPECT_EQ(std::string(e.what()).rfind(at, 0), 0u) << e.what();
        }
    }
}

// A missing file and a folder must both end in a ScenarioError. The folder needs its own case
// because on Linux opening one for reading can succeed, with only the read failing.
TEST(ScenarioFile, OnlyARegularFileIsRead)
{
    ScratchDir tmp("scenario_file_test");
    for (const fs::path &p : {tmp / "absent.toml", tmp.path()}) {
        SCOPED_TRACE(p.string());
        EXPECT_THROW(sim::read_scenarios(p.string(), context), sim::ScenarioError);
    }
}

// An option counts as the runner's own both bare and with "=value", since either form in
// robot_sim_args would get past a check for the other. Some of these have scenario keys that
// produce them: --course from course, --fault from faults, --timeout from time_limit.
TEST(ScenarioFile, TheRunnersOwnOptionsAreKnownInEitherForm)
{
    for (const char *arg : {"--summary", "--trace=x", "--bytes", "--dir", "--timeout", "--fault", "--course=a",
                            "--time-scale", "--"})
        EXPECT_TRUE(sim::runner_owned_option(arg)) << arg;
    // "--traced" begins with "--trace" but is a different option, so the name must match as a
    // whole up to the "=", not as a prefix.
    for (const char *arg : {"--pace", "--tau", "--irs-code=AB", "--fail-on-collision", "--traced"})
        EXPECT_FALSE(sim::runner_owned_option(arg)) << arg;
}

} // namespace
