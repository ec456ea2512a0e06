// robot_sim's output files (--trace, --bytes, --summary): each opened once, at the start, and
// written by a thread of its own, so that neither a slow disk nor a reader that stops reading
// ever holds up the simulator, the passing on of signals or the end of a run.
//
//   sim::Output trace("--trace", "trace.csv");           // throws sim::OutputError
//   trace.write("t,x_mm,y_mm,heading_deg,collision\n");   // never waits on the file
//   ...
//   trace.finish();                                       // the writer writes what is left
//   while (!trace.done() && ...) wait;                    // a bounded wait, then
//   trace.abandon();                                      // whatever is left is left out
//   if (trace.failed()) ...                               // trace.report() says what happened
//
// Opening: a regular file is made or emptied. A FIFO or pipe (also /dev/fd/N, a shell's
// process substitution) is opened without blocking: one without a reader yet is tried again
// until one comes or the caller gives up (open_output's `give_up`); robot_sim waits a bounded
// time, taking stop signals meanwhile. The descriptor is non-blocking from then on.
//
// Writing: write() appends whole lines to a buffer the writer thread hands to the file in
// batches. A buffer already holding max_pending bytes takes no more: the lines are left out,
// counted, and a line "# N lines lost" takes their place once the writer catches up. A reader
// that does not read makes the writer wait in poll(), woken by abandon(). A write the system
// refuses (a full disk; the file-size limit: EFBIG, the writer thread holding back SIGXFSZ so
// the signal never ends robot_sim; a reader that closed a FIFO: EPIPE, SIGPIPE held back
// alike) fails the output: one line on standard error at once, "robot_sim: --trace FILE: cannot write it: No
// space left on device (...)", what is pending and everything written after it left out and
// counted. The run goes on; robot_sim ends with its own-failure status.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "sim/clock.hpp"

namespace sim {

// Why an output cannot be opened: "--trace /no/such/dir/t.csv: cannot write it: No such file
// or directory".
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What happened to one output, for the run summary.
struct OutputReport {
    std::string option; // "--trace"
    std::string path;
    std::uint64_t bytes_written = 0;
    std::uint64_t lines_lost = 0; // left out: over max_pending, after a failure, or at abandon()
    std::string error;            // empty: none; else why the system refused a write, or what was left out
};

class Output {
public:
    static constexpr std::size_t default_max_pending = 16u << 20;

    struct Settings {
        std::size_t max_pending = default_max_pending;
        // The writer waits this long after the first line of a batch, so that a busy output is
        // written in a few large writes rather than one per line.
        std::chrono::milliseconds batch_wait{20};
    };

    // Opens `path` for `option` (named in messages). A FIFO without a reader is tried again
    // every few milliseconds while `give_up()` (called between tries) is false. Throws
    // OutputError.
    Output(
        std::string option, std::string path, Settings settings,
        const std::function<bool()> &give_up = [] { return true; });
    Output(std::string option, std::string path) : Output(std::move(option), std::move(path), Settings{}) {}
    ~Output(); // abandons what is left and closes
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    const std::string &option() const { return option_; }
    const std::string &path() const { return path_; }
    // The file's device and inode, to tell two outputs naming one file.
    std::uint64_t device() const { return dev_; }
    std::uint64_t inode() const { return ino_; }
    bool regular_file() const { return regular_; }

    // Hands `lines` (whole lines, `count` of them) to the writer; false when they were left out.
    bool write(std::string_view lines, std::size_t count = 1);
    // Waits, at most `bound`, until everything handed so far is written (or left out).
    bool flush(std::chrono::milliseconds bound);
    // No more lines: the writer writes what is pending and closes the file.
    void finish();
    // The writer has ended (after finish(), abandon(), or a failure with nothing pending).
    bool done() const;
    // Ends the writer now: what is not yet written is left out, counted, and said on standard
    // error (unless nothing was left). Waits for the writer thread, which never blocks on the file.
    void abandon();

    bool failed() const;
    OutputReport report() const;

private:
    void write_loop();
    // Writes all of `text`; false when the output failed or was abandoned before the end.
    bool write_all(const std::string &text, std::uint64_t &written);
    void fail_locked(const std::string &why);
    void end_writer();

    const std::string option_;
    const std::string path_;
    const Settings settings_;
    int fd_ = -1;
    int wake_ = -1; // an eventfd: abandon() wakes the writer's poll()
    std::uint64_t dev_ = 0, ino_ = 0;
    bool regular_ = false;

    mutable std::mutex mu_;
    Condition wake_writer_;
    mutable Condition written_cv_;
    std::string pending_;
    std::size_t pending_lines_ = 0;
    std::uint64_t lost_ = 0;          // waiting for the marker line
    std::uint64_t lost_total_ = 0;    // all lines left out
    std::uint64_t handed_ = 0;        // bytes handed to the writer
    std::uint64_t settled_ = 0;       // ... and written or left out since
    std::uint64_t bytes_written_ = 0; // bytes in the file
    bool finishing_ = false;
    bool abandoned_ = false;
    bool writer_done_ = false;
    std::string error_;
    std::thread writer_;
};

} // namespace sim
