/*
 * Follows the byte exchanges one at a time and keeps the latest answer of each device. Each
 * exchange passed to take goes to the assembler, whose finished exchanges are decoded into
 * readings that update the sonar, compass and motor counts and queue up for take_readings.
 * Requests written to the motor drivers are also split out directly, without waiting for a reply.
 */
#include "sim/view/view_readings.hpp"

#include <cmath>
#include <cstdio>

#include "drive/drive_packet.h"
#include "sonar/sonar_range.h"
#include "sonar/sonar_read.h"

namespace sim {

// The speed byte is shown signed: 0xf9 gives "control -7". A control request still lacking its
// speed gives the name alone.
std::string ExchangeReadings::motor_request_text(const std::vector<std::uint8_t> &request)
{
    if (request.empty())
        return "";
    const char *name = motor_request_name(request[0]);
    if (!name) {
        char text[24];
        std::snprintf(text, sizeof text, "unknown 0x%02x", request[0]);
        return text;
    }
    if (request[0] == motor_req_control && request.size() >= 2)
        return std::string(name) + " " + std::to_string(static_cast<std::int8_t>(request[1]));
    return name;
}

void ExchangeReadings::take(const ByteExchange &e)
{
    // A last_seq_ of 0 means nothing was taken yet, so the first exchange may carry any number.
    // Answers already decoded stay.
    if (last_seq_ != 0 && e.seq != last_seq_ + 1) {
        // Exchanges were lost from the ring: what was being put together is dropped.
        assembler_ = robot_bytes::ExchangeAssembler();
        for (Motor &m : motor_)
            m.request.clear();
    }
    last_seq_ = e.seq;
    if (e.dir == ByteDirection::received && (e.device == "motor_l" || e.device == "motor_r"))
        take_request(motor_[e.device == "motor_l" ? 0 : 1], e);
    robot_bytes::Chunk c;
    c.t_us = std::llround(e.t_ms * 1000.0);
    c.device = e.device;
    c.dir = static_cast<char>(e.dir);
    c.bytes = e.bytes;
    assembler_.add(c);
    for (const robot_bytes::Exchange &x : assembler_.take_finished()) {
        robot_bytes::Reading r = robot_bytes::reading_of(x);
        if (!r.any())
            continue;
        // Has to come before the push_back, which moves r away.
        take_reading(r);
        readings_.push_back(std::move(r));
    }
}

// The swap empties the queue, so each reading is handed out once.
std::vector<robot_bytes::Reading> ExchangeReadings::take_readings()
{
    std::vector<robot_bytes::Reading> out;
    out.swap(readings_);
    return out;
}

std::optional<SonarAnswer> ExchangeReadings::sonar(int channel) const
{
    if (channel < 1 || channel > 3)
        return std::nullopt;
    return sonar_[channel - 1];
}

void ExchangeReadings::take_reading(const robot_bytes::Reading &r)
{
    const double t_ms = static_cast<double>(r.t_us) / 1000.0;
    for (int i = 0; i < 3; ++i) {
        if (!r.uss[i])
            continue;
        SonarAnswer a{t_ms, std::nullopt, *r.uss[i]};
        // The two special values carry no count and leave mm empty; otherwise, with an offset of
        // 20, a read of 500 gives 480.
        if (a.reads != sonar_no_range && a.reads != sonar_failed)
            a.mm = a.reads - sonar_range_offset;
        sonar_[i] = a;
    }
    if (r.heading)
        compass_ = CompassAnswer{t_ms, r.compass_tenths, *r.heading};
    for (int i = 0; i < 2; ++i)
        if (r.motor_count[i])
            motor_[i].status_count = *r.motor_count[i];
}

// A request may be spread over several exchanges; it gets the time of the one that completes it.
void ExchangeReadings::take_request(Motor &m, const ByteExchange &e)
{
    for (std::uint8_t b : e.bytes) {
        m.request.push_back(b);
        // The first byte decides the length; an unknown one counts as a whole request.
        const std::size_t whole = m.request[0] == motor_req_control ? motor_control_len : 1;
        if (m.request.size() < whole)
            continue;
        m.requests.push_back({e.t_ms, motor_request_text(m.request)});
        if (m.requests.size() > requests_kept)
            m.requests.pop_front();
        m.request.clear();
    }
}

} // namespace sim
