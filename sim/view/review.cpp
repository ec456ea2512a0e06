/*
 * Turns recorded files into runs and serves them to the view's page over HTTP. read_review_run()
 * splits an argument into one or two files, tells a trace from a byte log by the first line, and
 * has read_trace() and read_bytes() fill one RunHistory between them. Bad input ends in a
 * ReviewError that carries the reason. Review then owns the finished runs: start() sets up the
 * routes, binds and listens on its own thread, and stop() ends that thread. The runs are const
 * from construction on, so request handlers read them without a lock.
 */
#include "sim/view/review.hpp"

#include <httplib.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <sys/stat.h>

#include "bytes/byte_exchanges.hpp"
#include "bytes/byte_log_reader.hpp"
#include "bytes/byte_readings.hpp"
#include "sim/view/run_readings.hpp"
#include "sim/view/view_json.hpp"

namespace sim {

namespace {

constexpr const char *trace_header = "t,x_mm,y_mm,heading_deg,collision";

enum class FileKind { bytes, trace };

bool is_file(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string base_name(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A byte log's first line is its header or a chunk line; a trace's is its header row.
FileKind kind_of_file(const std::string &path)
{
    // An empty file leaves first empty and counts as a byte log: whatever lacks the exact trace
    // header is left for the byte log reader to judge.
    std::ifstream in(path);
    if (!in)
        throw ReviewError("cannot open " + path + ": " + std::strerror(errno));
    std::string first;
    std::getline(in, first);
    // getline keeps the carriage return of a CRLF line end, which would make the header compare
    // unequal.
    if (!first.empty() && first.back() == '\r')
        first.pop_back();
    return first == trace_header ? FileKind::trace : FileKind::bytes;
}

// The whole cell must be a finite number: from_chars stops at the first character it cannot use,
// so "12x" fails on r.ptr, and "inf" or "nan", which it does accept, fail on isfinite.
std::optional<double> csv_number(std::string_view text)
{
    double v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// The trace's pose rows and collision rows (sim/runner/trace.hpp); "# N lines lost" lines are
// passed over.
void read_trace(const std::string &path, RunHistory &h)
{
    std::ifstream in(path);
    if (!in)
        throw ReviewError("cannot open " + path + ": " + std::strerror(errno));
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        // Counts skipped lines too, so the number in an error is the line's number in the file.
        ++n;
        if (n == 1 || line.empty() || line[0] == '#')
            continue;
        // Cuts the line at its commas. "1.5,100,200,90," gives five cells with the last empty, a
        // pose row; "1.5,100,200,90" gives four and is refused.
        std::string_view rest(line);
        std::string_view cells[5];
        std::size_t count = 0;
        for (; count < 5; ++count) {
            const auto comma = rest.find(',');
            cells[count] = rest.substr(0, comma);
            if (comma == std::string_view::npos) {
                ++count;
                break;
            }
            rest.remove_prefix(comma + 1);
        }
        double v[4];
        bool ok = count == 5;
        for (int i = 0; ok && i < 4; ++i) {
            const auto x = csv_number(cells[i]);
            ok = x.has_value();
            v[i] = x.value_or(0);
        }
        if (!ok)
            throw ReviewError(path + ":" + std::to_string(n) +
                              ": not a trace row (t,x_mm,y_mm,heading_deg,collision)");
        // The fifth cell decides the row's kind: empty means a pose, otherwise it names what was
        // hit, and the heading is checked but not stored.
        if (cells[4].empty())
            h.add("pose", v[0], {v[1], v[2], v[3]});
        else
            h.add_collision({v[0], v[1], v[2], std::string(cells[4])});
    }
    // The loop ends alike at the end of the file and on a failed read; only bad() tells the second
    // apart.
    if (in.bad())
        throw ReviewError("cannot read " + path + ": read error");
    h.path = RunHistory::Path::trace;
}

void read_bytes(const std::string &path, RunHistory &h, std::optional<Pose> estimate_from)
{
    robot_bytes::ByteLogFile log;
    // Callers of read_review_run() then have one exception type to catch for both kinds of file.
    try {
        log = robot_bytes::read_byte_log_file(path);
    } catch (const robot_bytes::BadLog &e) {
        throw ReviewError(e.what());
    }
    // Log times are microseconds and the history's exchanges are in milliseconds: 2500 becomes
    // 2.5.
    for (const robot_bytes::Chunk &c : log.chunks)
        h.add_exchange(static_cast<double>(c.t_us) / 1000.0, c.device, c.dir == '<', c.bytes.data(),
                       c.bytes.size());
    RunReadings readings({.wheel_speeds = true, .estimate_from = estimate_from});
    std::vector<robot_bytes::Reading> all;
    for (const robot_bytes::Exchange &e : robot_bytes::exchanges_of(log.chunks))
        if (robot_bytes::Reading r = robot_bytes::reading_of(e); r.any())
            all.push_back(std::move(r));
    // In the order the program had them (a reply ends after the next request of another
    // device may have begun).
    std::stable_sort(
        all.begin(), all.end(),
        [](const robot_bytes::Reading &a, const robot_bytes::Reading &b) { return a.t_us < b.t_us; });
    // Needs the sorted order, since a wheel's speed comes from successive pulse counts.
    for (const robot_bytes::Reading &r : all)
        readings.take(r, h);
    // A log that yielded no pose keeps Path::none, and beside a trace estimate_from is empty, so
    // the trace's mark stays.
    if (estimate_from && h.find("pose"))
        h.path = RunHistory::Path::estimate;
}

} // namespace

ReviewRun read_review_run(const std::string &arg, const Pose &start)
{
    std::vector<std::string> files{arg};
    // An existing file wins over the split, so a name with a comma still opens. Otherwise
    // "run.bytes,run.csv" becomes two files, and a second comma is refused.
    if (!is_file(arg) && arg.find(',') != std::string::npos) {
        const auto comma = arg.find(',');
        files = {arg.substr(0, comma), arg.substr(comma + 1)};
        if (files[1].find(',') != std::string::npos)
            throw ReviewError(arg + ": a run is one file, or a byte log and a trace joined by one comma");
    }
    ReviewRun run;
    run.info.files = files;
    const std::string *bytes = nullptr, *trace = nullptr;
    for (const std::string &f : files) {
        // slot refers to whichever pointer fits the file's kind, so the two files may come in
        // either order and a second of the same kind finds its slot taken. The pointers lead into
        // files, which must not change from here on.
        const std::string *&slot = kind_of_file(f) == FileKind::trace ? trace : bytes;
        if (slot)
            throw ReviewError(arg + ": two " + (slot == trace ? "traces" : "byte logs") +
                              " for one run (a byte log and a trace go together)");
        slot = &f;
    }
    if (trace)
        read_trace(*trace, run.history);
    // The start pose is passed on only without a trace; with one, the path is already known and no
    // estimate is made.
    if (bytes)
        read_bytes(*bytes, run.history, trace ? std::nullopt : std::optional<Pose>(start));
    run.info.name = base_name(files[0]);
    if (files.size() > 1)
        run.info.name += " + " + base_name(files[1]);
    return run;
}

// Defined here because the header only declares it, which keeps httplib's server type out of the
// class definition.
struct Review::Server {
    std::unique_ptr<httplib::Server> http;
};

Review::Review(Course course, Pose start, std::vector<ReviewRun> runs, ViewOptions options)
    : world_(std::move(course)), start_(start), runs_(std::move(runs)), options_(std::move(options))
{
}

// The thread must be joined before the members go: its handlers read runs_, and destroying a
// joinable std::thread ends the program.
Review::~Review()
{
    stop();
}

// Gives the real port only after start() has bound it; until then port_ is 0.
std::string Review::url() const
{
    return view_url(options_.bind, port_);
}

bool Review::with_run(std::size_t k, const std::function<void(const RunInfo &, const RunHistory &)> &f)
{
    if (k >= runs_.size())
        return false;
    f(runs_[k].info, runs_[k].history);
    return true;
}

void Review::start()
{
    server_ = std::make_unique<Server>();
    // No event streams here: the page's own requests and a few more at once.
    server_->http = new_view_server("robot_sim's review", View::spare_workers * 2);
    httplib::Server &http = *server_->http;
    add_page_routes(http);
    add_history_routes(http, *this);
    // Built once and copied into the handler, as neither the course nor the start pose changes
    // while serving.
    const std::string course = course_json(world_, start_, View::event_rate);
    http.Get("/course.json", [course](const httplib::Request &, httplib::Response &res) {
        res.set_content(course, "application/json");
    });
    // Binding happens on the caller's thread, after the routes are set, so a failure reaches the
    // caller and no request can arrive before its route exists.
    try {
        port_ = bind_view_server(http, options_.bind, options_.port);
    } catch (const std::runtime_error &) {
        server_.reset();
        throw;
    }
    server_thread_ = std::thread([this] { server_->http->listen_after_bind(); });
    // listen_after_bind() blocks on the other thread, so this waits until the server runs, giving
    // up after 2000 sleeps of 1 ms. A stop() that follows at once then meets a running server.
    for (int i = 0; i < 2000 && !server_->http->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Review::stop()
{
    // Makes a second call, or one without a start(), do nothing.
    if (server_thread_.joinable()) {
        server_->http->stop();
        server_thread_.join();
    }
}

} // namespace sim
