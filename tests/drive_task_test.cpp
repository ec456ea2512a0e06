// The motion dispatcher and tasks on the simulated motor drivers: request sequences with
// scripted pulse counts, the trace and where it goes, refusals, failed drivers, stalled
// wheels, cancels from another thread, and whole motions on the robot model.
#include "drive/drive_task.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "drive/drive_packet.h"
#include "drive/drive_step.h"
#include "drive/motor_line.h"
#include "sim/simulator.hpp"
#include "state/robot_geometry.h"
#include "state/robot_state.h"
#include "tests/support/driver_line.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using Requests = std::vector<Bytes>;

const Bytes start_req{0x04}, stop_req{0x08}, clear_req{0x00}, status_req{0x02};
Bytes speed(int v)
{
    return {0x01, static_cast<uint8_t>(v), 50, 3};
}

// What a motion that stops leaves each driver with last: speed 0 twice (never another speed,
// the rotation too), the status requests that read the wheels at rest (none to a driver at
// fault), clear, then the dispatcher's stop and clear.
const Requests end_sequence{speed(0), speed(0), clear_req, stop_req, clear_req};

// The last five requests (all of them when fewer came).
Requests last_five(const Requests &r)
{
    return Requests(r.end() - static_cast<long>(std::min<std::size_t>(5, r.size())), r.end());
}

// A driver's requests from its end sequence on, the status requests between the second
// speed 0 and the clear taken out and counted.
struct Ending {
    Requests rest; // end_sequence when the motion ended as it should
    int reads = 0;
};

Ending ending_of(const Requests &r)
{
    Ending e;
    std::size_t reads_at = r.size() >= 3 ? r.size() - 3 : 0;
    while (reads_at > 0 && r[reads_at - 1] == status_req) {
        --reads_at;
        ++e.reads;
    }
    for (std::size_t k = reads_at >= 2 ? reads_at - 2 : 0; k < r.size(); ++k)
        if (k < reads_at || k >= reads_at + static_cast<std::size_t>(e.reads))
            e.rest.push_back(r[k]);
    return e;
}

// A healthy driver ends with end_sequence and two to four reads of the wheels at rest.
void expect_healthy_ending(const Requests &r)
{
    const Ending e = ending_of(r);
    EXPECT_EQ(e.rest, end_sequence);
    EXPECT_GE(e.reads, 2);
    EXPECT_LE(e.reads, 4);
}

class MotionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fd1 = open_line(robot_.motor_l().link_path());
        fd2 = open_line(robot_.motor_r().link_path());
        pthread_attr_init(&attr_motor);
    }
    void TearDown() override
    {
        close(fd1);
        close(fd2);
        drive_trace_to(stdout);
    }

    // Raw, with a read that gives up after `tenths` of a second.
    static int open_line(const std::string &path, int tenths = 5)
    {
        const int fd = testing_support::open_driver_line(path, tenths);
        EXPECT_GE(fd, 0) << path;
        return fd;
    }

    static Requests bytes_of(const sim::MotorDriver &d)
    {
        Requests out;
        for (const auto &r : d.requests())
            out.push_back(r.bytes);
        return out;
    }

    sim::Simulator robot_;
};

struct SequenceCase {
    const char *what;
    char cmd;
    int amount, duration;
    int count_l, count_r; // scripted: at the target from the first pass on
    Requests left, right;
    std::string trace;
};

class DispatchSequence : public MotionTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(DispatchSequence, EachDriverGetsItsRequestsInOrderAndTheTraceIsExact)
{
    const SequenceCase &c = GetParam();
    robot_.motor_l().script_counts({c.count_l});
    robot_.motor_r().script_counts({c.count_r});
    mtask_flag = 5;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(drive_task(c.cmd, c.amount, c.duration), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(out, c.trace);
    EXPECT_EQ(bytes_of(robot_.motor_l()), c.left);
    EXPECT_EQ(bytes_of(robot_.motor_r()), c.right);
    EXPECT_EQ(mtask_flag, c.cmd == 'x' ? 0 : 1);
    EXPECT_FALSE(robot_.motor_l().enabled());
    EXPECT_FALSE(robot_.motor_r().enabled());
}

// Counts at the targets: 71 pulses = 101 mm, 167 = 237 mm, 219 = 311 mm, 554 = 788 mm.
const SequenceCase sequence_cases[] = {
    {"straight",
     's',
     100,
     100,
     71,
     71,
     {start_req, clear_req, speed(70), status_req, speed(10), status_req, speed(0), speed(0), status_req,
      status_req, clear_req, stop_req, clear_req},
     {start_req, clear_req, speed(70), status_req, speed(10), status_req, speed(0), speed(0), status_req,
      status_req, clear_req, stop_req, clear_req},
     "t start\nthread in\nend\n"
     "puls\tl = 71, r = 71\nend\nvl = 70, vr = 70, xl = 101, xr = 101\n"
     "recv start\npuls\tl = 71, r = 71\nend\npuls\tl = 71, r = 71\nvl = 70, vr = 70, xl = 101, xr = 101\n"},
    {"rotation",
     'r',
     90,
     200,
     -167,
     167,
     {start_req, clear_req, speed(-83), status_req, speed(-10), status_req, speed(0), speed(0), status_req,
      status_req, clear_req, stop_req, clear_req},
     {start_req, clear_req, speed(83), status_req, speed(10), status_req, speed(0), speed(0), status_req,
      status_req, clear_req, stop_req, clear_req},
     "rotation distance [mm] = 238\nvl = -83, vr = 83, xl = -237, xr = 237\n"
     "recv start\npuls\tl = -167, r = 167\nend\npuls\tl = -167, r = 167\nvl = -83, vr = 83, xl = -237, xr = "
     "237\n"},
    {"arc",
     'c',
     90,
     1000,
     219,
     554,
     {start_req, clear_req, speed(21), status_req, speed(8), status_req, speed(0), speed(0), status_req,
      status_req, clear_req, stop_req, clear_req},
     {start_req, clear_req, speed(55), status_req, speed(21), status_req, speed(0), speed(0), status_req,
      status_req, clear_req, stop_req, clear_req},
     "thread in\ncr=350.000000, mr=152.000000, s_l=0.565714  s_r=1.434286\nend\n"
     "vl = 21, vr = 55, xl = 311, xr = 788\nratio= 0\nsecond loop\nvl = 21, vr = 55, xl = 311, xr = 788\n"},
    {"bad_letter",
     'x',
     100,
     100,
     0,
     0,
     {start_req, stop_req, clear_req},
     {start_req, stop_req, clear_req},
     "command_errer\n"},
};

// The same motions with the trace sent to a memory stream, then nowhere: the requests do not
// change, and nothing of the trace reaches standard output.
TEST_P(DispatchSequence, TheTraceGoesWhereItIsSent)
{
    const SequenceCase &c = GetParam();
    robot_.motor_l().script_counts({c.count_l});
    robot_.motor_r().script_counts({c.count_r});
    char *text = nullptr;
    std::size_t size = 0;
    FILE *memory = open_memstream(&text, &size);
    ASSERT_NE(memory, nullptr);
    for (FILE *to : {memory, static_cast<FILE *>(nullptr)}) {
        SCOPED_TRACE(to == nullptr ? "nowhere" : "memory stream");
        robot_.motor_l().clear_requests();
        robot_.motor_r().clear_requests();
        drive_trace_to(to);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(drive_task(c.cmd, c.amount, c.duration), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(bytes_of(robot_.motor_l()), c.left);
        EXPECT_EQ(bytes_of(robot_.motor_r()), c.right);
    }
    drive_trace_to(stdout);
    std::fclose(memory);
    EXPECT_EQ(std::string(text, size), c.trace);
    std::free(text);
}

INSTANTIATE_TEST_SUITE_P(Cases, DispatchSequence, ::testing::ValuesIn(sequence_cases),
                         [](const auto &info) { return std::string(info.param.what); });

TEST_F(MotionTest, AMotionThatCannotBePlannedIsRefusedAndNothingIsSent)
{
    struct Case {
        char cmd;
        int amount, duration;
        const char *message;
    } cases[] = {
        {'s', 500, 0, "drive_task: motion 's' refused: duration 0 is not above 0\n"},
        {'s', 500, -100, "drive_task: motion 's' refused: duration -100 is not above 0\n"},
        {'s', 21474837, 100,
         "drive_task: motion 's' refused: distance 21474837 mm is beyond 1000000 mm either way\n"},
        {'r', 14200000, 100,
         "drive_task: motion 'r' refused: angle 14200000 degrees is beyond 360000 degrees either way\n"},
        {'c', INT_MIN, 100,
         "drive_task: motion 'c' refused: angle -2147483648 degrees is beyond 360000 degrees either way\n"},
        {'c', 90, INT_MAX,
         "drive_task: motion 'c' refused: duration 2147483647 is beyond 360000 (an hour)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        mtask_flag = 1;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(drive_task(c.cmd, c.amount, c.duration), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(mtask_flag, 1);
        drive_result r{};
        drive_last_result(&r);
        EXPECT_EQ(r.refused, 1);
        EXPECT_EQ(r.cmd, c.cmd);
        EXPECT_EQ(r.amount, c.amount);
        EXPECT_EQ(r.passes, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(robot_.motor_l().requests().empty());
    EXPECT_TRUE(robot_.motor_r().requests().empty());
}

// A motion on the robot model: ends inside its stop band with both drivers stopped, cleared
// and at speed 0.
void expect_clean_end(MotionTest &, sim::Simulator &robot, int band)
{
    drive_result r{};
    drive_last_result(&r);
    EXPECT_EQ(r.stopped_early, 0);
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(r.band_mm, band);
    EXPECT_LE(std::abs(r.xl - r.target_l), band) << r.xl << " of " << r.target_l;
    EXPECT_LE(std::abs(r.xr - r.target_r), band) << r.xr << " of " << r.target_r;
    EXPECT_EQ(mtask_flag, 1);
    for (sim::MotorDriver *d : {&robot.motor_l(), &robot.motor_r()}) {
        const auto reqs = d->requests();
        ASSERT_GE(reqs.size(), 2u);
        EXPECT_EQ(reqs[reqs.size() - 2].bytes, stop_req);
        EXPECT_EQ(reqs.back().bytes, clear_req);
        EXPECT_FALSE(d->enabled());
        EXPECT_EQ(robot.model().commanded_speed(d->side()), 0.0);
    }
}

TEST_F(MotionTest, StraightRunOnTheModelEndsInItsBandAndTheLockIsFreeBetweenGroups)
{
    // Halfway through, this thread holds the lock for 400 ms: no request may reach a driver
    // meanwhile, and the motion goes on once the lock is back.
    std::atomic<bool> held_quiet{false};
    std::thread holder([&] {
        robot_.motor_l().wait_requests(8, std::chrono::seconds(5));
        pthread_mutex_lock(&mutex_motor);
        const std::size_t before = robot_.motor_l().requests().size() + robot_.motor_r().requests().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const std::size_t after = robot_.motor_l().requests().size() + robot_.motor_r().requests().size();
        pthread_mutex_unlock(&mutex_motor);
        held_quiet = before == after;
    });
    testing::internal::CaptureStdout();
    EXPECT_EQ(drive_task('s', 200, 100), 0);
    testing::internal::GetCapturedStdout();
    holder.join();
    EXPECT_TRUE(held_quiet);
    expect_clean_end(*this, robot_, 9);
}

TEST_F(MotionTest, RotationOnTheModelEndsInItsBand)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(drive_task('r', -45, 100), 0);
    testing::internal::GetCapturedStdout();
    expect_clean_end(*this, robot_, 9);
    // Turned right by about 45 degrees.
    EXPECT_NEAR(robot_.model().pose().heading_rad * 180 / 3.141592653589793, -45, 5);
}

TEST_F(MotionTest, ArcOnTheModelEndsInItsBand)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(drive_task('c', 10, 100), 0);
    testing::internal::GetCapturedStdout();
    expect_clean_end(*this, robot_, 19);
}

TEST_F(MotionTest, RotationMarksAFailedSecondSpeedZeroOnStandardErrorAndNeverRepeatsItsStartSpeeds)
{
    // Both wheels stand at their targets. The right driver starts acknowledging wrongly at
    // the end sequence's first speed 0 (its third control request): that one fails, then the
    // second speed 0 fails too, which marks "error" and, the second in a row, puts the driver
    // at fault. Its clear, stop and clear are then sent without awaiting a reply; the healthy
    // left driver's counts are read at rest. No wheel is sent its start speed again.
    robot_.motor_l().script_counts({-167});
    robot_.motor_r().script_counts({167});
    robot_.motor_r().arm(motor_req_control, 3, [](sim::MotorDriver &d) { d.set_wrong_ack(true); });
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(drive_task('r', 90, 200), 0);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string reqcode = std::string("ReqCode: ") + std::strerror(EBADRQC) + "\n";
    EXPECT_EQ(err,
              reqcode + reqcode +
                  "drive_task: right motor driver (fd2): wrong acknowledge 0x01 to a control request "
                  "(0x01), expected 0x81, 2 exchanges in a row; ending the motion\nerror");
    EXPECT_EQ(mtask_flag, 1);
    drive_result r{};
    drive_last_result(&r);
    EXPECT_EQ(r.fault, 2);
    EXPECT_EQ(r.stopped_early, 0); // both wheels had reached their bands
    EXPECT_EQ(r.done, 0);          // but a driver failed
    // The right driver's last three requests are not awaited: let them arrive.
    EXPECT_TRUE(robot_.motor_r().wait_requests(11, std::chrono::seconds(5)));
    expect_healthy_ending(bytes_of(robot_.motor_l()));
    const Requests right = bytes_of(robot_.motor_r());
    EXPECT_EQ(right, (Requests{start_req, clear_req, speed(83), status_req, speed(10), status_req, speed(0),
                               speed(0), clear_req, stop_req, clear_req}));
}

// A driver that fails its start request: the task runs no pass; the other driver is told
// speed 0 twice, clear, stop and clear, and the failed one is sent the same without waiting.
TEST_F(MotionTest, ADriverSilentFromTheStartEndsTheMotionBeforeAnyPass)
{
    ASSERT_EQ(motor_line_setup(fd1, 1), 0);
    robot_.motor_l().set_silent(true);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(drive_task('s', 300, 300), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "t start\nthread in\n");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        err.find(
            "drive_task: left motor driver (fd1): no reply to a start request (0x04); ending the motion\n"),
        std::string::npos)
        << err;
    EXPECT_EQ(bytes_of(robot_.motor_r()),
              (Requests{start_req, speed(0), speed(0), clear_req, stop_req, clear_req}));
    ASSERT_TRUE(robot_.motor_l().wait_requests(6, std::chrono::seconds(5)));
    EXPECT_EQ(bytes_of(robot_.motor_l()),
              (Requests{start_req, speed(0), speed(0), clear_req, stop_req, clear_req}));
    drive_result r{};
    drive_last_result(&r);
    EXPECT_EQ(r.fault, 1);
    EXPECT_EQ(r.stopped_early, 1);
    EXPECT_EQ(r.passes, 0);
    EXPECT_EQ(std::string(r.fault_text), "left motor driver (fd1): no reply to a start request (0x04)");
    EXPECT_EQ(mtask_flag, 1);
}

// A driver that fails in the middle of a motion (from its third status request on), on
// either side, in each task: the motion ends through its end sequence with the healthy
// driver told first, the failed driver gets no status request more and no reply of its is
// awaited, and standard error names the driver and what failed. Lines give up after 0.1 s.
struct DriverFaultCase {
    std::string name;
    void (*knob)(sim::MotorDriver &);
    std::string what; // on standard error after "drive_task: SIDE motor driver (fdN): "
    int side;         // 0 left, 1 right
    char cmd;
    int amount;
};

class DriverFault : public MotionTest, public ::testing::WithParamInterface<DriverFaultCase> {};

TEST_P(DriverFault, EndsTheMotionWithTheHealthyDriverToldFirst)
{
    const DriverFaultCase &c = GetParam();
    ASSERT_EQ(motor_line_setup(fd1, 1), 0);
    ASSERT_EQ(motor_line_setup(fd2, 1), 0);
    sim::MotorDriver &bad = c.side == 0 ? robot_.motor_l() : robot_.motor_r();
    sim::MotorDriver &good = c.side == 0 ? robot_.motor_r() : robot_.motor_l();
    bad.arm(motor_req_status, 3, c.knob);
    mtask_flag = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(drive_task(c.cmd, c.amount, 100), 0);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string driver = c.side == 0 ? "left motor driver (fd1): " : "right motor driver (fd2): ";
    EXPECT_NE(err.find("drive_task: " + driver + c.what), std::string::npos) << err;
    EXPECT_NE(err.find("; ending the motion\n"), std::string::npos) << err;
    EXPECT_EQ(mtask_flag, 1);
    drive_result r{};
    drive_last_result(&r);
    EXPECT_EQ(r.fault, 1 << c.side);
    EXPECT_EQ(r.stopped_early, 1);
    EXPECT_EQ(std::string(r.fault_text).rfind(driver + c.what, 0), 0u) << r.fault_text;

    // The end sequence to both drivers.
    expect_healthy_ending(bytes_of(good));
    // The failed driver's requests after the one that found the fault (a delayed driver hears
    // them late): its end sequence, sent without waiting, and no status request. A wrong
    // acknowledge fails twice before the driver is at fault: one more request may come first.
    auto after_armed = [&] {
        Requests out;
        bool seen = false;
        for (const auto &q : bad.requests()) {
            if (seen)
                out.push_back(q.bytes);
            seen = seen || q.armed;
        }
        return out;
    };
    for (int i = 0; i < 50 && last_five(after_armed()) != end_sequence; ++i)
        bad.wait_requests(bad.requests().size() + 1, std::chrono::milliseconds(100));
    const Requests after = after_armed();
    ASSERT_GE(after.size(), 5u);
    EXPECT_LE(after.size(), 6u);
    EXPECT_EQ(last_five(after), end_sequence);
    for (const Bytes &q : after)
        EXPECT_NE(q, status_req);
    // The healthy driver heard its speed 0 before the failed one.
    auto first_zero = [&](const sim::MotorDriver &d) {
        for (const auto &q : d.requests())
            if (q.bytes == speed(0))
                return q.time;
        return sim::Clock::time_point::max();
    };
    EXPECT_LT(first_zero(good), first_zero(bad));
    EXPECT_FALSE(good.enabled());
    EXPECT_FALSE(bad.enabled());
    EXPECT_EQ(robot_.model().commanded_speed(sim::Side::left), 0.0);
    EXPECT_EQ(robot_.model().commanded_speed(sim::Side::right), 0.0);
}

std::vector<DriverFaultCase> driver_fault_cases()
{
    struct Fault {
        const char *name;
        void (*knob)(sim::MotorDriver &);
        const char *what;
    };
    const Fault faults[] = {
        {"silent", [](sim::MotorDriver &d) { d.set_silent(true); }, "no reply to a status request (0x02)"},
        {"first_4", [](sim::MotorDriver &d) { d.set_reply_limit(4); },
         "short reply to a status request (0x02): 4 of 8 bytes"},
        {"drop_5", [](sim::MotorDriver &d) { d.set_drop(5); },
         "short reply to a status request (0x02): 7 of 8 bytes"},
        // Without its first byte, the status reply starts with the status byte (1).
        {"drop_0", [](sim::MotorDriver &d) { d.set_drop(0); },
         "wrong acknowledge 0x01 to a status request (0x02), expected 0x82"},
        // Replies later than the read bound: never taken as the answer to a later request.
        {"delay_150ms", [](sim::MotorDriver &d) { d.set_delay(std::chrono::milliseconds(150)); },
         "no reply to a status request (0x02)"},
        // Replies within the bound, but 80 ms late: a pass of status, speed and the pause takes
        // 290 ms, 160 ms of it waiting for this driver.
        {"delay_80ms", [](sim::MotorDriver &d) { d.set_delay(std::chrono::milliseconds(80)); },
         "slow replies: a control pass took "},
        {"wrongack", [](sim::MotorDriver &d) { d.set_wrong_ack(true); }, "wrong acknowledge 0x0"},
    };
    std::vector<DriverFaultCase> out;
    for (const Fault &f : faults)
        for (int side : {0, 1})
            out.push_back(
                {std::string(f.name) + (side == 0 ? "_left" : "_right"), f.knob, f.what, side, 's', 300});
    // The rotation and the arc, with a silent driver.
    for (int side : {0, 1}) {
        out.push_back({std::string("rotation_silent") + (side == 0 ? "_left" : "_right"), faults[0].knob,
                       faults[0].what, side, 'r', 180});
        out.push_back({std::string("arc_silent") + (side == 0 ? "_left" : "_right"), faults[0].knob,
                       faults[0].what, side, 'c', 90});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverFault, ::testing::ValuesIn(driver_fault_cases()),
                         [](const auto &info) { return info.param.name; });

// The verdict comes from the counts read once the wheels are at rest, after the end
// sequence's speed 0: a run whose passes saw both wheels inside the band but whose wheels
// then coasted out of it is not done, and the result holds where they stopped.
TEST_F(MotionTest, AMotionIsDoneOnlyWhenItsWheelsCameToRestInsideTheBand)
{
    struct Case {
        const char *what;
        std::vector<int> left, right; // scripted counts: two passes, then the reads at rest
        int done;
        int xl, xr;
    } cases[] = {
        {"at_rest_inside", {71, 71, 71}, {71, 71, 71}, 1, 101, 101},
        {"left_coasted_out", {71, 71, 78}, {71, 71, 71}, 0, 110, 101},
        // Read at rest four times at most: 73, 75, 76, 76.
        {"left_settles_after_a_while", {71, 71, 73, 75, 76}, {71, 71, 71}, 1, 108, 101},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        robot_.motor_l().clear_requests();
        robot_.motor_r().clear_requests();
        robot_.motor_l().script_counts(c.left);
        robot_.motor_r().script_counts(c.right);
        drive_trace_to(nullptr);
        testing::internal::CaptureStderr();
        EXPECT_EQ(drive_task('s', 100, 100), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        drive_result r{};
        drive_last_result(&r);
        EXPECT_EQ(r.stopped_early, 0); // the passes found the targets reached
        EXPECT_EQ(r.done, c.done);
        EXPECT_EQ(r.xl, c.xl);
        EXPECT_EQ(r.xr, c.xr);
        EXPECT_EQ(r.band_mm, 9);
        expect_healthy_ending(bytes_of(robot_.motor_l()));
        expect_healthy_ending(bytes_of(robot_.motor_r()));
    }
}

// A driver that answers every request late, but within the read bound, from the start: in
// each motion at the top speed, the robot never goes far past its goal (250 mm beyond a
// straight run's or an arc's wheel target, 30 degrees beyond a rotation's angle), the wheels
// end told speed 0 and both drivers stopped, and the motion is done only when the wheels came
// to rest inside its band.
struct SlowCase {
    int delay_ms;
    int slow; // 1 left, 2 right, 3 both
    char cmd;
    int amount, duration;
};

class SlowDriver : public MotionTest, public ::testing::WithParamInterface<SlowCase> {};

TEST_P(SlowDriver, NeverGoesFarPastItsGoalAndIsDoneOnlyInsideItsBand)
{
    const SlowCase &c = GetParam();
    for (int side : {0, 1})
        if (c.slow & (1 << side))
            (side == 0 ? robot_.motor_l() : robot_.motor_r()).set_delay(std::chrono::milliseconds(c.delay_ms));
    drive_motion plan{};
    drive_step start{};
    ASSERT_EQ(drive_plan(&plan, c.cmd, c.amount, c.duration, &start), 0);
    const double p0[2] = {robot_.model().pulses(sim::Side::left), robot_.model().pulses(sim::Side::right)};
    const double h0 = robot_.model().pose().heading_rad;
    auto past_goal = [&] {
        if (c.cmd == 'r')
            return std::abs((robot_.model().pose().heading_rad - h0) * 180 / 3.141592653589793) - std::abs(c.amount);
        const double xl = (robot_.model().pulses(sim::Side::left) - p0[0]) * robot_mm_per_pulse;
        const double xr = (robot_.model().pulses(sim::Side::right) - p0[1]) * robot_mm_per_pulse;
        return std::max(std::abs(xl) - std::abs(plan.target_l), std::abs(xr) - std::abs(plan.target_r));
    };
    std::atomic<bool> over{false};
    double peak = -1e9;
    std::thread watch([&] {
        while (!over) {
            peak = std::max(peak, past_goal());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    drive_trace_to(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(drive_task(c.cmd, c.amount, c.duration), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // A slow driver hears its last requests late; then the wheels come to rest.
    for (int i = 0; i < 100 && (robot_.motor_l().enabled() || robot_.motor_r().enabled()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 100 && !robot_.model().at_rest(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    over = true;
    watch.join();
    peak = std::max(peak, past_goal());
    EXPECT_LE(peak, c.cmd == 'r' ? 30.0 : 250.0) << err;
    EXPECT_FALSE(robot_.motor_l().enabled());
    EXPECT_FALSE(robot_.motor_r().enabled());
    EXPECT_EQ(robot_.model().commanded_speed(sim::Side::left), 0.0);
    EXPECT_EQ(robot_.model().commanded_speed(sim::Side::right), 0.0);
    drive_result r{};
    drive_last_result(&r);
    if (r.done) {
        const double xl = (robot_.model().pulses(sim::Side::left) - p0[0]) * robot_mm_per_pulse;
        const double xr = (robot_.model().pulses(sim::Side::right) - p0[1]) * robot_mm_per_pulse;
        EXPECT_LE(std::abs(xl - r.target_l), r.band_mm + 1) << err;
        EXPECT_LE(std::abs(xr - r.target_r), r.band_mm + 1) << err;
    } else {
        EXPECT_NE(err, "") << "a motion that is not done says why";
    }
    if (c.delay_ms == 0) {
        EXPECT_EQ(r.done, 1) << err;
    }
}

std::vector<SlowCase> slow_cases()
{
    std::vector<SlowCase> out;
    for (auto [delay, slow] : {std::pair{0, 3}, {150, 3}, {350, 1}, {450, 2}, {500, 1}})
        for (const SlowCase &m : {SlowCase{0, 0, 's', 300, 100}, SlowCase{0, 0, 'r', 133, 102},
                                  SlowCase{0, 0, 'c', 90, 100}})
            out.push_back({delay, slow, m.cmd, m.amount, m.duration});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, SlowDriver, ::testing::ValuesIn(slow_cases()), [](const auto &info) {
    const SlowCase &c = info.param;
    const char *slow = c.slow == 1 ? "left" : c.slow == 2 ? "right" : "both";
    const char *motion = c.cmd == 's' ? "straight" : c.cmd == 'r' ? "rotation" : "arc";
    return std::string(motion) + "_" + std::to_string(c.delay_ms) + "ms_" + slow;
});

// A wheel that stops turning while its driver answers well: the progress watch ends the
// motion; no driver is at fault.
struct StallCase {
    const char *what;
    void (*arm)(sim::Simulator &);
    const char *message; // expected on standard error
};

class WheelStall : public MotionTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(WheelStall, EndsThroughTheEndSequenceWithAMessage)
{
    const StallCase &c = GetParam();
    c.arm(robot_);
    mtask_flag = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(drive_task('s', 300, 100), 0);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("drive_task: right motor driver (fd2): ") + c.message), std::string::npos)
        << err;
    drive_result r{};
    drive_last_result(&r);
    EXPECT_EQ(r.stopped_early, 1);
    EXPECT_EQ(r.fault, 0);
    EXPECT_EQ(mtask_flag, 1);
    for (sim::MotorDriver *d : {&robot_.motor_l(), &robot_.motor_r()}) {
        expect_healthy_ending(bytes_of(*d));
        EXPECT_FALSE(d->enabled());
    }
}

const StallCase stall_cases[] = {
    {"stalled_wheel", [](sim::Simulator &r) { r.motor_r().set_stalled(true); }, "pulse count stayed at 0"},
    {"count_stops_changing",
     [](sim::Simulator &r) {
         r.motor_r().script_counts({0, 10, 20, 30});
     },
     "pulse count stayed at 30"},
};

INSTANTIATE_TEST_SUITE_P(Cases, WheelStall, ::testing::ValuesIn(stall_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// A cancel from another thread, in each motion kind. Every kind ends through the end
// sequence with no wheel driven again: speed 0 twice (the rotation's repeat of its start
// speeds becomes 0 as well), clear, then the dispatcher's stop and clear.
struct CancelCase {
    const char *what;
    char cmd;
    int amount, duration; // long enough not to end by itself within the test's waits
};

class Cancel : public MotionTest, public ::testing::WithParamInterface<CancelCase> {
protected:
    // Runs the motion in a thread of its own, with `act` on this thread meanwhile; the result
    // of drive_task.
    int run_motion_with(const std::function<void()> &act)
    {
        const CancelCase &c = GetParam();
        std::atomic<int> result{-2};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        std::thread motion([&] { result = drive_task(c.cmd, c.amount, c.duration); });
        act();
        motion.join();
        testing::internal::GetCapturedStdout();
        err_ = testing::internal::GetCapturedStderr();
        return result;
    }

    // drive_cancel over and over until a motion takes it (bounded: 5 s).
    static bool cancel_once_running()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (drive_cancel() == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    void expect_cancelled_end()
    {
        EXPECT_EQ(err_, "");
        drive_result r{};
        drive_last_result(&r);
        EXPECT_EQ(r.cancelled, 1);
        EXPECT_EQ(r.stopped_early, 1);
        EXPECT_EQ(r.fault, 0);
        EXPECT_EQ(mtask_flag, 1);
        for (sim::MotorDriver *d : {&robot_.motor_l(), &robot_.motor_r()}) {
            const Ending e = ending_of(bytes_of(*d));
            EXPECT_EQ(e.rest, end_sequence);
            EXPECT_LE(e.reads, 4);
            EXPECT_FALSE(d->enabled());
            EXPECT_EQ(robot_.model().commanded_speed(d->side()), 0.0);
        }
        // Nothing is left over: the next motion runs in full.
        EXPECT_EQ(drive_cancel(), 0);
    }

    std::string err_;
};

TEST_P(Cancel, DuringTheMotionEndsItThroughTheEndSequence)
{
    // Cancelled after its second status request to the left driver (start, clear, speed,
    // status, speed, status): the wheels are turning.
    const int result = run_motion_with([&] {
        ASSERT_TRUE(robot_.motor_l().wait_requests(6, std::chrono::seconds(5)));
        EXPECT_EQ(drive_cancel(), 1);
    });
    EXPECT_EQ(result, 1);
    expect_cancelled_end();
    drive_result r{};
    drive_last_result(&r);
    EXPECT_GE(r.passes, 1);
    EXPECT_LT(std::abs(r.xl), std::abs(r.target_l) / 2);
    EXPECT_LT(std::abs(r.xr), std::abs(r.target_r) / 2);
}

TEST_P(Cancel, DuringTheStartRequestsStartsNoWheel)
{
    // The start requests wait for the lock this thread holds; the cancel comes meanwhile.
    pthread_mutex_lock(&mutex_motor);
    bool taken = false;
    const int result = run_motion_with([&] {
        taken = cancel_once_running();
        pthread_mutex_unlock(&mutex_motor);
    });
    ASSERT_TRUE(taken);
    EXPECT_EQ(result, 1);
    expect_cancelled_end();
    const Requests expected{start_req, speed(0), speed(0), clear_req, stop_req, clear_req};
    EXPECT_EQ(bytes_of(robot_.motor_l()), expected);
    EXPECT_EQ(bytes_of(robot_.motor_r()), expected);
    drive_result r{};
    drive_last_result(&r);
    EXPECT_EQ(r.passes, 0);
}

const CancelCase cancel_cases[] = {
    {"straight", 's', 3000, 1000},
    {"rotation", 'r', 720, 1000},
    {"arc", 'c', 360, 1000},
};

INSTANTIATE_TEST_SUITE_P(Cases, Cancel, ::testing::ValuesIn(cancel_cases),
                         [](const auto &info) { return std::string(info.param.what); });

TEST_F(MotionTest, ACancelWhileNoMotionRunsIsNotKeptForTheNext)
{
    robot_.motor_l().script_counts({71});
    robot_.motor_r().script_counts({71});
    EXPECT_EQ(drive_cancel(), 0);
    drive_trace_to(nullptr);
    EXPECT_EQ(drive_task('s', 100, 100), 0);
    drive_result r{};
    drive_last_result(&r);
    EXPECT_EQ(r.cancelled, 0);
    EXPECT_EQ(r.stopped_early, 0);
    EXPECT_EQ(bytes_of(robot_.motor_l()),
              (Requests{start_req, clear_req, speed(70), status_req, speed(10), status_req, speed(0),
                        speed(0), status_req, status_req, clear_req, stop_req, clear_req}));
}

} // namespace
