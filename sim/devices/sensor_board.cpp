#include "sim/devices/sensor_board.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "sensor_board/code_select.h"
#include "sensor_board/contact_sample.h"

namespace sim {

namespace {

// Longer than a write to the line takes to land in the program's input queue.
constexpr auto landing_time = std::chrono::milliseconds(20);

bool printable(const std::string &s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

void require_printable(const std::string &s, std::size_t len, const char *what)
{
    if ((len != 0 && s.size() != len) || (len == 0 && s.empty()) || !printable(s))
        throw std::invalid_argument(std::string(what) + ": printable characters, " +
                                    (len ? std::to_string(len) : std::string("at least one")));
}

} // namespace

// --- common ---

SensorBoardDevice::~SensorBoardDevice()
{
    stop();
    if (watch_ >= 0)
        close(watch_);
}

void SensorBoardDevice::on_start()
{
    termios t{};
    if (tcgetattr(slave_fd(), &t) == 0) {
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        tcsetattr(slave_fd(), TCSANOW, &t);
    }
    // A program opens the line, reads its sample and closes it: the opening and the closing
    // are what tell the board that the queue wants filling again.
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ >= 0 && inotify_add_watch(watch_, slave_path().c_str(), IN_OPEN | IN_CLOSE) < 0) {
        close(watch_);
        watch_ = -1;
    }
    nudge(); // the first answer is put in the queue as soon as the device thread runs
}

std::chrono::milliseconds SensorBoardDevice::tick_period() const
{
    if (watch_ < 0 || Clock::now().time_since_epoch().count() < busy_until_.load() || answer_in_flight() ||
        inputs_moving())
        return busy_tick;
    return idle_tick;
}

void SensorBoardDevice::on_notice()
{
    alignas(inotify_event) char events[1024];
    while (read(watch_, events, sizeof events) > 0) {
    }
    note_activity();
    on_tick();
}

void SensorBoardDevice::note_activity()
{
    busy_until_.store((Clock::now() + busy_for).time_since_epoch().count());
}

void SensorBoardDevice::wake()
{
    note_activity();
    nudge();
}

std::size_t SensorBoardDevice::pending() const
{
    int n = 0;
    if (ioctl(slave_fd(), FIONREAD, &n) != 0 || n < 0)
        return 0;
    return static_cast<std::size_t>(n);
}

void SensorBoardDevice::queue_answer(const std::string &bytes, bool replace)
{
    if (replace)
        tcflush(slave_fd(), TCIFLUSH);
    last_answer_ = Clock::now();
    send_reply(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

bool SensorBoardDevice::answer_in_flight() const
{
    return Clock::now() - last_answer_ < landing_time;
}

bool SensorBoardDevice::wait_queued(const std::function<bool()> &queued, std::chrono::milliseconds timeout,
                                    std::chrono::milliseconds landing)
{
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (queued()) {
            std::this_thread::sleep_for(landing);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// --- irs_ts_ws ---

SensorBoardInputs::SensorBoardInputs(std::string name, int baud, RobotModel &model, const World &world)
    : SensorBoardDevice(std::move(name), baud), model_(model), world_(world)
{
}

SensorBoardInputs::~SensorBoardInputs()
{
    stop();
}

void SensorBoardInputs::set_io(const std::string &chars)
{
    require_printable(chars, contact_io_count, "I/O inputs");
    {
        std::lock_guard lock(mu_);
        io_ = chars;
    }
    wake();
}

void SensorBoardInputs::hold_touch(std::optional<std::string> chars)
{
    if (chars)
        require_printable(*chars, contact_ts_count, "touch inputs");
    {
        std::lock_guard lock(mu_);
        held_touch_ = std::move(chars);
    }
    wake();
}

std::string SensorBoardInputs::touch_from_model()
{
    std::string ts(contact_ts_count, '0');
    const Pose p = model_.pose();
    for (const World::Touch &t : world_.within({p.x_mm, p.y_mm}, robot_radius_mm + contact_tolerance_mm)) {
        const double cx = t.at.x - p.x_mm, cy = t.at.y - p.y_mm;
        // Bearing of the touching point from the robot's front, counter-clockwise, in
        // quarters: front, left, rear, right.
        double a = std::atan2(cy, cx) - p.heading_rad;
        a = std::remainder(a, 2 * M_PI);
        int quarter = static_cast<int>(std::lround(a / (M_PI / 2)));
        quarter = ((quarter % 4) + 4) % 4;
        static constexpr int ts_of_quarter[4] = {0, 3, 2, 1}; // front TS1, left TS4, rear TS3, right TS2
        ts[static_cast<std::size_t>(ts_of_quarter[quarter])] = '1';
    }
    return ts;
}

std::string SensorBoardInputs::sample()
{
    if (Replay *r = replay())
        if (const auto recorded = r->sample(name()))
            return std::string(recorded->begin(), recorded->end());
    std::string ts = touch_from_model();
    std::lock_guard lock(mu_);
    return io_ + (held_touch_ ? *held_touch_ : ts);
}

void SensorBoardInputs::on_tick()
{
    if (answer_in_flight())
        return;
    const std::string now = sample();
    const std::size_t waiting = pending();
    std::string queued;
    {
        std::lock_guard lock(mu_);
        queued = queued_;
    }
    if (waiting == 0)
        queue_answer(now, false);
    else if (now != queued)
        queue_answer(now, true);
    else
        return;
    std::lock_guard lock(mu_);
    queued_ = now;
}

bool SensorBoardInputs::wait_settled(std::chrono::milliseconds timeout)
{
    return wait_queued(
        [this] {
            const std::string want = sample();
            std::lock_guard lock(mu_);
            return queued_ == want;
        },
        timeout, landing_time + busy_tick);
}

// --- irs_code ---

SensorBoardCodes::SensorBoardCodes(std::string name, int baud)
    : SensorBoardDevice(std::move(name), baud), code_(code_initial)
{
}

SensorBoardCodes::~SensorBoardCodes()
{
    stop();
}

void SensorBoardCodes::set_codes(const std::string &codes)
{
    require_printable(codes, 0, "codes");
    {
        std::lock_guard lock(mu_);
        codes_ = codes;
        next_ = 0;
    }
    wake();
}

char SensorBoardCodes::code()
{
    std::lock_guard lock(mu_);
    return code_;
}

std::vector<int32_t> SensorBoardCodes::selectors()
{
    std::lock_guard lock(mu_);
    return selectors_;
}

void SensorBoardCodes::on_bytes(const uint8_t *data, std::size_t n)
{
    note_activity();
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<uint8_t> selector_bytes;
        {
            std::lock_guard lock(mu_);
            partial_.push_back(static_cast<char>(data[i]));
            if (partial_.size() < code_selector_len)
                continue;
            selector_bytes.assign(partial_.begin(), partial_.end());
            partial_.clear();
        }
        // Replayed, the board takes the code it answered in the recording (and keeps the one
        // it holds when it answered none).
        const auto recorded = replayed(selector_bytes);
        char answer;
        {
            std::lock_guard lock(mu_);
            int32_t selector = 0;
            std::memcpy(&selector, selector_bytes.data(), sizeof selector);
            selectors_.push_back(selector);
            if (!recorded) {
                code_ = codes_[next_];
                next_ = (next_ + 1) % codes_.size();
            } else if (!recorded->parts.empty()) {
                code_ = static_cast<char>(recorded->parts.front().bytes.front());
            }
            answer = code_;
        }
        // One for the read after the selector, one for the read on the next opening.
        queue_answer(std::string(2, answer), true);
        std::lock_guard lock(mu_);
        ++answered_;
    }
}

bool SensorBoardCodes::wait_answered(std::size_t count, std::chrono::milliseconds timeout)
{
    return wait_queued(
        [this, count] {
            std::lock_guard lock(mu_);
            return answered_ >= count;
        },
        timeout, landing_time);
}

void SensorBoardCodes::on_tick()
{
    // The board takes in a selector as it comes, and after it only the answer goes out. A
    // selector waiting on the line (this thread serves openings and ticks before it reads
    // the line, and a late reply holds it) is taken in before the old code is put back.
    if (answer_in_flight() || pending() != 0 || program_input_waiting())
        return;
    queue_answer(std::string(1, code()), false);
}

} // namespace sim
