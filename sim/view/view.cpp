/*
 * Samples the simulated robot on one thread and serves the result to browsers from the HTTP
 * server's threads. sample() gathers the state, adds to the run's history under history_mu_, then
 * publishes the snapshot text, path and exchanges under mu_ and wakes the streams. Each stream
 * waits in wait_event() and has event_for() write what it has not been sent yet, going by the
 * marks in its Stream. start() needs a bound port before it starts the threads, and stop() ends
 * both of them.
 */
#include "sim/view/view.hpp"

#include <httplib.h>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "sensor_board/contact_sample.h"
#include "sim/world/camera.hpp"
#include "sim/view/view_json.hpp"

namespace sim {

namespace {

// 1000 / 20 gives 50 ms between samples.
constexpr auto sample_period = std::chrono::milliseconds(1000 / View::event_rate);
// With no browser watching, the view only keeps the path and the readings up to date.
constexpr auto unwatched_period = std::chrono::milliseconds(200);
// Exchanges the sampler keeps for the streams, and the most one event carries.
constexpr std::size_t exchanges_kept = 200;
constexpr std::size_t exchanges_per_event = 100;
// A new path point once the robot has moved this far from the last one.
constexpr double path_step_mm = 3.0;
// The history's pose and wheel speeds: a new point once a value moved this far.
constexpr double pose_step_deg = 0.5;
constexpr double speed_step_pps = 0.5;
// The camera still: the size the programs ask for, rendered again at most this often.
constexpr int still_width = 160, still_height = 120;
constexpr auto still_max_age = std::chrono::milliseconds(250);

} // namespace

// What one browser has been sent so far, so that its next event carries only the news, together
// with its claim on a stream place.
struct View::Stream {
    // Holds a place among the max_streams till it ends or gives it back (none: a snapshot).
    explicit Stream(std::atomic<int> *watchers, Clock::time_point renew_at = {})
        : watchers(watchers), renew_at(renew_at)
    {
    }
    ~Stream() { release(); }
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
    // Clearing the pointer makes a second call harmless: a renewed stream releases its place
    // early, and the destructor then must not count it down again.
    void release()
    {
        if (watchers != nullptr)
            --*watchers;
        watchers = nullptr;
    }

    std::atomic<int> *watchers;
    const Clock::time_point renew_at;
    std::uint64_t snapshot_seq = 0;
    std::uint64_t path_epoch = 0;
    std::size_t path_sent = 0;
    std::uint64_t exchange_seq = 0;
    bool first = true;
};

struct View::Server {
    std::unique_ptr<httplib::Server> http;
};

View::View(Simulator &robot, ViewOptions options) : robot_(robot), options_(std::move(options))
{
    run_info_.name = "live";
    run_info_.live = true;
    // The pose and wheel speed series come from the model in sample(). run_readings_ keeps its
    // default settings, so it adds no estimate of its own under the same names.
    history_.path = RunHistory::Path::model;
}

View::~View()
{
    stop();
}

std::string View::url() const
{
    return view_url(options_.bind, port_);
}

// The routes are in place before the port is bound, and the threads start only after that. A
// failed bind therefore throws with no thread running and no server left behind.
void View::start()
{
    server_ = std::make_unique<Server>();
    server_->http = new_view_server("robot_sim's live view", max_streams + spare_workers);
    httplib::Server &http = *server_->http;

    add_page_routes(http);
    add_history_routes(http, *this);
    http.Get("/course.json", [this](const httplib::Request &, httplib::Response &res) {
        res.set_content(course_json(), "application/json");
    });
    http.Get("/state.json", [this](const httplib::Request &, httplib::Response &res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(state_json(), "application/json");
    });
    http.Get("/still.png", [this](const httplib::Request &, httplib::Response &res) {
        const std::vector<std::uint8_t> png = still_png();
        res.set_header("Cache-Control", "no-store");
        res.set_content(reinterpret_cast<const char *>(png.data()), png.size(), "image/png");
    });
    http.Get("/events", [this](const httplib::Request &, httplib::Response &res) {
        res.set_header("Cache-Control", "no-store");
        // The place is claimed before the Stream exists; from its construction on, the Stream
        // gives it back.
        if (!take_stream()) {
            res.status = 503;
            res.set_header("Retry-After", "5");
            res.set_content("robot_sim's live view serves " + std::to_string(max_streams) +
                                " pages at once: close one of them to watch here\n",
                            "text/plain; charset=utf-8");
            return;
        }
        // The provider shares ownership of the stream, so the place is freed at the latest when
        // the library drops the response, however the connection ended.
        auto stream = std::make_shared<Stream>(&watchers_, Clock::now() + simulated_span(options_.stream_lifetime));
        res.set_chunked_content_provider(
            "text/event-stream", [this, stream](std::size_t, httplib::DataSink &sink) {
                // The view is stopping: done() ends the chunked body properly, where returning
                // false would break it off.
                if (!wait_event(*stream)) {
                    sink.done();
                    return true;
                }
                if (Clock::now() >= stream->renew_at) {
                    // Its place is free before the page asks for the next stream.
                    stream->release();
                    static constexpr char renew[] = "event: renew\ndata: \n\n";
                    if (!sink.write(renew, sizeof renew - 1))
                        return false;
                    sink.done();
                    return true;
                }
                // Only a stream's first event carries the retry line, which has the browser
                // reconnect one second after a lost connection.
                const bool first = stream->first;
                stream->first = false;
                const std::string event =
                    std::string(first ? "retry: 1000\n" : "") + "data: " + event_for(*stream, false) + "\n\n";
                return sink.write(event.data(), event.size());
            });
    });

    try {
        port_ = bind_view_server(http, options_.bind, options_.port);
    } catch (const std::runtime_error &) {
        // Without a server or threads, a later stop(), the destructor's included, finds nothing to
        // join.
        server_.reset();
        throw;
    }
    robot_.record_bytes();
    {
        std::lock_guard lock(mu_);
        stop_ = false;
    }
    // One sample is taken on the caller's thread, so the first request already finds a snapshot.
    sample();
    sampler_ = std::thread([this] { sample_loop(); });
    server_thread_ = std::thread([this] { server_->http->listen_after_bind(); });
    // stop() can end the server only once it runs.
    for (int i = 0; i < 2000 && !server_->http->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Setting stop_ under mu_ keeps a waiting thread from missing the change between its test and its
// sleep. The streams must see it as well: they occupy server workers, and the server thread is
// joined first. A second call finds neither thread joinable and does nothing more.
void View::stop()
{
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    sampled_.notify_all();
    if (server_thread_.joinable()) {
        server_->http->stop();
        server_thread_.join();
    }
    if (sampler_.joinable())
        sampler_.join();
}

void View::sample_loop()
{
    std::unique_lock lock(mu_);
    // Each deadline is counted from the one before, not from the present, so the time sample()
    // takes does not stretch the period.
    auto next = Clock::now();
    while (!stop_) {
        // The page is for a person: its rate is one of real time, whatever the clock's.
        next += simulated_span(watchers_.load() > 0 ? sample_period : unwatched_period);
        // True means stop_ was set; a plain timeout gives false and goes on to a sample.
        if (sampled_.wait_until(lock, next, [this] { return stop_; }))
            break;
        if (Clock::now() > next + simulated_span(unwatched_period))
            next = Clock::now(); // fell behind (a suspended process): no burst of samples
        // sample() locks mu_ itself, and locking a std::mutex twice on one thread would hang.
        lock.unlock();
        sample();
        lock.lock();
    }
}

// Reads everything a snapshot shows, each under its owner's short lock, then builds the
// snapshot's text and hands it to the streams.
void View::sample()
{
    RobotModel &model = robot_.model();
    ViewSnapshot v;
    v.pose = model.pose();
    v.t_s = model.elapsed_s();
    MotorDriver *drivers[2] = {&robot_.motor_l(), &robot_.motor_r()};
    for (Side side : {Side::left, Side::right}) {
        const int i = side == Side::left ? 0 : 1;
        ViewSnapshot::Wheel &w = v.wheels[i];
        w.command = model.commanded_speed(side);
        w.speed = model.speed(side);
        w.pulses = model.pulses(side);
        w.board_speed = robot_.wheel_board().speed(side);
        w.driver_enabled = drivers[i]->enabled();
        w.driver_speed = drivers[i]->speed();
        w.driver_count = drivers[i]->pulse_count();
    }
    const std::string inputs = robot_.sensor_inputs().sample();
    v.io = inputs.substr(0, contact_io_count);
    // The length is tested first because substr throws when its start lies past the end.
    v.touch = inputs.size() >= contact_sample_len ? inputs.substr(contact_ts_first, contact_ts_count) : "";
    v.code = robot_.sensor_codes().code();
    v.log_ms = robot_.byte_log().now_ms();
    const std::vector<ByteExchange> exchanges = robot_.byte_log().recent(readings_seq_);
    for (const ByteExchange &e : exchanges)
        readings_.take(e);
    // A quiet period leaves the mark as it was; back() on an empty vector is undefined.
    if (!exchanges.empty())
        readings_seq_ = exchanges.back().seq;
    for (int i = 0; i < 2; ++i) {
        v.wheels[i].reported = readings_.motor_status_count(i == 0);
        v.wheels[i].requests = readings_.motor_requests(i == 0);
    }
    for (std::size_t i = 0; i < std::size(sonar_sensors); ++i)
        v.sonar[i] = readings_.sonar(sonar_sensors[i].channel);
    v.compass = readings_.compass();
    read_tones();
    v.tones = tones_;
    const World &world = robot_.world();
    for (const Collision &c : robot_.collisions()) {
        // The point touched: the surface's point nearest the robot then.
        Point at{c.pose.x_mm, c.pose.y_mm};
        // When no surface bears the collision's name, the robot's own position stands as the
        // point.
        for (std::size_t i = 0; i < world.course().surfaces.size(); ++i)
            if (world.surface(i).name == c.wall)
                at = world.nearest_on(i, at);
        v.collisions.push_back({c, at.x, at.y});
    }
    // The text is built before either lock is taken, so streams and history readers do not wait
    // for the formatting.
    std::string text = snapshot_fields(v);
    {
        // This lock ends with its block, before mu_ is taken. The two are never held together
        // here, so a long history answer does not block a stream that is reading the current
        // snapshot.
        std::lock_guard lock(history_mu_);
        keep("pose", pose_held_, v.t_s, {v.pose.x_mm, v.pose.y_mm, v.pose.heading_rad * 180.0 / M_PI},
             {path_step_mm, path_step_mm, pose_step_deg});
        keep("wheel_l.pps", speed_held_[0], v.t_s, {v.wheels[0].speed}, {speed_step_pps});
        keep("wheel_r.pps", speed_held_[1], v.t_s, {v.wheels[1].speed}, {speed_step_pps});
        for (const ByteExchange &e : exchanges)
            history_.add_exchange(e.t_ms, e.device, e.dir == ByteDirection::received, e.bytes.data(), e.size);
        for (const robot_bytes::Reading &r : readings_.take_readings())
            run_readings_.take(r, history_);
        // The collision list is built whole for each snapshot, while the history takes each entry
        // once: with 3 seen and 5 in the list, entries 3 and 4 are added.
        for (; collisions_seen_ < v.collisions.size(); ++collisions_seen_) {
            const ViewSnapshot::Hit &h = v.collisions[collisions_seen_];
            history_.add_collision({h.collision.t_s, h.x, h.y, h.collision.what});
        }
    }

    // Text, number, path and exchanges change under one lock, so an event never mixes two samples.
    std::lock_guard lock(mu_);
    snapshot_ = std::move(text);
    ++snapshot_seq_;
    const Pose &pose = v.pose;
    // The distance is the straight line from the last point kept: from (0, 0), a robot at (2, 2)
    // is 2.8 mm away and adds nothing, at (2, 3) it is 3.6 mm away and does.
    if (path_.empty() || std::hypot(pose.x_mm - path_.back().x, pose.y_mm - path_.back().y) >= path_step_mm) {
        path_.push_back({pose.x_mm, pose.y_mm});
        if (path_.size() > path_limit) {
            // Every other point goes; the streams send the path again whole.
            std::vector<Point> thinned;
            for (std::size_t i = 0; i < path_.size(); i += 2)
                thinned.push_back(path_[i]);
            thinned.push_back(path_.back());
            path_ = std::move(thinned);
            // Thinning shifts the indexes, so what a stream counted as sent no longer fits; the
            // new epoch makes event_for() start it again from 0.
            ++path_epoch_;
        }
    }
    // Each exchange is turned into JSON once here, and every stream copies the same text.
    for (const ByteExchange &e : exchanges) {
        exchanges_.emplace_back(e.seq, exchange_json(e));
        if (exchanges_.size() > exchanges_kept)
            exchanges_.pop_front();
    }
    sampled_.notify_all();
}

// Takes what was appended to tones.log since the last call and turns each finished line into a
// tone. The time given is the model's at the moment of reading, so it can lag the line's writing
// by up to a sampling period or so.
void View::read_tones()
{
    const std::string path = robot_.dir() + "/tones.log";
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || st.st_size == tones_read_)
        return;
    if (st.st_size < tones_read_) { // a new log
        tones_read_ = 0;
        tones_partial_.clear();
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char buf[4096];
    ssize_t n;
    // pread takes its offset from tones_read_, so the file may be opened anew each time, and bytes
    // written after the stat are picked up as well.
    while ((n = pread(fd, buf, sizeof buf, tones_read_)) > 0) {
        tones_read_ += n;
        tones_partial_.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    const double t_s = robot_.model().elapsed_s();
    // A line without its newline stays for the next call: "a\nb" yields the tone "a" and keeps
    // "b".
    for (std::size_t nl; (nl = tones_partial_.find('\n')) != std::string::npos;) {
        tones_.push_back({t_s, tones_partial_.substr(0, nl)});
        tones_partial_.erase(0, nl + 1);
        if (tones_.size() > tones_kept)
            tones_.erase(tones_.begin());
    }
}

// Test and increment are one atomic step, so two requests arriving at 7 open streams cannot both
// take the eighth place. A failed exchange reloads the count into open, and the limit is tested
// again.
bool View::take_stream()
{
    int open = watchers_.load();
    do {
        if (open >= max_streams)
            return false;
    } while (!watchers_.compare_exchange_weak(open, open + 1));
    return true;
}

// A point goes into the history when a value moved by its step from the last point added; the
// sample before it, when it was held back, goes first, so the history holds the robot still
// until it moved rather than creeping between two points far apart in time.
void View::keep(const char *series, Held &held, double t_s, std::vector<double> values,
                std::initializer_list<double> steps)
{
    // A series' first sample always counts as moved, which also keeps the loop from indexing an
    // empty added.
    bool moved = held.added.empty();
    std::size_t i = 0;
    for (double step : steps) {
        // The comparison is with the last point added, not the last sample, so slow drift still
        // adds up. With a step of 3 and samples 0, 1, 2, 3, the fourth adds both the held 2 and
        // the 3.
        if (!moved && std::abs(values[i] - held.added[i]) >= step)
            moved = true;
        ++i;
    }
    if (!moved) {
        held.t_s = t_s;
        held.values = std::move(values);
        return;
    }
    if (held.t_s >= 0)
        history_.add(series, held.t_s, held.values);
    history_.add(series, t_s, values);
    // A negative time marks that nothing is held back, so the same sample is not added twice.
    held.t_s = -1;
    held.added = std::move(values);
}

// Takes history_mu_ because with_run() hands run_info_ to its readers under that lock.
void View::command_ended(int status)
{
    std::lock_guard lock(history_mu_);
    run_info_.command_ended = true;
    run_info_.command_status = status;
}

// f runs with history_mu_ held. It must not call with_run() or command_ended() again, and the
// sampler waits while it works, so it should copy what it needs and return. A run other than 0
// gives false without calling f.
bool View::with_run(std::size_t k, const std::function<void(const RunInfo &, const RunHistory &)> &f)
{
    if (k != 0)
        return false;
    std::lock_guard lock(history_mu_);
    f(run_info_, history_);
    return true;
}

// False only when the view stops. After a second without a new snapshot it returns true all the
// same, and the caller sends the present one again, so a stream does not fall silent.
bool View::wait_event(Stream &stream)
{
    std::unique_lock lock(mu_);
    sampled_.wait_for(lock, simulated_span(std::chrono::seconds(1)),
                      [&] { return stop_ || snapshot_seq_ != stream.snapshot_seq; });
    return !stop_;
}

// Writes one JSON event and moves the stream's marks up to what it holds. snapshot_ has no braces
// of its own, so the object is opened and closed here. With whole set, the path and exchanges go
// out in full whatever the marks say.
std::string View::event_for(Stream &stream, bool whole)
{
    std::lock_guard lock(mu_);
    std::string out;
    out.reserve(snapshot_.size() + 4096);
    out += "{\"seq\":" + std::to_string(snapshot_seq_) + ",";
    out += snapshot_;
    stream.snapshot_seq = snapshot_seq_;

    if (whole || stream.path_epoch != path_epoch_ || stream.path_sent > path_.size()) {
        stream.path_epoch = path_epoch_;
        stream.path_sent = 0;
    }
    // path_from tells the reader where the points belong: with 120 of 123 sent, it is 120 and
    // three points follow; 0 replaces the whole path.
    out += ",\"path_from\":" + std::to_string(stream.path_sent) + ",\"path\":[";
    for (std::size_t i = stream.path_sent; i < path_.size(); ++i) {
        out += i == stream.path_sent ? "[" : ",[";
        add_json_number(out, path_[i].x, 0);
        out.push_back(',');
        add_json_number(out, path_[i].y, 0);
        out.push_back(']');
    }
    stream.path_sent = path_.size();

    out += "],\"exchanges\":[";
    const auto &all = exchanges_;
    // Walks back from the newest exchange to the first one not sent, 100 at most. With 150 new
    // ones the older 50 are left out for good, as the mark below moves on to the newest.
    std::size_t first = all.size();
    while (first > 0 && all[first - 1].first > stream.exchange_seq &&
           all.size() - first < exchanges_per_event)
        --first;
    if (whole)
        first = 0;
    for (std::size_t i = first; i < all.size(); ++i) {
        if (i != first)
            out.push_back(',');
        out += all[i].second;
    }
    if (!all.empty())
        stream.exchange_seq = all.back().first;
    out += "]}";
    return out;
}

std::string View::state_json()
{
    // A null counter means this snapshot takes no stream place and is served even when all of them
    // are in use.
    Stream stream(nullptr);
    return event_for(stream, true);
}

std::string View::course_json() const
{
    return sim::course_json(robot_.world(), robot_.start_pose(), event_rate);
}

// The lock is held through the rendering, so requests that arrive together wait and share one
// picture instead of each rendering its own.
std::vector<std::uint8_t> View::still_png()
{
    std::lock_guard lock(still_mu_);
    const auto now = Clock::now();
    if (still_.empty() || now - still_time_ >= still_max_age) {
        const Pose pose = robot_.model().pose();
        // Even an old still is rendered again only if the pose differs. Exact comparison will do:
        // any change at all calls for a new picture, and a repeated pose yields equal numbers.
        if (still_.empty() || pose.x_mm != still_pose_.x_mm || pose.y_mm != still_pose_.y_mm ||
            pose.heading_rad != still_pose_.heading_rad)
            still_ = encode_png(render_still(robot_.world(), pose, still_width, still_height));
        still_pose_ = pose;
        still_time_ = now;
    }
    return still_;
}

} // namespace sim
