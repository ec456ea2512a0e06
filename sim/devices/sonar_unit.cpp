/*
 * Answers channel requests with two-byte ranges. Each byte handed to on_bytes is looked up in the
 * recording first, then gets a scripted reply or, failing that, a noisy measurement from the
 * model's present pose. The answer leaves at once unless it is late or an earlier one is still
 * held; held answers wait in held_ for on_tick, which tick_period times. mu_ guards the queues,
 * counters and noise settings, and is released while measuring and sending.
 */
#include "sim/devices/sonar_unit.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "sim/world/noise.hpp"
#include "sonar/sonar_read.h"

namespace sim {

namespace {

// Direction of a channel's sensor, relative to the robot's heading.
bool sensor_angle(int channel, double &rad)
{
    for (const SonarSensor &sensor : sonar_sensors)
        if (sensor.channel == channel) {
            rad = sensor.angle_deg * M_PI / 180.0;
            return true;
        }
    return false;
}

} // namespace

SonarUnit::SonarUnit(std::string name, int baud, RobotModel &model, const World &world)
    : PtyDevice(std::move(name), baud), model_(model), world_(world)
{
}

int SonarUnit::measure(int channel)
{
    double angle = 0;
    if (!sensor_angle(channel, angle))
        return -1;
    const Pose p = model_.pose();
    const double axis = p.heading_rad + angle;
    const double half_angle = world_.course().sonar_half_angle_rad;
    // Along the axis from the centre: a surface inside the body (a robot put down overlapping
    // a wall) is at the face; without a beam that is the whole answer.
    const auto axis_hit = world_.ray({p.x_mm, p.y_mm}, axis);
    std::optional<double> mm;
    if (axis_hit)
        mm = std::max(0.0, axis_hit->distance_mm - robot_radius_mm);
    // An empty mm also differs from 0.0, so the beam is cast even when the axis itself meets
    // nothing. Its result replaces the axis distance and already starts at the face, so no radius
    // is subtracted.
    if (half_angle > 0 && mm != 0.0) {
        const Point face{p.x_mm + robot_radius_mm * std::cos(axis),
                         p.y_mm + robot_radius_mm * std::sin(axis)};
        mm = world_.beam(face, axis, half_angle);
    }
    if (!mm || *mm > world_.course().sonar_range_mm)
        return -1;
    return static_cast<int>(std::lround(*mm));
}

namespace {

std::vector<uint8_t> reply_bytes(int count)
{
    if (count < 0)
        return {0, sonar_no_range_high};
    // For example, 1000 is 0x03E8 and goes out as 0xE8, 0x03.
    return {static_cast<uint8_t>(count & 0xFF), static_cast<uint8_t>(count >> 8)};
}

} // namespace

std::vector<uint8_t> SonarUnit::reply_for(int channel)
{
    return reply_bytes(measure(channel));
}

void SonarUnit::set_noise(double spread_mm, double lost, std::uint64_t seed)
{
    std::lock_guard lock(mu_);
    spread_mm_ = spread_mm;
    lost_ = lost;
    seed_ = seed;
}

int SonarUnit::measure_noisy(int channel, std::uint64_t request)
{
    double spread, lost;
    std::uint64_t seed;
    {
        // Copied together, so one request sees the settings of a single set_noise call. The lock
        // ends before measure, which takes the model's own lock.
        std::lock_guard lock(mu_);
        spread = spread_mm_;
        lost = lost_;
        seed = seed_;
    }
    const int count = measure(channel);
    const auto stream = static_cast<std::uint64_t>(channel);
    // Loss and spread draw from separate streams, each offset by the channel.
    if (lost > 0 && noise_uniform(seed, noise_stream::sonar_lost + stream, request) < lost)
        return -1;
    if (count < 0 || spread <= 0)
        return count;
    // With a spread of 10 and a draw of -1.26, a count of 300 becomes 287.
    const long noisy =
        std::lround(count + spread * noise_normal(seed, noise_stream::sonar_spread + stream, request));
    if (static_cast<double>(noisy) > world_.course().sonar_range_mm)
        return -1;
    return static_cast<int>(std::max(0L, noisy));
}

void SonarUnit::script(int channel, std::vector<std::vector<uint8_t>> replies)
{
    std::lock_guard lock(mu_);
    auto &q = scripted_[channel];
    q.insert(q.end(), replies.begin(), replies.end());
}

void SonarUnit::lose(int channel, int count)
{
    std::lock_guard lock(mu_);
    for (int i = 0; i < count; ++i)
        fates_[channel].push_back({true, {}});
}

void SonarUnit::answer_late(int channel, std::chrono::milliseconds late)
{
    std::lock_guard lock(mu_);
    fates_[channel].push_back({false, late});
}

int SonarUnit::requests(int channel) const
{
    std::lock_guard lock(mu_);
    auto it = requests_.find(channel);
    return it == requests_.end() ? 0 : it->second;
}

void SonarUnit::on_bytes(const uint8_t *data, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        const int channel = data[i];
        if (const auto recorded = replayed({data[i]})) {
            {
                // Replayed requests count too, but leave scripted replies and fates queued.
                std::lock_guard lock(mu_);
                ++requests_[channel];
            }
            send_replayed(*recorded);
            continue;
        }
        std::vector<uint8_t> reply;
        Fate fate;
        std::uint64_t request = 0;
        {
            std::lock_guard lock(mu_);
            request = static_cast<std::uint64_t>(++requests_[channel]);
            auto it = scripted_.find(channel);
            if (it != scripted_.end() && !it->second.empty()) {
                reply = it->second.front();
                it->second.pop_front();
            }
            // Script and fate are taken independently: a lost request still uses up its scripted
            // reply.
            auto f = fates_.find(channel);
            if (f != fates_.end() && !f->second.empty()) {
                fate = f->second.front();
                f->second.pop_front();
            }
        }
        if (fate.lost)
            continue;
        // An empty scripted reply also lands here and is measured. The range is taken now, even if
        // the answer goes out later.
        if (reply.empty())
            reply = reply_bytes(measure_noisy(channel, request));
        {
            // Behind an answer still held back, or late itself: held until its time.
            std::lock_guard lock(mu_);
            if (!held_.empty() || fate.late.count() > 0) {
                // With lateness of zero or more, due times never decrease along the queue, so
                // on_tick need only look at the front. If the last answer is due at 100 ms, a
                // request at 30 ms with 50 ms of lateness is due at 150 ms, a prompt one at 100
                // ms.
                const Clock::time_point after =
                    held_.empty() ? Clock::now() : std::max(held_.back().due, Clock::now());
                held_.push_back({after + fate.late, std::move(reply)});
                continue;
            }
        }
        send_reply(reply);
    }
    std::lock_guard lock(mu_);
    if (!held_.empty())
        nudge(); // the tick period follows what is held now
}

void SonarUnit::on_tick()
{
    for (;;) {
        std::vector<uint8_t> reply;
        {
            std::lock_guard lock(mu_);
            if (held_.empty() || held_.front().due > Clock::now())
                return;
            reply = std::move(held_.front().reply);
            held_.pop_front();
        }
        send_reply(reply);
    }
}

std::chrono::milliseconds SonarUnit::tick_period() const
{
    std::lock_guard lock(mu_);
    if (held_.empty())
        return std::chrono::milliseconds(0);
    // Rounded up, since a tick before the due time would send nothing. An overdue answer gives 1
    // ms, as 0 is returned when nothing is held.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(held_.front().due - Clock::now());
    return std::max(left, std::chrono::milliseconds(1));
}

} // namespace sim
