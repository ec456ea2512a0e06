// Simulated robot: replay, devices that answer from a recording instead of the model.
//
//   build/bin/robot_sim --replay run.bytes -- build/bin/example_control
//   build/bin/robot_sim --replay run.bytes --replay-devices ttyS0,ttyS1 -- ./control
//
//   sim::SimOptions o;
//   o.replay = std::make_shared<sim::Recording>(sim::read_recording("run.bytes", {}));
//   sim::Simulator robot(o);                        // every device of the log replayed
//   ... robot.replay()->divergence() ...
//
// A recording is a byte log (bytes/byte_log_format.h): one a program made with ROBOT_BYTES,
// on the robot or under the simulator, or the simulator's own --bytes log. Each replayed
// device takes the requests its emulator puts together as it always does, and asks answer()
// for each whole one: a request that matches the recording by the rules of
// bytes/replay_match.hpp gets the recorded reply, its parts each at its recorded delay after
// the request (the time from the request's last byte to the chunk that brought the part). The
// emulator still does what the request does to the robot model (a speed to a wheel, a clear,
// a start), so the model, the trace, the summary and the live view follow the program's
// commands; only the answers come from the recording. Devices not replayed keep the model.
//
// Readings (ranges, headings, codes, contact samples) are answered by time: the recording's
// answer at the same moment of the run. That moment is just before the next request the
// recording has still to be asked in order, on any replayed device: what the program read
// last before it made that request is what it read here too, however much faster or slower
// it runs here, so a wall comes in range at the same control pass as in the recording. Once
// no such request is left, it is the recording's time of the last request matched in order
// plus the time since it was matched here (with none matched, the time since the simulator
// started).
//
// The first request that does not match is the divergence: from then on every device
// answers from the model again (the diverging request among them), so that the program's own
// ending, e.g. its stop on exit, is not held up by a device that no longer answers, and the
// listener is told once (robot_sim stops the run). end() (the run is being stopped anyway)
// and a divergence make the model answer without anything further being reported.
//
// The sensor board's irs_ts_ws is never asked: it answers the sample the recording held at
// the present moment. A code selector on irs_code is a reading; its recorded code is what the
// board answers. Recorded bytes with no request open are part of the answer to the request
// before them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bytes/byte_exchanges.hpp"
#include "bytes/replay_match.hpp"

namespace sim {

// A recording read for replay.
struct Recording {
    std::string path;
    std::vector<std::string> devices; // those replayed, in the device table's order
    // Per device replayed, its exchanges that have a request (what came unasked after one is
    // part of its reply), in order; irs_ts_ws: its samples.
    std::map<std::string, std::vector<robot_bytes::Exchange>, std::less<>> exchanges;
    std::vector<std::string> left_out; // devices of the log the simulator has not (motor_fdN)
    // The log left lines out ("# N lines lost"): the recording ends before them.
    int lost_line = 0; // the first line after them (0: nothing lost)
    unsigned long lost = 0;
};

class RecordingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a recording for the devices named (none: every device of the simulator that the log
// holds requests or samples of). Throws RecordingError: "FILE:LINE: why" for a line that is
// no byte log line, "cannot open FILE: why", a device named that the simulator has not or the
// log holds nothing of, or a log with nothing to replay.
Recording read_recording(const std::string &path, const std::vector<std::string> &devices);

// A recorded answer: the bytes in the parts they came in, each at its delay after the request.
struct ReplayedReply {
    struct Part {
        std::chrono::microseconds after{0};
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Part> parts; // none: the device did not answer
    std::vector<std::uint8_t> bytes() const;
};

struct Divergence {
    enum class What {
        differs,        // the recording has another request next
        none_left,      // the recording has no request left for the device
        never_recorded, // a reading the recording never has
        command_ended,  // the command ended with the recording's next command unasked
    };
    What what = What::differs;
    std::string device;
    double t_s = 0;                     // simulated time it came
    std::vector<std::uint8_t> received; // the request (none when the command ended)
    std::vector<std::uint8_t> expected; // differs, command_ended: the recording's request
    int line = 0;                       // its line in the recording (none_left: the device's last; 0: none)
    // "motor_l was sent [01 00 32 03] where run.bytes:1234 has [01 69 32 03]"
    std::string text(const std::string &recording_path) const;
};

class Replay {
public:
    // `clock`: simulated seconds since the simulator started (the recording's time 0).
    Replay(std::shared_ptr<const Recording> recording, std::function<double()> clock);

    const Recording &recording() const { return *recording_; }
    bool replays(std::string_view device) const;

    // The answer to a whole request of a replayed device, from its thread: the recorded one,
    // or nullopt when the model answers (not replayed, the replay ended or diverged, or this
    // request diverges it).
    std::optional<ReplayedReply> answer(std::string_view device, const std::vector<std::uint8_t> &request);
    // irs_ts_ws: the sample the recording held now (its first before its first); nullopt when
    // the model answers.
    std::optional<std::vector<std::uint8_t>> sample(std::string_view device);

    // Called once, in the thread that found it, with the divergence (at once, when there was
    // one already).
    void on_divergence(std::function<void(const Divergence &)> listener);
    // The run is being stopped: the model answers from now on and nothing more diverges.
    void end();
    // The command ended on its own: of the devices whose recording still has a command ahead
    // (bytes/replay_match.hpp unasked()), the one whose command comes first in the recording is
    // the divergence. Ends the replay.
    void command_ended();
    std::optional<Divergence> divergence() const;

    // How each replayed device's requests went so far.
    struct Tally {
        std::size_t recorded = 0;    // requests in the recording (irs_ts_ws: samples)
        std::size_t matched = 0;     // asked in order, as recorded
        std::size_t held = 0;        // asked again beyond the recording (steps 3 and 4)
        std::size_t passed_over = 0; // recorded in order but not asked
        std::size_t by_time = 0;     // readings answered by time
    };
    std::map<std::string, Tally> tallies() const;

private:
    struct Line {
        std::string name;
        robot_bytes::LineKind kind;
        const std::vector<robot_bytes::Exchange> *exchanges;
        std::vector<std::size_t> in_order; // the exchanges the script takes, by its index
        robot_bytes::RequestScript script;
        std::map<robot_bytes::Bytes, std::vector<std::size_t>> readings; // by request, in time
        Tally tally;
        // The first repeat held since the last request matched, and when: where the run went
        // its own way, should it run out of slack.
        std::optional<std::pair<robot_bytes::Bytes, double>> first_repeat_held;
    };
    Line *line(std::string_view device);
    // The recording's time for a moment of this run (see above), microseconds.
    long long recorded_us(double now_s) const;
    Divergence diverged_at(const Line &l, std::size_t index, const std::vector<std::uint8_t> &received,
                           bool command_ended) const;
    void report(std::unique_lock<std::mutex> &lock, Divergence d);

    const std::shared_ptr<const Recording> recording_;
    const std::function<double()> clock_;
    mutable std::mutex mu_;
    std::vector<Line> lines_;
    // The last request matched in order: when here, and its time in the recording.
    std::optional<std::pair<double, long long>> anchor_;
    bool ended_ = false;
    std::optional<Divergence> divergence_;
    std::function<void(const Divergence &)> listener_;
};

} // namespace sim
