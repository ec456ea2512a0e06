// Byte log, at the desk (robot_bytes, robot_sim --review and --replay): reading a byte log
// (bytes/byte_log_format.h), the simulator's or a recording made on the robot, into its chunks
// in file order. Not a module: it throws and allocates, and nothing on the robot links it.
#pragma once

#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace robot_bytes {

using Bytes = std::vector<std::uint8_t>;

struct Chunk {
    int line = 0; // line number in the file, from 1
    long long t_us = 0;
    std::string device;
    char dir = '<';
    Bytes bytes;
    unsigned long lost_before = 0; // lines the file left out just before this one
};

struct ByteLogFile {
    std::string path;
    int version = 1; // a log without a header is version 1
    std::string program, start;
    std::vector<Chunk> chunks;
    unsigned long lost_at_end = 0; // lines left out after the last chunk
};

// A file that cannot be read or holds a line that is no byte log line. what() is
// "FILE:LINE: why" (or "cannot open FILE: why").
class BadLog : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a whole log; `path` names it in messages. Throws BadLog.
ByteLogFile read_byte_log(std::istream &in, const std::string &path);
ByteLogFile read_byte_log_file(const std::string &path);

} // namespace robot_bytes
