/*
 * Answers the program from a recorded session in place of the model. read_recording() turns a byte
 * log into exchanges per device, and Replay sorts these into commands, which must come in the
 * recorded order, and readings, which are picked by time. Devices call answer() with each request,
 * while sample() gives the contact line's state. The commands matched so far set how far the
 * recording has got, on all devices together, which decides the readings. The first divergence, or
 * the end, stops the replay for every device; mu_ guards this shared state.
 */
#include "sim/devices/replay.hpp"

#include <algorithm>

#include "sensor_board/contact_sample.h"
#include "sim/devices/device_table.hpp"

namespace sim {

namespace {

using robot_bytes::Exchange;
using robot_bytes::LineKind;

std::string device_list()
{
    std::string names;
    for (const DeviceKind &kind : device_table)
        names += (names.empty() ? "" : ", ") + std::string(kind.name);
    return names;
}

// What a device sent with no request open goes with the request before it.
void add_unasked(Exchange &to, const Exchange &unasked)
{
    // The added parts keep their own times, so reply_of() delays them from the request they are
    // joined to.
    to.reply.insert(to.reply.end(), unasked.reply.begin(), unasked.reply.end());
    to.reply_parts.insert(to.reply_parts.end(), unasked.reply_parts.begin(), unasked.reply_parts.end());
    to.reply_t_us = unasked.reply_t_us;
}

ReplayedReply reply_of(const Exchange &e)
{
    ReplayedReply r;
    std::size_t at = 0;
    for (const robot_bytes::ReplyPart &part : e.reply_parts) {
        ReplayedReply::Part p;
        // A part stamped earlier than its request gets no delay instead of a negative one.
        p.after = std::chrono::microseconds(std::max(0LL, part.t_us - e.request_t_us));
        // The parts lie end to end in e.reply: sizes 3 and 5 cut 8 bytes into 0 to 2 and 3 to 7.
        // The sizes must not add up to more than the reply holds.
        p.bytes.assign(e.reply.begin() + static_cast<std::ptrdiff_t>(at),
                       e.reply.begin() + static_cast<std::ptrdiff_t>(at + part.n));
        at += part.n;
        r.parts.push_back(std::move(p));
    }
    return r;
}

} // namespace

Recording read_recording(const std::string &path, const std::vector<std::string> &devices)
{
    robot_bytes::ByteLogFile log;
    try {
        log = robot_bytes::read_byte_log_file(path);
    } catch (const robot_bytes::BadLog &e) {
        // Turned into RecordingError so that a caller has one type to catch for a bad file and for
        // a bad choice of devices.
        throw RecordingError(e.what());
    }
    Recording r;
    r.path = path;
    // Only the first gap matters: exchanges from its line on are left out below, since what
    // follows a loss can no longer be matched request by request.
    for (const robot_bytes::Chunk &c : log.chunks)
        if (c.lost_before != 0) {
            r.lost_line = c.line;
            r.lost = c.lost_before;
            break;
        }
    std::map<std::string, std::vector<Exchange>, std::less<>> found;
    for (Exchange &e : robot_bytes::exchanges_of(log.chunks)) {
        if (r.lost_line != 0 && e.line >= r.lost_line)
            continue;
        if (device_kind(e.device) == nullptr) {
            if (std::find(r.left_out.begin(), r.left_out.end(), e.device) == r.left_out.end())
                r.left_out.push_back(e.device);
            continue;
        }
        const LineKind kind = robot_bytes::kind_of(e.device);
        // This makes an entry even if nothing is then kept for the device, so the checks further
        // down look for an empty list as well as a missing one.
        std::vector<Exchange> &got = found[e.device];
        if (kind == LineKind::contacts) {
            // Pieces of a sample are dropped, so sample() hands out whole ones only.
            if (e.reply.size() == contact_sample_len)
                got.push_back(std::move(e));
        } else if (!e.request.empty()) {
            got.push_back(std::move(e));
        } else if (kind != LineKind::codes && !got.empty()) {
            // A code read again on a fresh opening is the board's own doing: it answers twice.
            add_unasked(got.back(), e);
        }
    }
    if (devices.empty()) {
        // With no devices named, all that have something recorded are taken, in the table's order.
        for (const DeviceKind &kind : device_table) {
            const auto it = found.find(kind.name);
            if (it != found.end() && !it->second.empty())
                r.devices.emplace_back(kind.name);
        }
        if (r.devices.empty())
            throw RecordingError(path +
                                 ": nothing to replay: no request to a device of the simulated robot (" +
                                 device_list() + ")");
    } else {
        // Named devices also come out in the table's order, and a name given twice counts once.
        // Unknown names fall through here and are caught by the next loop.
        for (const DeviceKind &kind : device_table)
            if (std::find(devices.begin(), devices.end(), kind.name) != devices.end())
                r.devices.emplace_back(kind.name);
        for (const std::string &name : devices) {
            if (device_kind(name) == nullptr)
                throw RecordingError(name + " is no device of the simulated robot (" + device_list() + ")");
            const auto it = found.find(name);
            if (it == found.end() || it->second.empty())
                throw RecordingError(path + " holds nothing of " + name + " to replay");
        }
    }
    // Each chosen device has at least one exchange by now, and the Replay constructor looks its
    // list up without checking.
    for (const std::string &name : r.devices)
        r.exchanges[name] = std::move(found[name]);
    return r;
}

std::vector<std::uint8_t> ReplayedReply::bytes() const
{
    std::vector<std::uint8_t> all;
    for (const Part &p : parts)
        all.insert(all.end(), p.bytes.begin(), p.bytes.end());
    return all;
}

std::string Divergence::text(const std::string &recording_path) const
{
    const std::string at = recording_path + ":" + std::to_string(line);
    const std::string sent = device + " was sent [" + robot_bytes::hex(received) + "] where ";
    switch (what) {
    case What::differs:
        break;
    case What::none_left:
        return sent + recording_path + " has no more requests for it" +
            (line != 0 ? " (its last at line " + std::to_string(line) + ")" : "");
    case What::never_recorded:
        return sent + recording_path + " never has that request";
    case What::command_ended:
        return "the command ended where " + at + " has [" + robot_bytes::hex(expected) + "] for " + device +
            " still to come";
    }
    return sent + at + " has [" + robot_bytes::hex(expected) + "]";
}

Replay::Replay(std::shared_ptr<const Recording> recording, std::function<double()> clock)
    : recording_(std::move(recording)), clock_(std::move(clock))
{
    lines_.reserve(recording_->devices.size());
    for (const std::string &name : recording_->devices) {
        // Lines keep pointers into the recording; recording_ shares its ownership, so they stay
        // good as long as the Replay lives.
        const auto &exchanges = recording_->exchanges.find(name)->second;
        const LineKind kind = robot_bytes::kind_of(name);
        std::vector<std::size_t> in_order;
        std::vector<robot_bytes::Bytes> requests;
        std::map<robot_bytes::Bytes, std::vector<std::size_t>> readings;
        for (std::size_t i = 0; i < exchanges.size(); ++i) {
            const Exchange &e = exchanges[i];
            if (kind == LineKind::contacts)
                continue;
            // Builds two views of one list by index. If exchange 1 of 0 to 3 is a reading,
            // in_order is {0, 2, 3} and readings holds {1} under its request. Step 1 of the script
            // then means exchange 2, so in_order and requests must grow together.
            if (robot_bytes::answered_by_time(kind, e.request)) {
                readings[e.request].push_back(i);
            } else {
                in_order.push_back(i);
                requests.push_back(e.request);
            }
        }
        Tally tally;
        tally.recorded = exchanges.size();
        lines_.push_back({name, kind, &exchanges, std::move(in_order),
                          robot_bytes::RequestScript(kind, std::move(requests)), std::move(readings), tally,
                          std::nullopt});
    }
}

bool Replay::replays(std::string_view device) const
{
    return std::find(recording_->devices.begin(), recording_->devices.end(), device) !=
        recording_->devices.end();
}

Replay::Line *Replay::line(std::string_view device)
{
    for (Line &l : lines_)
        if (l.name == device)
            return &l;
    return nullptr;
}

long long Replay::recorded_us(double now_s) const
{
    // Just before the next request the recording still has to be asked, on any device.
    std::optional<long long> next;
    // While any command is outstanding, the recording's time stands still just before the earliest
    // one. With commands due at 4000 and 2500 on two devices the result is 2499, so a reading
    // taken at 2600, perhaps an effect of that command, is not shown too early. The caller holds
    // mu_.
    for (const Line &l : lines_)
        if (const std::size_t at = l.script.position(); at < l.script.size()) {
            const long long t = (*l.exchanges)[l.in_order[at]].request_t_us;
            next = next ? std::min(*next, t) : t;
        }
    if (next)
        return *next - 1;
    if (!anchor_)
        return static_cast<long long>(now_s * 1e6);
    // With every command asked, time runs on from the last match at the live clock's pace: matched
    // at 10.0 s to 5000000, a call at 10.5 s gives 5500000.
    return anchor_->second + static_cast<long long>((now_s - anchor_->first) * 1e6);
}

void Replay::on_divergence(std::function<void(const Divergence &)> listener)
{
    std::unique_lock lock(mu_);
    listener_ = std::move(listener);
    // A listener that comes after the divergence is told at once; report() runs only once in a
    // replay and would not tell it.
    const std::optional<Divergence> before = divergence_;
    lock.unlock();
    if (before && listener_)
        listener_(*before);
}

Divergence Replay::diverged_at(const Line &l, std::size_t index, const std::vector<std::uint8_t> &received,
                               bool command_ended) const
{
    Divergence d;
    d.device = l.name;
    d.received = received;
    // An index at the script's end means the device was sent more than was recorded; the last
    // command's line, if there is one, then shows where the recording ran out.
    if (index < l.script.size()) {
        d.what = command_ended ? Divergence::What::command_ended : Divergence::What::differs;
        d.expected = l.script.request(index);
        d.line = (*l.exchanges)[l.in_order[index]].line;
    } else {
        d.what = Divergence::What::none_left;
        d.line = l.in_order.empty() ? 0 : (*l.exchanges)[l.in_order.back()].line;
    }
    return d;
}

void Replay::report(std::unique_lock<std::mutex> &lock, Divergence d)
{
    // Takes over the caller's lock and gives it up before the call, so the listener may itself
    // call divergence() or tallies(), which lock mu_. Callers must not touch the lines after this.
    divergence_ = d;
    const auto listener = listener_;
    lock.unlock();
    if (listener)
        listener(d);
}

std::optional<ReplayedReply> Replay::answer(std::string_view device, const std::vector<std::uint8_t> &request)
{
    const double now = clock_();
    std::unique_lock lock(mu_);
    Line *l = line(device);
    // With nullopt the device falls back on its model. Contacts have no script and are served by
    // sample().
    if (ended_ || divergence_ || l == nullptr || l->kind == LineKind::contacts)
        return std::nullopt;
    if (robot_bytes::answered_by_time(l->kind, request)) {
        const auto found = l->readings.find(request);
        if (found != l->readings.end()) {
            // The latest answer by now; before the first, the first.
            const long long t = recorded_us(now);
            // Relies on the indices being in time order: with readings at 100, 200 and 300, a time
            // of 250 picks the one at 200.
            std::size_t pick = found->second.front();
            for (const std::size_t i : found->second) {
                if ((*l->exchanges)[i].request_t_us > t)
                    break;
                pick = i;
            }
            ++l->tally.by_time;
            return reply_of((*l->exchanges)[pick]);
        }
        Divergence d;
        d.what = Divergence::What::never_recorded;
        d.device = l->name;
        d.received = request;
        d.t_s = now;
        report(lock, std::move(d));
        return std::nullopt;
    }
    const robot_bytes::Step s = l->script.next(request);
    switch (s.kind) {
    case robot_bytes::Step::Kind::matched: {
        ++l->tally.matched;
        l->tally.passed_over += s.passed_over;
        // A match is progress, so an earlier held repeat can no longer be where the command went
        // astray.
        l->first_repeat_held.reset();
        const Exchange &e = (*l->exchanges)[l->in_order[s.index]];
        // Ties the live clock to the recording's time; recorded_us() counts on from here once no
        // command is left.
        anchor_.emplace(now, e.request_t_us);
        return reply_of(e);
    }
    case robot_bytes::Step::Kind::held:
        ++l->tally.held;
        // Keeps only the first repeat of a request that is no query, in case the repeats later run
        // out of slack.
        if (!l->first_repeat_held && !robot_bytes::is_query(l->kind, request))
            l->first_repeat_held.emplace(request, now);
        return reply_of((*l->exchanges)[l->in_order[s.index]]);
    case robot_bytes::Step::Kind::diverged:
        break;
    }
    Divergence d = diverged_at(*l, s.index, request, false);
    d.t_s = now;
    // The repeats were let through until the slack was used up, so the report names the first of
    // them and its time, not the request that happened to exceed the limit.
    if (s.out_of_slack && l->first_repeat_held) {
        d.received = l->first_repeat_held->first;
        d.t_s = l->first_repeat_held->second;
    }
    report(lock, std::move(d));
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> Replay::sample(std::string_view device)
{
    const double now = clock_();
    std::lock_guard lock(mu_);
    Line *l = line(device);
    if (ended_ || divergence_ || l == nullptr || l->exchanges->empty())
        return std::nullopt;
    const long long t = recorded_us(now);
    const Exchange *held = &l->exchanges->front();
    for (const Exchange &e : *l->exchanges) {
        // Goes by when the sample arrived; before the first arrival the first sample stands in.
        // Calls here are not counted in the tally.
        if (e.reply_t_us > t)
            break;
        held = &e;
    }
    return held->reply;
}

void Replay::end()
{
    std::lock_guard lock(mu_);
    ended_ = true;
}

void Replay::command_ended()
{
    const double now = clock_();
    std::unique_lock lock(mu_);
    if (ended_ || divergence_)
        return;
    // Set before the search, so requests still coming from now on get the model's answers. A
    // replay that has already ended or diverged returned above and reports nothing more.
    ended_ = true;
    // Of the devices with a command still to come, the one whose command came first.
    std::optional<Divergence> first;
    for (const Line &l : lines_) {
        const std::size_t unasked = l.script.unasked();
        if (unasked == l.script.size())
            continue;
        Divergence d = diverged_at(l, unasked, {}, true);
        if (!first || d.line < first->line)
            first = std::move(d);
    }
    if (first) {
        first->t_s = now;
        report(lock, std::move(*first));
    }
}

std::optional<Divergence> Replay::divergence() const
{
    std::lock_guard lock(mu_);
    return divergence_;
}

std::map<std::string, Replay::Tally> Replay::tallies() const
{
    std::lock_guard lock(mu_);
    std::map<std::string, Tally> out;
    for (const Line &l : lines_)
        out[l.name] = l.tally;
    return out;
}

} // namespace sim
