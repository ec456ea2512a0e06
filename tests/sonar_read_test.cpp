// Ultrasonic range queries (robot control program's build) against the simulated unit.
#include "sonar/sonar_read.h"
#include "sonar/sonar_mean.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "state/robot_state.h"
#include "state/shared_access.hpp"
#include "tests/support/scratch_dir.hpp"
#include "tests/support/sim_robot.hpp"
#include "tests/support/task_thread.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

class SonarTest : public testing_support::SimRobotTest {
protected:
    sim::SonarUnit &unit() { return robot_.sonar_unit(); }
};

struct ChildEnd {
    bool exited = false;
    int status = -1;
    std::string output; // standard output and standard error together
};

// Runs body in a child process whose standard output and error go to a pipe; the child
// ends with body's result unless body ends the process itself.
ChildEnd run_in_child(const std::function<int()> &body)
{
    int p[2];
    if (pipe(p) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        dup2(p[1], STDOUT_FILENO);
        dup2(p[1], STDERR_FILENO);
        _exit(body());
    }
    close(p[1]);
    ChildEnd end;
    char buf[256];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        end.output.append(buf, static_cast<std::size_t>(n));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    end.exited = WIFEXITED(status);
    end.status = end.exited ? WEXITSTATUS(status) : -1;
    return end;
}

// The polling task, stopped through uss_stop.
struct PollingTask : testing_support::TaskThread {
    PollingTask() : TaskThread(uss_thread, uss_stop) {}
};

TEST_F(SonarTest, QuerySendsTheChannelByteAndDecodesTheReply)
{
    const sim::LineSettings before = unit().line_settings();
    unit().script(3, {{0x10, 0x02}, {0x00, 0xFF}});
    EXPECT_EQ(sonar_read(3), 548);
    EXPECT_EQ(sonar_read(3), 99999);
    EXPECT_EQ(unit().received(), (Bytes{3, 3}));
    // Each query flushed the line once and ran at 9600 raw; the settings were given back.
    EXPECT_EQ(unit().flush_count(), 2u);
    const sim::LineSettings during = unit().settings_at_last_data();
    EXPECT_EQ(during.ospeed, static_cast<speed_t>(B9600));
    EXPECT_EQ(during.iflag, 0u);
    EXPECT_EQ(during.vmin, 1);
    const sim::LineSettings after = unit().line_settings();
    EXPECT_EQ(after.iflag, before.iflag);
    EXPECT_EQ(after.cflag, before.cflag);
    EXPECT_EQ(after.vmin, before.vmin);
}

TEST_F(SonarTest, ChannelsAboveFourTouchNothing)
{
    for (unsigned channel : {5u, static_cast<unsigned>(-1)}) {
        SCOPED_TRACE(channel);
        fd0 = 4321;
        EXPECT_EQ(sonar_read(channel), -1);
        EXPECT_EQ(fd0, 4321) << "the line was opened";
    }
    EXPECT_EQ(unit().flush_count(), 0u);
    EXPECT_TRUE(unit().received().empty());
}

TEST_F(SonarTest, MissingReplyBytesGiveMinusOneAndCloseTheLine)
{
    struct Case {
        const char *what;
        int reply_limit;
        bool silent;
    } cases[] = {
        {"high byte missing", 1, false},
        {"unit silent", -1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unit().set_reply_limit(c.reply_limit);
        unit().set_silent(c.silent);
        unit().script(1, {{0x10, 0x02}});
        EXPECT_EQ(sonar_read(1), -1);
        EXPECT_EQ(uss_read_err, 1);
        errno = 0;
        EXPECT_EQ(fcntl(fd0, F_GETFD), -1) << "the line was left open";
        EXPECT_EQ(errno, EBADF);
        unit().set_reply_limit(-1);
        unit().set_silent(false);
    }
}

// The ranges at (1000, 1000) facing +x, and queries as the polling task makes them.
class SonarPollingTest : public SonarTest {
protected:
    // Ahead 4000 - 1000 - 200 = 2800 mm, left 3000 - 1000 - 200 = 1800 mm, right 1000 - 200
    // = 800 mm: each channel has a range of its own.
    static constexpr int own[] = {0, 2820, 1820, 820};

    void SetUp() override { robot_.model().set_pose({1000, 1000, 0}); }

    // Channels 1, 2, 3, 1, ... with 10 ms after each, `count` queries; the results in order.
    static std::vector<int> poll(int count)
    {
        std::vector<int> out;
        for (int i = 0; i < count; ++i) {
            out.push_back(sonar_read(static_cast<unsigned>(i % 3 + 1)));
            usleep(10000);
        }
        return out;
    }
    // Every result is its channel's own range or -1.
    static void expect_none_wrong(const std::vector<int> &results)
    {
        for (std::size_t i = 0; i < results.size(); ++i) {
            const int channel = static_cast<int>(i % 3 + 1);
            if (results[i] != -1) {
                EXPECT_EQ(results[i], own[channel]) << "query " << i << ", channel " << channel;
            }
        }
    }
};

// What the unit loses costs the query that asked, and no other: the next queries tell their
// own replies from one that may still come by asking again.
TEST_F(SonarPollingTest, LostRepliesCostOnlyTheirOwnQueries)
{
    struct Case {
        const char *what;
        std::function<void(sim::SonarUnit &)> fault;
        std::vector<int> failed; // the queries that give -1
        int channel_2_requests;  // requests for channel 2 in the four cycles
    } cases[] = {
        // Query 1 waits out the window for channel 1's reply, then asks twice and takes the
        // second reply: the first may have been the lost one's, late.
        {"one reply lost on channel 1", [](sim::SonarUnit &u) { u.lose(1); }, {0}, 8},
        {"one reply lost on channel 3", [](sim::SonarUnit &u) { u.lose(3); }, {2}, 7},
        // The rest of a reply whose first byte came is lost, not late: nothing stray.
        {"high byte of channel 1's reply lost", [](sim::SonarUnit &u) { u.set_drop(1, 1); }, {0}, 4},
        {"low byte of channel 1's reply lost", [](sim::SonarUnit &u) { u.set_drop(0, 1); }, {0}, 4},
        // The second loss is the first of query 3's two requests: two replies stray, so the
        // queries after it ask three times.
        {"two replies lost on channel 1", [](sim::SonarUnit &u) { u.lose(1, 2); }, {0, 3}, 11},
        {"one reply lost on channel 1, then one on channel 2",
         [](sim::SonarUnit &u) {
             u.lose(1);
             u.lose(2);
         },
         {0, 1},
         10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A unit of its own: nothing stray from the last case.
        testing_support::SimulatedRobot robot;
        robot.model().set_pose({1000, 1000, 0});
        c.fault(robot.sonar_unit());
        const std::vector<int> results = poll(12);
        std::vector<int> failed;
        for (std::size_t i = 0; i < results.size(); ++i)
            if (results[i] == -1)
                failed.push_back(static_cast<int>(i));
        EXPECT_EQ(failed, c.failed) << testing::PrintToString(results);
        expect_none_wrong(results);
        EXPECT_EQ(robot.sonar_unit().requests(2), c.channel_2_requests);
    }
}

// Replies that come late, once or all the time: never taken for another channel's, and once
// the unit answers at once again, every channel has its own range.
TEST_F(SonarPollingTest, LateRepliesNeverLandOnAnotherChannel)
{
    using std::chrono::milliseconds;
    struct Case {
        const char *what;
        int once_ms;           // channel 1's next reply this late, the others at once ...
        int least_ms, most_ms; // ... or every reply this late, drawn at random in between
    } cases[] = {
        {"one reply 60 ms late", 60, 0, 0},          {"one reply 80 ms late", 80, 0, 0},
        {"one reply 120 ms late", 120, 0, 0},        {"one reply 300 ms late", 300, 0, 0},
        {"one reply 1000 ms late", 1000, 0, 0},      {"every reply 60 ms late", 0, 60, 60},
        {"every reply 80 ms late", 0, 80, 80},       {"every reply 120 ms late", 0, 120, 120},
        {"every reply 300 ms late", 0, 300, 300},    {"every reply 1000 ms late", 0, 1000, 1000},
        {"every reply 0 to 150 ms late", 0, 0, 150},
    };
    std::mt19937 random(5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::SimulatedRobot robot;
        robot.model().set_pose({1000, 1000, 0});
        sim::SonarUnit &u = robot.sonar_unit();
        if (c.once_ms > 0)
            u.answer_late(1, milliseconds(c.once_ms));
        std::uniform_int_distribution<int> delay_ms(c.least_ms, c.most_ms);
        std::vector<int> results;
        // About 2.5 s of queries, each reply's lateness set as its request goes out.
        const auto end = std::chrono::steady_clock::now() + milliseconds(2500);
        for (int i = 0; std::chrono::steady_clock::now() < end || i % 3 != 0; ++i) {
            u.set_delay(milliseconds(delay_ms(random)));
            results.push_back(sonar_read(static_cast<unsigned>(i % 3 + 1)));
            usleep(10000);
        }
        expect_none_wrong(results);
        const int mean = sonar_mean(2);
        if (mean != -1) {
            EXPECT_EQ(mean, own[2]) << "mean of channel 2";
        }
        if (c.once_ms > 0) {
            // The late reply and the ones that waited behind it are in: a whole cycle.
            EXPECT_EQ(poll(3), (std::vector<int>{own[1], own[2], own[3]}));
        }
    }
}

// Bytes the unit sends beyond one reply are caught where they show: the query that finds
// them gives -1, and the ones after it ask twice until they can no longer be late replies.
TEST_F(SonarPollingTest, MoreBytesThanOneReplyGiveMinusOne)
{
    unit().script(1, {{0x10, 0x02, 0x20, 0x03}}); // a reply and two bytes more
    const std::vector<int> results = poll(6);
    EXPECT_EQ(results[0], -1);
    for (std::size_t i = 1; i < results.size(); ++i)
        EXPECT_EQ(results[i], own[i % 3 + 1]) << "query " << i;
    EXPECT_EQ(unit().requests(2), 4) << "each of the next queries asked twice";
}

TEST_F(SonarTest, ByteThirteenInAReplyIsData)
{
    unit().script(1, {{0x0D, 0x05}, {0x0D, 0x0D}, {0x00, 0x0D}});
    EXPECT_EQ(sonar_read(1), 13 + 1280 + 20);
    EXPECT_EQ(sonar_read(1), 13 + 3328 + 20);
    EXPECT_EQ(sonar_read(1), 3328 + 20);
    // From the course: 269 mm (0x010D) ahead, at 4000 - 200 - 269 = 3531 facing +x.
    robot_.model().set_pose({3531, 1500, 0});
    EXPECT_EQ(sonar_read(1), 269 + 20);
}

TEST_F(SonarTest, MeanIsTheMedianOfTheQueriesThatSucceeded)
{
    // 5 queries: 500, 700, nothing in range, 300, 600 -> median of 300 500 600 700 99999.
    unit().script(2, {{0xE0, 0x01}, {0xA8, 0x02}, {0x00, 0xFF}, {0x18, 0x01}, {0x44, 0x02}});
    EXPECT_EQ(sonar_mean(2), 600);
    EXPECT_EQ(unit().requests(2), 5);

    // Only the low byte of each reply comes: every query fails, and each of the four after
    // the first asks once the window for the missing byte has passed (the rest of a reply
    // whose first byte came is lost, not late).
    unit().set_reply_limit(1);
    EXPECT_EQ(sonar_mean(2), -1) << "no query succeeded";
    EXPECT_EQ(unit().requests(2), 10);
}

TEST(SonarMedian, CombinesOnlyTheReadingsThatSucceeded)
{
    struct Case {
        std::vector<int> values;
        int median;
    } cases[] = {
        {{100, 110, 120, 99999, 90}, 110},
        {{548, -1, 600, 99999, 20}, 548}, // even count: the nearer middle one
        {{-1, -1, 300, -1, -1}, 300},
        {{-1, -1, -1, -1, -1}, -1},
        {{99999, 99999, 99999, 40, 20}, 99999},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.values));
        EXPECT_EQ(sonar_median(c.values.data(), static_cast<int>(c.values.size())), c.median);
    }
}

TEST_F(SonarTest, RangesFollowTheRobotOnTheCourse)
{
    // Start pose (1000, 1500) facing +x on a 4000 x 3000 course; sensors 200 mm off centre:
    // ahead 4000 - 1000 - 200 = 2800 mm, left and right 1500 - 200 = 1300 mm.
    EXPECT_EQ(sonar_read(1), 2820);
    EXPECT_EQ(sonar_read(2), 1320);
    EXPECT_EQ(sonar_read(3), 1320);
    EXPECT_EQ(sonar_read(4), 99999) << "no sensor on channel 4";
    // 1 m to the left and turned to face +y: 3000 - 2500 - 200 = 300 mm ahead.
    robot_.model().set_pose({1000, 2500, M_PI / 2});
    EXPECT_EQ(sonar_read(1), 320);
    // Right now faces +x: 4000 - 1000 - 200 = 2800; left faces -x: 1000 - 200 = 800.
    EXPECT_EQ(sonar_read(3), 2820);
    EXPECT_EQ(sonar_read(2), 820);
    robot_.model().set_pose({200, 2500, M_PI / 2}); // left sensor against the wall
    EXPECT_EQ(sonar_read(2), 20);
}

TEST_F(SonarTest, PollingTaskEndsWithinACycleOfTheStopRequest)
{
    // Start pose (1000, 1500) facing +x: ahead 2800 mm, left and right 1300 mm.
    sensor = {};
    {
        // Asked to stop while it runs: the task publishes, then ends at the end of its cycle.
        PollingTask task;
        ASSERT_TRUE(task.started());
        EXPECT_TRUE(unit().wait_received(6, std::chrono::seconds(3))) << "two cycles of requests";
        EXPECT_FALSE(task.join(std::chrono::seconds(0))) << "ended with uss_stop at 0";
        robot::store_shared(uss_stop, 1);
        ASSERT_TRUE(task.join(std::chrono::seconds(5)));
        EXPECT_EQ(sensor.uss1, 2820);
        EXPECT_EQ(sensor.uss2, 1320);
        EXPECT_EQ(sensor.uss3, 1320);
        // It finished the cycle it was in and asked nothing after it.
        const int asked = unit().requests(1);
        EXPECT_EQ(unit().requests(2), asked);
        EXPECT_EQ(unit().requests(3), asked);
    }
    {
        // Started with the request already set: one whole cycle, then the end.
        robot::store_shared(uss_stop, 1);
        const int before = unit().requests(1);
        PollingTask task;
        ASSERT_TRUE(task.join(std::chrono::seconds(5)));
        for (int channel = 1; channel <= 3; ++channel)
            EXPECT_EQ(unit().requests(channel), before + 1) << "channel " << channel;
        EXPECT_EQ(robot::load_shared(uss_stop), 1) << "the task cleared the request";
    }
}

TEST(SonarLine, UnopenableLineEndsTheProcessWithStatus255AndALineNamingIt)
{
    const testing_support::ScratchDir empty("sonar_test"); // no ttyS0 in it
    setenv("ROBOT_DEV_DIR", empty.str().c_str(), 1);
    struct Case {
        const char *what;
        std::function<int()> body;
    } cases[] = {
        {"a query", [] { return sonar_read(1) == -1 ? 7 : 8; }},
        {"the polling task",
         [] {
             uss_thread(nullptr);
             return 9;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ChildEnd end = run_in_child(c.body);
        EXPECT_TRUE(end.exited);
        EXPECT_EQ(end.status, 255);
        EXPECT_EQ(end.output,
                  "ultrasonic unit: cannot open " + empty.str() + "/ttyS0: No such file or directory\n");
    }
    unsetenv("ROBOT_DEV_DIR");
}

TEST_F(SonarTest, LineOpenedAsDescriptorZeroIsUsed)
{
    unit().script(1, {{0x10, 0x02}});
    const ChildEnd end = run_in_child([] {
        close(STDIN_FILENO); // the open now gets descriptor 0
        const int range = sonar_read(1);
        return fd0 == 0 && range == 548 ? 0 : 1;
    });
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0) << end.output;
}

} // namespace
