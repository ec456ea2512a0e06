// The live view's server (sim/view/view.hpp), and the review's (sim/view/review.hpp), against
// clients that misbehave: bodies it must not read, pages beyond its streams, clients that stop
// reading. Each client is a plain socket, so that the test sends exactly what a misbehaving
// client would; every wait is bounded and ends on what the view did, not on a clock.
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sim/simulator.hpp"
#include "sim/view/review.hpp"
#include "sim/view/view.hpp"

// Checked builds: the HTTP library is not built for the thread checker (tests/support/tsan.supp).
extern "C" const char *__tsan_default_options()
{
    return "suppressions=" ROBOT_SOURCE_DIR "/tests/support/tsan.supp";
}

namespace {

using namespace std::chrono_literals;

// The most any waiting here takes: far beyond what the view needs, short of ctest's limit.
constexpr auto patience = 30s;

class Client {
public:
    explicit Client(int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << std::strerror(errno);
    }
    ~Client() { close(fd_); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // Sends all of `bytes`, unless the view stops taking them: then false.
    bool send_all(std::string_view bytes)
    {
        while (!bytes.empty()) {
            pollfd p{fd_, POLLOUT, 0};
            if (poll(&p, 1, 2000) != 1)
                return false; // the view takes nothing more
            const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false; // the view closed the connection
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Sends `count` bytes of `fill` after the head; how many of them the view took (all, or
    // as many as the sockets between held once it stopped reading and hung up).
    std::size_t send_flood(const std::string &head, std::size_t count, const std::string &fill)
    {
        if (!send_all(head))
            return 0;
        std::size_t sent = 0;
        while (sent < count && send_all(fill))
            sent += fill.size();
        return sent;
    }

    // What the view sends until `until` appears in it or the view closes the connection.
    std::string read_until(const std::string &until = "")
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (until.empty() || got_.find(until) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1)
                break;
            char buf[16384];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got_.append(buf, static_cast<std::size_t>(n));
        }
        return got_;
    }

private:
    int fd_ = -1;
    std::string got_;
};

std::string status_line(const std::string &answer)
{
    return answer.substr(0, answer.find("\r\n"));
}

std::string body_of(const std::string &answer)
{
    const auto at = answer.find("\r\n\r\n");
    return at == std::string::npos ? "" : answer.substr(at + 4);
}

std::string get(const std::string &path)
{
    return "GET " + path + " HTTP/1.1\r\nHost: robot\r\n\r\n";
}

// Waits (bounded) until the view has `n` streams open; whether it came to that.
bool watchers_become(const sim::View &view, int n)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (view.watchers() != n && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    return view.watchers() == n;
}

class ViewServer : public ::testing::Test {
protected:
    void serve(sim::ViewOptions options = {"127.0.0.1", 0})
    {
        view_ = std::make_unique<sim::View>(robot_, options);
        view_->start();
    }
    void SetUp() override { serve(); }

    sim::Simulator robot_;
    std::unique_ptr<sim::View> view_;
};

// What the view never reads, sent to the server on `port`: each request is answered with its
// refusal at once, and the view hangs up before the body or the head that follows it is
// taken: the client could send far less than `flood` bytes (what the sockets between hold, a
// few megabytes at most). The server goes on answering `page` afterwards.
void expect_refuses_what_it_does_not_read(int port, const std::string &page)
{
    constexpr std::size_t flood = 64u << 20;
    const std::string zeros(64 * 1024, '\0');
    const std::string header_lines = [] {
        std::string lines;
        while (lines.size() < 64 * 1024)
            lines += "X-Filler: " + std::string(1000, 'a') + "\r\n";
        return lines;
    }();
    const struct {
        const char *name;
        std::string head;
        const std::string &fill;
        const char *status;
        const char *says;
    } cases[] = {
        {"a 1 GiB body posted",
         "POST " + page + " HTTP/1.1\r\nHost: robot\r\nContent-Length: 1073741824\r\n\r\n", zeros,
         "HTTP/1.1 405 Method Not Allowed", "answers GET and HEAD"},
        {"a 1 GiB body with a GET",
         "GET " + page + " HTTP/1.1\r\nHost: robot\r\nContent-Length: 1073741824\r\n\r\n", zeros,
         "HTTP/1.1 413 Payload Too Large", "over 1024 bytes"},
        {"a body of unknown length", "GET / HTTP/1.1\r\nHost: robot\r\nTransfer-Encoding: chunked\r\n\r\n",
         zeros, "HTTP/1.1 413 Payload Too Large", "unknown length"},
        {"a small compressed body",
         "GET / HTTP/1.1\r\nHost: robot\r\nContent-Encoding: gzip\r\nContent-Length: 20\r\n\r\n", zeros,
         "HTTP/1.1 415 Unsupported Media Type", "compressed"},
        {"a head without end", "GET / HTTP/1.1\r\nHost: robot\r\n", header_lines, "HTTP/1.1 400 Bad Request",
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Client client(port);
        EXPECT_LT(client.send_flood(c.head, flood, c.fill), flood);
        const std::string answer = client.read_until();
        EXPECT_EQ(status_line(answer), c.status);
        EXPECT_NE(body_of(answer).find(c.says), std::string::npos) << answer;
    }
    Client again(port);
    again.send_all(get(page));
    EXPECT_EQ(status_line(again.read_until()), "HTTP/1.1 200 OK");
}

TEST_F(ViewServer, RefusesWhatItDoesNotRead)
{
    expect_refuses_what_it_does_not_read(view_->port(), "/state.json");
}

// The review of recorded runs takes no more from its clients than the live view, on the
// routes it adds too.
TEST(ReviewServer, RefusesWhatItDoesNotRead)
{
    sim::ReviewRun run;
    run.info.name = "recorded";
    run.history.add("uss1", 0.5, {320});
    std::vector<sim::ReviewRun> runs;
    runs.push_back(std::move(run));
    sim::Review review(sim::default_course(), sim::default_course().start, std::move(runs), {"127.0.0.1", 0});
    review.start();
    expect_refuses_what_it_does_not_read(review.port(), "/history.bin?run=0&series=uss1");
    Client posted(review.port());
    posted.send_all("POST /runs.json HTTP/1.1\r\nHost: robot\r\nContent-Length: 0\r\n\r\n");
    const std::string answer = posted.read_until();
    EXPECT_EQ(status_line(answer), "HTTP/1.1 405 Method Not Allowed");
    EXPECT_EQ(body_of(answer), "robot_sim's review only reads: it answers GET and HEAD\n");
}

// As many pages as the view serves take its streams; the next is refused with words the page
// shows, and the page itself, its JSON and its still are still answered.
TEST_F(ViewServer, OpenPagesNeverStarveTheRest)
{
    std::vector<std::unique_ptr<Client>> pages;
    for (int i = 0; i < sim::View::max_streams; ++i) {
        pages.push_back(std::make_unique<Client>(view_->port()));
        pages.back()->send_all(get("/events"));
        EXPECT_NE(pages.back()->read_until("data: ").find("data: {"), std::string::npos);
    }
    ASSERT_TRUE(watchers_become(*view_, sim::View::max_streams));

    Client one_more(view_->port());
    one_more.send_all(get("/events"));
    const std::string refused = one_more.read_until();
    EXPECT_EQ(status_line(refused), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(refused.find("Retry-After: 5"), std::string::npos);
    EXPECT_EQ(body_of(refused),
              "robot_sim's live view serves 8 pages at once: close one of them to watch here\n");

    for (const char *path : {"/", "/view.js", "/course.json", "/state.json", "/still.png"}) {
        SCOPED_TRACE(path);
        Client other(view_->port());
        other.send_all(get(path));
        const std::string answer = other.read_until();
        EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
        if (std::string(path).ends_with(".json")) {
            EXPECT_TRUE(nlohmann::json::accept(body_of(answer)));
        }
    }

    // A page closed: its place is taken by the next.
    pages.pop_back();
    ASSERT_TRUE(watchers_become(*view_, sim::View::max_streams - 1));
    Client next(view_->port());
    next.send_all(get("/events"));
    EXPECT_EQ(status_line(next.read_until("\r\n")), "HTTP/1.1 200 OK");
}

// Clients that never read what they asked for: their streams end (a reading page is asked
// to renew), so their places come free however much their systems buffer for them.
TEST_F(ViewServer, DropsStreamsNobodyReads)
{
    view_.reset();
    // Renewed after 5 s: long enough for all the streams to be open at once before the first
    // is renewed, also on a slow checked build beside other jobs (at 1 s the first ones were
    // ended before the last opened, and the places were never all taken).
    serve({"127.0.0.1", 0, 5000ms});
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < sim::View::max_streams - 1; ++i) {
        idle.push_back(std::make_unique<Client>(view_->port()));
        idle.back()->send_all(get("/events"));
    }
    Client reader(view_->port());
    reader.send_all(get("/events"));
    ASSERT_TRUE(watchers_become(*view_, sim::View::max_streams));

    EXPECT_NE(reader.read_until("event: renew\n").find("event: renew\ndata: \n\n"), std::string::npos);
    EXPECT_TRUE(watchers_become(*view_, 0));
    Client next(view_->port());
    next.send_all(get("/events"));
    EXPECT_EQ(status_line(next.read_until("\r\n")), "HTTP/1.1 200 OK");
}

// Numbers the view cannot write to their decimals never reach its JSON as garbage.
TEST(ViewJson, NumbersAlwaysValid)
{
    const struct {
        double v;
        int decimals;
        const char *text;
    } cases[] = {
        {1234.56, 1, "1234.6"},
        {-0.004, 2, "-0.00"},
        {1e300, 1, "1e+300"},
        {-1e300, 2, "-1e+300"},
        {1e40, 0, "10000000000000000303786028427003666890752"},
        {std::nan(""), 1, "null"},
        {-HUGE_VAL, 3, "null"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string out;
        sim::add_json_number(out, c.v, c.decimals);
        EXPECT_EQ(out, c.text);
    }
    // The start of --pose 1000,1500,1e300 as it once was taken: a heading beyond any turn.
    const std::string course = sim::course_json(sim::World(sim::default_course()), {1000, 1500, 1e300}, 20);
    ASSERT_TRUE(nlohmann::json::accept(course)) << course;
    EXPECT_EQ(nlohmann::json::parse(course)["start"]["heading"].get<double>(), 1e300 * 180.0 / M_PI);
}

} // namespace
