/*
 * Groups the request-carrying exchanges of two logs by device, then plays the run's requests in
 * turn through a script built from the recording's. Requests answered by time stay out of the
 * script and are only looked up in a set. A request that cannot be placed, or a recorded one still
 * due at the end, closes that device's comparison with a "differs" line. The devices share one
 * flag that starts true and is only cleared, so a single differing device settles the result.
 */
#include "programs/robot_bytes/compare.hpp"

#include <cstdio>
#include <map>

#include "bytes/byte_exchanges.hpp"
#include "bytes/replay_match.hpp"

namespace robot_bytes {

namespace {

// A device's exchanges that carry a request, in order.
std::map<std::string, std::vector<Exchange>> requests_by_device(const ByteLogFile &log)
{
    std::map<std::string, std::vector<Exchange>> out;
    // Moving e in the same statement that uses e.device as key is sound: std::move is only a cast,
    // and e is emptied inside push_back, after the key has been looked up.
    for (Exchange &e : exchanges_of(log.chunks))
        if (!e.request.empty())
            out[e.device].push_back(std::move(e));
    return out;
}

std::string head(const std::string &device)
{
    char buf[32];
    // Pads the name to nine columns so the verdicts line up: "motor_l" gets two spaces of padding
    // and then the separating one.
    std::snprintf(buf, sizeof buf, "%-9s ", device.c_str());
    return buf;
}

// One device: the run's requests against the recording's.
std::string compare_device(const std::string &device, const std::vector<Exchange> &recorded,
                           const std::vector<Exchange> &asked, const std::string &rec_path,
                           const std::string &run_path, bool &same)
{
    const LineKind kind = kind_of(device);
    std::vector<const Exchange *> in_order;
    std::vector<Bytes> requests;
    std::set<Bytes> readings;
    for (const Exchange &e : recorded) {
        if (answered_by_time(kind, e.request)) {
            readings.insert(e.request);
        } else {
            // Both vectors grow together, so an index the script gives back also finds the
            // exchange, and its log line, in in_order. The pointers refer into recorded, which
            // must stay unchanged until the return.
            in_order.push_back(&e);
            requests.push_back(e.request);
        }
    }
    // Without this, a run that sends only readings would be told the recording lacks that request,
    // not that it lacks the device.
    if (recorded.empty() && !asked.empty()) {
        same = false;
        return head(device) + "differs: " + run_path + ":" + std::to_string(asked.front().line) + " sends " +
            "[" + hex(asked.front().request) + "] where " + rec_path + " has nothing of " + device;
    }
    RequestScript script(kind, requests);
    std::size_t matched = 0, held = 0, passed_over = 0, read = 0;
    const Exchange *first_repeat_held = nullptr; // since the last request matched
    for (const Exchange &e : asked) {
        std::string sent = run_path + ":" + std::to_string(e.line) + " sends [" + hex(e.request) + "] where ";
        if (answered_by_time(kind, e.request)) {
            if (readings.count(e.request) == 0) {
                same = false;
                return head(device) + "differs: " + sent + rec_path + " never has that request";
            }
            ++read;
            continue;
        }
        const Step s = script.next(e.request);
        if (s.kind == Step::Kind::matched) {
            ++matched;
            passed_over += s.passed_over;
            first_repeat_held = nullptr;
        } else if (s.kind == Step::Kind::held) {
            ++held;
            // Held queries are not remembered; only a held command can later be named as the place
            // where the run went astray.
            if (first_repeat_held == nullptr && !is_query(kind, e.request))
                first_repeat_held = &e;
        } else {
            same = false;
            if (s.out_of_slack && first_repeat_held != nullptr)
                sent = run_path + ":" + std::to_string(first_repeat_held->line) + " sends " + "[" +
                    hex(first_repeat_held->request) + "] where ";
            if (s.index < in_order.size())
                return head(device) + "differs: " + sent + rec_path + ":" +
                    std::to_string(in_order[s.index]->line) + " has [" + hex(in_order[s.index]->request) +
                    "]";
            return head(device) + "differs: " + sent + rec_path + " has no more requests for it";
        }
    }
    if (const std::size_t left = script.unasked(); left < in_order.size()) {
        same = false;
        return head(device) + "differs: " + run_path + " ends where " + rec_path + ":" +
            std::to_string(in_order[left]->line) + " has [" + hex(in_order[left]->request) +
            "] still to come";
    }
    return head(device) + "as recorded: " + std::to_string(matched) + " request" + (matched == 1 ? "" : "s") +
        " in order (" + std::to_string(held) + " held, " + std::to_string(passed_over) + " passed over), " +
        std::to_string(read) + " readings";
}

} // namespace

Comparison compare_logs(const ByteLogFile &recording, const ByteLogFile &run,
                        const std::set<std::string> &only)
{
    const auto recorded = requests_by_device(recording), asked = requests_by_device(run);
    std::set<std::string> devices;
    for (const auto &[device, e] : recorded)
        devices.insert(device);
    for (const auto &[device, e] : asked)
        devices.insert(device);
    Comparison c;
    // Lost lines are announced ahead of the verdicts but leave c.same alone, so a gap by itself
    // does not make the logs differ.
    for (const ByteLogFile *log : {&recording, &run}) {
        unsigned long lost = log->lost_at_end;
        for (const Chunk &ch : log->chunks)
            lost += ch.lost_before;
        if (lost != 0)
            c.lines.push_back("# " + log->path + ": " + std::to_string(lost) +
                              " lines lost: what they held is not compared");
    }
    static const std::vector<Exchange> none;
    for (const std::string &device : devices) {
        // A name in only that neither log contains gives no line and does not count as a
        // difference.
        if (!only.empty() && only.count(device) == 0)
            continue;
        const auto r = recorded.find(device), a = asked.find(device);
        c.lines.push_back(compare_device(device, r == recorded.end() ? none : r->second,
                                         a == asked.end() ? none : a->second, recording.path, run.path,
                                         c.same));
    }
    return c;
}

} // namespace robot_bytes
