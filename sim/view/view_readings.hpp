// Simulated robot, live view: what the devices last told the program, read back from the
// bytes they exchanged (sim/runner/byte_log.hpp), so the view shows the answers the program got
// rather than what the model would answer now, and the values the program reads from them.
//
// The chunks are put together into exchanges and decoded as robot_bytes decodes a recording
// (bytes/byte_exchanges.hpp, bytes/byte_readings.hpp):
//
//   ttyS0    each channel's last answer: the unit's count (mm; none: nothing in range, or no
//            whole reply) and what sonar_read gives the program for it: count + 20, 99999
//            nothing in range, -1 a request that got no whole reply before the next one
//   ttyS1    the last heading query's answer: the compass's tenths of a degree (none: a short
//            or unreadable reply) and what the program keeps in retang: the calibrated whole
//            degrees, or 9999
//   motor_l, motor_r
//            the requests of drive/drive_packet.h as they are written, and the pulse count of
//            each status reply
//
// An exchange counts once its reply is whole, or when the device's next request shows the
// program gave up on it. Exchanges lost from the ring (a gap in seq) drop what was being put
// together: what the program read of those is not known.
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

#include "bytes/byte_exchanges.hpp"
#include "bytes/byte_readings.hpp"
#include "sim/runner/byte_log.hpp"

namespace sim {

struct SonarAnswer {
    double t_ms = 0;
    std::optional<int> mm; // the unit's count; nullopt: nothing in range, or no whole reply
    int reads = 0;         // what the program read: mm + 20, 99999 or -1
};

struct CompassAnswer {
    double t_ms = 0;
    std::optional<int> tenths; // nullopt: a short or unreadable reply
    int reads = 0;             // what the program keeps in retang: degrees calibrated, or 9999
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

    // The readings of the exchanges that counted since the last call, in that order, for the
    // run's history (sim/view/run_readings.hpp).
    std::vector<robot_bytes::Reading> take_readings();

    // Text for a motor driver request (whole or not): "control -7", "status", ...
    static std::string motor_request_text(const std::vector<std::uint8_t> &request);

private:
    struct Motor {
        std::vector<std::uint8_t> request; // a request gathered so far
        std::deque<MotorRequestSeen> requests;
        std::optional<int32_t> status_count;
    };

    void take_request(Motor &m, const ByteExchange &e);
    void take_reading(const robot_bytes::Reading &r);

    std::uint64_t last_seq_ = 0;
    robot_bytes::ExchangeAssembler assembler_;
    std::vector<robot_bytes::Reading> readings_;
    std::optional<SonarAnswer> sonar_[3];
    std::optional<CompassAnswer> compass_;
    Motor motor_[2];
};

} // namespace sim
