/*
 * Plays one wheel's motor driver: bytes from the program are cut into requests, recorded, carried
 * out on the shared robot model and answered. The base class's device thread brings them to
 * on_bytes(), which hands each whole request to handle(). Tests read the record and set faults
 * from threads of their own, so what they share with handle() is kept under mu_; functions ending
 * in _locked expect the caller to hold it.
 */
#include "sim/devices/motor_driver.hpp"

#include <cmath>

#include "drive/drive_packet.h"

namespace sim {

MotorDriver::MotorDriver(std::string name, int baud, RobotModel &model, Side side)
    : PtyDevice(std::move(name), baud), model_(model), side_(side)
{
}

bool MotorDriver::enabled() const
{
    std::lock_guard lock(mu_);
    return enabled_;
}

int MotorDriver::speed() const
{
    std::lock_guard lock(mu_);
    return speed_;
}

int MotorDriver::count_locked() const
{
    // Cuts toward zero: 10.9 pulses since the last clear count as 10, and -0.9 as 0.
    return static_cast<int>(std::trunc(model_.pulses(side_) - origin_));
}

int MotorDriver::pulse_count() const
{
    std::lock_guard lock(mu_);
    return count_locked();
}

std::vector<MotorRequest> MotorDriver::requests() const
{
    std::lock_guard lock(mu_);
    return requests_;
}

void MotorDriver::clear_requests()
{
    std::lock_guard lock(mu_);
    requests_.clear();
}

bool MotorDriver::wait_requests(std::size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mu_);
    return requests_cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void MotorDriver::script_counts(std::vector<int> counts)
{
    std::lock_guard lock(mu_);
    script_ = std::move(counts);
    script_next_ = 0;
}

void MotorDriver::set_wrong_ack(bool wrong)
{
    std::lock_guard lock(mu_);
    wrong_ack_ = wrong;
}

void MotorDriver::set_stalled(bool stalled)
{
    model_.set_stalled(side_, stalled);
}

void MotorDriver::arm(uint8_t code, std::size_t nth, std::function<void(MotorDriver &)> knob)
{
    std::lock_guard lock(mu_);
    armed_code_ = code;
    // An nth of 0 acts as 1; the decrement in handle() comes before its test and would wrap round
    // from 0.
    armed_left_ = nth == 0 ? 1 : nth;
    armed_knob_ = std::move(knob);
}

void MotorDriver::apply_speed_locked()
{
    model_.set_speed(side_, enabled_ ? speed_ : 0);
}

void MotorDriver::on_bytes(const uint8_t *data, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        pending_.push_back(data[i]);
        const uint8_t code = pending_[0];
        // A control code waits in pending_ across calls until the rest of its bytes have come; any
        // other code is a whole request by itself.
        const std::size_t need = code == motor_req_control ? motor_control_len : 1;
        if (pending_.size() < need)
            continue;
        std::vector<uint8_t> req;
        req.swap(pending_);
        handle(req);
    }
}

void MotorDriver::handle(const std::vector<uint8_t> &req)
{
    const uint8_t code = req[0];
    const Clock::time_point now = Clock::now();
    std::function<void(MotorDriver &)> knob;
    {
        std::lock_guard lock(mu_);
        // Only requests with the armed code count down: from 3 it goes 2, 1, 0 and fires at the
        // third. The swap empties armed_knob_, so it fires once. The call waits until the lock is
        // gone because setters such as set_wrong_ack() take mu_.
        if (armed_knob_ && code == armed_code_ && --armed_left_ == 0)
            knob.swap(armed_knob_);
    }
    if (knob)
        knob(*this);
    std::vector<uint8_t> reply;
    bool known = true;
    {
        std::lock_guard lock(mu_);
        // Recorded before the answer goes out, so a test that has seen the reply also finds its
        // request here.
        requests_.push_back({now, req, model_.pulses(Side::left), model_.pulses(Side::right), bool(knob)});
        requests_cv_.notify_all();
        switch (code) {
        case motor_req_clear:
            origin_ = model_.pulses(side_);
            break;
        case motor_req_control:
            speed_ = static_cast<int8_t>(req[1]);
            apply_speed_locked();
            break;
        case motor_req_start:
            enabled_ = true;
            speed_ = 0;
            apply_speed_locked();
            break;
        case motor_req_stop:
            enabled_ = false;
            apply_speed_locked();
            break;
        case motor_req_status:
            break;
        default:
            known = false; // not a request this driver knows: no answer
            break;
        }
        if (known)
            reply.push_back(static_cast<uint8_t>(wrong_ack_ ? code : code | motor_ack_bit));
        if (known && code == motor_req_status) {
            int count = count_locked();
            // A script of {0, 120, 250} answers 0, 120, 250, 250 and so on: the index stops at the
            // last entry.
            if (script_next_ < script_.size()) {
                count = script_[script_next_];
                if (script_next_ + 1 < script_.size())
                    ++script_next_;
            }
            // Keeps the sign through the widening: -10 becomes 0xFFF6 and goes out low byte first,
            // as F6 FF.
            const auto word = static_cast<uint16_t>(static_cast<int16_t>(speed_));
            const auto c = static_cast<uint32_t>(count);
            reply.push_back(enabled_ ? 1 : 0);
            reply.push_back(static_cast<uint8_t>(word));
            reply.push_back(static_cast<uint8_t>(word >> 8));
            for (int b = 0; b < 4; ++b)
                reply.push_back(static_cast<uint8_t>(c >> (8 * b)));
        }
    }
    // Replayed, the driver still does what it is told; only the answer is the recording's.
    if (const auto recorded = replayed(req))
        send_replayed(*recorded);
    else if (known)
        send_reply(reply);
}

} // namespace sim
