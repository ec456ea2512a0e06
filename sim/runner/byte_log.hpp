// Simulated robot: the byte log, every chunk of bytes each emulated device receives from the
// program and sends to it, as it was read or written on the device's pseudo-terminal.
//
//   build/bin/robot_sim --bytes bytes.log -- build/bin/drive_probe s 300 100
//
// The file is a byte log as bytes/byte_log_format.h describes it, the same format a program
// records on the robot with ROBOT_BYTES: a header line "# robot-bytes 1 program=robot_sim
// start=...", then one line per chunk:
//
//   T_MS DEVICE DIR HEX...          e.g.  "1523.407 motor_l < 01 7f 00 00"
//
//   T_MS    milliseconds since the simulator started, three decimals
//   DEVICE  the device's name in the device directory (velkS0, motor_l, ttyS0, ...)
//   DIR     "<" received from the program, ">" sent to it
//   HEX     the bytes, each as two lower-case hex digits, separated by single spaces
//
// Lines are in the order the chunks were recorded (T_MS never decreases). Should the disk
// (or a FIFO's reader) fall so far behind that more than Output::default_max_pending bytes of
// lines wait, further lines are left out and a line "# N lines lost" takes their place once
// the writer has caught up.
//
// Recording takes one short lock: the line goes to the file's Output (sim/runner/output.hpp),
// whose writer thread hands it to the file, so a device thread never waits on the disk. The last ring_size exchanges are
// also kept in memory, each with its first ring_bytes bytes, for the live view (recent()).
// Devices record only while a log is attached to them (PtyDevice::set_byte_log); without
// one, recording costs a device one atomic load per chunk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sim/devices/pty_device.hpp"
#include "sim/runner/output.hpp"

namespace sim {

enum class ByteDirection : char { received = '<', sent = '>' };

// One chunk as the ring keeps it.
struct ByteExchange {
    std::uint64_t seq = 0; // 1, 2, 3, ... in recording order
    double t_ms = 0;
    std::string device;
    ByteDirection dir = ByteDirection::received;
    std::size_t size = 0;            // bytes in the chunk
    std::vector<std::uint8_t> bytes; // its first ring_bytes bytes
};

class ByteLog {
public:
    static constexpr std::size_t ring_size = 1024;
    static constexpr std::size_t ring_bytes = 32;

    explicit ByteLog(Clock::time_point start = Clock::now());
    ByteLog(const ByteLog &) = delete;
    ByteLog &operator=(const ByteLog &) = delete;

    // Writes the lines to this file (made or emptied) from now on. Throws std::runtime_error
    // (OutputError) naming the file when it cannot be opened.
    void open_file(const std::string &path);
    // Writes the lines to an output opened already (robot_sim's --bytes) from now on.
    void attach(std::shared_ptr<Output> output);
    // Writes out what is pending now and waits (bounded: 2 s) until it is in the file.
    void flush();

    // Called by the device threads.
    void record(std::string_view device, ByteDirection dir, const std::uint8_t *data, std::size_t n);

    // The exchanges kept with seq above `after`, oldest first (at most ring_size).
    std::vector<ByteExchange> recent(std::uint64_t after = 0) const;
    // The seq of the last exchange recorded (0: none yet).
    std::uint64_t last_seq() const;
    // Milliseconds since the log's start: the time base of T_MS.
    double now_ms() const;

    // One line of the file for a chunk, without its newline, for any time: one before the
    // start (or not a number) is written as 0.000, one beyond what a reader takes (twelve
    // digits of milliseconds) as 999999999999.999.
    static std::string format_line(double t_ms, std::string_view device, ByteDirection dir,
                                   const std::uint8_t *data, std::size_t n);

private:
    struct Slot {
        std::uint64_t seq = 0;
        double t_ms = 0;
        char device[16] = {};
        ByteDirection dir = ByteDirection::received;
        std::size_t size = 0;
        std::array<std::uint8_t, ring_bytes> bytes{};
    };

    const Clock::time_point start_;
    mutable std::mutex mu_;
    std::array<Slot, ring_size> ring_{};
    std::uint64_t seq_ = 0;
    std::shared_ptr<Output> output_; // none: the ring only
    std::string line_;               // the line being handed over
};

} // namespace sim
