// The view's history of a run (sim/view/run_history.hpp): bounded however long the run, served
// in bounded pieces; the readings put into it and the path estimated from the motor drivers'
// counts (sim/view/run_readings.hpp); recorded runs read for robot_sim --review
// (sim/view/review.hpp) and served over HTTP; and --view-linger keeping the view up after the
// command.
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sim/view/review.hpp"
#include "sim/view/run_history.hpp"
#include "sim/view/run_readings.hpp"
#include "state/robot_geometry.h"
#include "tests/support/running_sim.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::ScratchDir;
using testing_support::write_file;

// --- the history ---

TEST(RunHistory, AFullSeriesKeepsEveryOtherPointOverTheWholeRun)
{
    sim::RunHistory h;
    // Enough points to fill the series more than once. Each value is its index, so the first and
    // last points can be told by value after thinning.
    const std::size_t n = 3 * sim::RunHistory::max_points + 7;
    for (std::size_t i = 0; i < n; ++i)
        h.add("uss1", static_cast<double>(i) * 0.01, {static_cast<double>(i)});
    // A point is stored flat as its time followed by its values; here that is two floats, so
    // data[1] is the first value and data.back() the last.
    const sim::RunHistory::Series &s = *h.find("uss1");
    EXPECT_LE(s.points(), sim::RunHistory::max_points);
    // Thinning drops every other point, so a series that has once been full does not fall below
    // half the limit.
    EXPECT_GE(s.points(), sim::RunHistory::max_points / 2);
    EXPECT_GT(s.epoch, 1u);                              // thinned: a reader takes it again from the start
    EXPECT_EQ(s.data[1], 0.0f);                          // the first point stays
    EXPECT_EQ(s.data.back(), static_cast<float>(n - 1)); // and the last
    // Times lie at the even indexes. The strict comparison also catches a point kept twice.
    for (std::size_t i = 1; i < s.points(); ++i)
        ASSERT_LT(s.data[(i - 1) * 2], s.data[i * 2]) << "point " << i;
}

TEST(RunHistory, PointsKeepTimeOrderAndTheirWidth)
{
    sim::RunHistory h;
    h.add("pose", 1.0, {1, 2, 3});
    h.add("pose", 3.0, {4, 5, 6});
    h.add("pose", 2.0, {7, 8, 9}); // a reading decoded after a later one
    h.add("pose", 4.0, {1});       // not a pose: ignored
    // A pose takes four floats: time, x, y and heading. The point at 2.0 is put between those at
    // 1.0 and 3.0, and the one at 4.0 has one value instead of three, so it neither appears nor
    // moves end_s past 3.0.
    const sim::RunHistory::Series &s = *h.find("pose");
    ASSERT_EQ(s.points(), 3u);
    EXPECT_EQ(s.data, (std::vector<float>{1, 1, 2, 3, 2, 7, 8, 9, 3, 4, 5, 6}));
    EXPECT_DOUBLE_EQ(h.end_s(), 3.0);
}

TEST(RunHistory, ServedInBoundedPieces)
{
    sim::RunHistory h;
    // Time i carries the value 100 + i, so the first pair of a chunk tells where it starts: from
    // 90 it is 90 and 190.
    for (int i = 0; i < 100; ++i)
        h.add("uss2", i, {100.0 + i});
    const auto *s = h.find("uss2");
    // From 90 only 10 of the 30 points asked for are left. A start at or past the end is an empty
    // chunk, not an error, and total still says 100.
    const struct {
        std::size_t from, limit, count;
    } cases[] = {{0, 30, 30}, {90, 30, 10}, {100, 30, 0}, {500, 30, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.from);
        const sim::SeriesChunk chunk = sim::series_chunk(*s, c.from, c.limit);
        EXPECT_EQ(chunk.count, c.count);
        EXPECT_EQ(chunk.total, 100u);
        ASSERT_EQ(chunk.body.size(), c.count * 2 * sizeof(float));
        if (c.count) {
            float first[2];
            // The body is raw bytes, so the floats are copied out rather than read through a cast
            // pointer.
            std::memcpy(first, chunk.body.data(), sizeof first);
            EXPECT_EQ(first[0], static_cast<float>(c.from));
            EXPECT_EQ(first[1], 100.0f + static_cast<float>(c.from));
        }
    }

    // The exchanges: the last ones at or before a time, at most the limit.
    for (int i = 0; i < 10; ++i) {
        // Times run from 0 to 90 ms, even ones received by motor_l and odd ones sent by ttyS0. At
        // 35 ms the candidates are 0, 10, 20 and 30; the limit of 2 keeps the later two, listed
        // oldest first. A time before the first exchange gives an empty list.
        const std::uint8_t b = static_cast<std::uint8_t>(i);
        h.add_exchange(10.0 * i, i % 2 ? "ttyS0" : "motor_l", i % 2 == 0, &b, 1);
    }
    EXPECT_EQ(sim::exchanges_json(h, 35, 2),
              R"({"first_ms":0.000,"exchanges":[[20.0,"motor_l","<","02",1],[30.0,"ttyS0",">","03",1]]})");
    EXPECT_EQ(sim::exchanges_json(h, -1, 5), R"({"first_ms":0.000,"exchanges":[]})");
}

// --- the readings and the estimated path ---

robot_bytes::Reading cleared(long long t_us)
{
    // Both drivers are cleared at the same moment, given in microseconds; the other fields keep
    // their defaults, so the reading says nothing else.
    robot_bytes::Reading r;
    r.t_us = t_us;
    r.motor_cleared[0] = r.motor_cleared[1] = true;
    return r;
}

robot_bytes::Reading counts(long long t_us, int left, int right)
{
    // One reading carries both drivers' counts, left at index 0 and right at index 1, so the
    // estimate gets both wheels for the same time.
    robot_bytes::Reading r;
    r.t_us = t_us;
    r.motor_count[0] = left;
    r.motor_count[1] = right;
    return r;
}

TEST(RunReadings, PathEstimatedFromTheDriversCounts)
{
    constexpr double p = robot_mm_per_pulse; // 1.42262 mm
    const sim::Pose start{1000, 1500, 0};
    // Counts are totals since the last clear, and the path adds up their differences. 100 pulses,
    // a clear and then 50 make 150, not 50. Without a clear the first count only sets the
    // reference: 500 followed by 600 moves the robot 100 pulses, not 600.
    struct Case {
        const char *name;
        std::vector<robot_bytes::Reading> readings;
        double x, y, heading_deg;
    } cases[] = {
        {"straight: 100 pulses each, 142.26 mm",
         {cleared(0), counts(130000, 100, 100)},
         1000 + 100 * p,
         1500,
         0},
        // 336 pulses apart over the 304 mm track: 336 * 1.42262 / 304 = 1.5724 rad, 90.09 deg.
        {"on the spot", {cleared(0), counts(130000, -168, 168)}, 1000, 1500, 336 * p / 304 * 180 / M_PI},
        // 150 pulses on average (213.39 mm) along the heading halfway through a turn of
        // 100 * 1.42262 / 304 = 0.46797 rad: x + 207.58, y + 49.47.
        {"an arc", {cleared(0), counts(130000, 100, 200)}, 1207.58, 1549.47, 26.81},
        {"a clear starts the driver's count again",
         {cleared(0), counts(130000, 100, 100), cleared(200000), counts(330000, 50, 50)},
         1000 + 150 * p,
         1500,
         0},
        {"a count with no clear seen before it is where counting starts",
         {counts(0, 500, 500), counts(130000, 600, 600)},
         1000 + 100 * p,
         1500,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::RunHistory h;
        // Giving a start pose is what turns the estimate on; wheel speeds are left out here.
        sim::RunReadings in({.wheel_speeds = false, .estimate_from = start});
        for (const auto &r : c.readings)
            in.take(r, h);
        const auto *pose = h.find("pose");
        ASSERT_NE(pose, nullptr);
        // Points are four floats wide, so this is the start of the last one, with x, y and heading
        // at offsets 1 to 3.
        const float *last = pose->data.data() + (pose->points() - 1) * 4;
        // The arc's expected values are rounded to two decimals and the history stores floats, so
        // the comparison needs a tolerance.
        EXPECT_NEAR(last[1], c.x, 0.05);
        EXPECT_NEAR(last[2], c.y, 0.05);
        EXPECT_NEAR(last[3], c.heading_deg, 0.01);
        EXPECT_EQ(pose->data[1], 1000.0f); // from the start
    }
}

TEST(RunReadings, WheelSpeedsFromSuccessiveCountsAndTheReadingsAsTheyCame)
{
    sim::RunHistory h;
    sim::RunReadings in({.wheel_speeds = true, .estimate_from = std::nullopt});
    robot_bytes::Reading range;
    range.t_us = 100000;
    // Index 1 is the second sensor, whose series is "uss2". Neither 99999 nor 9999 is filtered or
    // scaled: both have to reach the history as they came.
    range.uss[1] = 99999;
    range.heading = 9999;
    in.take(cleared(0), h);
    in.take(range, h);
    // Left 100 / 0.5 s = 200 pulses per second, right -50 / 0.5 s = -100.
    in.take(counts(500000, 100, -50), h); // 0.5 s after the clear
    // Only the change since the last count matters: left (150 - 100) / 0.25 s = 200, right 0
    // because its count stood still.
    in.take(counts(750000, 150, -50), h);
    EXPECT_EQ(h.find("wheel_l.pps")->data, (std::vector<float>{0.5f, 200.0f, 0.75f, 200.0f}));
    EXPECT_EQ(h.find("wheel_r.pps")->data, (std::vector<float>{0.5f, -100.0f, 0.75f, 0.0f}));
    EXPECT_EQ(h.find("uss2")->data, (std::vector<float>{0.1f, 99999.0f}));
    EXPECT_EQ(h.find("retang")->data, (std::vector<float>{0.1f, 9999.0f}));
    // One point for each count reading; the clear adds none.
    EXPECT_EQ(h.find("motor_l.count")->points(), 2u);
    EXPECT_EQ(h.find("pose"), nullptr); // no estimate asked for
}

// --- recorded runs ---

const char trace_text[] = "t,x_mm,y_mm,heading_deg,collision\n"
                          "0.000,1000.0,1500.0,0.00,\n"
                          "0.050,1010.0,1500.0,0.00,\n"
                          "# 2 lines lost\n"
                          "0.200,1040.0,1500.0,0.00,\n"
                          "0.210,1041.0,1500.0,0.00,east\n";

// The drivers cleared, both counting 100 pulses, and the front range 300 (reads 320).
const char bytes_text[] = "# robot-bytes 1 program=test start=2025-03-14T09:26:53.589Z\n"
                          "10.000 motor_l < 00\n10.100 motor_l > 80\n"
                          "10.200 motor_r < 00\n10.300 motor_r > 80\n"
                          "20.000 ttyS0 < 01\n20.500 ttyS0 > 2c 01\n"
                          "140.000 motor_l < 02\n140.500 motor_l > 82 00 00 00 64 00 00 00\n"
                          "141.000 motor_r < 02\n141.500 motor_r > 82 00 00 00 64 00 00 00\n";

// The same two recordings are read alone and then together, to show which one supplies the path
// when both could.
TEST(Review, ReadsByteLogsTracesAndBothTogether)
{
    ScratchDir tmp("view_history_test");
    write_file(tmp / "run.csv", trace_text);
    write_file(tmp / "run.bytes", bytes_text);
    const sim::Pose start{1000, 1500, 0};

    const sim::ReviewRun trace = sim::read_review_run((tmp / "run.csv").string(), start);
    EXPECT_EQ(trace.history.path, sim::RunHistory::Path::trace);
    // Four rows give three pose points, and the row naming "east" gives the one collision. The
    // line starting with # between them is not an error.
    EXPECT_EQ(trace.history.find("pose")->points(), 3u);
    ASSERT_EQ(trace.history.collisions().size(), 1u);
    EXPECT_EQ(trace.history.collisions()[0].what, "east");
    EXPECT_EQ(trace.info.name, "run.csv");

    const sim::ReviewRun bytes = sim::read_review_run((tmp / "run.bytes").string(), start);
    // A byte log holds no positions, so its path is estimated from the motor counts, beginning at
    // the start pose passed in.
    EXPECT_EQ(bytes.history.path, sim::RunHistory::Path::estimate);
    const auto *pose = bytes.history.find("pose");
    ASSERT_NE(pose, nullptr);
    EXPECT_NEAR(pose->data.back(), 0, 1e-6);                                                      // heading 0
    EXPECT_NEAR(pose->data[(pose->points() - 1) * 4 + 1], 1000 + 100 * robot_mm_per_pulse, 0.01); // 142.26 on
    // The reply at 20.500 ms is stored at 0.0205 s. Its bytes 2c 01 are 0x012c = 300 with the low
    // byte first, and 300 + 20 = 320 is what the program reads.
    EXPECT_EQ(bytes.history.find("uss1")->data, (std::vector<float>{0.0205f, 320.0f}));
    // Each of the ten lines after the header is one exchange, requests and replies counted alike.
    EXPECT_EQ(bytes.history.exchanges().size(), 10u);

    const sim::ReviewRun both =
        sim::read_review_run((tmp / "run.bytes").string() + "," + (tmp / "run.csv").string(), start);
    // The trace supplies the path and the estimate is left out: still three pose points, none
    // mixed in from the counts. The ranges still come from the byte log.
    EXPECT_EQ(both.history.path, sim::RunHistory::Path::trace);
    EXPECT_EQ(both.history.find("pose")->points(), 3u);
    EXPECT_NE(both.history.find("uss1"), nullptr);
    EXPECT_EQ(both.info.name, "run.bytes + run.csv");
}

TEST(Review, RefusesWhatIsNoRecordingNamingIt)
{
    ScratchDir tmp("view_history_test");
    write_file(tmp / "run.csv", trace_text);
    write_file(tmp / "bad.csv", "t,x_mm,y_mm,heading_deg,collision\n0.0,1,2,3,\n0.05,1,x,3,\n");
    write_file(tmp / "bad.bytes", "10.000 motor_l < 00\nnot a line\n");
    const std::string csv = (tmp / "run.csv").string();
    // Each message names the file and, where a line is bad, its number. none.bytes is not created;
    // the last two cases use a readable trace, so only the way they are joined can be refused.
    const struct {
        std::string arg, said;
    } cases[] = {
        {(tmp / "bad.csv").string(), "bad.csv:3: not a trace row"},
        {(tmp / "bad.bytes").string(), "bad.bytes:2"},
        {(tmp / "none.bytes").string(), "cannot open"},
        {csv + "," + csv, "two traces for one run"},
        {csv + "," + csv + "," + csv, "joined by one comma"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arg);
        try {
            sim::read_review_run(c.arg, {});
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test through the framework.
            ADD_FAILURE() << "taken";
        } catch (const sim::ReviewError &e) {
            EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
        }
    }
}

// --- over HTTP ---

struct Answer {
    // Stays 0 when no whole head was received, so a failed request differs from every real HTTP
    // status.
    int status = 0;
    std::string head, body;
    std::string header(const std::string &name) const
    {
        // The pattern needs a line end on both sides of the header, which is why get() keeps the
        // last one in head. The name goes into the pattern unescaped, so it must not hold regex
        // characters. Header names do not depend on case, hence icase.
        const std::regex re("\r\n" + name + ": ([^\r]*)\r\n", std::regex::icase);
        std::smatch m;
        return std::regex_search(head, m, re) ? m[1].str() : "";
    }
};

// One GET to 127.0.0.1:port, read to its end (bounded: 5 s).
Answer get(int port, const std::string &path)
{
    Answer a;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        if (fd >= 0)
            close(fd);
        return a;
    }
    // "Connection: close" asks the server to close after the answer, and that close is what ends
    // the read loop below.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the server into an error return; otherwise SIGPIPE
    // could end the whole test program.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return a;
    }
    std::string all;
    // One deadline for the whole answer. The time left is worked out again before each poll, so a
    // server sending a few bytes at a time cannot stretch the 5 s.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    char buf[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        all.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    const auto end = all.find("\r\n\r\n");
    // "HTTP/1.1 200" is 12 characters, with the status at positions 9 to 11; a shorter answer has
    // none to read.
    if (end == std::string::npos || all.size() < 12)
        return a;
    a.status = std::stoi(all.substr(9, 3));
    // Two of the four bytes are kept, the line end of the last header, so that header() can match
    // that one too.
    a.head = all.substr(0, end + 2);
    a.body = all.substr(end + 4);
    return a;
}

TEST(Review, ServesTheRunsInBoundedPieces)
{
    sim::ReviewRun run;
    run.info.name = "long";
    // 100 points more than one answer holds, so the series needs exactly two. The sum has to stay
    // within RunHistory::max_points, or the series would be thinned and n would no longer be its
    // size.
    const std::size_t n = sim::chunk_points + 100;
    for (std::size_t i = 0; i < n; ++i)
        run.history.add("uss1", static_cast<double>(i) * 0.1, {340});
    for (int i = 0; i < 500; ++i) {
        const std::uint8_t b = 1;
        run.history.add_exchange(i, "ttyS0", true, &b, 1);
    }
    std::vector<sim::ReviewRun> runs;
    runs.push_back(std::move(run));
    // Port 0 lets the system pick a free port, so the requests below ask review.port() for the
    // real one.
    sim::Review review(sim::default_course(), sim::default_course().start, std::move(runs), {"127.0.0.1", 0});
    review.start();

    const Answer listed = get(review.port(), "/runs.json");
    EXPECT_EQ(listed.status, 200);
    EXPECT_NE(listed.body.find(R"("mode":"review")"), std::string::npos) << listed.body;
    EXPECT_NE(listed.body.find(R"("uss1":{"points":)" + std::to_string(n)), std::string::npos) << listed.body;

    // Without "from" the answer starts at the first point. X-Total tells the reader that more is
    // left, and X-Count where the next request has to start.
    const Answer first = get(review.port(), "/history.bin?run=0&series=uss1");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.header("X-Count"), std::to_string(sim::chunk_points));
    EXPECT_EQ(first.header("X-Total"), std::to_string(n));
    EXPECT_EQ(first.body.size(), sim::chunk_points * 2 * sizeof(float));
    const Answer rest =
        get(review.port(), "/history.bin?run=0&series=uss1&from=" + std::to_string(sim::chunk_points));
    EXPECT_EQ(rest.header("X-Count"), "100");
    EXPECT_EQ(rest.body.size(), 100 * 2 * sizeof(float));

    // All 500 exchanges lie before 1000 ms, so the limit alone decides how many come back.
    const Answer exchanges = get(review.port(), "/exchanges.json?run=0&t=1000");
    EXPECT_EQ(exchanges.status, 200);
    std::size_t items = 0;
    // Stepping one past each match keeps find from returning the same one again.
    for (std::size_t at = 0; (at = exchanges.body.find("\"ttyS0\"", at)) != std::string::npos; ++at)
        ++items;
    EXPECT_EQ(items, sim::exchanges_per_answer);

    // 404 is for a run or series that does not exist, 400 for a parameter that is missing or not a
    // usable number. "nan" would pass many number parsers, yet it has to be refused as a time.
    const struct {
        const char *path;
        int status;
    } refused[] = {{"/history.bin?run=1&series=uss1", 404}, {"/history.bin?run=0&series=uss9", 404},
                   {"/history.bin?run=x&series=uss1", 400}, {"/history.bin?run=0", 400},
                   {"/exchanges.json?run=0&t=nan", 400},    {"/exchanges.json?run=3&t=1", 404}};
    for (const auto &r : refused) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(get(review.port(), r.path).status, r.status);
    }
    EXPECT_EQ(get(review.port(), "/dygraph.js").status, 200);
}

// --view-linger: the view stays up once the command has ended, says how it ended, and the
// stop signal that ends robot_sim then leaves the command's status as robot_sim's.
TEST(ViewLinger, TheViewStaysUntilAStopSignalAndTheStatusIsTheCommands)
{
    ScratchDir tmp("view_history_test");
    const std::string err = (tmp / "sim.err").string();
    testing_support::RunningSim running({std::string(ROBOT_BIN_DIR) + "/robot_sim", "--view", "0",
                                         "--view-linger", "--", "sh", "-c", "echo ready; exit 3"},
                                        tmp.str(), err);
    ASSERT_TRUE(running.wait_line("ready", 20s));
    std::smatch m;
    std::string text;
    const std::regex stays("the view stays at http://127\\.0\\.0\\.1:([0-9]+)/");
    // Up to 200 tries 50 ms apart, about 10 s. The match refers into text, so text must not change
    // after the successful search; it is read anew only before the next one.
    for (int i = 0; i < 200 && !std::regex_search(text = testing_support::read_file(err), m, stays); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(std::regex_search(text, m, stays)) << text;
    const int port = std::stoi(m[1].str());
    // Leaves robot_sim time to end by itself, so that still_running shows it stays up and was not
    // just about to exit.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(running.still_running());
    const Answer runs = get(port, "/runs.json");
    EXPECT_NE(runs.body.find(R"("command":{"ended":true,"status":3})"), std::string::npos) << runs.body;
    // SIGTERM ends only the lingering view. The exit status has to be the 3 of "exit 3", not one
    // made from the signal.
    kill(running.pid(), SIGTERM);
    EXPECT_EQ(running.wait_exit(10s), 3);
}

} // namespace
