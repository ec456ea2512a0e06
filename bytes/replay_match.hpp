// Byte log, at the desk: how a run's requests to one device are matched against a recording
// of that device. robot_sim --replay answers a replayed device's requests from the recording
// by these rules; robot_bytes compare checks a run's log against a recording by them.
//
// A control program's timing differs from run to run: its threads meet at other moments, so
// a motion may be cancelled one control pass earlier or later, and a polling thread asks a
// few more or fewer times before the program stops it. What a device is told must be the
// same; how often it is asked need not be. Requests are of three sorts:
//
//   reading  a request for what a sensor measures now (answered_by_time): an ultrasonic
//            channel request, the compass's heading query, a code selector. A reading is
//            matched by time, not by place: it gets the answer the recording had for the same
//            request last (at or before the same moment of the run; before the first one, the
//            first). Only a request the recording never has is a divergence.
//   query    any other request that only asks (is_query: the wheel board's count queries, a
//            motor driver's status request): the device's own account of what it was told to
//            do, which a motion's decisions rest on, so it is answered in the recording's order
//   repeat   a request equal to the last request before it that was no query or reading (a
//            motor driver told the speed it holds, as every control pass does): it changes
//            nothing either
//   command  every other request
//
// RequestScript takes every request but the readings (they never enter it), each in turn:
//   1. the recording's next request, byte for byte: matched, and the position moves past it;
//   2. a command further on, with only queries and repeats between, at most max_slack of
//      them: matched there (the run asked fewer of them than the recording; those passed
//      over count as asked);
//   3. a query that the recording has answered before, while the recording's next request is
//      no query or the recording has none left (the run asks more before its next command, or
//      goes on asking after the recording ends): held, answered as the latest time it was
//      asked; the position stays;
//   4. a repeat of the last command matched: held, answered as that command;
//   5. anything else, and a request held beyond max_slack in a row: a divergence at the
//      recording's next request (or past its end). A query where the recording has another
//      query next is one (the order of the queries is the program's own: the wheel board's
//      right count, then its left).
// max_slack is two of a motor driver's control passes (a status request and a speed each):
// a motion cancelled up to two passes earlier or later than in the recording still matches,
// while a program that holds its speed where the recording changed it diverges soon after.
// A run that ends while the recording still has a command ahead (unasked()) ended early.
//
//   RequestScript script(LineKind::motor, recorded_requests);
//   const Step s = script.next(request);
//   if (s.kind == Step::Kind::diverged) ... recorded_requests[s.index] was expected
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "bytes/byte_exchanges.hpp"

namespace robot_bytes {

// The most requests held in a row, or passed over at once (above).
inline constexpr std::size_t max_slack = 4;

// Whether a request is a reading of a sensor, matched by time (above).
bool answered_by_time(LineKind kind, const Bytes &request);

struct Step {
    enum class Kind { matched, held, diverged };
    Kind kind = Kind::diverged;
    // matched: the recorded request asked; held: the recorded request whose answer it gets
    // again; diverged: the recorded request expected instead (size(): the recording has none
    // left)
    std::size_t index = 0;
    std::size_t passed_over = 0; // matched: recorded queries and repeats passed over to it
    // diverged: only because max_slack requests were held in a row already (the run has been
    // going its own way since the first of them)
    bool out_of_slack = false;
};

class RequestScript {
public:
    RequestScript(LineKind kind, std::vector<Bytes> requests);

    Step next(const Bytes &request);
    // The first recorded request from the present position on that the run has still to ask:
    // a command. size() when only queries and repeats are left.
    std::size_t unasked() const;
    // The next recorded request (size(): past the end).
    std::size_t position() const { return next_; }
    std::size_t size() const { return requests_.size(); }
    const Bytes &request(std::size_t i) const { return requests_[i]; }

private:
    Step consume(std::size_t index);

    LineKind kind_;
    std::vector<Bytes> requests_;
    std::vector<bool> holdable_; // a query or a repeat
    std::size_t next_ = 0;
    std::map<Bytes, std::size_t> last_asked_; // by request: the latest recorded one asked
    std::optional<std::size_t> last_command_;
    std::size_t held_in_row_ = 0; // since the last request matched
};

} // namespace robot_bytes
