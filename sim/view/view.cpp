#include "sim/view/view.hpp"

#include <httplib.h>

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sensor_board/contact_sample.h"
#include "sim/world/camera.hpp"
#include "sim/view/view_json.hpp"

namespace sim {

namespace {

constexpr auto sample_period = std::chrono::milliseconds(1000 / View::event_rate);
// With no browser watching, the view only keeps the path and the readings up to date.
constexpr auto unwatched_period = std::chrono::milliseconds(200);
// Exchanges the sampler keeps for the streams, and the most one event carries.
constexpr std::size_t exchanges_kept = 200;
constexpr std::size_t exchanges_per_event = 100;
// A new path point once the robot has moved this far from the last one.
constexpr double path_step_mm = 3.0;
// The camera still: the size the programs ask for, rendered again at most this often.
constexpr int still_width = 160, still_height = 120;
constexpr auto still_max_age = std::chrono::milliseconds(250);

// One client's connection as the server reads and writes it: never more than
// View::max_request_bytes read from it, and no wait on it longer than View::client_wait.
class ClientStream final : public httplib::Stream {
public:
    explicit ClientStream(int sock) : sock_(sock) {}

    bool is_readable() const override { return taken_ < have_ || wait(POLLIN); }
    bool is_writable() const override { return wait(POLLOUT); }

    ssize_t read(char *ptr, size_t size) override
    {
        if (taken_ == have_) {
            // The server reads a request's head a byte at a time: it is taken from here in
            // pieces of the buffer's size.
            if (read_ >= View::max_request_bytes || !wait(POLLIN))
                return -1;
            const ssize_t n = recv(sock_, buf_, std::min(sizeof buf_, View::max_request_bytes - read_), 0);
            if (n <= 0)
                return n;
            read_ += static_cast<std::size_t>(n);
            taken_ = 0;
            have_ = static_cast<std::size_t>(n);
        }
        const std::size_t n = std::min(size, have_ - taken_);
        std::memcpy(ptr, buf_ + taken_, n);
        taken_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        if (!wait(POLLOUT))
            return -1;
        return send(sock_, ptr, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override { address(getpeername, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { address(getsockname, ip, port); }
    int socket() const override { return sock_; }

private:
    // Whether the socket is ready for `events` within View::client_wait.
    bool wait(short events) const
    {
        const auto deadline = Clock::now() + View::client_wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{sock_, events, 0};
            const int r = poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
            if (r > 0)
                return (p.revents & (events | POLLHUP | POLLERR)) != 0;
            if (r == 0 || errno != EINTR || left.count() <= 0)
                return false;
        }
    }

    void address(int (*name)(int, sockaddr *, socklen_t *), std::string &ip, int &port) const
    {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        char text[INET6_ADDRSTRLEN] = "";
        port = -1;
        if (name(sock_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        if (a.ss_family == AF_INET) {
            const auto &v4 = reinterpret_cast<const sockaddr_in &>(a);
            inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
            port = ntohs(v4.sin_port);
        } else if (a.ss_family == AF_INET6) {
            const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(a);
            inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
            port = ntohs(v6.sin6_port);
        }
        ip = text;
    }

    const int sock_;
    char buf_[4096];
    std::size_t have_ = 0, taken_ = 0; // in buf_
    std::size_t read_ = 0;             // from the socket, in all
};

// cpp-httplib's server with one request a connection, read and written through ClientStream
// (the library's own stream would read a request's head without end).
class ViewHttp final : public httplib::Server {
    bool process_and_close_socket(int sock) override
    {
        // A client that stops reading holds only this much of ours before a write waits.
        const int sndbuf = static_cast<int>(View::send_buffer_bytes);
        setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
        bool ok = false;
        {
            ClientStream stream(sock);
            bool closed = false;
            ok = process_request(stream, true, closed, nullptr);
        }
        shutdown(sock, SHUT_RDWR);
        close(sock);
        return ok;
    }
};

// Why the view will not answer a request, before anything of its body is read: the view
// only reads, and takes no body of any size that matters. Sets the refusal into `res`.
bool refuse_request(const httplib::Request &req, httplib::Response &res)
{
    const auto refuse = [&res](int status, const std::string &why) {
        res.status = status;
        res.set_content("robot_sim's live view " + why + "\n", "text/plain; charset=utf-8");
        return true;
    };
    if (req.method != "GET" && req.method != "HEAD") {
        res.set_header("Allow", "GET, HEAD");
        return refuse(405, "only reads: it answers GET and HEAD");
    }
    if (req.has_header("Transfer-Encoding"))
        return refuse(413, "takes no request body of unknown length");
    if (req.has_header("Content-Encoding") && req.get_header_value("Content-Encoding") != "identity")
        return refuse(415, "takes no compressed request body");
    if (req.has_header("Content-Length")) {
        const std::string text = req.get_header_value("Content-Length");
        std::size_t length = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), length);
        if (r.ec != std::errc() || r.ptr != text.data() + text.size() || length > View::max_body_bytes)
            return refuse(413,
                          "takes no request body over " + std::to_string(View::max_body_bytes) + " bytes");
    }
    return false;
}

} // namespace

struct View::Stream {
    // Holds a place among the max_streams till it ends or gives it back (none: a snapshot).
    explicit Stream(std::atomic<int> *watchers, Clock::time_point renew_at = {})
        : watchers(watchers), renew_at(renew_at)
    {
    }
    ~Stream() { release(); }
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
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
    ViewHttp http;
};

View::View(Simulator &robot, ViewOptions options) : robot_(robot), options_(std::move(options)) {}

View::~View()
{
    stop();
}

std::string View::url() const
{
    const bool v6 = options_.bind.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + options_.bind + "]" : options_.bind) + ":" + std::to_string(port_) + "/";
}

void View::start()
{
    server_ = std::make_unique<Server>();
    httplib::Server &http = server_->http;
    // One request a connection (ViewHttp): a connection left open by a browser would otherwise
    // be watched for its next request every few milliseconds. Workers for every stream and the
    // spare ones: an open page never keeps another request waiting.
    http.new_task_queue = [] { return new httplib::ThreadPool(max_streams + spare_workers); };
    http.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &res) {
        return refuse_request(req, res) ? httplib::Server::HandlerResponse::Handled
                                        : httplib::Server::HandlerResponse::Unhandled;
    });
    http.set_payload_max_length(max_body_bytes);
    // The address may be taken again at once after a run, but never shared with another
    // simulator's view while it listens (the library's default would share it).
    http.set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });

    const auto fixed = [&http](const char *path, const char *body, const char *type) {
        http.Get(path, [body, type](const httplib::Request &, httplib::Response &res) {
            res.set_content(body, type);
        });
    };
    fixed("/", view_page_html, "text/html; charset=utf-8");
    fixed("/view.js", view_page_js, "text/javascript; charset=utf-8");
    fixed("/view.css", view_page_css, "text/css; charset=utf-8");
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
        if (!take_stream()) {
            res.status = 503;
            res.set_header("Retry-After", "5");
            res.set_content("robot_sim's live view serves " + std::to_string(max_streams) +
                                " pages at once: close one of them to watch here\n",
                            "text/plain; charset=utf-8");
            return;
        }
        auto stream = std::make_shared<Stream>(&watchers_, Clock::now() + options_.stream_lifetime);
        res.set_chunked_content_provider(
            "text/event-stream", [this, stream](std::size_t, httplib::DataSink &sink) {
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
                const bool first = stream->first;
                stream->first = false;
                const std::string event =
                    std::string(first ? "retry: 1000\n" : "") + "data: " + event_for(*stream, false) + "\n\n";
                return sink.write(event.data(), event.size());
            });
    });

    if (options_.port == 0)
        port_ = http.bind_to_any_port(options_.bind);
    else
        port_ = http.bind_to_port(options_.bind, options_.port) ? options_.port : -1;
    if (port_ < 0) {
        server_.reset();
        throw std::runtime_error("the view cannot listen on " + options_.bind + " port " +
                                 std::to_string(options_.port) +
                                 " (in use, or not an address of this machine)");
    }
    robot_.record_bytes();
    {
        std::lock_guard lock(mu_);
        stop_ = false;
    }
    sample();
    sampler_ = std::thread([this] { sample_loop(); });
    server_thread_ = std::thread([this] { server_->http.listen_after_bind(); });
    // stop() can end the server only once it runs.
    for (int i = 0; i < 2000 && !server_->http.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void View::stop()
{
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    sampled_.notify_all();
    if (server_thread_.joinable()) {
        server_->http.stop();
        server_thread_.join();
    }
    if (sampler_.joinable())
        sampler_.join();
}

void View::sample_loop()
{
    std::unique_lock lock(mu_);
    auto next = Clock::now();
    while (!stop_) {
        next += watchers_.load() > 0 ? sample_period : unwatched_period;
        if (sampled_.wait_until(lock, next, [this] { return stop_; }))
            break;
        if (Clock::now() > next + unwatched_period)
            next = Clock::now(); // fell behind (a suspended process): no burst of samples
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
    v.touch = inputs.size() >= contact_sample_len ? inputs.substr(contact_ts_first, contact_ts_count) : "";
    v.code = robot_.sensor_codes().code();
    v.log_ms = robot_.byte_log().now_ms();
    const std::vector<ByteExchange> exchanges = robot_.byte_log().recent(readings_seq_);
    for (const ByteExchange &e : exchanges)
        readings_.take(e);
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
        for (std::size_t i = 0; i < world.course().surfaces.size(); ++i)
            if (world.surface(i).name == c.wall)
                at = world.nearest_on(i, at);
        v.collisions.push_back({c, at.x, at.y});
    }
    std::string text = snapshot_fields(v);

    std::lock_guard lock(mu_);
    snapshot_ = std::move(text);
    ++snapshot_seq_;
    const Pose &pose = v.pose;
    if (path_.empty() || std::hypot(pose.x_mm - path_.back().x, pose.y_mm - path_.back().y) >= path_step_mm) {
        path_.push_back({pose.x_mm, pose.y_mm});
        if (path_.size() > path_limit) {
            // Every other point goes; the streams send the path again whole.
            std::vector<Point> thinned;
            for (std::size_t i = 0; i < path_.size(); i += 2)
                thinned.push_back(path_[i]);
            thinned.push_back(path_.back());
            path_ = std::move(thinned);
            ++path_epoch_;
        }
    }
    for (const ByteExchange &e : exchanges) {
        exchanges_.emplace_back(e.seq, exchange_json(e));
        if (exchanges_.size() > exchanges_kept)
            exchanges_.pop_front();
    }
    sampled_.notify_all();
}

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
    while ((n = pread(fd, buf, sizeof buf, tones_read_)) > 0) {
        tones_read_ += n;
        tones_partial_.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    const double t_s = robot_.model().elapsed_s();
    for (std::size_t nl; (nl = tones_partial_.find('\n')) != std::string::npos;) {
        tones_.push_back({t_s, tones_partial_.substr(0, nl)});
        tones_partial_.erase(0, nl + 1);
        if (tones_.size() > tones_kept)
            tones_.erase(tones_.begin());
    }
}

bool View::take_stream()
{
    int open = watchers_.load();
    do {
        if (open >= max_streams)
            return false;
    } while (!watchers_.compare_exchange_weak(open, open + 1));
    return true;
}

bool View::wait_event(Stream &stream)
{
    std::unique_lock lock(mu_);
    sampled_.wait_for(lock, std::chrono::seconds(1),
                      [&] { return stop_ || snapshot_seq_ != stream.snapshot_seq; });
    return !stop_;
}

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
    Stream stream(nullptr);
    return event_for(stream, true);
}

std::string View::course_json() const
{
    return sim::course_json(robot_.world(), robot_.start_pose(), event_rate);
}

std::vector<std::uint8_t> View::still_png()
{
    std::lock_guard lock(still_mu_);
    const auto now = Clock::now();
    if (still_.empty() || now - still_time_ >= still_max_age) {
        const Pose pose = robot_.model().pose();
        if (still_.empty() || pose.x_mm != still_pose_.x_mm || pose.y_mm != still_pose_.y_mm ||
            pose.heading_rad != still_pose_.heading_rad)
            still_ = encode_png(render_still(robot_.world(), pose, still_width, still_height));
        still_pose_ = pose;
        still_time_ = now;
    }
    return still_;
}

} // namespace sim
