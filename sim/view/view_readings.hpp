// Simulated robot, live view: what the devices last told the program, read back from the
// bytes they exchanged (sim/runner/byte_log.hpp), so the view shows the answers the program got
// rather than what the model would answer now.
//
//   ttyS0    each request byte names a channel; the two reply bytes (low, high) are its
//            count in mm, high byte 0xFF: nothing in range (sonar/sonar_read.h)
//   ttyS1    the six-byte heading reply " hh ll" in tenths of a degree
//            (compass/compass_reply.h)
//   motor_l, motor_r
//            the requests of drive/drive_packet.h, and the pulse count of each status reply
//
// A request clears a reply still being gathered (the program gave up on it); replies of a
// device with a fault knob may come short and then count for nothing.
//
//   sim::ExchangeReadings readings;
//   for (const sim::ByteExchange &e : log.recent(seen)) readings.take(e);
//   readings.sonar(1)   // the range channel 1 last answered
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sim/runner/byte_log.hpp"

namespace sim {

struct SonarAnswer {
    double t_ms = 0;
    std::optional<int> mm; // nullopt: nothing in range
};

struct CompassAnswer {
    double t_ms = 0;
    int tenths = 0;
};

struct MotorRequestSeen {
    double t_ms = 0;
    std::string text; // "clear", "control 127", "status", "start", "stop", "unknown 0x13"
};

class ExchangeReadings {
public:
    static constexpr std::size_t requests_kept = 5;

    // Takes the exchanges in recording order. An exchange whose seq does not follow the last
    // one taken (the ring overran) first drops every reply being gathered.
    void take(const ByteExchange &e);

    // Channel 1 .. 3; nullopt before its first whole answer.
    std::optional<SonarAnswer> sonar(int channel) const;
    std::optional<CompassAnswer> compass() const { return compass_; }
    // The last requests of a motor driver, oldest first; left is motor_l.
    const std::deque<MotorRequestSeen> &motor_requests(bool left) const
    {
        return motor_[left ? 0 : 1].requests;
    }
    // The pulse count of the driver's last whole status reply.
    std::optional<int32_t> motor_status_count(bool left) const { return motor_[left ? 0 : 1].status_count; }

    // Text for a motor driver request (whole or not): "control -7", "status", ...
    static std::string motor_request_text(const std::vector<std::uint8_t> &request);

private:
    struct Motor {
        std::vector<std::uint8_t> request; // a control request gathered so far
        std::vector<std::uint8_t> reply;
        bool awaiting_status = false;
        std::deque<MotorRequestSeen> requests;
        std::optional<int32_t> status_count;
    };

    void take_sonar(const ByteExchange &e);
    void take_compass(const ByteExchange &e);
    void take_motor(Motor &m, const ByteExchange &e);
    void reset_partial();

    std::uint64_t last_seq_ = 0;
    std::deque<int> sonar_channels_; // requests awaiting their reply, oldest first
    std::vector<std::uint8_t> sonar_reply_;
    std::optional<SonarAnswer> sonar_[3];
    std::vector<std::uint8_t> compass_reply_;
    std::optional<CompassAnswer> compass_;
    Motor motor_[2];
};

} // namespace sim
