/*
 * Formats and parses the text lines of the byte log: chunks, the header and comments. The two
 * format functions fill the caller's buffer and return the length, or -1 when the text does not
 * fit. robot_bytes_parse_line() cuts a line into words with next_word(), leaves header and comment
 * lines to their own parsers, and returns bytes_ok or an error code that robot_bytes_error_text()
 * puts into words. No state is kept between calls.
 */
#include "bytes/byte_log_format.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Indexed by device number, so the order must follow the numbers that robot_bytes_device_name()
// takes and robot_bytes_device_of() returns.
constexpr const char *device_names[bytes_device_count] = {"velkS0", "motor_l",   "motor_r", "ttyS0",
                                                          "ttyS1",  "irs_ts_ws", "irs_code"};
constexpr char hex_digits[] = "0123456789abcdef";
constexpr char lost_tail[] = " lines lost";
// More digits than this before the point is no time a log reaches (some 30 years).
constexpr int max_ms_digits = 12;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Gives -1 for anything else, upper-case digits included, since the log is written in lower case.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A word of the line: [*at, end of word). Moves *at past the word and the one space after it.
struct Word {
    // Points into the caller's line and has no terminator; only n bounds it.
    const char *p;
    size_t n;
};

// Skips just one space, so two in a row give an empty word, which the length checks for a chunk
// line refuse. One space at the very end of a line goes unnoticed.
Word next_word(const char *&at, const char *end)
{
    const char *start = at;
    while (at < end && *at != ' ')
        ++at;
    Word w{start, static_cast<size_t>(at - start)};
    if (at < end)
        ++at;
    return w;
}

// Turns milliseconds with exactly three decimals into whole microseconds without floating point:
// 12.345 gives ms 12 and frac 345, so 12345.
bool parse_time(Word w, long long &t_us)
{
    // The length test comes first because the sizes are unsigned: with fewer than four characters,
    // w.n - 4 would wrap around.
    if (w.n < 5 || w.p[w.n - 4] != '.')
        return false;
    const size_t int_digits = w.n - 4;
    // Twelve digits times 1000 stay below 10^15, so the sum below cannot overflow a long long.
    if (int_digits > max_ms_digits)
        return false;
    long long ms = 0;
    for (size_t i = 0; i < int_digits; ++i) {
        if (!is_digit(w.p[i]))
            return false;
        ms = ms * 10 + (w.p[i] - '0');
    }
    int frac = 0;
    for (size_t i = w.n - 3; i < w.n; ++i) {
        if (!is_digit(w.p[i]))
            return false;
        frac = frac * 10 + (w.p[i] - '0');
    }
    t_us = ms * 1000 + frac;
    return true;
}

// Copies a device name into out (of len bytes) when it fits with its terminator and holds
// only printable characters.
bool copy_name(Word w, char *out, size_t len)
{
    if (w.n == 0 || w.n >= len)
        return false;
    // Bytes from 0x80 up are refused whether char is signed or not: as negative values they fall
    // below the space, as positive ones above the tilde.
    for (size_t i = 0; i < w.n; ++i)
        if (w.p[i] <= ' ' || w.p[i] > '~')
            return false;
    std::memcpy(out, w.p, w.n);
    out[w.n] = '\0';
    return true;
}

bool starts_with(Word w, const char *prefix)
{
    const size_t n = std::strlen(prefix);
    return w.n >= n && std::memcmp(w.p, prefix, n) == 0;
}

int parse_header(const char *at, const char *end, robot_bytes_line *out)
{
    out->kind = bytes_header;
    Word version = next_word(at, end);
    // At most six digits keep v below one million, so it cannot overflow an int.
    if (version.n == 0 || version.n > 6)
        return bytes_bad_header;
    int v = 0;
    for (size_t i = 0; i < version.n; ++i) {
        if (!is_digit(version.p[i]))
            return bytes_bad_header;
        v = v * 10 + (version.p[i] - '0');
    }
    out->version = v;
    while (at < end) {
        Word w = next_word(at, end);
        // Values that do not fit are cut: the header names, it does not measure.
        Word value{w.p, w.n};
        char *to = nullptr;
        size_t room = 0;
        // Any other word leaves the target null and is passed over, so a header with further
        // fields still parses. A field that is absent stays an empty string, because the caller
        // zeroed the struct.
        if (starts_with(w, "program=")) {
            value = {w.p + 8, w.n - 8};
            to = out->program;
            room = sizeof out->program;
        } else if (starts_with(w, "start=")) {
            value = {w.p + 6, w.n - 6};
            to = out->start;
            room = sizeof out->start;
        }
        if (to != nullptr) {
            const size_t n = value.n < room - 1 ? value.n : room - 1;
            std::memcpy(to, value.p, n);
            to[n] = '\0';
        }
    }
    return bytes_ok;
}

// "# N lines lost", or any other comment.
int parse_comment(const char *at, const char *end, robot_bytes_line *out)
{
    out->kind = bytes_comment;
    const char *p = at + 1;
    if (p < end && *p == ' ')
        ++p;
    const char *digits = p;
    unsigned long n = 0;
    // Stops after ten digits. With an eleventh, p does not reach the tail, and the line ends as
    // bytes_bad_lost.
    while (p < end && is_digit(*p) && p - digits < 10)
        n = n * 10 + static_cast<unsigned long>(*p++ - '0');
    const size_t tail = sizeof lost_tail - 1;
    // The length is compared first, so that end - tail cannot point before p.
    const bool says_lost = static_cast<size_t>(end - p) >= tail &&
        std::memcmp(end - tail, lost_tail, tail) == 0 && end - tail >= p;
    if (!says_lost)
        return bytes_ok;
    // The count must stand directly before the tail: "# 12 lines lost" gives 12, while "# some
    // lines lost" is an error and not a plain comment.
    if (p == digits || p != end - tail)
        return bytes_bad_lost;
    out->kind = bytes_lost;
    out->lost = n;
    return bytes_ok;
}

} // namespace

extern "C" {

const char *robot_bytes_device_name(int device)
{
    return device >= 0 && device < bytes_device_count ? device_names[device] : nullptr;
}

int robot_bytes_device_of(const char *name)
{
    for (int d = 0; d < bytes_device_count; ++d)
        if (std::strcmp(device_names[d], name) == 0)
            return d;
    return -1;
}

int robot_bytes_format_line(char *out, size_t out_len, long long t_us, const char *device, char dir,
                            const unsigned char *bytes, size_t n)
{
    // A negative time would print a sign that parse_time() refuses, and its remainder would be
    // negative too.
    if (t_us < 0)
        t_us = 0;
    const int head = std::snprintf(out, out_len, "%lld.%03d %s %c", t_us / 1000,
                                   static_cast<int>(t_us % 1000), device, dir);
    // snprintf returns the length it wanted even when it cut the text, so this also catches a head
    // that did not fit. Each byte takes three characters, then come newline and terminator: a head
    // of 15 with two bytes needs 15 + 6 + 2 = 23, and 22 is returned.
    if (head < 0 || static_cast<size_t>(head) + 3 * n + 2 > out_len)
        return -1;
    char *p = out + head;
    for (size_t i = 0; i < n; ++i) {
        *p++ = ' ';
        *p++ = hex_digits[bytes[i] >> 4];
        *p++ = hex_digits[bytes[i] & 0x0f];
    }
    *p++ = '\n';
    *p = '\0';
    return static_cast<int>(p - out);
}

int robot_bytes_format_header(char *out, size_t out_len, const char *program, long long wall_s, int wall_ms)
{
    char name[robot_bytes_program_len];
    size_t n = 0;
    for (const char *c = program != nullptr ? program : ""; *c != '\0' && n < sizeof name - 1; ++c) {
        // A space inside the name would end the word in parse_header(), so every character outside
        // this set becomes an underscore. A null program gives an empty name.
        const bool kept = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || is_digit(*c) || *c == '.' ||
            *c == '_' || *c == '-';
        name[n++] = kept ? *c : '_';
    }
    name[n] = '\0';
    const std::time_t t = static_cast<std::time_t>(wall_s);
    std::tm utc{};
    // Fills the local struct with UTC, which the Z at the end of the time states.
    gmtime_r(&t, &utc);
    const int len = std::snprintf(out, out_len, "%s%d program=%s start=%04d-%02d-%02dT%02d:%02d:%02d.%03dZ\n",
                                  ROBOT_BYTES_HEADER_START, static_cast<int>(robot_bytes_version), name,
                                  utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                                  utc.tm_sec, wall_ms);
    // A length equal to out_len already means a cut text, since the terminator needs one more
    // place.
    return len < 0 || static_cast<size_t>(len) >= out_len ? -1 : len;
}

const char *robot_bytes_error_text(int error)
{
    switch (error) {
    case bytes_ok:
        return "no error";
    case bytes_bad_time:
        return "T_MS is not a number with three decimals";
    case bytes_bad_device:
        return "no device name, or one too long or not printable";
    case bytes_bad_direction:
        return "DIR is neither \"<\" nor \">\"";
    case bytes_bad_hex:
        return "a byte is not two lower-case hex digits";
    case bytes_no_bytes:
        return "a chunk without bytes";
    case bytes_too_many:
        return "more bytes in one line than a reader takes";
    case bytes_bad_header:
        return "\"# robot-bytes\" header without a version number";
    case bytes_bad_lost:
        return "\"lines lost\" without a count";
    default:
        return "unknown error";
    }
}

// Stops at the first error; the fields of out read before it stay filled in. The array bytes must
// have room for cap entries, of which only the first out->n are set.
int robot_bytes_parse_line(const char *line, size_t len, robot_bytes_line *out, unsigned char *bytes,
                           size_t cap)
{
    // Needed before anything else: out->n counts up from zero below, and the strings not filled in
    // must be empty.
    std::memset(out, 0, sizeof *out);
    // Strips any mix of line ends, so lines ending in CR LF parse as well.
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
        --len;
    const char *at = line;
    const char *end = line + len;
    // Must come before line[0] is read, as an empty line has no first character.
    if (len == 0) {
        out->kind = bytes_comment;
        return bytes_ok;
    }
    if (line[0] == '#') {
        const size_t h = sizeof ROBOT_BYTES_HEADER_START - 1;
        // The version follows this start without a space, just as robot_bytes_format_header()
        // writes it, so the rest begins with the version word.
        if (len >= h && std::memcmp(line, ROBOT_BYTES_HEADER_START, h) == 0)
            return parse_header(line + h, end, out);
        return parse_comment(at, end, out);
    }
    out->kind = bytes_chunk;
    if (!parse_time(next_word(at, end), out->t_us))
        return bytes_bad_time;
    if (!copy_name(next_word(at, end), out->device, sizeof out->device))
        return bytes_bad_device;
    const Word dir = next_word(at, end);
    if (dir.n != 1 || (dir.p[0] != robot_bytes_to_device && dir.p[0] != robot_bytes_from_device))
        return bytes_bad_direction;
    out->dir = dir.p[0];
    while (at < end) {
        const Word w = next_word(at, end);
        if (w.n != 2 || hex_value(w.p[0]) < 0 || hex_value(w.p[1]) < 0)
            return bytes_bad_hex;
        // Checked before the write, so a line of exactly cap bytes is accepted and one more is
        // refused.
        if (out->n == cap)
            return bytes_too_many;
        bytes[out->n++] = static_cast<unsigned char>(hex_value(w.p[0]) * 16 + hex_value(w.p[1]));
    }
    if (out->n == 0)
        return bytes_no_bytes;
    return bytes_ok;
}

} // extern "C"
