#include "sim/view/view_readings.hpp"

#include <cstdio>

#include "compass/compass_reply.h"
#include "drive/drive_packet.h"
#include "sonar/sonar_read.h"

namespace sim {

namespace {

// A hexadecimal digit as the compass sends it ('0'..'9', 'a'..'f'); -1 for anything else.
int hex_digit(std::uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<int> compass_tenths(const std::vector<std::uint8_t> &reply)
{
    const int d[4] = {hex_digit(reply[ds_reply_high_at]), hex_digit(reply[ds_reply_high_at + 1]),
                      hex_digit(reply[ds_reply_low_at]), hex_digit(reply[ds_reply_low_at + 1])};
    for (int v : d)
        if (v < 0)
            return std::nullopt;
    return ((d[0] * 16 + d[1]) << 8) | (d[2] * 16 + d[3]);
}

} // namespace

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

void ExchangeReadings::reset_partial()
{
    sonar_channels_.clear();
    sonar_reply_.clear();
    compass_reply_.clear();
    for (Motor &m : motor_) {
        m.request.clear();
        m.reply.clear();
        m.awaiting_status = false;
    }
}

void ExchangeReadings::take(const ByteExchange &e)
{
    if (last_seq_ != 0 && e.seq != last_seq_ + 1)
        reset_partial();
    last_seq_ = e.seq;
    if (e.device == "ttyS0")
        take_sonar(e);
    else if (e.device == "ttyS1")
        take_compass(e);
    else if (e.device == "motor_l")
        take_motor(motor_[0], e);
    else if (e.device == "motor_r")
        take_motor(motor_[1], e);
}

std::optional<SonarAnswer> ExchangeReadings::sonar(int channel) const
{
    if (channel < 1 || channel > 3)
        return std::nullopt;
    return sonar_[channel - 1];
}

void ExchangeReadings::take_sonar(const ByteExchange &e)
{
    if (e.dir == ByteDirection::received) {
        // The unit answers each request byte in turn; requests left unanswered before these
        // were given up by the program.
        sonar_channels_.assign(e.bytes.begin(), e.bytes.end());
        sonar_reply_.clear();
        return;
    }
    for (std::uint8_t b : e.bytes) {
        if (sonar_channels_.empty())
            return;
        sonar_reply_.push_back(b);
        if (sonar_reply_.size() < sonar_reply_len)
            continue;
        const int channel = sonar_channels_.front();
        sonar_channels_.pop_front();
        SonarAnswer a{e.t_ms, std::nullopt};
        if (sonar_reply_[1] != sonar_no_range_high)
            a.mm = sonar_reply_[0] | (sonar_reply_[1] << 8);
        if (channel >= 1 && channel <= 3)
            sonar_[channel - 1] = a;
        sonar_reply_.clear();
    }
}

void ExchangeReadings::take_compass(const ByteExchange &e)
{
    if (e.dir == ByteDirection::received) {
        compass_reply_.clear();
        return;
    }
    for (std::uint8_t b : e.bytes) {
        compass_reply_.push_back(b);
        if (compass_reply_.size() < ds_reply_len)
            continue;
        if (const auto tenths = compass_tenths(compass_reply_))
            compass_ = CompassAnswer{e.t_ms, *tenths};
        compass_reply_.clear();
    }
}

void ExchangeReadings::take_motor(Motor &m, const ByteExchange &e)
{
    if (e.dir == ByteDirection::sent) {
        if (!m.awaiting_status)
            return;
        m.reply.insert(m.reply.end(), e.bytes.begin(), e.bytes.end());
        if (m.reply.size() >= motor_status_len) {
            if (m.reply[0] == (motor_req_status | motor_ack_bit))
                m.status_count = static_cast<int32_t>(static_cast<std::uint32_t>(m.reply[4]) |
                                                      static_cast<std::uint32_t>(m.reply[5]) << 8 |
                                                      static_cast<std::uint32_t>(m.reply[6]) << 16 |
                                                      static_cast<std::uint32_t>(m.reply[7]) << 24);
            m.reply.clear();
            m.awaiting_status = false;
        }
        return;
    }
    for (std::uint8_t b : e.bytes) {
        m.request.push_back(b);
        const std::size_t whole = m.request[0] == motor_req_control ? motor_control_len : 1;
        if (m.request.size() < whole)
            continue;
        m.requests.push_back({e.t_ms, motor_request_text(m.request)});
        if (m.requests.size() > requests_kept)
            m.requests.pop_front();
        m.awaiting_status = m.request[0] == motor_req_status;
        m.reply.clear();
        m.request.clear();
    }
}

} // namespace sim
