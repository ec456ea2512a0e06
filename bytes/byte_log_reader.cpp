/*
 * Turns the text of a byte log into chunks in file order and gives up on the whole log at the
 * first line that breaks a rule. One buffer serves all lines: the parser fills it and each chunk
 * copies its own bytes out. The path version only opens the stream and hands it on, so both report
 * trouble as BadLog.
 */
#include "bytes/byte_log_reader.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "bytes/byte_log_format.h"

namespace robot_bytes {

namespace {

// A chunk line holds at most this many bytes: far more than any device sends at once (the
// simulator logs what one read of a pseudo-terminal brings).
constexpr std::size_t max_chunk_bytes = 65536;

[[noreturn]] void bad_line(const std::string &path, int line, const std::string &why)
{
    throw BadLog(path + ":" + std::to_string(line) + ": " + why);
}

} // namespace

ByteLogFile read_byte_log(std::istream &in, const std::string &path)
{
    ByteLogFile log;
    log.path = path;
    Bytes buf(max_chunk_bytes);
    unsigned long lost = 0;
    long long last_t = 0;
    int n = 0;
    for (std::string text; std::getline(in, text);) {
        ++n;
        robot_bytes_line line;
        const int err = robot_bytes_parse_line(text.data(), text.size(), &line, buf.data(), buf.size());
        if (err != bytes_ok)
            bad_line(path, n, robot_bytes_error_text(err));
        switch (line.kind) {
        case bytes_header:
            // Comments and empty lines count in n too, so a header is refused even when only a
            // comment stands before it.
            if (n != 1)
                bad_line(path, n, "a header line after the first line");
            if (line.version > robot_bytes_version)
                bad_line(path, n,
                         "format version " + std::to_string(line.version) +
                             " is newer than this robot_bytes reads (" + std::to_string(robot_bytes_version) +
                             ")");
            if (line.version < 1)
                bad_line(path, n, "format version " + std::to_string(line.version) + " does not exist");
            log.version = line.version;
            log.program = line.program;
            log.start = line.start;
            break;
        case bytes_lost:
            // Summed, since several such lines may follow each other: 3 lost and then 2 lost give
            // the next chunk a lost_before of 5.
            lost += line.lost;
            break;
        case bytes_chunk: {
            // Equal times pass; only a step back is refused.
            if (line.t_us < last_t)
                bad_line(path, n, "T_MS goes back in time");
            last_t = line.t_us;
            Chunk c;
            c.line = n;
            c.t_us = line.t_us;
            c.device = line.device;
            c.dir = line.dir;
            c.bytes.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(line.n));
            c.lost_before = lost;
            lost = 0;
            log.chunks.push_back(std::move(c));
            break;
        }
        default:
            break;
        }
    }
    // The loop ends alike at the end of the file and on a failed read; without this test a log cut
    // short would pass as complete.
    if (in.bad())
        throw BadLog("cannot read " + path + ": read error");
    log.lost_at_end = lost;
    return log;
}

ByteLogFile read_byte_log_file(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        throw BadLog("cannot open " + path + ": " + std::strerror(errno));
    return read_byte_log(in, path);
}

} // namespace robot_bytes
