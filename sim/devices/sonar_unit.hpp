// Simulated robot: the ultrasonic unit behind DIR/ttyS0.
//
//   build/bin/robot_sim --speed 100,100 -- build/bin/sensor_watch 5
//
//   sim::Simulator robot;
//   robot.sonar_unit().script(1, {{0x2c, 0x01}}); // channel 1 answers 300 mm once
//
// Takes a one-byte channel request and answers it at once with two bytes, low first (see
// sonar/sonar_read.h): the distance in millimetres from that channel's sensor, on the
// robot's outline, to the nearest surface of the course (wall, box or segment) within the
// sensor's beam, a cone around its axis (World::beam; the half-angle is the course's, 15
// degrees unless its file says otherwise), so a box corner a few degrees off the axis is
// seen, as a real unit sees it. A surface inside the body reads 0. The unit measures
// continuously, so the answer is the distance of the moment the request came.
//
//   channel 1   facing forward          channel 2   facing left (+90 degrees)
//   channel 3   facing right (-90)      others      no sensor: nothing in range
//
// Nothing within the course's sonar range (3000 mm unless its file says otherwise), or no
// sensor: high byte 0xFF (low 0). Every count goes out as it
// is, a byte 13 included. For tests a channel can be given counts to answer instead, one
// per request, in order, and single requests can be lost (never answered) or answered late.
// The unit works through its requests one at a time: while a late answer is due, the
// requests after it wait for it and are answered, in order, once it has gone.
//
// Noise (robot_sim's --sonar-spread, --sonar-lost; none unless set): each range measured gets
// a normal error of the given spread (standard deviation, mm) added, rounded and kept within
// 0 .. the course's range (beyond it: nothing in range), and with the given chance an echo is
// lost: the unit answers nothing in range. Both are drawn from the seed, the channel and the
// request's number on its channel (sim/world/noise.hpp), so the same requests get the same
// noise in every run with that seed.
#pragma once

#include <cstdint>
#include <deque>
#include <map>

#include "sim/devices/pty_device.hpp"
#include "sim/world/robot_model.hpp"
#include "sim/world/world.hpp"

namespace sim {

// The unit's sensors: channel and direction from the robot's heading.
struct SonarSensor {
    int channel;
    int angle_deg;
};
inline constexpr SonarSensor sonar_sensors[] = {{1, 0}, {2, 90}, {3, -90}};

class SonarUnit : public PtyDevice {
public:
    SonarUnit(std::string name, int baud, RobotModel &model, const World &world);

    // The count (mm) the unit measures now on a channel; -1 when nothing is in range.
    int measure(int channel);
    // The two reply bytes for a channel as the unit would send them now, without noise.
    std::vector<uint8_t> reply_for(int channel);
    // Noise on the ranges from now on: spread in mm, the chance of a lost echo (0 .. 1).
    void set_noise(double spread_mm, double lost, std::uint64_t seed);
    // Answers the next requests of a channel with these raw replies (low, high), in order.
    void script(int channel, std::vector<std::vector<uint8_t>> replies);
    // The next `count` requests of a channel get no answer at all.
    void lose(int channel, int count = 1);
    // The next request of a channel is answered `late` after it came (with the range of the
    // moment it came); the requests behind it wait for it.
    void answer_late(int channel, std::chrono::milliseconds late);
    // How many requests came for a channel.
    int requests(int channel) const;

protected:
    void on_bytes(const uint8_t *data, std::size_t n) override;
    void on_tick() override;
    std::chrono::milliseconds tick_period() const override;

private:
    // The count measured for a channel's request number `request`, with the noise.
    int measure_noisy(int channel, std::uint64_t request);

    // What happens to one request of a channel instead of a prompt answer.
    struct Fate {
        bool lost = false;
        std::chrono::milliseconds late{0};
    };
    // An answer held back until its time.
    struct Held {
        Clock::time_point due;
        std::vector<uint8_t> reply;
    };

    RobotModel &model_;
    const World &world_;
    mutable std::mutex mu_;
    std::map<int, std::deque<std::vector<uint8_t>>> scripted_;
    std::map<int, std::deque<Fate>> fates_;
    std::deque<Held> held_; // in the order the requests came
    std::map<int, int> requests_;
    double spread_mm_ = 0;
    double lost_ = 0;
    std::uint64_t seed_ = 0;
};

} // namespace sim
