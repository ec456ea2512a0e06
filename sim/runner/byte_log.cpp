#include "sim/runner/byte_log.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "bytes/byte_log_format.h"

namespace sim {

namespace {

// The largest T_MS a reader of the log takes: twelve digits of milliseconds, some 30 years.
constexpr double max_line_ms = 999999999999.999;

// The line in the byte log's own format (bytes/byte_log_format.h), without its line end. A
// time before the log's start (or not a number) is written as 0, one beyond max_line_ms as
// that: the head then never grows past twelve digits and the microseconds never overflow.
void append_line(std::string &out, double t_ms, std::string_view device, ByteDirection dir,
                 const std::uint8_t *data, std::size_t n)
{
    const double ms = t_ms > 0 ? std::min(t_ms, max_line_ms) : 0.0;
    const std::string name(device);
    const std::size_t at = out.size();
    // "T_MS DEVICE DIR" (at most 16 + 1 + name + 2 characters), " XX" a byte, the line end.
    const std::size_t room = name.size() + 3 * n + 24;
    out.resize(at + room);
    const int len = robot_bytes_format_line(out.data() + at, room, std::llround(ms * 1000), name.c_str(),
                                            static_cast<char>(dir), data, n);
    out.resize(len > 0 ? at + static_cast<std::size_t>(len) - 1 : at);
}

} // namespace

ByteLog::ByteLog(Clock::time_point start) : start_(start) {}

std::string ByteLog::format_line(double t_ms, std::string_view device, ByteDirection dir,
                                 const std::uint8_t *data, std::size_t n)
{
    std::string line;
    append_line(line, t_ms, device, dir, data, n);
    return line;
}

void ByteLog::open_file(const std::string &path)
{
    attach(std::make_shared<Output>("--bytes", path));
}

void ByteLog::attach(std::shared_ptr<Output> output)
{
    // The header: the wall-clock time at T_MS 0.
    const auto wall = std::chrono::system_clock::now() -
        std::chrono::duration_cast<std::chrono::system_clock::duration>(Clock::now() - start_);
    const auto wall_ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
    char header[robot_bytes_header_len];
    const int len = robot_bytes_format_header(header, sizeof header, "robot_sim", wall_ms / 1000,
                                              static_cast<int>(wall_ms % 1000));
    if (len > 0)
        output->write(std::string_view(header, static_cast<std::size_t>(len)));
    std::lock_guard lock(mu_);
    output_ = std::move(output);
}

void ByteLog::record(std::string_view device, ByteDirection dir, const std::uint8_t *data, std::size_t n)
{
    std::lock_guard lock(mu_);
    const double t_ms = now_ms(); // taken under the lock, so lines never go back in time
    Slot &s = ring_[seq_ % ring_size];
    s.seq = ++seq_;
    s.t_ms = t_ms;
    const std::size_t name_len = std::min(device.size(), sizeof s.device - 1);
    std::memcpy(s.device, device.data(), name_len);
    s.device[name_len] = '\0';
    s.dir = dir;
    s.size = n;
    std::memcpy(s.bytes.data(), data, std::min(n, ring_bytes));
    if (output_) {
        line_.clear();
        append_line(line_, t_ms, device, dir, data, n);
        line_.push_back('\n');
        output_->write(line_);
    }
}

void ByteLog::flush()
{
    std::shared_ptr<Output> output;
    {
        std::lock_guard lock(mu_);
        output = output_;
    }
    if (output)
        output->flush(std::chrono::seconds(2));
}

std::vector<ByteExchange> ByteLog::recent(std::uint64_t after) const
{
    // The slots are copied whole under the lock and turned into exchanges after it, so a
    // device thread never waits on the allocations.
    std::vector<Slot> slots;
    slots.reserve(ring_size);
    {
        std::lock_guard lock(mu_);
        const std::uint64_t oldest = seq_ > ring_size ? seq_ - ring_size + 1 : 1;
        for (std::uint64_t seq = std::max(after + 1, oldest); seq <= seq_; ++seq)
            slots.push_back(ring_[(seq - 1) % ring_size]);
    }
    std::vector<ByteExchange> out;
    out.reserve(slots.size());
    for (const Slot &s : slots) {
        ByteExchange e;
        e.seq = s.seq;
        e.t_ms = s.t_ms;
        e.device = s.device;
        e.dir = s.dir;
        e.size = s.size;
        e.bytes.assign(s.bytes.begin(),
                       s.bytes.begin() + static_cast<std::ptrdiff_t>(std::min(s.size, ring_bytes)));
        out.push_back(std::move(e));
    }
    return out;
}

double ByteLog::now_ms() const
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
}

std::uint64_t ByteLog::last_seq() const
{
    std::lock_guard lock(mu_);
    return seq_;
}

} // namespace sim
