/*
 * Provides the HTTP server that the view runs on and the answers drawn from a HistorySource.
 * new_view_server() builds a ViewHttp, which wraps each accepted socket in a ClientStream that
 * bounds its reads and waits; refuse_request() then turns away unsuitable requests before they are
 * routed. The history routes copy what they need inside with_run() and send it after the source is
 * released. A caller adds its routes, binds with bind_view_server() and only then listens, and the
 * source must outlive the server, as the routes keep a reference to it.
 */
#include "sim/view/view_http.hpp"

#include <httplib.h>

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "sim/view/view.hpp"
#include "sim/view/view_json.hpp"

namespace sim {

namespace {

// One client's connection as the server reads and writes it: never more than
// View::max_request_bytes read from it, and no wait on it longer than View::client_wait.
class ClientStream final : public httplib::Stream {
public:
    // The socket is borrowed: ViewHttp closes it after this object is gone.
    explicit ClientStream(int sock) : sock_(sock) {}

    // Bytes already in the buffer count as readable first, since poll knows only of those still in
    // the socket.
    bool is_readable() const override { return taken_ < have_ || wait(POLLIN); }
    bool is_writable() const override { return wait(POLLOUT); }

    // Serves from the buffer and refills it only once it is empty, so it may return fewer bytes
    // than asked. It gives -1 at the size limit or after a wait without data, and 0 when the
    // client has closed its side.
    ssize_t read(char *ptr, size_t size) override
    {
        if (taken_ == have_) {
            // The server reads a request's head a byte at a time: it is taken from here in
            // pieces of the buffer's size.
            if (read_ >= View::max_request_bytes || !wait(POLLIN))
                return -1;
            // The last refill is cut to what the limit leaves: with 65000 of 65536 bytes read, at
            // most 536 more are taken.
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
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the whole program.
        return send(sock_, ptr, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override { address(getpeername, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { address(getsockname, ip, port); }
    int socket() const override { return sock_; }

private:
    // Whether the socket is ready for `events` within View::client_wait.
    bool wait(short events) const
    {
        // In real time: a client reads as fast on a faster clock.
        const auto deadline = Clock::now() + simulated_span(View::client_wait);
        // A signal may interrupt poll, so the wait resumes with what is left until the fixed
        // deadline; interruptions cannot lengthen it.
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{sock_, events, 0};
            // Time left is held at 0 or above, because a negative timeout would make poll wait
            // without end.
            const int r = poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
            // A hang-up or error also counts as ready: the recv or send that follows then reports
            // it at once.
            if (r > 0)
                return (p.revents & (events | POLLHUP | POLLERR)) != 0;
            if (r == 0 || errno != EINTR || left.count() <= 0)
                return false;
        }
    }

    // Shared by both ends of the connection: name is getpeername or getsockname. If that call
    // fails, port is -1 and ip is left as it was; an address family other than IPv4 or IPv6 gives
    // an empty ip and port -1.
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
            // Ports are stored in network byte order, so they are converted for the host.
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
    // Bytes from taken_ up to have_ are still unread; equal values mean the buffer is empty.
    std::size_t have_ = 0, taken_ = 0; // in buf_
    std::size_t read_ = 0;             // from the socket, in all
};

// cpp-httplib's server with one request a connection, read and written through ClientStream
// (the library's own stream would read a request's head without end).
class ViewHttp final : public httplib::Server {
    // Handles one request and then closes the connection: the true passed to process_request asks
    // for that. The inner block ends the ClientStream before its socket is closed, after which the
    // descriptor's number could belong to another connection.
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

// Why the view (`who`, as its refusals name it) will not answer a request, before anything of
// its body is read: the view only reads, and takes no body of any size that matters. Sets the
// refusal into `res`.
bool refuse_request(const std::string &who, const httplib::Request &req, httplib::Response &res)
{
    // Always returns true, so each refusal below can fill in the response and leave in one
    // statement.
    const auto refuse = [&who, &res](int status, const std::string &why) {
        res.status = status;
        res.set_content(who + " " + why + "\n", "text/plain; charset=utf-8");
        return true;
    };
    if (req.method != "GET" && req.method != "HEAD") {
        res.set_header("Allow", "GET, HEAD");
        return refuse(405, "only reads: it answers GET and HEAD");
    }
    // Without a length announced there is nothing to compare with the limit beforehand, so any
    // transfer encoding is refused.
    if (req.has_header("Transfer-Encoding"))
        return refuse(413, "takes no request body of unknown length");
    if (req.has_header("Content-Encoding") && req.get_header_value("Content-Encoding") != "identity")
        return refuse(415, "takes no compressed request body");
    if (req.has_header("Content-Length")) {
        const std::string text = req.get_header_value("Content-Length");
        std::size_t length = 0;
        // The whole text must be one number that fits: "12x", "-1", an empty value and one too
        // large for size_t are all refused, as is 1025, while 1024 passes.
        const auto r = std::from_chars(text.data(), text.data() + text.size(), length);
        if (r.ec != std::errc() || r.ptr != text.data() + text.size() || length > View::max_body_bytes)
            return refuse(413,
                          "takes no request body over " + std::to_string(View::max_body_bytes) + " bytes");
    }
    return false;
}

// For the routes' own refusals. It returns nothing, so a void handler can leave with "return
// refuse(...)".
void refuse(httplib::Response &res, int status, const std::string &why)
{
    res.status = status;
    res.set_content(why + "\n", "text/plain; charset=utf-8");
}

// A whole number parameter; nullopt when it is missing or not one.
std::optional<std::size_t> whole_param(const httplib::Request &req, const char *name)
{
    if (!req.has_param(name))
        return std::nullopt;
    const std::string text = req.get_param_value(name);
    std::size_t v = 0;
    // The end pointer must reach the end of the text, or "3x" would pass as 3. A minus sign or an
    // overflow gives nullopt too.
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
        return std::nullopt;
    return v;
}

std::optional<double> number_param(const httplib::Request &req, const char *name)
{
    if (!req.has_param(name))
        return std::nullopt;
    const std::string text = req.get_param_value(name);
    double v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars reads "inf" and "nan" as doubles, so finiteness needs its own test.
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Appends one run as a JSON object. It reads the history by reference and so has to be called from
// within with_run().
void add_run_json(std::string &s, std::size_t id, const RunInfo &info, const RunHistory &h)
{
    s += "{\"id\":" + std::to_string(id) + ",\"name\":";
    add_json_string(s, info.name);
    s += ",\"files\":[";
    for (std::size_t i = 0; i < info.files.size(); ++i) {
        if (i)
            s.push_back(',');
        add_json_string(s, info.files[i]);
    }
    s += "],\"path\":\"";
    s += path_name(h.path);
    s += "\",\"end_s\":";
    add_json_number(s, h.end_s(), 3);
    s += ",\"series\":{";
    bool first = true;
    for (const auto &[name, series] : h.series()) {
        if (!first)
            s.push_back(',');
        first = false;
        add_json_string(s, name);
        s += ":{\"points\":" + std::to_string(series.points()) +
            ",\"epoch\":" + std::to_string(series.epoch) + ",\"values\":" + std::to_string(series.values) +
            "}";
    }
    s += "},\"collisions\":[";
    const auto &hits = h.collisions();
    // Only the first collisions_listed collisions go out, which bounds this part of the answer
    // however long the run.
    for (std::size_t i = 0; i < hits.size() && i < collisions_listed; ++i) {
        s += i ? ",{\"t_s\":" : "{\"t_s\":";
        add_json_number(s, hits[i].t_s, 3);
        s += ",\"x\":";
        add_json_number(s, hits[i].x, 1);
        s += ",\"y\":";
        add_json_number(s, hits[i].y, 1);
        s += ",\"what\":";
        add_json_string(s, hits[i].what);
        s.push_back('}');
    }
    s += "],\"exchanges\":" + std::to_string(h.exchanges().size()) +
        ",\"memory_bytes\":" + std::to_string(h.memory_bytes());
    s += std::string(",\"live\":") + (info.live ? "true" : "false") + ",\"command\":";
    // Only a live run has a command to report on; its status stays null until one is set. Other
    // runs get null for the whole entry.
    if (info.live) {
        s += std::string("{\"ended\":") + (info.command_ended ? "true" : "false") +
            ",\"status\":" + (info.command_status ? std::to_string(*info.command_status) : "null") + "}";
    } else {
        s += "null";
    }
    s.push_back('}');
}

} // namespace

// Each run is read under its own with_run() call, so the source is not held for the whole list.
// The comma is decided inside the callback: a run that with_run() turns down leaves no stray
// separator.
std::string runs_json(HistorySource &source)
{
    std::string s = "{\"mode\":\"";
    s += source.mode();
    s += "\",\"runs\":[";
    const std::size_t n = source.run_count();
    bool first = true;
    for (std::size_t k = 0; k < n; ++k)
        source.with_run(k, [&](const RunInfo &info, const RunHistory &h) {
            if (!first)
                s.push_back(',');
            first = false;
            add_run_json(s, k, info, h);
        });
    s += "]}";
    return s;
}

// Returns a server with its limits set but no routes and no port. The workers value fixes the size
// of its thread pool, and an open event stream occupies one of those threads until it ends.
std::unique_ptr<httplib::Server> new_view_server(const std::string &who, int workers)
{
    auto server = std::make_unique<ViewHttp>();
    httplib::Server &http = *server;
    // One request a connection (ViewHttp): a connection left open by a browser would otherwise
    // be watched for its next request every few milliseconds. Workers for every stream and the
    // spare ones: an open page never keeps another request waiting.
    http.new_task_queue = [workers] { return new httplib::ThreadPool(static_cast<std::size_t>(workers)); };
    // who is captured by value because the handler lives on in the server after this call returns.
    // Handled sends the refusal as it stands, without looking for a route.
    http.set_pre_routing_handler([who](const httplib::Request &req, httplib::Response &res) {
        return refuse_request(who, req, res) ? httplib::Server::HandlerResponse::Handled
                                             : httplib::Server::HandlerResponse::Unhandled;
    });
    // The library applies the same limit when it reads a body, as a second bound behind the check
    // of the announced length.
    http.set_payload_max_length(View::max_body_bytes);
    // The address may be taken again at once after a run, but never shared with another
    // simulator's view while it listens (the library's default would share it).
    http.set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    return server;
}

// Returns the port really bound, which for port 0 is the one the system picked. No request is
// answered until the caller runs the server's listen_after_bind().
int bind_view_server(httplib::Server &http, const std::string &bind, int port)
{
    const int bound = port == 0 ? http.bind_to_any_port(bind) : (http.bind_to_port(bind, port) ? port : -1);
    if (bound < 0)
        throw std::runtime_error("the view cannot listen on " + bind + " port " + std::to_string(port) +
                                 " (in use, or not an address of this machine)");
    return bound;
}

std::string view_url(const std::string &bind, int port)
{
    // A colon in the address marks it as IPv6, which needs brackets in a URL so that its colons
    // are not taken for the port's.
    const bool v6 = bind.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + bind + "]" : bind) + ":" + std::to_string(port) + "/";
}

void add_page_routes(httplib::Server &http)
{
    // The route captures the text pointers, not copies of the text, so body and type must stay
    // valid as long as the server does.
    const auto fixed = [&http](const char *path, const char *body, const char *type) {
        http.Get(path, [body, type](const httplib::Request &, httplib::Response &res) {
            res.set_content(body, type);
        });
    };
    fixed("/", view_page_html, "text/html; charset=utf-8");
    fixed("/view.js", view_page_js, "text/javascript; charset=utf-8");
    fixed("/view.css", view_page_css, "text/css; charset=utf-8");
    fixed("/dygraph.js", view_dygraph_js, "text/javascript; charset=utf-8");
    fixed("/dygraph.css", view_dygraph_css, "text/css; charset=utf-8");
}

void add_history_routes(httplib::Server &http, HistorySource &source)
{
    http.Get("/runs.json", [&source](const httplib::Request &, httplib::Response &res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(runs_json(source), "application/json");
    });
    http.Get("/history.bin", [&source](const httplib::Request &req, httplib::Response &res) {
        res.set_header("Cache-Control", "no-store");
        const auto run = whole_param(req, "run");
        // A missing or malformed from counts as 0, the start of the series, whereas a bad run is
        // refused.
        const auto from = whole_param(req, "from").value_or(0);
        if (!run || !req.has_param("series"))
            return refuse(res, 400, "history.bin takes run=K&series=NAME[&from=I]");
        const std::string name = req.get_param_value("series");
        // Filled while the source is held and sent afterwards, so a slow client does not hold up
        // the history's writer. It stays empty both for an unknown run and for an unknown series,
        // and both end in the 404 below.
        std::optional<SeriesChunk> chunk;
        source.with_run(*run, [&](const RunInfo &, const RunHistory &h) {
            if (const RunHistory::Series *s = h.find(name))
                chunk = series_chunk(*s, from, chunk_points);
        });
        if (!chunk)
            return refuse(res, 404, "no run " + std::to_string(*run) + " with a series " + name);
        // The body is binary, so its place in the series travels in headers, to be set before the
        // body is moved out.
        res.set_header("X-From", std::to_string(chunk->from));
        res.set_header("X-Count", std::to_string(chunk->count));
        res.set_header("X-Total", std::to_string(chunk->total));
        res.set_header("X-Epoch", std::to_string(chunk->epoch));
        res.set_header("X-Values", std::to_string(chunk->values));
        res.set_content(std::move(chunk->body), "application/octet-stream");
    });
    http.Get("/exchanges.json", [&source](const httplib::Request &req, httplib::Response &res) {
        res.set_header("Cache-Control", "no-store");
        const auto run = whole_param(req, "run");
        const auto t = number_param(req, "t");
        if (!run || !t)
            return refuse(res, 400, "exchanges.json takes run=K&t=MS");
        std::string body;
        // The result of with_run() decides on the 404, not the body: a run that exists gets a
        // normal answer even when it has no exchanges near t.
        if (!source.with_run(*run, [&](const RunInfo &, const RunHistory &h) {
                body = exchanges_json(h, *t, exchanges_per_answer);
            }))
            return refuse(res, 404, "no run " + std::to_string(*run));
        res.set_content(std::move(body), "application/json");
    });
}

} // namespace sim
