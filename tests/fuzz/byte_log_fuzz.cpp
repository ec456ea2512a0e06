// Byte log: the bytes are a log file, as robot_bytes reads it. Each line the line reader takes
// as a chunk is written back in the log's own form and read again to the same chunk; a file
// the reader takes is cut into exchanges that hold every byte of every chunk once, and each
// exchange and reading is described without fault.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bytes/byte_log_format.h"
#include "bytes/byte_log_reader.hpp"
#include "programs/robot_bytes/exchanges.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

constexpr std::size_t cap = 512;

void check_line(const char *line, std::size_t len)
{
    robot_bytes_line l;
    unsigned char bytes[cap];
    if (robot_bytes_parse_line(line, len, &l, bytes, cap) != bytes_ok || l.kind != bytes_chunk)
        return;
    FUZZ_CHECK(l.n > 0 && l.n <= cap);
    FUZZ_CHECK(l.dir == robot_bytes_to_device || l.dir == robot_bytes_from_device);
    FUZZ_CHECK(std::memchr(l.device, '\0', sizeof l.device) != nullptr);
    std::vector<char> text(std::strlen(l.device) + 3 * l.n + 48);
    const int n = robot_bytes_format_line(text.data(), text.size(), l.t_us, l.device, l.dir, bytes, l.n);
    FUZZ_CHECK(n > 0);
    robot_bytes_line again;
    unsigned char again_bytes[cap];
    FUZZ_CHECK(robot_bytes_parse_line(text.data(), static_cast<std::size_t>(n), &again, again_bytes, cap) ==
               bytes_ok);
    FUZZ_CHECK(again.kind == bytes_chunk && again.t_us == l.t_us && again.dir == l.dir && again.n == l.n);
    FUZZ_CHECK(std::strcmp(again.device, l.device) == 0);
    FUZZ_CHECK(std::memcmp(again_bytes, bytes, l.n) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        check_line(text.data() + at, end - at);
        at = end + 1;
    }

    robot_bytes::ByteLogFile log;
    try {
        std::istringstream in(text);
        log = robot_bytes::read_byte_log(in, "fuzz.log");
    } catch (const robot_bytes::BadLog &) {
        return 0;
    }
    std::size_t in_chunks = 0;
    for (const auto &c : log.chunks)
        in_chunks += c.bytes.size();
    const auto exchanges = robot_bytes::exchanges_of(log.chunks);
    std::size_t in_exchanges = 0;
    for (const auto &e : exchanges) {
        in_exchanges += e.request.size() + e.reply.size();
        FUZZ_CHECK(!robot_bytes::describe(e).empty());
    }
    FUZZ_CHECK(in_exchanges == in_chunks);
    FUZZ_CHECK(robot_bytes::readings_csv_rows(exchanges).size() <= exchanges.size());
    return 0;
}
