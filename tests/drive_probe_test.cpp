// drive_probe, run as a process against the simulated robot.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "sim/simulator.hpp"
#include "tests/support/program_runner.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

using testing_support::lines_of;
using testing_support::ProgramOptions;
using testing_support::run_program;

// Picks the summary lines in the order printed, which is the order of the motions on the command
// line.
std::vector<std::string> summaries_of(const std::string &out)
{
    std::vector<std::string> found;
    for (const auto &l : lines_of(out))
        if (l.rfind("summary: ", 0) == 0)
            found.push_back(l);
    return found;
}

const std::string drive_probe = std::string(ROBOT_BIN_DIR) + "/drive_probe";

// The cases are no motion at all, a missing second number, an unknown letter, a second number of
// zero or below, a letter o within a number, a number too large for 32 bits, and an option without
// its path.
TEST(DriveProbe, BadArgumentsGetTheUsageAndStatus2)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"s", "100"},
        {"x", "100", "100"},
        {"s", "100", "0"},
        {"r", "90", "-5"},
        {"s", "1o0", "100"},
        {"c", "90", "99999999999"},
        {"s", "100", "100", "--left"},
    };
    for (const auto &args : cases) {
        std::vector<std::string> argv{drive_probe};
        argv.insert(argv.end(), args.begin(), args.end());
        SCOPED_TRACE(argv.size());
        ProgramOptions o;
        // No motor line can be opened under this directory, which would give status 1. Status 2
        // therefore shows that the arguments are checked before any line is opened.
        o.env["ROBOT_DEV_DIR"] = "/nonexistent";
        const auto run = run_program(argv, o);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("usage: drive_probe"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(DriveProbe, ALineThatCannotBeOpenedEndsWithStatus1)
{
    ProgramOptions o;
    // The motion itself is valid, so only the path can make the program fail.
    const auto run = run_program({drive_probe, "--left", "/nonexistent/motor_l", "s", "10", "100"}, o);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("/nonexistent/motor_l"), std::string::npos) << run.err;
}

TEST(DriveProbe, RunsEachMotionWithItsTraceAndSummary)
{
    sim::Simulator robot;
    ProgramOptions o;
    o.env["ROBOT_DEV_DIR"] = robot.dir();
    o.timeout = std::chrono::seconds(30);
    // Two motions in one run, which must give two summaries in the same order.
    const auto run = run_program({drive_probe, "s", "20", "100", "r", "10", "100"}, o);
    ASSERT_TRUE(run.exited) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = lines_of(run.out);
    // ASSERT, because the lines are indexed next and a shorter output would be read past its end.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "t start");
    EXPECT_EQ(lines[1], "thread in");
    std::vector<std::string> summaries;
    for (const auto &l : lines)
        if (l.rfind("summary: ", 0) == 0)
            summaries.push_back(l);
    ASSERT_EQ(summaries.size(), 2u) << run.out;
    EXPECT_EQ(summaries[0].rfind("summary: s 20 100: left ", 0), 0u) << summaries[0];
    EXPECT_EQ(summaries[1].rfind("summary: r 10 100: left ", 0), 0u) << summaries[1];
    for (const auto &s : summaries)
        EXPECT_NE(s.find(", done"), std::string::npos) << s;
    // The turn of 10 is worked out as a wheel distance of 26 mm.
    EXPECT_NE(run.out.find("rotation distance [mm] = 26\n"), std::string::npos);
    EXPECT_EQ(run.err, "");
}

// A motion that ended on a failed driver, was refused, or came to rest outside its band makes
// the status 1; the other motions still run and every one has its summary.
TEST(DriveProbe, AFailedOrRefusedMotionMakesTheStatus1)
{
    struct Case {
        const char *what;
        // A plain function pointer: the lambdas capture nothing and get the case's robot as their
        // argument.
        void (*arm)(sim::Simulator &);
        std::vector<std::string> motions;
        std::vector<std::string> endings; // the end of each summary line
        // Searched for anywhere in the error output, so an empty text matches whatever was
        // printed.
        const char *err;                  // on standard error
        // Cases that leave this out get an empty prefix, which fits every summary.
        const char *first_summary = "";   // the start of the first summary line
    } cases[] = {
        {"silent_left_driver",
         [](sim::Simulator &r) { r.motor_l().set_silent(true); },
         {"s", "300", "300"},
         {", failed: left motor driver (fd1): no reply to a start request (0x04)"},
         "drive_task: left motor driver (fd1): no reply to a start request (0x04); ending the motion\n"},
        {"refused_then_done",
         [](sim::Simulator &) {},
         {"s", "21474837", "100", "s", "20", "100"},
         {", refused", ", done"},
         "drive_task: motion 's' refused: distance 21474837 mm is beyond 1000000 mm either way\n"},
        // Both passes find the left wheel at 101 mm, then it is read at rest at 110 mm.
        {"left_wheel_coasted_out_of_the_band",
         [](sim::Simulator &r) {
             // 71 counts are read as 101 mm and 78 as 110 mm. The right wheel's single value
             // serves for its later reads too, so it ends at 101 mm.
             r.motor_l().script_counts({71, 71, 78});
             r.motor_r().script_counts({71});
         },
         {"s", "100", "100"},
         {", off target"},
         "",
         "summary: s 100 100: left 110 mm of 100, right 101 mm of 100, start speeds 70/70, 2 passes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new robot for each case, so a silent driver or scripted counts do not reach the next
        // one. It has to be armed before the program starts.
        sim::Simulator robot;
        c.arm(robot);
        ProgramOptions o;
        o.env["ROBOT_DEV_DIR"] = robot.dir();
        o.timeout = std::chrono::seconds(30);
        std::vector<std::string> argv{drive_probe};
        argv.insert(argv.end(), c.motions.begin(), c.motions.end());
        const auto run = run_program(argv, o);
        ASSERT_TRUE(run.exited) << run.out << run.err;
        // One bad motion is enough: the second case also has a motion that ends well, and the
        // status is still 1.
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        const auto summaries = summaries_of(run.out);
        // The loop below uses one index for both lists, so their sizes must agree. As each case
        // has at least one ending, summaries[0] exists as well.
        ASSERT_EQ(summaries.size(), c.endings.size()) << run.out;
        for (std::size_t i = 0; i < summaries.size(); ++i) {
            const std::string &s = summaries[i];
            // Compares the tail of the line. Without std::min, a summary shorter than its ending
            // would make the unsigned subtraction wrap round, and substr would throw instead of
            // the check failing with the line shown.
            EXPECT_EQ(s.substr(s.size() - std::min(s.size(), std::string(c.endings[i]).size())), c.endings[i])
                << s;
        }
        EXPECT_EQ(summaries[0].rfind(c.first_summary, 0), 0u) << summaries[0];
    }
}

// A --left or --right path that is not a terminal would swallow the requests and never
// answer: refused with status 2 before anything is sent on either line.
TEST(DriveProbe, ALinePathThatIsNotATerminalIsRefusedAndLeftEmpty)
{
    sim::Simulator robot;
    testing_support::ScratchDir dir("drive_probe_test");
    const std::string file = (dir / "motor_l").string();
    // The file exists and can be opened, so it is refused for not being a terminal and not for
    // being absent.
    testing_support::write_file(file, "");
    // The line that is not replaced stays on the simulated robot, so a request sent there would be
    // recorded.
    for (const char *option : {"--left", "--right"}) {
        SCOPED_TRACE(option);
        ProgramOptions o;
        o.env["ROBOT_DEV_DIR"] = robot.dir();
        const auto run = run_program({drive_probe, option, file, "s", "100", "100"}, o);
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(file + " is not a terminal"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        // Still empty: no request was written to the file before the refusal.
        EXPECT_EQ(testing_support::read_file(file), "");
    }
    // Checked after the loop, so this covers both runs.
    EXPECT_TRUE(robot.motor_l().requests().empty());
    EXPECT_TRUE(robot.motor_r().requests().empty());
}

} // namespace
