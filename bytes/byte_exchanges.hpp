// Byte log, at the desk (robot_bytes, robot_sim --review, --replay and the live view): a log's
// chunks put together into exchanges, a request and its reply, per device, by the device's wire format.
//
// How a device's bytes are cut into exchanges:
//   velkS0     request: command 1 or 2 with its speed byte, or 3, 4, 8 alone;
//              reply: 8 bytes to 3, 4, 8, none to 1 and 2
//   motor_*    request: control (4 bytes) or one code byte; reply: 8 bytes (or the 4-byte
//              form) to status, the acknowledge alone to the others
//   ttyS0      request: the channel byte; reply: 2 bytes
//   ttyS1      request: a command text up to its "\n"; reply: 6 bytes to the heading query,
//              none to the configuration
//   irs_code   request: the 4-byte selector; reply: the code byte
//   irs_ts_ws  no request; each 12-byte sample is one exchange
// Bytes a device sends with no request open (a late reply, a code read again on a fresh
// opening, a sample) make an exchange without a request. Another device name: each chunk
// written is a request, what comes until the next one its reply.
//
//   const ByteLogFile log = read_byte_log_file("run.bytes");
//   for (const Exchange &e : exchanges_of(log.chunks)) ...
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bytes/byte_log_reader.hpp"

namespace robot_bytes {

// The part of a reply one chunk brought.
struct ReplyPart {
    long long t_us = 0;
    std::size_t n = 0;
};

struct Exchange {
    std::string device;
    int line = 0;               // line of its first chunk
    long long t_us = 0;         // time of its first chunk
    long long request_t_us = 0; // time of the chunk with the request's last byte (t_us without one)
    long long reply_t_us = -1;  // time of the chunk with its last reply byte; -1: no reply
    Bytes request, reply;
    std::vector<ReplyPart> reply_parts; // the reply as its chunks brought it, in order
    unsigned long lost_before = 0;      // lines the log left out just before this exchange
};

// What the wire formats above know of a device, by its name.
enum class LineKind { wheel, motor, sonar, compass, contacts, codes, other };
LineKind kind_of(const std::string &device);

// The exchanges of a log's chunks, in the order they began (file order among equal times).
std::vector<Exchange> exchanges_of(const std::vector<Chunk> &chunks);

// The same for a log still being written, chunk by chunk: an exchange is finished once its
// reply is whole, the next one of its device begins, or lines are lost; finish() ends the rest.
class ExchangeAssembler {
public:
    void add(const Chunk &c);
    // The exchanges finished since the last call, in the order they finished.
    std::vector<Exchange> take_finished();
    // Ends every exchange still open; all not taken yet, in the order they began.
    std::vector<Exchange> finish();

private:
    struct Stream { // one device's exchange being put together
        LineKind kind = LineKind::other;
        std::optional<Exchange> open;
        bool request_done = false;
    };
    Stream &stream(const std::string &device);
    void begin(Stream &s, const Chunk &c);
    void add_request(Stream &s, const Chunk &c);
    void add_reply(Stream &s, const Chunk &c);
    void close(Stream &s);
    void close_all();

    std::map<std::string, Stream> streams_;
    std::vector<Exchange> done_;
    unsigned long pending_lost_ = 0;
};

bool is_count_query(int wheel_command); // 3, 4, 8: answered with the counts
bool is_speed_command(int wheel_command);
// Reply bytes that answer a request (an empty one: bytes the device sends unasked); -1 for as
// many as come until the next request.
long reply_len(LineKind kind, const Bytes &request);

// Whether a whole request only asks for a value and changes nothing on the device: the wheel
// board's count queries, a motor driver's status request, every ultrasonic channel request,
// the compass's heading query, the sensor board's code selector.
bool is_query(LineKind kind, const Bytes &request);

// Bytes as the log writes them, "01 69 32 03".
std::string hex(const Bytes &bytes);

// The compass line's two commands, as the program writes them.
const Bytes &compass_query_bytes();
const Bytes &compass_config_bytes();

} // namespace robot_bytes
