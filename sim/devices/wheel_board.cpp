#include "sim/devices/wheel_board.hpp"

#include "wheel/wheel_port.h"

namespace sim {

namespace {
// Shorter than the program's shortest byte wait (50 ms): a program that asks again after a
// time-out has waited at least that long, while a live answer, or a flush notice that ran
// ahead of its command, is picked up well within it even on a loaded machine.
constexpr auto stale_after = std::chrono::milliseconds(45);
} // namespace

WheelBoard::WheelBoard(std::string name, int baud, RobotModel &model)
    : PtyDevice(std::move(name), baud), model_(model)
{
}

int WheelBoard::speed(Side side) const
{
    std::lock_guard lock(mu_);
    return speed_[static_cast<int>(side)];
}

void WheelBoard::on_bytes(const uint8_t *data, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t b = data[i];
        if (awaiting_speed_for_ != 0) {
            const Side side = awaiting_speed_for_ == wheel_cmd_speed_right ? Side::right : Side::left;
            const uint8_t command = static_cast<uint8_t>(awaiting_speed_for_);
            awaiting_speed_for_ = 0;
            const int value = static_cast<int8_t>(b);
            {
                std::lock_guard lock(mu_);
                speed_[static_cast<int>(side)] = value;
            }
            model_.set_speed(side, value);
            replayed({command, b}); // matched against the recording; it has no answer
            continue;
        }
        switch (b) {
        case wheel_cmd_speed_right:
        case wheel_cmd_speed_left:
            awaiting_speed_for_ = b;
            break;
        case wheel_cmd_read_both:
        case wheel_cmd_read_right:
        case wheel_cmd_read_left:
            answer(b);
            break;
        default:
            replayed({b}); // no command of the board: the recording may know it
            break;
        }
    }
}

void WheelBoard::answer(uint8_t command)
{
    auto count_bytes = [this](Side side, std::vector<uint8_t> &out) {
        const auto count = static_cast<uint32_t>(static_cast<int32_t>(model_.pulses(side)));
        for (int i = 0; i < wheel_count_len; ++i)
            out.push_back(static_cast<uint8_t>(count >> (8 * i)));
    };
    std::vector<uint8_t> reply;
    if (const auto recorded = replayed({command})) {
        // Handed out one byte per opening as ever: the recorded gaps between the bytes were
        // the program's own openings.
        reply = recorded->bytes();
    } else {
        if (command == wheel_cmd_read_left) {
            count_bytes(Side::left, reply);
        } else {
            count_bytes(Side::right, reply);
        }
        if (command == wheel_cmd_read_both)
            count_bytes(Side::left, reply);
        reply.resize(wheel_answer_len, 0); // 4 and 8: zero bytes after the one count
    }

    auto shaped = shape_reply(reply);
    bool serve_now = false;
    {
        std::lock_guard lock(mu_);
        answer_.assign(shaped.begin(), shaped.end());
        const auto now = Clock::now();
        answer_touched_ = now;
        if (unserved_flush_ && now - *unserved_flush_ < stale_after) {
            unserved_flush_.reset();
            serve_now = true;
        }
    }
    if (serve_now)
        hand_out();
}

void WheelBoard::on_flush()
{
    {
        std::lock_guard lock(mu_);
        const auto now = Clock::now();
        if (!answer_.empty() && now - answer_touched_ > stale_after)
            answer_.clear();
        if (answer_.empty()) {
            unserved_flush_ = now;
            return;
        }
    }
    hand_out();
}

void WheelBoard::hand_out()
{
    std::optional<uint8_t> next;
    {
        std::lock_guard lock(mu_);
        if (answer_.empty())
            return;
        next = answer_.front();
        answer_.pop_front();
        answer_touched_ = Clock::now();
    }
    if (next)
        write_out(&*next, 1);
}

} // namespace sim
