/*
 * Puts the chunks of a byte log together into exchanges, with at most one exchange open per
 * device. ExchangeAssembler::add() finds the stream of the chunk's device and passes the chunk to
 * add_request() or add_reply(). For known devices these go byte by byte, so one chunk can end an
 * exchange and begin the next. request_whole() and reply_len() decide where the cuts fall. Closed
 * exchanges wait in done_ until take_finished() hands them over; finish() first closes what is
 * still open and sorts by start time.
 */
#include "bytes/byte_exchanges.hpp"

#include <algorithm>

#include "bytes/byte_log_format.h"
#include "compass/compass_line.h"
#include "compass/compass_reply.h"
#include "drive/drive_packet.h"
#include "sensor_board/code_select.h"
#include "sensor_board/contact_sample.h"
#include "sonar/sonar_read.h"
#include "wheel/wheel_port.h"

namespace robot_bytes {

LineKind kind_of(const std::string &device)
{
    if (device == "velkS0")
        return LineKind::wheel;
    // With position 0, rfind can match only at the start of the name, which makes this a prefix
    // test.
    if (device.rfind("motor_", 0) == 0)
        return LineKind::motor;
    if (device == "ttyS0")
        return LineKind::sonar;
    if (device == "ttyS1")
        return LineKind::compass;
    if (device == "irs_ts_ws")
        return LineKind::contacts;
    if (device == "irs_code")
        return LineKind::codes;
    return LineKind::other;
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

namespace {

Bytes text_bytes(const char *text)
{
    return Bytes(text, text + std::char_traits<char>::length(text));
}

// Tells add_request() whether the bytes so far are a full request. Where the length varies, the
// first byte settles it: at the wheel, 01 waits for its speed byte, while 03 is whole alone.
bool request_whole(LineKind k, const Bytes &req)
{
    if (req.empty())
        return false;
    switch (k) {
    case LineKind::wheel:
        return req.size() >= (is_speed_command(req[0]) ? 2u : 1u);
    case LineKind::motor:
        return req.size() >= (req[0] == motor_req_control ? unsigned{motor_control_len} : 1u);
    case LineKind::compass:
        return req.back() == '\n';
    case LineKind::codes:
        return req.size() >= code_selector_len;
    default:
        return true;
    }
}

} // namespace

// Sizes are compared exactly, so a request cut short does not count as a query. Kinds without a
// case here answer false, because nothing is known of what their requests change.
bool is_query(LineKind k, const Bytes &req)
{
    if (req.empty())
        return false;
    switch (k) {
    case LineKind::wheel:
        return req.size() == 1 && is_count_query(req[0]);
    case LineKind::motor:
        return req.size() == 1 && req[0] == motor_req_status;
    case LineKind::sonar:
        return req.size() == 1;
    case LineKind::compass:
        return req == compass_query_bytes();
    case LineKind::codes:
        return req.size() == code_selector_len;
    default:
        return false;
    }
}

std::string hex(const Bytes &bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (const std::uint8_t b : bytes) {
        if (!s.empty())
            s += ' ';
        s += digits[b >> 4];
        s += digits[b & 0xf];
    }
    return s;
}

const Bytes &compass_query_bytes()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid
    // and the comparisons in reply_len() and is_query() build nothing anew.
    static const Bytes query = text_bytes(DS_QUERY_COMMAND);
    return query;
}

const Bytes &compass_config_bytes()
{
    static const Bytes config = text_bytes(DS_CONFIG_COMMAND);
    return config;
}

long reply_len(LineKind k, const Bytes &req)
{
    // Samples and code bytes have a fixed length even unasked, so a run of them is still cut into
    // single exchanges. Unasked bytes of other devices collect until the next request, lost lines
    // or finish().
    if (req.empty()) {
        if (k == LineKind::contacts)
            return contact_sample_len;
        if (k == LineKind::codes)
            return 1;
        return -1;
    }
    switch (k) {
    case LineKind::wheel:
        return is_count_query(req[0]) ? wheel_answer_len : 0;
    case LineKind::motor:
        // A status reply shorter than motor_status_len never counts as whole; it stays open until
        // something else closes it.
        return req[0] == motor_req_status ? motor_status_len : 1;
    case LineKind::sonar:
        return sonar_reply_len;
    case LineKind::compass:
        return req == compass_query_bytes() ? ds_reply_len : 0;
    case LineKind::codes:
        return 1;
    default:
        return -1;
    }
}

void ExchangeAssembler::add(const Chunk &c)
{
    if (c.lost_before != 0) {
        // Lines are missing: whatever was being put together is cut off there.
        close_all();
        // Added up, not set: the count is cleared only when begin() gives it to the next exchange,
        // whichever device that belongs to.
        pending_lost_ += c.lost_before;
    }
    Stream &s = stream(c.device);
    if (c.dir == robot_bytes_to_device)
        add_request(s, c);
    else
        add_reply(s, c);
}

std::vector<Exchange> ExchangeAssembler::take_finished()
{
    std::vector<Exchange> out;
    // The swap leaves done_ empty, so each exchange is handed out once.
    out.swap(done_);
    return out;
}

std::vector<Exchange> ExchangeAssembler::finish()
{
    close_all();
    // Exchanges reach done_ in the order they closed, which differs from the order they began when
    // devices overlap. Two exchanges begun by the same chunk share both time and line; the stable
    // sort keeps them in sequence.
    std::stable_sort(done_.begin(), done_.end(), [](const Exchange &a, const Exchange &b) {
        return a.t_us != b.t_us ? a.t_us < b.t_us : a.line < b.line;
    });
    return take_finished();
}

ExchangeAssembler::Stream &ExchangeAssembler::stream(const std::string &device)
{
    auto [it, made] = streams_.try_emplace(device);
    if (made)
        it->second.kind = kind_of(device);
    return it->second;
}

void ExchangeAssembler::begin(Stream &s, const Chunk &c)
{
    // An exchange still open here goes to done_ as it stands, so a request that got no reply is
    // kept.
    close(s);
    s.open.emplace();
    s.open->device = c.device;
    s.open->line = c.line;
    s.open->t_us = c.t_us;
    s.open->request_t_us = c.t_us;
    s.open->lost_before = pending_lost_;
    pending_lost_ = 0;
    s.request_done = false;
}

void ExchangeAssembler::add_request(Stream &s, const Chunk &c)
{
    if (s.kind == LineKind::other) {
        begin(s, c);
        s.open->request = c.bytes;
        s.request_done = true;
        return;
    }
    for (const std::uint8_t b : c.bytes) {
        // A byte after a whole request begins a new exchange, even inside one chunk: 03 04 sent to
        // the wheel gives two exchanges, the first without a reply.
        if (!s.open || s.request_done)
            begin(s, c);
        s.open->request.push_back(b);
        s.open->request_t_us = c.t_us;
        s.request_done = request_whole(s.kind, s.open->request);
    }
}

void ExchangeAssembler::add_reply(Stream &s, const Chunk &c)
{
    bool new_part = true; // the chunk's first byte in this exchange
    for (const std::uint8_t b : c.bytes) {
        bool fits = false;
        if (s.open) {
            // Asked again for each byte, since begin() may have just replaced the request with an
            // empty one. Example: the sonar's second reply byte closes its exchange, so a third
            // finds none open and begins one without a request.
            const long want = reply_len(s.kind, s.open->request);
            fits = want < 0 || s.open->reply.size() < static_cast<std::size_t>(want);
        }
        if (!fits) {
            begin(s, c);
            new_part = true;
        }
        // A reply ends the request, whole or not.
        s.request_done = true;
        // Valid only until close() empties s.open, so it is taken afresh for each byte.
        Exchange &e = *s.open;
        e.reply.push_back(b);
        e.reply_t_us = c.t_us;
        // One entry per chunk and exchange: an 8-byte reply that came as 3 and 5 bytes gets parts
        // of 3 and 5.
        if (new_part)
            e.reply_parts.push_back({c.t_us, 0});
        new_part = false;
        ++e.reply_parts.back().n;
        // A whole reply ends the exchange.
        if (e.reply.size() == static_cast<std::size_t>(reply_len(s.kind, e.request)))
            close(s);
    }
}

void ExchangeAssembler::close(Stream &s)
{
    // Does nothing when no exchange is open. request_done may stay stale, because add_request()
    // looks at s.open first and begin() resets the flag.
    if (s.open)
        done_.push_back(std::move(*s.open));
    s.open.reset();
}

void ExchangeAssembler::close_all()
{
    // Closes in order of device name, not of time; finish() sorts afterwards for that reason.
    for (auto &[name, s] : streams_)
        close(s);
}

std::vector<Exchange> exchanges_of(const std::vector<Chunk> &chunks)
{
    ExchangeAssembler a;
    for (const Chunk &c : chunks)
        a.add(c);
    return a.finish();
}

} // namespace robot_bytes
