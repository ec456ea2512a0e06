// Replay (sim/devices/replay.hpp): each emulator answering the modules' own requests from a
// small recording instead of the model, each the way its device talks (the wheel board one
// byte per opening, the motor drivers with the recorded delay, the readings by time), what a
// divergence does, the live view showing the replayed answers, and the recordings refused.
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bytes/byte_log_format.h"
#include "compass/compass_line.h"
#include "drive/drive_packet.h"
#include "drive/motor_line.h"
#include "sim/simulator.hpp"
#include "sim/view/view.hpp"
#include "sonar/sonar_read.h"
#include "state/robot_state.h"
#include "tests/support/scratch_dir.hpp"
#include "wheel/wheel_port.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using testing_support::ScratchDir;

// One chunk line of a byte log.
std::string chunk(double t_ms, const char *device, char dir, const Bytes &bytes)
{
    char line[512];
    const int n = robot_bytes_format_line(line, sizeof line, static_cast<long long>(t_ms * 1000), device, dir,
                                          bytes.data(), bytes.size());
    return n > 0 ? std::string(line, static_cast<std::size_t>(n)) : std::string("bad chunk\n");
}

Bytes text(const char *s)
{
    return Bytes(s, s + std::char_traits<char>::length(s));
}

const std::string header = "# robot-bytes 1 program=test start=2025-03-14T09:26:53.589Z\n";

// A simulator whose devices named in `devices` (all of the log's when empty) answer from
// `log`, with ROBOT_DEV_DIR set for the modules in this process.
class ReplayTest : public testing::Test {
protected:
    void start(const std::string &log, const std::vector<std::string> &devices = {})
    {
        testing_support::write_file(path(), log);
        sim::SimOptions o;
        o.replay = std::make_shared<sim::Recording>(sim::read_recording(path(), devices));
        robot_ = std::make_unique<sim::Simulator>(o);
        robot_->export_env();
        robot_->replay()->on_divergence([this](const sim::Divergence &d) {
            std::lock_guard lock(told_mu_);
            told_list_.push_back(d);
            told_cv_.notify_all();
        });
    }
    // The divergences told so far, once there are `n` (at most 2 s; the device's thread tells
    // them, and the module may have its answer first).
    std::vector<sim::Divergence> told(std::size_t n = 0)
    {
        std::unique_lock lock(told_mu_);
        told_cv_.wait_for(lock, 2s, [&] { return told_list_.size() >= n; });
        return told_list_;
    }
    void TearDown() override { unsetenv("ROBOT_DEV_DIR"); }
    std::string path() const { return (dir_ / "run.bytes").string(); }
    std::string device_path(const char *name) const { return robot_->dir() + "/" + name; }

    ScratchDir dir_{"replay_test"};
    std::unique_ptr<sim::Simulator> robot_;
    std::mutex told_mu_;
    std::condition_variable told_cv_;
    std::vector<sim::Divergence> told_list_;
};

// The motor driver answers with the recorded bytes after the recorded delay, still does what
// it is told to the model, and after a divergence answers from the model again.
TEST_F(ReplayTest, MotorDriverAnswersAsRecordedUntilItDiverges)
{
    start(header +                                                                  // line 1
          chunk(10, "motor_l", '<', {0x04}) + chunk(10.3, "motor_l", '>', {0x84}) + // 2, 3
          chunk(20, "motor_l", '<', {0x02}) +                                       // 4
          chunk(170, "motor_l", '>', {0x82, 0x01, 0x69, 0x00, 0x2c, 0x01, 0x00, 0x00}) +
          chunk(200, "motor_l", '<', {0x01, 0x69, 0x32, 0x03}) + chunk(200.1, "motor_l", '>', {0x81}) +
          chunk(300, "motor_l", '<', {0x01, 0x00, 0x32, 0x03}) + // line 8
          chunk(300.1, "motor_l", '>', {0x81}));
    const int fd = motor_line_open(device_path("motor_l").c_str(), 5);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(motor_send_start_packet(fd), 0);
    EXPECT_TRUE(robot_->motor_l().enabled());

    // Recorded 150 ms after its request: 300 pulses and the speed word 105, whatever the model.
    unsigned char status = 0;
    unsigned short word = 0;
    int count = 0;
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(motor_recv_status_packet(fd, &status, &word, &count), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 145ms);
    EXPECT_EQ(count, 300);
    EXPECT_EQ(word, 0x69);

    EXPECT_EQ(motor_send_control_packet(fd, 105, 50, 3), 0);
    EXPECT_EQ(robot_->model().commanded_speed(sim::Side::left), 105);
    EXPECT_TRUE(told().empty());

    // Speed 50 where the recording stops the wheel: answered by the model, and told once.
    EXPECT_EQ(motor_send_control_packet(fd, 50, 50, 3), 0);
    const std::vector<sim::Divergence> t = told(1);
    ASSERT_EQ(t.size(), 1u);
    const sim::Divergence &d = t[0];
    EXPECT_EQ(d.device, "motor_l");
    EXPECT_EQ(d.line, 8);
    EXPECT_EQ(d.received, (Bytes{0x01, 0x32, 0x32, 0x03}));
    EXPECT_EQ(d.expected, (Bytes{0x01, 0x00, 0x32, 0x03}));
    EXPECT_EQ(d.text(path()), "motor_l was sent [01 32 32 03] where " + path() + ":8 has [01 00 32 03]");
    EXPECT_EQ(robot_->model().commanded_speed(sim::Side::left), 50);
    EXPECT_EQ(motor_recv_status_packet(fd, &status, &word, &count), 0);
    EXPECT_EQ(word, 50) << "the model's own status after the divergence";
    EXPECT_EQ(told().size(), 1u);
    close(fd);
}

// The wheel board hands the recorded count out one byte per opening, as the module reads it,
// with the speed commands matched in order.
TEST_F(ReplayTest, WheelBoardHandsOutTheRecordedCountByteByByte)
{
    std::string log = header + chunk(1, "velkS0", '<', {0x01}) + chunk(1.1, "velkS0", '<', {0x32}) +
        chunk(2, "velkS0", '<', {0x04});
    const Bytes count{0xd2, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}; // 1234
    for (std::size_t i = 0; i < count.size(); ++i)
        log += chunk(3 + static_cast<double>(i), "velkS0", '>', {count[i]});
    start(log);
    motor_right('f', 50);
    for (int i = 0; i < 200 && robot_->wheel_board().speed(sim::Side::right) != 50; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(robot_->wheel_board().speed(sim::Side::right), 50) << "the model still takes the command";
    EXPECT_EQ(lolita('r'), 1234);
    EXPECT_TRUE(told().empty());
    lolita('l'); // the recording asked the right count only
    const std::vector<sim::Divergence> t = told(1);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].what, sim::Divergence::What::none_left);
    EXPECT_EQ(t[0].line, 4);
}

// Readings are answered at the moment of the recording that the requests matched in order
// have reached: the range channel 1 had just before the motor driver's start (which the
// recording has next), then, with nothing left to ask in order, the time after it.
TEST_F(ReplayTest, ReadingsFollowTheRequestsMatchedInOrder)
{
    start(header + chunk(1, "ttyS0", '<', {0x01}) + chunk(1.5, "ttyS0", '>', {0x2c, 0x01}) +
          chunk(59990, "motor_l", '<', {0x04}) + chunk(59990.3, "motor_l", '>', {0x84}) +
          chunk(60000, "ttyS0", '<', {0x01}) + chunk(60000.5, "ttyS0", '>', {0x00, 0x02}));
    EXPECT_EQ(sonar_read(1), 300 + sonar_range_offset);
    EXPECT_EQ(sonar_read(1), 300 + sonar_range_offset) << "asked again, the same moment";
    const int fd = motor_line_open(device_path("motor_l").c_str(), 5);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(motor_send_start_packet(fd), 0); // 59.99 s into the recording
    close(fd);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sonar_read(1), 512 + sonar_range_offset);
    EXPECT_TRUE(told().empty());

    sonar_read(2); // no request of the recording: the model's range
    const std::vector<sim::Divergence> t = told(1);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].what, sim::Divergence::What::never_recorded);
    EXPECT_EQ(t[0].text(path()), "ttyS0 was sent [02] where " + path() + " never has that request");
}

// The compass: its configuration matched in order, its heading query answered by time.
TEST_F(ReplayTest, CompassAnswersTheRecordedHeading)
{
    start(header + chunk(1, "ttyS1", '<', text(DS_CONFIG_COMMAND)) +
          chunk(2, "ttyS1", '<', text(DS_QUERY_COMMAND)) +
          chunk(3, "ttyS1", '>', text(" 03 84"))); // 900 tenths: 94 degrees once calibrated
    ini_ds();
    EXPECT_EQ(ds_get(), 94);
    EXPECT_EQ(ds_get(), 94);
    EXPECT_TRUE(told().empty());
}

// The sensor board: the recorded code for a selector, and the sample the recording held.
TEST_F(ReplayTest, SensorBoardAnswersTheRecordedCodeAndSample)
{
    start(header + chunk(1, "irs_ts_ws", '>', text("010101011100")) +
          chunk(5, "irs_code", '<', {0x01, 0x00, 0x00, 0x00}) + chunk(6, "irs_code", '>', text("K")) +
          chunk(900000, "irs_ts_ws", '>', text("000000000000")));
    EXPECT_EQ(robot_->sensor_inputs().sample(), "010101011100");
    const int fd = open(device_path("irs_code").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    const unsigned char selector[4] = {1, 0, 0, 0};
    ASSERT_EQ(write(fd, selector, sizeof selector), 4);
    ASSERT_TRUE(robot_->sensor_codes().wait_answered(1, 2s));
    EXPECT_EQ(robot_->sensor_codes().code(), 'K');
    char code = 0;
    EXPECT_EQ(read(fd, &code, 1), 1);
    EXPECT_EQ(code, 'K');
    close(fd);
    EXPECT_TRUE(told().empty());
}

// Devices left out of --replay-devices keep the model; the live view shows what the replayed
// ones answered.
TEST_F(ReplayTest, OtherDevicesKeepTheModelAndTheViewShowsTheReplay)
{
    start(header + chunk(1, "ttyS0", '<', {0x01}) + chunk(1.5, "ttyS0", '>', {0x2c, 0x01}) +
              chunk(2, "motor_l", '<', {0x04}) + chunk(2.5, "motor_l", '>', {0x84}),
          {"ttyS0"});
    EXPECT_FALSE(robot_->replay()->replays("motor_l"));
    sim::View view(*robot_, {"127.0.0.1", 0});
    view.start();
    EXPECT_EQ(sonar_read(1), 300 + sonar_range_offset);
    const int fd = motor_line_open(device_path("motor_l").c_str(), 5);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(motor_send_clear_packet(fd), 0) << "the model's driver takes any request";
    close(fd);
    bool shown = false;
    for (int i = 0; i < 100 && !shown; ++i) {
        shown = view.state_json().find("\"channel\":1,\"angle\":0,\"t_ms\":") != std::string::npos &&
            view.state_json().find(",\"mm\":300,\"reads\":320}") != std::string::npos;
        if (!shown)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(shown) << view.state_json();
    EXPECT_TRUE(told().empty());
}

// A stop signal or the time limit ends the replay: what the program asks then is answered by
// the model and is no divergence; a command ended with the recording's next command unasked
// is one.
TEST_F(ReplayTest, EndedReplayAndUnaskedCommands)
{
    const std::string log = header + chunk(1, "motor_l", '<', {0x04}) + chunk(1.5, "motor_l", '>', {0x84}) +
        chunk(2, "motor_l", '<', {0x02}) + chunk(2.5, "motor_l", '>', {0x82, 1, 0, 0, 7, 0, 0, 0}) +
        chunk(3, "motor_l", '<', {0x08}) + chunk(3.5, "motor_l", '>', {0x88});
    start(log);
    const int fd = motor_line_open(device_path("motor_l").c_str(), 5);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(motor_send_start_packet(fd), 0);
    robot_->replay()->command_ended();
    const std::vector<sim::Divergence> t = told(1);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].what, sim::Divergence::What::command_ended);
    EXPECT_EQ(t[0].text(path()),
              "the command ended where " + path() + ":6 has [08] for motor_l still to come");

    close(fd);
    start(log); // afresh
    robot_->replay()->end();
    const int fd2 = motor_line_open(device_path("motor_l").c_str(), 5);
    ASSERT_GE(fd2, 0);
    EXPECT_EQ(motor_send_clear_packet(fd2), 0);
    robot_->replay()->command_ended();
    EXPECT_EQ(told().size(), 1u);
    close(fd2);
}

// Recordings robot_sim refuses, each named with what is wrong.
TEST_F(ReplayTest, RecordingsRefused)
{
    const struct {
        const char *name;
        std::string log; // none: no file
        std::vector<std::string> devices;
        std::string says;
    } table[] = {
        {"no file", "", {}, "cannot open "},
        {"a line that is no byte log line",
         header + chunk(1, "ttyS0", '<', {1}) + "2.000 ttyS0 > 2c zz\n",
         {},
         "run.bytes:3: "},
        {"nothing of the simulator's devices", header + chunk(1, "lidar", '<', {1}), {}, "nothing to replay"},
        {"a device the simulator has not",
         header + chunk(1, "ttyS0", '<', {1}),
         {"lidar"},
         "lidar is no device of the simulated robot (velkS0, motor_l, motor_r, irs_ts_ws, irs_code, ttyS0, "
         "ttyS1)"},
        {"a device the log has not",
         header + chunk(1, "ttyS0", '<', {1}),
         {"ttyS1"},
         "holds nothing of ttyS1"},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.name);
        std::remove(path().c_str());
        if (!t.log.empty())
            testing_support::write_file(path(), t.log);
        try {
            sim::read_recording(path(), t.devices);
            ADD_FAILURE() << "taken";
        } catch (const sim::RecordingError &e) {
            EXPECT_NE(std::string(e.what()).find(t.says), std::string::npos) << e.what();
        }
    }
}

// What a recording holds for replay: a motor driver line that was neither fd1 nor fd2 is left
// out, and the recording ends where it lost lines.
TEST_F(ReplayTest, RecordingLeavesOutWhatItCannotReplay)
{
    testing_support::write_file(path(),
                                header + chunk(1, "motor_fd7", '<', {0x04}) + chunk(2, "ttyS0", '<', {1}) +
                                    chunk(3, "ttyS0", '>', {0x2c, 0x01}) + "# 4 lines lost\n" +
                                    chunk(9, "ttyS0", '<', {2}) + chunk(10, "ttyS0", '>', {0x2c, 0x01}));
    const sim::Recording r = sim::read_recording(path(), {});
    EXPECT_EQ(r.devices, std::vector<std::string>{"ttyS0"});
    EXPECT_EQ(r.left_out, std::vector<std::string>{"motor_fd7"});
    EXPECT_EQ(r.lost_line, 6);
    EXPECT_EQ(r.lost, 4u);
    ASSERT_EQ(r.exchanges.at("ttyS0").size(), 1u);
    EXPECT_EQ(r.exchanges.at("ttyS0")[0].request, Bytes{1});
}

} // namespace
