// Every fault knob of the simulated robot reaching its device: the simulator is started with
// the knob as robot_sim reads it from --fault DEV:KNOB, one exchange is made with the device
// as a module makes it (open the link, raw line, request, reply), and the reply is compared
// with the healthy one. Then the sensor noise knobs: the ultrasonic unit's spread and lost
// echoes, the compass's bias and spread, each the same for the same seed.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "compass/compass_line.h"
#include "compass/heading_calib.hpp"
#include "drive/drive_packet.h"
#include "sim/runner/options.hpp"
#include "sim/simulator.hpp"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// A simulator with the knobs given as robot_sim's --fault values ("" for none).
sim::SimOptions with_faults(const std::vector<std::string> &faults)
{
    sim::SimOptions o;
    for (const std::string &text : faults) {
        if (text.empty())
            continue;
        const auto f = sim::parse_device_fault(text);
        EXPECT_TRUE(f.has_value()) << text;
        if (f)
            o.faults.push_back(*f);
    }
    return o;
}

// One device line opened the way the modules open theirs, raw, closed when the object goes.
class DeviceLine {
public:
    explicit DeviceLine(const std::string &path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        open_errno_ = errno;
        if (fd_ < 0)
            return;
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        tcsetattr(fd_, TCSANOW, &t);
    }
    ~DeviceLine()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    DeviceLine(const DeviceLine &) = delete;
    DeviceLine &operator=(const DeviceLine &) = delete;

    bool is_open() const { return fd_ >= 0; }
    int open_errno() const { return open_errno_; }

    // Sends the request and collects the reply: until `want` bytes have come or `within` has
    // passed, then for `after` longer, so that bytes beyond `want` show as well.
    Bytes exchange(const Bytes &request, std::size_t want, std::chrono::milliseconds within,
                   std::chrono::milliseconds after = 100ms)
    {
        if (!request.empty() &&
            write(fd_, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
            ADD_FAILURE() << "request not written: " << std::strerror(errno);
        Bytes got;
        auto deadline = Clock::now() + within;
        bool extra = false;
        for (;;) {
            if (!extra && got.size() >= want) {
                extra = true;
                deadline = Clock::now() + after;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left <= 0ms) {
                if (extra)
                    return got;
                extra = true;
                deadline = Clock::now() + after;
                continue;
            }
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            uint8_t buf[64];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n > 0)
                got.insert(got.end(), buf, buf + n);
        }
    }

private:
    int fd_;
    int open_errno_ = 0;
};

Bytes text_bytes(const char *s)
{
    return Bytes(s, s + std::strlen(s));
}

// The motor driver's status reply with the count scripted below (0x04030201): acknowledge,
// status byte 0 (not started), speed word 0, count bytes least significant first.
const Bytes motor_status = {motor_req_status | motor_ack_bit, 0, 0, 0, 0x01, 0x02, 0x03, 0x04};
// The compass set to read 3605 tenths (0x0e15), configured and asked once.
constexpr int compass_tenths = 3605;
const Bytes compass_asked = text_bytes(DS_CONFIG_COMMAND DS_QUERY_COMMAND);

struct ReplyCase {
    const char *name;
    const char *fault; // as --fault takes it; "" for the healthy device
    const char *device;
    Bytes request;
    Bytes reply; // what comes back
};

const ReplyCase reply_cases[] = {
    {"motor_healthy", "", "motor_l", {motor_req_status}, motor_status},
    {"motor_silent", "motor_l:silent", "motor_l", {motor_req_status}, {}},
    {"motor_first_3", "motor_l:first=3", "motor_l", {motor_req_status}, {0x82, 0, 0}},
    {"motor_drop_4", "motor_l:drop=4", "motor_l", {motor_req_status}, {0x82, 0, 0, 0, 0x02, 0x03, 0x04}},
    {"motor_wrongack",
     "motor_l:wrongack",
     "motor_l",
     {motor_req_status},
     {motor_req_status, 0, 0, 0, 1, 2, 3, 4}},
    {"compass_healthy", "", "ttyS1", compass_asked, text_bytes(" 0e 15")},
    {"compass_silent", "ttyS1:silent", "ttyS1", compass_asked, {}},
    {"compass_first_3", "ttyS1:first=3", "ttyS1", compass_asked, text_bytes(" 0e")},
    {"compass_drop_0", "ttyS1:drop=0", "ttyS1", compass_asked, text_bytes("0e 15")},
    {"compass_upper", "ttyS1:upper", "ttyS1", compass_asked, text_bytes(" 0E 15")},
    {"compass_nonhex", "ttyS1:nonhex", "ttyS1", compass_asked, text_bytes(" xe 15")},
};

void PrintTo(const ReplyCase &c, std::ostream *os)
{
    *os << c.name;
}

class FaultKnobReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(FaultKnobReply, DeviceAnswersAsTheKnobSays)
{
    const ReplyCase &c = GetParam();
    sim::Simulator robot(with_faults({c.fault}));
    robot.motor_l().script_counts({0x04030201});
    robot.compass_bridge().set_fixed_tenths(compass_tenths);
    DeviceLine line(robot.dir() + "/" + c.device);
    ASSERT_TRUE(line.is_open()) << std::strerror(line.open_errno());
    // A healthy reply comes at once; what a silent or short one lacks is waited for 300 ms.
    const Bytes got = line.exchange(c.request, c.reply.empty() ? 1 : c.reply.size(), 300ms);
    EXPECT_EQ(got, c.reply);
}

INSTANTIATE_TEST_SUITE_P(Knobs, FaultKnobReply, ::testing::ValuesIn(reply_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FaultKnob, DelayHoldsTheReplyBack)
{
    sim::Simulator robot(with_faults({"motor_l:delay=600"}));
    robot.motor_l().script_counts({0x04030201});
    DeviceLine line(robot.dir() + "/motor_l");
    ASSERT_TRUE(line.is_open());
    EXPECT_EQ(line.exchange({motor_req_status}, 1, 100ms, 0ms), Bytes{}) << "no reply within 100 ms";
    EXPECT_EQ(line.exchange({}, motor_status.size(), 5000ms), motor_status) << "the whole reply later";
}

TEST(FaultKnob, MissingTakesTheDeviceOutOfTheDirectory)
{
    for (const char *fault : {"", "velkS0:missing"}) {
        SCOPED_TRACE(fault);
        sim::Simulator robot(with_faults({fault}));
        DeviceLine line(robot.dir() + "/velkS0");
        if (*fault) {
            EXPECT_FALSE(line.is_open());
            EXPECT_EQ(line.open_errno(), ENOENT);
        } else {
            EXPECT_TRUE(line.is_open());
        }
        EXPECT_TRUE(DeviceLine(robot.dir() + "/motor_l").is_open()) << "the other devices stay";
    }
}

// The right driver is started and told speed 100 while the left wheel is driven at the same
// speed in the model; once the left wheel has turned 30 pulses the right one's status tells
// whether it turned too.
TEST(FaultKnob, StallHoldsTheWheelStill)
{
    for (const char *fault : {"", "motor_r:stall"}) {
        SCOPED_TRACE(fault);
        sim::Simulator robot(with_faults({fault}));
        DeviceLine line(robot.dir() + "/motor_r");
        ASSERT_TRUE(line.is_open());
        EXPECT_EQ(line.exchange({motor_req_start}, 1, 2000ms), Bytes{motor_req_start | motor_ack_bit});
        EXPECT_EQ(line.exchange({motor_req_control, 100, 0, 0}, 1, 2000ms),
                  Bytes{motor_req_control | motor_ack_bit});
        robot.model().set_speed(sim::Side::left, 100);
        const auto deadline = Clock::now() + 5s;
        while (robot.model().pulses(sim::Side::left) < 30 && Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        ASSERT_GE(robot.model().pulses(sim::Side::left), 30);

        const Bytes status = line.exchange({motor_req_status}, motor_status_len, 2000ms);
        ASSERT_EQ(status.size(), static_cast<std::size_t>(motor_status_len));
        EXPECT_EQ(status[0], motor_req_status | motor_ack_bit);
        EXPECT_EQ(status[1], 1) << "started";
        EXPECT_EQ(status[2], 100) << "holds the speed it was told";
        const int32_t count = static_cast<int32_t>(status[4] | status[5] << 8 | status[6] << 16 |
                                                   static_cast<uint32_t>(status[7]) << 24);
        if (*fault) {
            EXPECT_EQ(count, 0);
        } else {
            EXPECT_GT(count, 0);
        }
    }
}

TEST(FaultKnob, EveryNamedDeviceIsThere)
{
    sim::Simulator robot;
    std::vector<std::string> present;
    for (const sim::PtyDevice *d : robot.devices())
        present.push_back(d->name());
    std::vector<std::string> named(sim::device_names.begin(), sim::device_names.end());
    std::sort(present.begin(), present.end());
    std::sort(named.begin(), named.end());
    EXPECT_EQ(present, named);
}

// --- the sensor noise knobs ---

struct Spread {
    double mean = 0, sd = 0;
};

Spread spread_of(const std::vector<double> &v)
{
    Spread s;
    s.mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
    for (const double x : v)
        s.sd += (x - s.mean) * (x - s.mean);
    s.sd = std::sqrt(s.sd / static_cast<double>(v.size() - 1));
    return s;
}

sim::SimOptions with_noise(unsigned seed, const sim::SensorNoise &noise)
{
    sim::SimOptions o;
    o.model.seed = seed;
    o.sensor_noise = noise;
    return o;
}

// The front range of `count` requests on channel 1 from the start (1000, 1500) facing the east
// wall: 2800 mm without noise; -1 for nothing in range.
std::vector<int> front_ranges(unsigned seed, const sim::SensorNoise &noise, int count)
{
    sim::Simulator robot(with_noise(seed, noise));
    DeviceLine line(robot.dir() + "/ttyS0");
    EXPECT_TRUE(line.is_open());
    std::vector<int> out;
    for (int i = 0; i < count; ++i) {
        const Bytes r = line.exchange({1}, 2, 2s, 0ms);
        if (r.size() != 2) {
            ADD_FAILURE() << "request " << i << ": " << r.size() << " bytes";
            break;
        }
        out.push_back(r[1] == 0xff ? -1 : r[0] | r[1] << 8);
    }
    return out;
}

TEST(SensorNoise, UltrasonicSpreadAndLostEchoes)
{
    EXPECT_EQ(front_ranges(7, {}, 20), std::vector<int>(20, 2800)) << "no noise unless asked";

    sim::SensorNoise noise;
    noise.sonar_spread_mm = 20;
    noise.sonar_lost = 0.1;
    const std::vector<int> ranges = front_ranges(7, noise, 400);
    ASSERT_EQ(ranges.size(), 400u);
    std::vector<double> seen;
    for (const int r : ranges)
        if (r >= 0)
            seen.push_back(r);
    // Within about five standard errors of what was asked.
    const double lost = 1.0 - static_cast<double>(seen.size()) / 400.0;
    EXPECT_GT(lost, 0.04);
    EXPECT_LT(lost, 0.17);
    const Spread s = spread_of(seen);
    EXPECT_NEAR(s.mean, 2800.0, 5.0);
    EXPECT_NEAR(s.sd, 20.0, 4.0);

    EXPECT_EQ(front_ranges(7, noise, 400), ranges) << "the same seed, the same readings";
    EXPECT_NE(front_ranges(8, noise, 400), ranges) << "another seed, others";
}

// The headings in tenths the bridge answers to `count` queries, the robot at its start
// (facing east, north along +y: a true heading of 90 degrees).
std::vector<int> headings(unsigned seed, const sim::SensorNoise &noise, int count)
{
    sim::Simulator robot(with_noise(seed, noise));
    DeviceLine line(robot.dir() + "/ttyS1");
    EXPECT_TRUE(line.is_open());
    line.exchange(text_bytes(DS_CONFIG_COMMAND), 0, 0ms, 0ms);
    std::vector<int> out;
    for (int i = 0; i < count; ++i) {
        const Bytes r = line.exchange(text_bytes(DS_QUERY_COMMAND), 6, 2s, 0ms);
        if (r.size() != 6) {
            ADD_FAILURE() << "query " << i << ": " << r.size() << " bytes";
            break;
        }
        const std::string hex{char(r[1]), char(r[2]), char(r[4]), char(r[5])};
        out.push_back(static_cast<int>(std::stol(hex, nullptr, 16)));
    }
    return out;
}

TEST(SensorNoise, CompassBiasAndSpread)
{
    const int healthy = sim::CompassBridge::measured_tenths(90.0);
    EXPECT_EQ(headings(7, {}, 5), std::vector<int>(5, healthy));

    sim::SensorNoise biased;
    biased.compass_bias_deg = 5;
    EXPECT_EQ(headings(7, biased, 5), std::vector<int>(5, sim::CompassBridge::measured_tenths(95.0)))
        << "every heading reads as the robot's turned 5 degrees would";
    biased.compass_bias_deg = -100;
    EXPECT_EQ(headings(7, biased, 1), std::vector<int>(1, sim::CompassBridge::measured_tenths(350.0)))
        << "wrapped past north";

    sim::SensorNoise spread;
    spread.compass_spread_deg = 2;
    const std::vector<int> tenths = headings(7, spread, 300);
    ASSERT_EQ(tenths.size(), 300u);
    // The compass's own error stretches degrees by 0.93 to 1.16 about this heading.
    std::vector<double> degrees;
    for (const int t : tenths)
        degrees.push_back(compass::heading_calib[static_cast<std::size_t>(t / 10)]);
    const Spread s = spread_of(degrees);
    EXPECT_NEAR(s.mean, 90.0, 1.5);
    EXPECT_GT(s.sd, 1.4);
    EXPECT_LT(s.sd, 2.8);
    EXPECT_EQ(headings(7, spread, 300), tenths);
    EXPECT_NE(headings(8, spread, 300), tenths);
}

} // namespace
