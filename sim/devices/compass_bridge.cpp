/*
 * Plays the compass's side of the serial line: bytes are gathered into lines, each line is classed
 * as a configuration, a heading query or neither, and a query is answered with a heading in tenths
 * of a degree. The heading comes from the model's pose, gains the noise and passes backwards
 * through the calibration table, unless a fixed value replaces it. Knobs, noise settings and
 * counters are shared with the setters and getters under mu_, which is held only for short copies
 * and updates.
 */
#include "sim/devices/compass_bridge.hpp"

#include <cmath>

#include "compass/compass_line.h"
#include "compass/compass_reply.h"
#include "compass/heading_calib.hpp"
#include "sim/world/noise.hpp"

namespace sim {

namespace {

constexpr std::size_t max_line = 256;

std::string without_line_end(std::string s)
{
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

} // namespace

CompassBridge::CompassBridge(std::string name, int baud, RobotModel &model, const World &world)
    : PtyDevice(std::move(name), baud), model_(model), world_(world)
{
}

double CompassBridge::true_heading_deg()
{
    const double deg = world_.course().north_deg - model_.pose().heading_rad * 180.0 / M_PI;
    double h = std::fmod(deg, 360.0);
    // fmod keeps the sign of its argument: with north at 90 and the robot facing 120, deg is -30
    // and the result 330.
    return h < 0 ? h + 360.0 : h;
}

int CompassBridge::measured_tenths(double true_deg)
{
    // Inverse of the calibration: within the segment that holds the true heading, the
    // measured heading is linear in it.
    const auto &pts = compass::calib_points;
    std::size_t i = 0;
    // Stops at the last segment at the latest, so pts[i + 1] stays in range; headings outside the
    // table are extrapolated from its first or last segment. The table needs at least two points,
    // with different corrected values in neighbouring ones.
    while (i + 2 < pts.size() && true_deg >= pts[i + 1].corrected)
        ++i;
    const auto lo = pts[i], hi = pts[i + 1];
    const double measured = lo.measured +
        (true_deg - lo.corrected) * (hi.measured - lo.measured) /
            static_cast<double>(hi.corrected - lo.corrected);
    const long tenths = std::lround(measured * 10.0);
    // Wraps into 0 .. 3599, also for negative values: -5 becomes 3595, and 3600 becomes 0.
    return static_cast<int>(((tenths % 3600) + 3600) % 3600);
}

std::vector<uint8_t> CompassBridge::reply_for(int tenths) const
{
    bool upper, non_hex;
    uint8_t lead;
    {
        std::lock_guard lock(mu_);
        upper = upper_;
        non_hex = non_hex_;
        lead = lead_;
    }
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::vector<uint8_t> reply(ds_reply_len, ' ');
    const auto put_byte = [&](int at, int byte) {
        reply[static_cast<std::size_t>(at)] = static_cast<uint8_t>(digits[(byte >> 4) & 0xF]);
        reply[static_cast<std::size_t>(at) + 1] = static_cast<uint8_t>(digits[byte & 0xF]);
    };
    // The value goes out as two bytes, high first, in two hex digits each: 3605 is 0x0E15, giving
    // "0e" and "15". Bits above the sixteenth are lost.
    put_byte(ds_reply_high_at, (tenths >> 8) & 0xFF);
    put_byte(ds_reply_low_at, tenths & 0xFF);
    reply[0] = lead;
    // Has to follow put_byte, which would otherwise overwrite the 'x' with the high byte's first
    // digit.
    if (non_hex)
        reply[ds_reply_high_at] = 'x';
    return reply;
}

void CompassBridge::set_upper_case(bool on)
{
    std::lock_guard lock(mu_);
    upper_ = on;
}

void CompassBridge::set_non_hex(bool on)
{
    std::lock_guard lock(mu_);
    non_hex_ = on;
}

void CompassBridge::set_fixed_tenths(std::optional<int> tenths)
{
    std::lock_guard lock(mu_);
    // An empty optional returns the compass to the model's heading. A fixed value is sent as
    // given, without noise, calibration or wrapping, so 3605 stays 3605.
    fixed_ = tenths;
}

void CompassBridge::set_lead_byte(uint8_t b)
{
    std::lock_guard lock(mu_);
    lead_ = b;
}

void CompassBridge::set_noise(double bias_deg, double spread_deg, std::uint64_t seed)
{
    // One lock covers all three, so a query never mixes an old seed with a new spread.
    std::lock_guard lock(mu_);
    bias_deg_ = bias_deg;
    spread_deg_ = spread_deg;
    seed_ = seed;
}

int CompassBridge::configurations() const
{
    std::lock_guard lock(mu_);
    return configurations_;
}

int CompassBridge::queries() const
{
    std::lock_guard lock(mu_);
    return queries_;
}

std::string CompassBridge::last_configuration() const
{
    std::lock_guard lock(mu_);
    return last_configuration_;
}

void CompassBridge::on_bytes(const uint8_t *data, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        pending_.push_back(static_cast<char>(data[i]));
        if (data[i] == '\n') {
            std::string line;
            // Leaves pending_ empty for the next line before this one is handled.
            line.swap(pending_);
            on_line(line);
        } else if (pending_.size() > max_line) {
            // A run of more than max_line bytes without a newline is thrown away so the buffer
            // cannot grow without end; whatever follows is read as the start of a new line.
            pending_.clear();
        }
    }
}

void CompassBridge::on_line(const std::string &line)
{
    static const std::string query = without_line_end(DS_QUERY_COMMAND);
    // A reply is decided when its query arrives: a bridge silent then stays silent for it,
    // even if it is switched back on (with another heading) before the reply would go out.
    // Silence is looked at before the heading, the order in which a test changes them back.
    const bool silent_at_query = knobs().silent;
    std::optional<int> fixed;
    bool configured = false;
    bool answer = false;
    double off_deg = 0;
    {
        // The lock ends with this block: reply_for takes mu_ again, and locking a std::mutex twice
        // in one thread would deadlock.
        std::lock_guard lock(mu_);
        if (line.rfind("* ", 0) == 0) {
            ++configurations_;
            last_configuration_ = line;
        } else if (without_line_end(line) == query) {
            // Queries are counted even when they go unanswered, and the count picks the noise
            // sample, so an unanswered query still moves the noise sequence on.
            ++queries_;
            configured = configurations_ > 0;
            fixed = fixed_;
            answer = true;
            off_deg = bias_deg_;
            if (spread_deg_ > 0)
                off_deg += spread_deg_ *
                    noise_normal(seed_, noise_stream::compass, static_cast<std::uint64_t>(queries_));
        }
    }
    // A recorded reply takes precedence over the configured and silent checks below; the counters
    // above have already been updated for this line.
    if (const auto recorded = replayed(std::vector<uint8_t>(line.begin(), line.end()))) {
        send_replayed(*recorded);
        return;
    }
    if (!answer || !configured || silent_at_query)
        return;
    // The noise can push the heading out of range: 359.5 + 1 becomes 0.5, and 0.2 - 0.7 becomes
    // 359.5.
    double heading = std::fmod(true_heading_deg() + off_deg, 360.0);
    if (heading < 0)
        heading += 360.0;
    const int tenths = fixed ? *fixed : measured_tenths(heading);
    send_reply(reply_for(tenths));
}

} // namespace sim
