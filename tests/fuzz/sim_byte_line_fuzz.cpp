// The simulator's byte log, its line writer (sim/runner/byte_log.hpp ByteLog::format_line): the
// bytes are a time (eight bytes of a double, any of them: not a number, infinite, below 0,
// beyond the log's twelve digits), a direction, a device name and the chunk. Whatever they
// are, the line stays within its head (at most 16 characters of time) and three characters a
// byte; for a name the log takes, the line reads back (bytes/byte_log_format.h) to the same
// device, direction and bytes, at the time clamped to 0 .. 999999999999.999 ms.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bytes/byte_log_format.h"
#include "sim/runner/byte_log.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

// A name the log's reader takes: one word of printable characters that fits its field.
bool readable_name(const std::string &name)
{
    return !name.empty() && name.size() < robot_bytes_name_len &&
        std::all_of(name.begin(), name.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < sizeof(double) + 2)
        return 0;
    double t_ms;
    std::memcpy(&t_ms, data, sizeof t_ms);
    const auto dir = (data[8] & 1) != 0 ? sim::ByteDirection::sent : sim::ByteDirection::received;
    const std::size_t name_len = std::min<std::size_t>(data[9] % 32, size - 10);
    const std::string name(reinterpret_cast<const char *>(data) + 10, name_len);
    const std::uint8_t *bytes = data + 10 + name_len;
    const std::size_t n = size - 10 - name_len;

    const std::string line = sim::ByteLog::format_line(t_ms, name, dir, bytes, n);
    FUZZ_CHECK(line.size() <= 16 + 1 + name.size() + 2 + 3 * n);
    if (!readable_name(name) || n == 0)
        return 0;

    robot_bytes_line l;
    std::vector<unsigned char> back(n);
    FUZZ_CHECK(robot_bytes_parse_line(line.data(), line.size(), &l, back.data(), n) == bytes_ok);
    FUZZ_CHECK(l.kind == bytes_chunk && l.n == n && l.dir == static_cast<char>(dir));
    FUZZ_CHECK(name == l.device);
    FUZZ_CHECK(std::memcmp(back.data(), bytes, n) == 0);
    constexpr long long last_us = 999999999999999;
    if (!(t_ms >= 0))
        FUZZ_CHECK(l.t_us == 0);
    else if (t_ms * 1000 > last_us)
        FUZZ_CHECK(l.t_us == last_us);
    else
        FUZZ_CHECK(std::fabs(static_cast<double>(l.t_us) - t_ms * 1000) <= 1.0); // to the microsecond
    return 0;
}
