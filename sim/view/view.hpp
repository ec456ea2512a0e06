// Simulated robot: the live view, one read-only web page that shows the simulated robot as
// it runs: the course to scale, the robot with its heading and its path, the ultrasonic
// beams with the ranges the unit last answered, the compass heading it last answered, the
// wheels, the motor drivers' last requests, the sensor board's inputs, the tones played,
// the collisions, a camera still and the recent device exchanges.
//
//   build/bin/robot_sim --view -- build/bin/drive_probe s 1000 500    # http://127.0.0.1:8080/
//   build/bin/robot_sim --view 0 --view-bind ::1                      # any free port, IPv6
//
//   sim::View view(robot, {"127.0.0.1", 0});
//   view.start();                      // throws std::runtime_error when it cannot listen
//   std::printf("%s\n", view.url().c_str());
//
// What it serves (the page, its script and styles are built into the program):
//   /             the page
//   /view.js, /view.css
//   /course.json  the walls, the seesaw, the start pose, the robot's outline and wheel track
//   /events       Server-Sent Events, one JSON snapshot per event, event_rate a second
//   /state.json   one snapshot
//   /still.png    a still rendered from the present pose (sim/world/camera.hpp), at most a few a
//                 second
//   /runs.json, /history.bin, /exchanges.json
//                 the run's history so far, for the page's time slider and plots
//                 (sim/view/view_http.hpp): run 0, "live"
//
// The history (sim/view/run_history.hpp) keeps the run from its start: the pose at each
// sample where the robot moved (3 mm or half a degree) or came to rest, each wheel's speed
// where it changed, every reading the program got from the devices, every chunk of bytes (the
// last RunHistory::max_exchanges) and the collisions. It stays until the view goes, so after
// the command has ended the page can still go back over the run.
//
// No client can stall it or grow its memory: it answers GET and HEAD only (405 otherwise) and
// reads no request body: one announced above max_body_bytes, one of unknown length (chunked) or
// a compressed one is refused (413, 415) before any of it is read, and no connection is read
// beyond max_request_bytes (head and all) at all. At most max_streams event streams are open at
// once (the next is refused with 503 and a text the page shows), and spare_workers more
// connections are served beside them, so open pages never starve the rest. Every wait on a
// client is bounded by client_wait: one that sends nothing, or stops reading a stream, is
// dropped once client_wait has passed on a write, or at the latest when its stream ends
// (ViewOptions::stream_lifetime; a system that keeps taking what a client never reads would
// hide it till then); both are real time, on a faster clock too, as the view's rates are. The review of recorded runs (sim/view/review.hpp) is served under the
// same limits (new_view_server, sim/view/view_http.hpp); it has no event streams.
//
// The view never holds a lock a device thread waits on while it builds a snapshot: one
// sampler thread reads the model, the devices and the byte log's ring under their own short
// locks, event_rate times a second while a browser watches (5 times a second otherwise, to
// keep the path), and builds the snapshot text; each browser's stream then only waits for
// the next one. Starting the view attaches the simulator's byte log to the
// devices (Simulator::record_bytes).
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/clock.hpp"
#include "sim/simulator.hpp"
#include "sim/view/run_history.hpp"
#include "sim/view/run_readings.hpp"
#include "sim/view/view_http.hpp"
#include "sim/view/view_json.hpp"
#include "sim/view/view_readings.hpp"

namespace sim {

struct ViewOptions {
    std::string bind = "127.0.0.1"; // a numeric address
    int port = 8080;                // 0: any free port
    // An event stream ends after this long with a "renew" event, on which the page opens the
    // next at once: a client that stopped reading holds its place no longer.
    std::chrono::milliseconds stream_lifetime{30000};
};

class View : public HistorySource {
public:
    static constexpr int event_rate = 20;            // snapshots a second
    static constexpr std::size_t path_limit = 20000; // points kept of the path
    static constexpr std::size_t tones_kept = 8;
    // What a client may take of the view (above).
    static constexpr int max_streams = 8;
    static constexpr int spare_workers = 4;
    static constexpr std::size_t max_body_bytes = 1024;
    static constexpr std::size_t max_request_bytes = 64 * 1024;
    static constexpr std::size_t send_buffer_bytes = 32 * 1024;
    static constexpr std::chrono::seconds client_wait{2};

    View(Simulator &robot, ViewOptions options);
    ~View(); // stops
    View(const View &) = delete;
    View &operator=(const View &) = delete;

    // Listens and starts serving. Throws std::runtime_error when the address and port cannot
    // be bound.
    void start();
    void stop();

    int port() const { return port_; }
    std::string url() const;
    // Browsers taking the event stream now.
    int watchers() const { return watchers_.load(); }

    // The snapshot as /state.json serves it (the whole path, the exchanges of the ring).
    std::string state_json();

    // Body of /course.json.
    std::string course_json() const;

    // The command has ended with this status (the page says so; the history stays).
    void command_ended(int status);

    // The run's history (HistorySource): one run, "live".
    std::size_t run_count() override { return 1; }
    bool with_run(std::size_t k, const std::function<void(const RunInfo &, const RunHistory &)> &f) override;
    const char *mode() const override { return "live"; }

private:
    struct Stream; // one browser's event stream: what it has been sent
    struct Server; // the HTTP server

    bool take_stream(); // one of the max_streams, or false
    void sample_loop();
    void sample();
    void read_tones();
    std::string event_for(Stream &stream, bool whole);
    bool wait_event(Stream &stream);
    std::vector<std::uint8_t> still_png();

    Simulator &robot_;
    const ViewOptions options_;
    int port_ = 0;
    std::unique_ptr<Server> server_;
    std::thread server_thread_;
    std::thread sampler_;
    std::atomic<int> watchers_{0};

    // Set by the sampler, read by the streams, under mu_.
    std::mutex mu_;
    Condition sampled_;
    bool stop_ = false;
    std::uint64_t snapshot_seq_ = 0;
    std::string snapshot_;         // the snapshot's fields, without braces, path or exchanges
    std::vector<Point> path_;      // sim/world/geometry.hpp
    std::uint64_t path_epoch_ = 1; // changes when the path is thinned out
    // The recent exchanges as JSON items, oldest first, with their seq.
    std::deque<std::pair<std::uint64_t, std::string>> exchanges_;

    // The sampler's own.
    ExchangeReadings readings_;
    std::uint64_t readings_seq_ = 0;
    std::vector<ViewSnapshot::Tone> tones_;
    long long tones_read_ = 0; // bytes of tones.log taken so far
    std::string tones_partial_;

    // The history, under history_mu_; the sampler's own note of what it holds back.
    std::mutex history_mu_;
    RunHistory history_;
    RunInfo run_info_;
    struct Held {
        double t_s = -1; // a sample not added: the robot had not moved since
        std::vector<double> values;
        std::vector<double> added; // the values of the series' last point
    };
    Held pose_held_, speed_held_[2];
    RunReadings run_readings_{{}}; // the readings_ the sampler has taken, into the history
    std::size_t collisions_seen_ = 0;
    void keep(const char *series, Held &held, double t_s, std::vector<double> values,
              std::initializer_list<double> steps);

    std::mutex still_mu_;
    std::vector<std::uint8_t> still_;
    Clock::time_point still_time_{};
    Pose still_pose_;
};

// The page, its script and its styles (sim/view/), as built into the program.
extern const char *const view_page_html;
extern const char *const view_page_js;
extern const char *const view_page_css;

} // namespace sim
