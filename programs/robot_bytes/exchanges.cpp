#include "programs/robot_bytes/exchanges.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include "bytes/byte_log_format.h"
#include "compass/compass_line.h"
#include "compass/compass_reply.h"
#include "compass/heading_map.h"
#include "drive/drive_packet.h"
#include "sensor_board/code_select.h"
#include "sensor_board/contact_sample.h"
#include "sonar/sonar_read.h"
#include "state/robot_state.h"
#include "wheel/wheel_port.h"

namespace robot_bytes {

namespace {

enum class Kind { wheel, motor, sonar, compass, contacts, codes, other };

Kind kind_of(const std::string &device)
{
    if (device == "velkS0")
        return Kind::wheel;
    if (device.rfind("motor_", 0) == 0)
        return Kind::motor;
    if (device == "ttyS0")
        return Kind::sonar;
    if (device == "ttyS1")
        return Kind::compass;
    if (device == "irs_ts_ws")
        return Kind::contacts;
    if (device == "irs_code")
        return Kind::codes;
    return Kind::other;
}

bool is_count_query(int command)
{
    return command == wheel_cmd_read_both || command == wheel_cmd_read_right ||
        command == wheel_cmd_read_left;
}

bool is_speed_command(int command)
{
    return command == wheel_cmd_speed_right || command == wheel_cmd_speed_left;
}

Bytes text_bytes(const char *text)
{
    return Bytes(text, text + std::char_traits<char>::length(text));
}

const Bytes compass_query = text_bytes(DS_QUERY_COMMAND);
const Bytes compass_config = text_bytes(DS_CONFIG_COMMAND);

bool request_whole(Kind k, const Bytes &req)
{
    if (req.empty())
        return false;
    switch (k) {
    case Kind::wheel:
        return req.size() >= (is_speed_command(req[0]) ? 2u : 1u);
    case Kind::motor:
        return req.size() >= (req[0] == motor_req_control ? unsigned{motor_control_len} : 1u);
    case Kind::compass:
        return req.back() == '\n';
    case Kind::codes:
        return req.size() >= code_selector_len;
    default:
        return true;
    }
}

// Reply bytes that answer a request; -1 for as many as come until the next request.
long reply_len(Kind k, const Bytes &req)
{
    if (req.empty()) {
        if (k == Kind::contacts)
            return contact_sample_len;
        if (k == Kind::codes)
            return 1;
        return -1;
    }
    switch (k) {
    case Kind::wheel:
        return is_count_query(req[0]) ? wheel_answer_len : 0;
    case Kind::motor:
        return req[0] == motor_req_status ? motor_status_len : 1;
    case Kind::sonar:
        return sonar_reply_len;
    case Kind::compass:
        return req == compass_query ? ds_reply_len : 0;
    case Kind::codes:
        return 1;
    default:
        return -1;
    }
}

// One device's exchanges being put together.
struct Stream {
    Kind kind = Kind::other;
    std::optional<Exchange> open;
    bool request_done = false;
};

class Assembler {
public:
    void add(const Chunk &c)
    {
        if (c.lost_before != 0) {
            // Lines are missing: whatever was being put together is cut off there.
            close_all();
            pending_lost_ += c.lost_before;
        }
        Stream &s = stream(c.device);
        if (c.dir == robot_bytes_to_device)
            add_request(s, c);
        else
            add_reply(s, c);
    }

    std::vector<Exchange> finish()
    {
        close_all();
        std::stable_sort(done_.begin(), done_.end(),
                         [](const Exchange &a, const Exchange &b) { return a.t_us < b.t_us; });
        return std::move(done_);
    }

private:
    Stream &stream(const std::string &device)
    {
        auto [it, made] = streams_.try_emplace(device);
        if (made)
            it->second.kind = kind_of(device);
        return it->second;
    }

    void begin(Stream &s, const Chunk &c)
    {
        close(s);
        s.open.emplace();
        s.open->device = c.device;
        s.open->line = c.line;
        s.open->t_us = c.t_us;
        s.open->lost_before = pending_lost_;
        pending_lost_ = 0;
        s.request_done = false;
    }

    void add_request(Stream &s, const Chunk &c)
    {
        if (s.kind == Kind::other) {
            begin(s, c);
            s.open->request = c.bytes;
            s.request_done = true;
            return;
        }
        for (const std::uint8_t b : c.bytes) {
            if (!s.open || s.request_done)
                begin(s, c);
            s.open->request.push_back(b);
            s.request_done = request_whole(s.kind, s.open->request);
        }
    }

    void add_reply(Stream &s, const Chunk &c)
    {
        for (const std::uint8_t b : c.bytes) {
            bool fits = false;
            if (s.open) {
                const long want = reply_len(s.kind, s.open->request);
                fits = want < 0 || s.open->reply.size() < static_cast<std::size_t>(want);
            }
            if (!fits)
                begin(s, c);
            // A reply ends the request, whole or not.
            s.request_done = true;
            s.open->reply.push_back(b);
            s.open->reply_t_us = c.t_us;
        }
    }

    void close(Stream &s)
    {
        if (s.open)
            done_.push_back(std::move(*s.open));
        s.open.reset();
    }

    void close_all()
    {
        for (auto &[name, s] : streams_)
            close(s);
    }

    std::map<std::string, Stream> streams_;
    std::vector<Exchange> done_;
    unsigned long pending_lost_ = 0;
};

// --- text ---

std::string hex(const Bytes &b)
{
    std::string s;
    char two[4];
    for (std::size_t i = 0; i < b.size(); ++i) {
        std::snprintf(two, sizeof two, "%02x", b[i]);
        if (i != 0)
            s += ' ';
        s += two;
    }
    return s;
}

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

// The calibrated heading the program keeps in retang for a reading of `degrees`.
int calibrated(int degrees)
{
    retang = degrees;
    heading_map();
    return retang;
}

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
    const int command = e.request[0];
    if (is_speed_command(command)) {
        if (e.request.size() < 2)
            return with_hex("speed " + wheel_side(command) + " without its speed byte", e.request);
        return with_hex("speed " + wheel_side(command) + " " + std::to_string(signed_byte(e.request[1])),
                        e.request);
    }
    if (!is_count_query(command))
        return with_hex("unknown command " + std::to_string(command), e.request);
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
    if (code == motor_req_control && e.request.size() >= motor_control_len)
        request += " speed " + std::to_string(signed_byte(e.request[1])) + ", " +
            std::to_string(e.request[2]) + ", " + std::to_string(e.request[3]);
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
        unsigned char status = 0;
        unsigned short word = 0;
        int count = 0;
        motor_decode_status(e.reply.data(), &status, &word, &count);
        std::snprintf(ack_text, sizeof ack_text, "count %d, status 0x%02x 0x%04x", count, status, word);
        reply = with_hex(ack_text, e.reply);
    } else if (e.reply.size() == motor_status4_len) {
        reply = with_hex("4-byte status", e.reply);
    } else {
        reply = short_reply(e.reply, motor_status_len);
    }
    return with_hex(request, e.request);
}

std::optional<int> sonar_value(const Exchange &e)
{
    if (e.request.empty())
        return std::nullopt;
    if (e.reply.size() < sonar_reply_len)
        return sonar_failed;
    return sonar_range(e.reply[0], e.reply[1]);
}

std::string describe_sonar(const Exchange &e, std::string &reply)
{
    if (e.reply.size() < sonar_reply_len) {
        reply = short_reply(e.reply, sonar_reply_len);
    } else {
        const int v = *sonar_value(e);
        reply = with_hex(v == sonar_no_range ? "nothing in range (99999)" : "range " + std::to_string(v),
                         e.reply);
    }
    return with_hex("channel " + std::to_string(e.request[0]), e.request);
}

std::string describe_compass(const Exchange &e, std::string &reply)
{
    const bool query = e.request == compass_query;
    std::string request = quoted(e.request);
    if (query)
        request = "heading query " + request;
    else if (e.request == compass_config)
        request = "configuration " + request;
    if (!query)
        return request;
    if (e.reply.size() < ds_reply_len) {
        reply = short_reply(e.reply, ds_reply_len);
        return request;
    }
    const int tenths = ds_decode_tenths(e.reply.data());
    if (tenths < 0)
        reply = "not hex " + quoted(e.reply);
    else
        reply = "heading " + std::to_string(calibrated(ds_tenths_to_degrees(tenths))) + " deg (" +
            std::to_string(tenths) + " tenths) " + quoted(e.reply);
    return request;
}

std::string contacts_text(const Bytes &sample)
{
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
    if (!e.reply.empty())
        reply = "code " + quoted(e.reply);
    if (e.request.empty())
        return "(read)";
    if (e.request.size() < code_selector_len)
        return with_hex("short selector", e.request);
    // An int in the robot's byte order, least significant byte first.
    std::uint32_t selector = 0;
    for (int i = code_selector_len - 1; i >= 0; --i)
        selector = selector * 256 + e.request[static_cast<std::size_t>(i)];
    return with_hex("selector " + std::to_string(static_cast<std::int32_t>(selector)), e.request);
}

std::string time_ms(long long t_us)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld.%03lld", t_us / 1000, t_us % 1000);
    return buf;
}

} // namespace

std::vector<Exchange> exchanges_of(const std::vector<Chunk> &chunks)
{
    Assembler a;
    for (const Chunk &c : chunks)
        a.add(c);
    return a.finish();
}

std::string describe(const Exchange &e)
{
    const Kind k = kind_of(e.device);
    std::string request, reply;
    if (e.request.empty() && k != Kind::contacts && k != Kind::codes) {
        request = "(no request)";
        reply = with_hex("unasked", e.reply);
    } else {
        switch (k) {
        case Kind::wheel:
            request = describe_wheel(e, reply);
            break;
        case Kind::motor:
            request = describe_motor(e, reply);
            break;
        case Kind::sonar:
            request = describe_sonar(e, reply);
            break;
        case Kind::compass:
            request = describe_compass(e, reply);
            break;
        case Kind::contacts:
            request = describe_contacts(e, reply);
            break;
        case Kind::codes:
            request = describe_codes(e, reply);
            break;
        case Kind::other:
            request = "[" + hex(e.request) + "]";
            reply = e.reply.empty() ? "" : "[" + hex(e.reply) + "]";
            break;
        }
        if (reply.empty())
            reply = reply_len(k, e.request) == 0 ? "(no reply expected)" : "no reply";
    }
    char head[64];
    std::snprintf(head, sizeof head, "%10s %-9s ", time_ms(e.t_us).c_str(), e.device.c_str());
    std::string line = head + request + " -> " + reply;
    if (e.reply_t_us >= 0 && !e.request.empty())
        line += " in " + time_ms(e.reply_t_us - e.t_us) + " ms";
    return line;
}

// --- readings ---

namespace {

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
    return column_count;
}

// A text cell: kept as it is when it holds nothing a CSV reader would take apart.
std::string cell_text(const Bytes &b)
{
    for (const std::uint8_t c : b)
        if (c < 0x20 || c >= 0x7f || c == ',' || c == '"')
            return hex(b);
    return std::string(b.begin(), b.end());
}

// The cells one exchange gives, by column name.
std::map<std::string, std::string> readings_of(const Exchange &e)
{
    std::map<std::string, std::string> r;
    const Kind k = kind_of(e.device);
    if (e.request.empty() && k != Kind::contacts && k != Kind::codes)
        return r;
    switch (k) {
    case Kind::sonar:
        if (e.request[0] >= 1 && e.request[0] <= 3)
            r["uss" + std::to_string(e.request[0])] = std::to_string(*sonar_value(e));
        break;
    case Kind::compass:
        if (e.request != compass_query)
            break;
        if (e.reply.size() == ds_reply_len && ds_decode_tenths(e.reply.data()) >= 0) {
            const int tenths = ds_decode_tenths(e.reply.data());
            r["compass_tenths"] = std::to_string(tenths);
            r["heading"] = std::to_string(calibrated(ds_tenths_to_degrees(tenths)));
        } else {
            r["heading"] = std::to_string(ds_bad_reply);
        }
        break;
    case Kind::wheel: {
        const int command = e.request[0];
        if (is_speed_command(command) && e.request.size() >= 2) {
            r[command == wheel_cmd_speed_right ? "wheel_speed_r" : "wheel_speed_l"] =
                std::to_string(signed_byte(e.request[1]));
        } else if (is_count_query(command) && e.reply.size() >= wheel_answer_len) {
            const std::string first = std::to_string(encoder_count(e.reply.data()));
            if (command == wheel_cmd_read_left) {
                r["wheel_count_l"] = first;
            } else {
                r["wheel_count_r"] = first;
                if (command == wheel_cmd_read_both)
                    r["wheel_count_l"] = std::to_string(encoder_count(e.reply.data() + wheel_count_len));
            }
        }
        break;
    }
    case Kind::motor: {
        const char side = e.device == "motor_l" ? 'l' : e.device == "motor_r" ? 'r' : 0;
        if (side == 0)
            break;
        const std::string prefix = std::string("motor_") + side;
        if (e.request[0] == motor_req_control && e.request.size() >= motor_control_len) {
            r[prefix + "_speed"] = std::to_string(signed_byte(e.request[1]));
        } else if (e.request[0] == motor_req_status && e.reply.size() == motor_status_len &&
                   e.reply[0] == (motor_req_status | motor_ack_bit)) {
            unsigned char status = 0;
            unsigned short word = 0;
            int count = 0;
            motor_decode_status(e.reply.data(), &status, &word, &count);
            r[prefix + "_count"] = std::to_string(count);
        }
        break;
    }
    case Kind::contacts:
        if (e.reply.size() == contact_sample_len)
            r["contacts"] = cell_text(e.reply);
        break;
    case Kind::codes:
        if (e.reply.size() == 1)
            r["ir_code"] = cell_text(e.reply);
        break;
    case Kind::other:
        break;
    }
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
        const auto cells = readings_of(e);
        if (cells.empty())
            continue;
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
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (auto &r : rows)
        out.push_back(std::move(r.second));
    return out;
}

} // namespace robot_bytes
