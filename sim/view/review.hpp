// Simulated robot, view: the review of recorded runs, the view's page over runs that are over.
//
//   build/bin/robot_sim --review run.bytes                       # http://127.0.0.1:8080/
//   build/bin/robot_sim --review run.bytes,run.csv other.bytes --view 0
//
// Each FILE is one run: a byte log (bytes/byte_log_format.h: a recording made on the robot
// with ROBOT_BYTES, or robot_sim --bytes), a trace (robot_sim --trace), or a byte log and the
// trace of the same run joined by a comma (a name with a comma that is a file is taken as
// it stands). A file is known by its first line: a byte log's header or chunk line, or the
// trace's header row. Times are the files' own: milliseconds since the log started, seconds
// since the simulator started; robot_sim's --bytes and --trace of one run count from the
// same start.
//
// A run's path is the trace's; with a byte log alone it is estimated from the motor drivers'
// pulse counts (sim/view/run_readings.hpp) from the start pose given (the course's start, or
// --pose). Its readings are what robot_bytes' table shows (bytes/byte_readings.hpp), each
// wheel's speed worked out from its counts, and its exchanges every chunk of the log.
//
// Nothing runs: no device, no command. The server answers what the live view's does, but
// for the runs under review (sim/view/view_http.hpp), until robot_sim is stopped, and takes
// from its clients no more than the live view does (GET and HEAD only, no request body, every
// wait bounded: sim/view/view.hpp).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sim/view/run_history.hpp"
#include "sim/view/view.hpp"
#include "sim/view/view_http.hpp"
#include "sim/world/world.hpp"

namespace sim {

// A file that cannot be read or is neither a byte log nor a trace; what() names the file
// (and the line).
class ReviewError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ReviewRun {
    RunInfo info;
    RunHistory history;
};

// Reads one FILE argument (above) into a run. Throws ReviewError.
ReviewRun read_review_run(const std::string &arg, const Pose &start);

class Review : public HistorySource {
public:
    Review(Course course, Pose start, std::vector<ReviewRun> runs, ViewOptions options);
    ~Review() override; // stops
    Review(const Review &) = delete;
    Review &operator=(const Review &) = delete;

    // Listens and starts serving. Throws std::runtime_error when the address and port cannot
    // be bound.
    void start();
    void stop();
    int port() const { return port_; }
    std::string url() const;

    std::size_t run_count() override { return runs_.size(); }
    bool with_run(std::size_t k, const std::function<void(const RunInfo &, const RunHistory &)> &f) override;
    const char *mode() const override { return "review"; }

private:
    struct Server;

    const World world_;
    const Pose start_;
    const std::vector<ReviewRun> runs_; // never changed while served: no lock
    const ViewOptions options_;
    int port_ = 0;
    std::unique_ptr<Server> server_;
    std::thread server_thread_;
};

} // namespace sim
