// robot_bytes: a byte log's chunks put together into exchanges (a request and its reply, per
// device, by the device's wire format) and decoded with the modules' own decoders.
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
#pragma once

#include <string>
#include <vector>

#include "programs/robot_bytes/byte_log_reader.hpp"

namespace robot_bytes {

struct Exchange {
    std::string device;
    int line = 0;              // line of its first chunk
    long long t_us = 0;        // time of its first chunk
    long long reply_t_us = -1; // time of the chunk with its last reply byte; -1: no reply
    Bytes request, reply;
    unsigned long lost_before = 0; // lines the log left out just before this exchange
};

// The exchanges of a log's chunks, in the order they began (file order among equal times).
std::vector<Exchange> exchanges_of(const std::vector<Chunk> &chunks);

// One line for an exchange, without its line end:
//   "  361.111 ttyS0     channel 1 [01] -> range 320 [2c 01] in 1.262 ms"
std::string describe(const Exchange &e);

// The readings of a run over time, one CSV row per exchange that gave one (the columns an
// exchange does not give are empty): what the program got or commanded, in its own values.
std::string readings_csv_header();
std::vector<std::string> readings_csv_rows(const std::vector<Exchange> &exchanges);

} // namespace robot_bytes
