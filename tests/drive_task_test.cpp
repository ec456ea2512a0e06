// The motion dispatcher and tasks on the simulated motor drivers: request sequences with
// scripted pulse counts, the trace, refusals, faults, and whole motions on the robot model.
#include "drive/drive_task.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sim/simulator.hpp"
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
    {"straight", 's', 100, 100, 71, 71,
     {start_req, clear_req, speed(70), status_req, speed(10), status_req, speed(0), speed(0), clear_req, stop_req, clear_req},
     {start_req, clear_req, speed(70), status_req, speed(10), status_req, speed(0), speed(0), clear_req, stop_req, clear_req},
     "t start\nthread in\nend\n"
     "puls\tl = 71, r = 71\nend\nvl = 70, vr = 70, xl = 101, xr = 101\n"
     "recv start\npuls\tl = 71, r = 71\nend\npuls\tl = 71, r = 71\nvl = 70, vr = 70, xl = 101, xr = 101\n"},
    {"rotation", 'r', 90, 200, -167, 167,
     {start_req, clear_req, speed(-83), status_req, speed(-10), status_req, speed(0), speed(-83), clear_req, stop_req, clear_req},
     {start_req, clear_req, speed(83), status_req, speed(10), status_req, speed(0), speed(83), clear_req, stop_req, clear_req},
     "rotation distance [mm] = 238\nvl = -83, vr = 83, xl = -237, xr = 237\n"
     "recv start\npuls\tl = -167, r = 167\nend\npuls\tl = -167, r = 167\nvl = -83, vr = 83, xl = -237, xr = 237\n"},
    {"arc", 'c', 90, 1000, 219, 554,
     {start_req, clear_req, speed(21), status_req, speed(8), status_req, speed(0), speed(0), clear_req, stop_req, clear_req},
     {start_req, clear_req, speed(55), status_req, speed(21), status_req, speed(0), speed(0), clear_req, stop_req, clear_req},
     "thread in\ncr=350.000000, mr=152.000000, s_l=0.565714  s_r=1.434286\nend\n"
     "vl = 21, vr = 55, xl = 311, xr = 788\nratio= 0\nsecond loop\nvl = 21, vr = 55, xl = 311, xr = 788\n"},
    {"bad_letter", 'x', 100, 100, 0, 0, {start_req, stop_req, clear_req}, {start_req, stop_req, clear_req},
     "command_errer\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, DispatchSequence, ::testing::ValuesIn(sequence_cases),
                         [](const auto &info) { return std::string(info.param.what); });

TEST_F(MotionTest, ADurationOfZeroOrLessIsRefusedAndNothingIsSent)
{
    for (int duration : {0, -100}) {
        SCOPED_TRACE(duration);
        mtask_flag = 1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(drive_task('s', 500, duration), -1);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("duration"), std::string::npos);
        EXPECT_EQ(mtask_flag, 1);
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

TEST_F(MotionTest, RotationMarksAFailedRepeatOfItsStartSpeedOnStandardError)
{
    // The left wheel stands at its target; the right driver acknowledges wrongly, so its
    // count stays 0 until the progress watch ends the rotation. The end sequence's repeat of
    // the start speeds fails on the right line: one "error" mark right after its message.
    robot_.motor_l().script_counts({-167});
    robot_.motor_r().set_wrong_ack(true);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(drive_task('r', 90, 200), 0);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string reqcode = std::string("ReqCode: ") + std::strerror(EBADRQC) + "\n";
    EXPECT_NE(err.find(reqcode + "error" + reqcode), std::string::npos) << err;
    EXPECT_EQ(err.find("errorerror"), std::string::npos) << err;
    EXPECT_EQ(mtask_flag, 1);
    const Requests left = bytes_of(robot_.motor_l());
    ASSERT_GE(left.size(), 5u);
    EXPECT_EQ(Requests(left.end() - 5, left.end()),
              (Requests{speed(0), speed(-83), clear_req, stop_req, clear_req}));
}

struct FaultCase {
    const char *what;
    void (*arm)(sim::Simulator &, int fd_right);
    const char *message; // expected on standard error
};

class WheelFault : public MotionTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(WheelFault, EndsThroughTheEndSequenceWithAMessage)
{
    const FaultCase &c = GetParam();
    c.arm(robot_, fd2);
    mtask_flag = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(drive_task('s', 300, 100), 0);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_NE(err.find("right motor driver (fd2)"), std::string::npos) << err;
    drive_result r{};
    drive_last_result(&r);
    EXPECT_EQ(r.stopped_early, 1);
    EXPECT_EQ(mtask_flag, 1);
    // The left driver still got the whole end sequence and the dispatcher's stop and clear.
    const Requests left = bytes_of(robot_.motor_l());
    ASSERT_GE(left.size(), 5u);
    EXPECT_EQ(Requests(left.end() - 5, left.end()),
              (Requests{speed(0), speed(0), clear_req, stop_req, clear_req}));
    EXPECT_FALSE(robot_.motor_l().enabled());
}

const FaultCase fault_cases[] = {
    {"stalled_wheel", [](sim::Simulator &r, int) { r.motor_r().set_stalled(true); }, "pulse count stayed at 0"},
    {"short_status_reply", [](sim::Simulator &r, int) { r.motor_r().set_reply_limit(4); }, "Recv: "},
    {"wrong_acknowledge", [](sim::Simulator &r, int) { r.motor_r().set_wrong_ack(true); }, "ReqCode: "},
    {"count_stops_changing", [](sim::Simulator &r, int) { r.motor_r().script_counts({0, 10, 20, 30}); },
     "pulse count stayed at 30"},
    // A driver that stops answering: every read on its line gives up after 0.1 s.
    {"silent_driver",
     [](sim::Simulator &r, int fd) {
         r.motor_r().set_silent(true);
         termios t{};
         tcgetattr(fd, &t);
         t.c_cc[VTIME] = 1;
         tcsetattr(fd, TCSANOW, &t);
     },
     "ReqCode: "},
};

INSTANTIATE_TEST_SUITE_P(Cases, WheelFault, ::testing::ValuesIn(fault_cases),
                         [](const auto &info) { return std::string(info.param.what); });

} // namespace
