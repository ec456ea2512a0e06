// Compass link and heading tracker against the simulated compass bridge.
#include "compass/compass_link.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "sim/simulator.hpp"
#include "state/robot_state.h"
#include "state/shared_access.hpp"

namespace {

using namespace std::chrono_literals;

// Follows a compass reading through its stages: six reply bytes to tenths, tenths to degrees,
// degrees to a calibrated heading, and headings to the turn published in velks.ds_ang. The
// decoding, rounding and tracking steps are checked as plain tables, ini_ds() and ds_get() against
// the simulated bridge, and ds_thread in a real thread. The tests talk to that thread through
// velks.ds_stop and velks.ds_ang, using the shared load and store helpers while it runs; plain
// access is kept to before its start or after its join.
TEST(CompassReply, DecodesFourLowerCaseHexDigits)
{
    // The digits sit at positions 1, 2, 4 and 5, high digit first: " 03 84" is 0x0384 = 3 * 256 +
    // 132 = 900. Four digits give 0 to 65535, so -1 cannot be mistaken for a reading.
    struct Case {
        const char *reply; // six bytes
        int tenths;
    } cases[] = {
        {" 03 84", 900},
        {"x03y84", 900},  // positions 0 and 3 are not examined
        {" 0e 0a", 3594},
        {" 0e 15", 3605},
        {" ff ff", 65535},
        {" 0E 15", -1},   // upper case is not a digit
        {" 0e 1g", -1},
        {"\r03\r84", 900},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(ds_decode_tenths(reinterpret_cast<const unsigned char *>(c.reply)), c.tenths);
    }
}

TEST(CompassReply, TenthsRoundToWholeDegrees)
{
    // Halves round up: 904 gives 90, 905 gives 91. 3595 rounds to 360 and becomes 0, but 3605
    // stays 361, so this is not a reduction modulo 360.
    struct Case {
        int tenths, degrees;
    } cases[] = {{900, 90}, {904, 90}, {905, 91}, {3594, 359}, {3595, 0}, {3600, 0}, {3605, 361}, {4, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tenths);
        EXPECT_EQ(ds_tenths_to_degrees(c.tenths), c.degrees);
    }
}

TEST(CompassTracker, PublishesTheTurnAcrossTheSeam)
{
    // Each step adds the previous heading minus the new one, taken the short way round, so left is
    // positive. From 5 to 355 the difference is -350, which becomes +10 and takes the total from 5
    // to 15. A difference of 180 or -180 is kept as it is, while 200 to 19 gives 181 and becomes
    // -179.
    struct Case {
        const char *what;
        int base;
        std::vector<int> headings;
        std::vector<int> published;
    } cases[] = {
        {"left across 0/360 and back", 10, {10, 5, 355, 350, 10}, {0, 5, 15, 20, 0}},
        {"a jump of exactly 180 is a turn", 200, {200, 20}, {0, 180}},
        {"one more is the other way round", 200, {200, 19}, {0, -179}},
        {"keeps counting past 360", 0, {300, 240, 180, 120, 60, 0, 300}, {60, 120, 180, 240, 300, 360, 420}},
        {"right turns go negative", 90, {100, 200, 300}, {-10, -110, -210}},
        {"first reading just past the seam, left", 10, {355, 350}, {15, 20}},
        {"first reading just past the seam, right", 355, {5, 20}, {-10, -25}},
        {"first reading a half turn off", 10, {190, 191}, {-180, -181}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ds_tracker t{};
        ds_track_start(&t, c.base);
        std::vector<int> published;
        for (int h : c.headings)
            published.push_back(ds_track_step(&t, h));
        EXPECT_EQ(published, c.published);
    }
    // A zeroed tracker that never went through ds_track_start() has no reference yet.
    ds_tracker fresh{};
    EXPECT_EQ(ds_track_step(&fresh, 123), 0) << "without a reference the first heading is it";
    EXPECT_EQ(ds_track_step(&fresh, 113), 10);
}

class CompassTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        robot_.export_env();
        // A test that stopped its tracker leaves this at 1, and the next tracker would then end
        // after a single update.
        velks.ds_stop = 0;
        velks.ds_ang = 0;
    }
    void TearDown() override { unsetenv("ROBOT_DEV_DIR"); }
    sim::CompassBridge &bridge() { return robot_.compass_bridge(); }

    // Waits (bounded) until the bridge has taken n queries in all.
    bool wait_queries(int n, std::chrono::milliseconds timeout = 3s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        // The count is a running total and includes queries a silent bridge leaves unanswered. For
        // further queries, callers add to the current count.
        while (bridge().queries() < n) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    sim::Simulator robot_;
};

TEST_F(CompassTest, SetUpAppliesTheLineSettingsAndConfigures)
{
    ini_ds();
    ASSERT_TRUE(bridge().wait_received(27, 2s));
    const auto got = bridge().received();
    // An exact match: nothing but the configuration may have been sent at this point.
    EXPECT_EQ(std::string(got.begin(), got.end()), DS_CONFIG_COMMAND);
    const sim::LineSettings s = bridge().line_settings();
    EXPECT_EQ(s.ospeed, static_cast<speed_t>(B19200));
    EXPECT_EQ(s.cflag & (CSIZE | CREAD | CLOCAL | PARENB | CSTOPB), static_cast<tcflag_t>(CS8 | CREAD | CLOCAL));
    EXPECT_EQ(s.iflag, static_cast<tcflag_t>(IGNPAR));
    EXPECT_EQ(s.oflag, 0u);
    EXPECT_EQ(s.lflag, 0u);
    // Matches the six bytes of a reply. With vtime 0 the driver runs no timer of its own on a
    // read.
    EXPECT_EQ(s.vmin, 6);
    EXPECT_EQ(s.vtime, 0);
}

TEST_F(CompassTest, HeadingIsRoundedThenCalibrated)
{
    ini_ds();
    struct Case {
        int tenths, heading;
    } cases[] = {
        {900, 94},   // 90, calibrated 94
        {3594, 359},
        {3595, 0},   // 360 becomes 0
        {3600, 0},
        {3605, 361}, // beyond the table: left as it is
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tenths);
        bridge().set_fixed_tenths(c.tenths);
        const std::size_t flushes = bridge().flush_count();
        EXPECT_EQ(ds_get(), c.heading);
        EXPECT_EQ(retang, c.heading);
        EXPECT_EQ(bridge().flush_count(), flushes + 1);
    }
    const auto got = bridge().received();
    EXPECT_EQ(std::string(got.end() - 10, got.end()), DS_QUERY_COMMAND);
}

TEST_F(CompassTest, BadRepliesGiveTheErrorValueAndAMessage)
{
    ini_ds();
    // 0e15 in hex: the letter is what the upper-case fault changes.
    bridge().set_fixed_tenths(3605);
    struct Case {
        const char *what;
        std::function<void()> fault;
        std::string message;
    } cases[] = {
        {"upper-case digit", [&] { bridge().set_upper_case(true); }, "number encord error\n"},
        {"non-hex digit", [&] { bridge().set_non_hex(true); }, "number encord error\n"},
        {"silent bridge", [&] { bridge().set_silent(true); }, "compass /dev/ttyS1: 0 of 6 reply bytes\n"},
        {"first byte only", [&] { bridge().set_reply_limit(1); }, "compass /dev/ttyS1: 1 of 6 reply bytes\n"},
        {"short reply", [&] { bridge().set_reply_limit(5); }, "compass /dev/ttyS1: 5 of 6 reply bytes\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.fault();
        retang = 123;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ds_get(), 9999);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(retang, 123);
        // Back to a good bridge: the next reading is whole again.
        bridge().set_upper_case(false);
        // All the faults are cleared whichever one was set, so the cases do not build on each
        // other.
        bridge().set_non_hex(false);
        bridge().set_silent(false);
        bridge().set_reply_limit(-1);
        EXPECT_EQ(ds_get(), 361);
    }
}

TEST_F(CompassTest, UnopenedLineGivesTheErrorValue)
{
    bridge().set_missing(true);
    // Capture starts before ini_ds(), because the expected text begins with the message of the
    // failed open.
    testing::internal::CaptureStderr();
    ini_ds();
    retang = 5;
    EXPECT_EQ(ds_get(), 9999);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "couldn't open fd5 \ncompass /dev/ttyS1: 0 of 6 reply bytes\n");
    EXPECT_EQ(retang, 5);
    bridge().set_missing(false);
}

TEST_F(CompassTest, ReplyDoesNotRaiseASignalThatEndsTheProgram)
{
    // SIGIO at its default action (ending the process), as in a program that handles none.
    bridge().set_fixed_tenths(900);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGIO, SIG_DFL);
        ini_ds();
        usleep(20000); // any answer to the configuration, then the reply itself
        int heading = ds_get();
        usleep(20000);
        [[maybe_unused]] ssize_t w = write(p[1], &heading, sizeof heading);
        // Leaves without running the test framework's exit handlers or flushing stdio buffers
        // copied from the parent.
        _exit(0);
    }
    close(p[1]);
    // Stays -1 if the child ends before it writes a heading.
    int heading = -1;
    EXPECT_EQ(read(p[0], &heading, sizeof heading), static_cast<ssize_t>(sizeof heading));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(heading, 94);
}

// Runs the tracker in a thread of its own; join() waits a bounded time for its end.
class TrackerThread {
public:
    TrackerThread() { started_ = pthread_create(&thread_, nullptr, ds_thread, nullptr) == 0; }
    // A failed ASSERT leaves the test body early with the tracker still running. This stops it
    // while the fixture's simulator still exists, since locals go before the fixture's members.
    ~TrackerThread()
    {
        if (started_ && !joined_) {
            robot::store_shared(velks.ds_stop, 1);
            join(5s);
        }
    }
    bool join(std::chrono::seconds limit)
    {
        timespec deadline{};
        // pthread_timedjoin_np() takes an absolute CLOCK_REALTIME time, not a duration, so the
        // limit is added to the present time.
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += limit.count();
        // After a timeout joined_ stays false and the thread can still be joined, so the
        // destructor tries again. Once this has returned true it must not be called again, as a
        // thread can be joined only once.
        joined_ = started_ && pthread_timedjoin_np(thread_, nullptr, &deadline) == 0;
        return joined_;
    }

private:
    pthread_t thread_{};
    bool started_ = false;
    bool joined_ = false;
};

TEST_F(CompassTest, TrackerStartedWithStopSetPublishesOnceAndEnds)
{
    bridge().set_fixed_tenths(1200);
    // A value the tracker would not publish here, so the 0 below proves that it wrote.
    velks.ds_ang = 777;
    // Set before the thread starts: the stop request must still let one full update through.
    velks.ds_stop = 1;
    TrackerThread tracker;
    ASSERT_TRUE(tracker.join(5s));
    EXPECT_EQ(velks.ds_ang, 0);
    EXPECT_EQ(bridge().configurations(), 1);
    EXPECT_EQ(bridge().queries(), 3) << "first reading, reference, one update";
}

TEST_F(CompassTest, FailedReadingsPublishNothingAndTheTrackerStillStops)
{
    testing::internal::CaptureStderr();
    // Silent from the start: no reference, nothing published, but the stop request is seen.
    bridge().set_silent(true);
    velks.ds_ang = 777;
    TrackerThread tracker;
    // Five unanswered queries show that the tracker keeps trying when it has no reference.
    ASSERT_TRUE(wait_queries(5));
    EXPECT_EQ(robot::load_shared(velks.ds_ang), 777);

    // The first good reading becomes the reference.
    bridge().set_fixed_tenths(1200); // 120 degrees, calibrated 120
    // Lifted only after the heading is set, so the first good reading is sure to be 120.
    bridge().set_silent(false);
    // A query is counted before its result can be published. When the second new one arrives, the
    // first has been dealt with.
    ASSERT_TRUE(wait_queries(bridge().queries() + 2));
    EXPECT_EQ(robot::load_shared(velks.ds_ang), 0);

    // Readings with a bad digit while the heading moves publish nothing ...
    bridge().set_non_hex(true);
    bridge().set_fixed_tenths(900); // 90, calibrated 94
    ASSERT_TRUE(wait_queries(bridge().queries() + 3));
    EXPECT_EQ(robot::load_shared(velks.ds_ang), 0);
    // ... and the next good one shows the turn: 120 - 94.
    bridge().set_non_hex(false);
    ASSERT_TRUE(wait_queries(bridge().queries() + 2));
    // The turn made during the bad readings is not lost, because the step is taken from the last
    // good heading.
    EXPECT_EQ(robot::load_shared(velks.ds_ang), 26);

    // The stop must also work while queries fail, and the last good value must stay published.
    bridge().set_silent(true);
    robot::store_shared(velks.ds_stop, 1);
    EXPECT_TRUE(tracker.join(5s));
    EXPECT_EQ(robot::load_shared(velks.ds_ang), 26);
    // Read after the join, when the tracker no longer writes. The number of messages depends on
    // timing, so the checks below only look for one of each kind.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("compass /dev/ttyS1: 0 of 6 reply bytes\n"), std::string::npos);
    EXPECT_NE(err.find("number encord error\n"), std::string::npos);
}

} // namespace
