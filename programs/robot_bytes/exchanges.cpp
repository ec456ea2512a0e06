/*
 * Turns exchanges into readable lines or into rows of a CSV table. For a line, the device's kind
 * picks a decoder, which returns the request's text and fills in the reply's through a reference;
 * a reply text left empty gets its wording from the common caller. For the table, an exchange
 * becomes a map from column name to cell, laid out by the same array of names that makes the
 * header. The wheel, motor and sonar decoders read the first request byte unchecked, so exchanges
 * without a request are turned away before them.
 */
#include "programs/robot_bytes/exchanges.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include "bytes/byte_readings.hpp"
#include "compass/compass_reply.h"
#include "drive/drive_packet.h"
#include "drive/motor_status.h"
#include "sensor_board/code_select.h"
#include "sensor_board/contact_sample.h"
#include "sonar/sonar_range.h"
#include "wheel/wheel_count.h"
#include "wheel/wheel_port.h"

namespace robot_bytes {

namespace {

// --- text ---

// Bytes as a quoted text, with \r, \n and \xNN for the unprintable ones.
std::string quoted(const Bytes &b)
{
    std::string s = "\"";
    for (const std::uint8_t c : b) {
        if (c == '\r') {
            s += "\\r";
        } else if (c == '\n') {
            s += "\\n";
        } else if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            // The quote and the backslash come this way too, as \x22 and \x5c, so neither can be
            // mistaken for the closing quote or the start of an escape.
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            s += esc;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s + "\"";
}

std::string with_hex(const std::string &text, const Bytes &b)
{
    return text + " [" + hex(b) + "]";
}

// Reads a speed byte as two's complement: 0x32 is 50, and 0xce (206) is 206 - 256 = -50.
int signed_byte(std::uint8_t b)
{
    return static_cast<signed char>(b);
}

std::string short_reply(const Bytes &reply, long want)
{
    if (reply.empty())
        return "no reply";
    return with_hex("short reply, " + std::to_string(reply.size()) + " of " + std::to_string(want) + " bytes",
                    reply);
}

// Serves speed commands and count queries alike. Whatever is not tied to one side falls to "both",
// so callers first check which sort of command they have.
std::string wheel_side(int command)
{
    switch (command) {
    case wheel_cmd_speed_right:
    case wheel_cmd_read_right:
        return "right";
    case wheel_cmd_speed_left:
    case wheel_cmd_read_left:
        return "left";
    default:
        return "both";
    }
}

std::string describe_wheel(const Exchange &e, std::string &reply)
{
    // Needs a non-empty request, which describe() sees to before it calls.
    const int command = e.request[0];
    if (is_speed_command(command)) {
        if (e.request.size() < 2)
            return with_hex("speed " + wheel_side(command) + " without its speed byte", e.request);
        return with_hex("speed " + wheel_side(command) + " " + std::to_string(signed_byte(e.request[1])),
                        e.request);
    }
    if (!is_count_query(command))
        return with_hex("unknown command " + std::to_string(command), e.request);
    // The length is checked before encoder_count is handed a pointer into the reply. For the query
    // of both wheels the right count comes first and the left one wheel_count_len bytes later; for
    // one wheel the first count is the answer.
    if (e.reply.size() < wheel_answer_len) {
        reply = short_reply(e.reply, wheel_answer_len);
    } else {
        const int first = encoder_count(e.reply.data());
        if (command == wheel_cmd_read_both)
            reply = "right " + std::to_string(first) + ", left " +
                std::to_string(encoder_count(e.reply.data() + wheel_count_len));
        else
            reply = std::to_string(first);
        reply = with_hex(reply, e.reply);
    }
    return with_hex("count " + wheel_side(command), e.request);
}

std::string describe_motor(const Exchange &e, std::string &reply)
{
    const int code = e.request[0];
    const char *name = motor_request_name(code);
    std::string request = name != nullptr ? name : "unknown request " + std::to_string(code);
    // A control request cut short is shown by name alone, since its speed and two further bytes
    // may not be there; the brackets still show what was sent.
    if (code == motor_req_control && e.request.size() >= motor_control_len)
        request += " speed " + std::to_string(signed_byte(e.request[1])) + ", " +
            std::to_string(e.request[2]) + ", " + std::to_string(e.request[3]);
    // A driver acknowledges by sending the request's code back with motor_ack_bit set, so the
    // expected byte depends on the request. The empty reply has to be ruled out before e.reply[0]
    // is read.
    const int ack = code | motor_ack_bit;
    char ack_text[48];
    if (e.reply.empty()) {
        reply = "no reply";
    } else if (e.reply[0] != ack) {
        std::snprintf(ack_text, sizeof ack_text, "wrong acknowledge 0x%02x (0x%02x expected)", e.reply[0],
                      ack);
        reply = with_hex(ack_text, e.reply);
    } else if (code != motor_req_status) {
        reply = with_hex("acknowledge", e.reply);
    } else if (e.reply.size() == motor_status_len) {
        // Only a reply of exactly motor_status_len bytes is given to the decoder.
        unsigned char status = 0;
        unsigned short word = 0;
        int count = 0;
        motor_decode_status(e.reply.data(), &status, &word, &count);
        std::snprintf(ack_text, sizeof ack_text, "count %d, status 0x%02x 0x%04x", count, status, word);
        reply = with_hex(ack_text, e.reply);
    } else if (e.reply.size() == motor_status4_len) {
        // This form is recognised by its length and shown as bytes, without decoding.
        reply = with_hex("4-byte status", e.reply);
    } else {
        reply = short_reply(e.reply, motor_status_len);
    }
    return with_hex(request, e.request);
}

std::string describe_sonar(const Exchange &e, std::string &reply)
{
    if (e.reply.size() < sonar_reply_len) {
        reply = short_reply(e.reply, sonar_reply_len);
    } else {
        // The low byte comes first: [2c 01] is 0x012c = 300, and with the 20 that sonar_range adds
        // the range is 320. Both bytes exist here because shorter replies took the branch above.
        const int v = sonar_range(e.reply[0], e.reply[1]);
        reply = with_hex(v == sonar_no_range ? "nothing in range (99999)" : "range " + std::to_string(v),
                         e.reply);
    }
    return with_hex("channel " + std::to_string(e.request[0]), e.request);
}

std::string describe_compass(const Exchange &e, std::string &reply)
{
    // The whole request is compared, not just its start. Only an exact heading query has its reply
    // decoded; for the configuration and for other texts the function returns with reply still
    // empty.
    const bool query = e.request == compass_query_bytes();
    std::string request = quoted(e.request);
    if (query)
        request = "heading query " + request;
    else if (e.request == compass_config_bytes())
        request = "configuration " + request;
    if (!query)
        return request;
    if (e.reply.size() < ds_reply_len) {
        reply = short_reply(e.reply, ds_reply_len);
        return request;
    }
    const int tenths = ds_decode_tenths(e.reply.data());
    // A negative result marks characters that did not decode, and is kept away from
    // program_heading. The raw reply is quoted instead, so the reader can see what arrived.
    if (tenths < 0)
        reply = "not hex " + quoted(e.reply);
    else
        reply = "heading " + std::to_string(program_heading(tenths)) + " deg (" +
            std::to_string(tenths) + " tenths) " + quoted(e.reply);
    return request;
}

std::string contacts_text(const Bytes &sample)
{
    // Copies count characters from position first without a bounds check, so the sample must hold
    // at least contact_sample_len bytes. describe_contacts tests that before calling
    // contacts_text.
    const auto at = [&](int first, int count) {
        return std::string(sample.begin() + first, sample.begin() + first + count);
    };
    return "I/O " + at(contact_io_first, contact_io_count) + " TS " + at(contact_ts_first, contact_ts_count);
}

std::string describe_contacts(const Exchange &e, std::string &reply)
{
    if (e.reply.size() < contact_sample_len)
        reply = short_reply(e.reply, contact_sample_len);
    else
        reply = contacts_text(e.reply) + " " + quoted(e.reply);
    return "(read)";
}

std::string describe_codes(const Exchange &e, std::string &reply)
{
    // The reply is handled before the request because a code may come with no selector at all; the
    // early returns below then leave its text in place.
    if (!e.reply.empty())
        reply = "code " + quoted(e.reply);
    if (e.request.empty())
        return "(read)";
    if (e.request.size() < code_selector_len)
        return with_hex("short selector", e.request);
    // An int in the robot's byte order, least significant byte first.
    std::uint32_t selector = 0;
    // Starts at the last byte, the most significant: with four bytes, 01 02 00 00 runs through 0,
    // 0, 2 and then 2 * 256 + 1 = 513. The sum is unsigned so that it cannot overflow, and the
    // cast below makes ff ff ff ff read as -1.
    for (int i = code_selector_len - 1; i >= 0; --i)
        selector = selector * 256 + e.request[static_cast<std::size_t>(i)];
    return with_hex("selector " + std::to_string(static_cast<std::int32_t>(selector)), e.request);
}

// Microseconds as milliseconds with three decimals, without floating point: 361111 gives "361.111"
// and 1005 gives "1.005", where the zero padding matters. Expects zero or more, as the remainder
// of a negative time would carry a sign of its own.
std::string time_ms(long long t_us)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld.%03lld", t_us / 1000, t_us % 1000);
    return buf;
}

} // namespace

std::string describe(const Exchange &e)
{
    const LineKind k = kind_of(e.device);
    std::string request, reply;
    // Contacts and codes can be read without sending anything, so for them an empty request is
    // normal and goes on to the decoder. For the other kinds it means bytes nobody asked for.
    if (e.request.empty() && k != LineKind::contacts && k != LineKind::codes) {
        request = "(no request)";
        reply = with_hex("unasked", e.reply);
    } else {
        switch (k) {
        case LineKind::wheel:
            request = describe_wheel(e, reply);
            break;
        case LineKind::motor:
            request = describe_motor(e, reply);
            break;
        case LineKind::sonar:
            request = describe_sonar(e, reply);
            break;
        case LineKind::compass:
            request = describe_compass(e, reply);
            break;
        case LineKind::contacts:
            request = describe_contacts(e, reply);
            break;
        case LineKind::codes:
            request = describe_codes(e, reply);
            break;
        case LineKind::other:
            request = "[" + hex(e.request) + "]";
            reply = e.reply.empty() ? "" : "[" + hex(e.reply) + "]";
            break;
        }
        // Separates silence that is normal from silence that is not: a request whose expected
        // reply length is 0 is not reported as unanswered.
        if (reply.empty())
            reply = reply_len(k, e.request) == 0 ? "(no reply expected)" : "no reply";
    }
    char head[64];
    std::snprintf(head, sizeof head, "%10s %-9s ", time_ms(e.t_us).c_str(), e.device.c_str());
    std::string line = head + request + " -> " + reply;
    // A negative reply_t_us stands for no reply, and without a request there is no start to
    // measure from. Asked at 361111 and answered at 362373, the line ends in "in 1.262 ms".
    if (e.reply_t_us >= 0 && !e.request.empty())
        line += " in " + time_ms(e.reply_t_us - e.t_us) + " ms";
    return line;
}

// --- readings ---

namespace {

// The order here is the order of the table, for header and rows alike. The names put in by
// cells_of must match these letter for letter, and the first two places are filled by position in
// readings_csv_rows.
const char *const columns[] = {
    "t_ms",          "device",        "uss1",          "uss2",          "uss3",          "compass_tenths",
    "heading",       "wheel_count_r", "wheel_count_l", "wheel_speed_r", "wheel_speed_l", "motor_l_speed",
    "motor_r_speed", "motor_l_count", "motor_r_count", "contacts",      "ir_code"};
constexpr std::size_t column_count = sizeof columns / sizeof columns[0];

std::size_t column(const std::string &name)
{
    for (std::size_t i = 0; i < column_count; ++i)
        if (name == columns[i])
            return i;
    // One past the last column means the name is unknown. readings_csv_rows uses the result as an
    // index without testing it, so a new name in cells_of needs its entry in columns too.
    return column_count;
}

// A text cell: kept as it is when it holds nothing a CSV reader would take apart.
std::string cell_text(const Bytes &b)
{
    // A single awkward byte turns the whole cell into hex, not just that byte: "a,b" becomes 61 2c
    // 62. No cell therefore needs CSV quoting.
    for (const std::uint8_t c : b)
        if (c < 0x20 || c >= 0x7f || c == ',' || c == '"')
            return hex(b);
    return std::string(b.begin(), b.end());
}

// The cells one exchange gives, by column name.
std::map<std::string, std::string> cells_of(const Exchange &e)
{
    std::map<std::string, std::string> r;
    const Reading v = reading_of(e);
    // A missing value adds no key at all, rather than an empty cell, which is how the caller can
    // tell an exchange without readings by an empty map.
    const auto put = [&r](const std::string &column, const std::optional<int> &value) {
        if (value)
            r[column] = std::to_string(*value);
    };
    for (int i = 0; i < 3; ++i)
        put("uss" + std::to_string(i + 1), v.uss[i]);
    put("compass_tenths", v.compass_tenths);
    put("heading", v.heading);
    put("wheel_count_r", v.wheel_count_r);
    put("wheel_count_l", v.wheel_count_l);
    put("wheel_speed_r", v.wheel_speed_r);
    put("wheel_speed_l", v.wheel_speed_l);
    // Index 0 is the left motor and 1 the right, for speeds and counts alike, while the wheel
    // columns above have the right side first.
    put("motor_l_speed", v.motor_speed[0]);
    put("motor_r_speed", v.motor_speed[1]);
    put("motor_l_count", v.motor_count[0]);
    put("motor_r_count", v.motor_count[1]);
    if (v.contacts)
        r["contacts"] = cell_text(Bytes(v.contacts->begin(), v.contacts->end()));
    if (v.ir_code)
        r["ir_code"] = cell_text(Bytes(v.ir_code->begin(), v.ir_code->end()));
    return r;
}

} // namespace

std::string readings_csv_header()
{
    std::string h;
    for (std::size_t i = 0; i < column_count; ++i)
        h += (i == 0 ? "" : ",") + std::string(columns[i]);
    return h;
}

std::vector<std::string> readings_csv_rows(const std::vector<Exchange> &exchanges)
{
    // A row at the time the program had the value: the reply's for what the device answered,
    // the request's for what it was told.
    std::vector<std::pair<long long, std::string>> rows;
    for (const Exchange &e : exchanges) {
        const auto cells = cells_of(e);
        if (cells.empty())
            continue;
        // Every row starts with all its columns empty, so the commas come out the same in number
        // whatever the exchange gave.
        std::vector<std::string> row(column_count);
        const long long t = e.reply_t_us >= 0 ? e.reply_t_us : e.t_us;
        row[0] = time_ms(t);
        row[1] = e.device;
        for (const auto &[name, value] : cells)
            row[column(name)] = value;
        std::string text;
        for (std::size_t i = 0; i < column_count; ++i)
            text += (i == 0 ? "" : ",") + row[i];
        rows.emplace_back(t, std::move(text));
    }
    // Exchanges are in order of their requests, but rows are timed by replies, which may overtake
    // each other: one asked at 10 ms and answered at 30 belongs after one asked at 12 and answered
    // at 15. The stable sort keeps log order for equal times.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (auto &r : rows)
        out.push_back(std::move(r.second));
    return out;
}

} // namespace robot_bytes
