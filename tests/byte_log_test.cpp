// The byte log: a line's form, the ring the live view reads, and whole exchanges with the
// simulated devices as they land in the file (the request a program wrote, the reply it got,
// under the device's name).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <regex>
#include <sstream>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "drive/drive_packet.h"
#include "sim/runner/byte_log.hpp"
#include "sim/simulator.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using sim::ByteDirection;
using testing_support::ScratchDir;

// One line of the file, taken apart as a script would.
struct LogLine {
    double t_ms = -1;
    std::string device;
    std::string dir;
    Bytes bytes;
};

// The chunk lines of a log, after its header (which says that robot_sim wrote it, in format
// version 1, and when it started).
std::vector<LogLine> parse_log(const std::string &text)
{
    std::vector<LogLine> lines;
    std::istringstream in(text);
    std::string header;
    std::getline(in, header);
    EXPECT_TRUE(std::regex_match(header,
                                 std::regex(R"(# robot-bytes 1 program=robot_sim )"
                                            R"(start=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
        << header;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        LogLine l;
        std::string t;
        fields >> t >> l.device >> l.dir;
        // T_MS has exactly three decimals.
        const auto dot = t.find('.');
        EXPECT_TRUE(dot != std::string::npos && t.size() - dot == 4) << line;
        l.t_ms = std::strtod(t.c_str(), nullptr);
        for (std::string hex; fields >> hex;) {
            EXPECT_EQ(hex.size(), 2u) << line;
            l.bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16)));
        }
        lines.push_back(l);
    }
    return lines;
}

TEST(ByteLogLine, FormatTable)
{
    struct Case {
        const char *name;
        double t_ms;
        const char *device;
        ByteDirection dir;
        Bytes bytes;
        const char *line;
    } cases[] = {
        {"control request",
         1523.4071,
         "motor_l",
         ByteDirection::received,
         {0x01, 0x7f, 0x00, 0x00},
         "1523.407 motor_l < 01 7f 00 00"},
        {"sonar reply", 0.0, "ttyS0", ByteDirection::sent, {0x2c, 0x01}, "0.000 ttyS0 > 2c 01"},
        {"rounds the microseconds", 9.9996, "velkS0", ByteDirection::sent, {0xff}, "10.000 velkS0 > ff"},
        {"compass text bytes",
         61000.25,
         "ttyS1",
         ByteDirection::sent,
         {' ', '0', '3', ' ', '8', '4'},
         "61000.250 ttyS1 > 20 30 33 20 38 34"},
        // Times no clock of the log gives: the line stays one a reader takes.
        {"before the start", -5.0, "ttyS0", ByteDirection::sent, {0x01}, "0.000 ttyS0 > 01"},
        {"not a number", std::nan(""), "ttyS0", ByteDirection::sent, {0x01}, "0.000 ttyS0 > 01"},
        {"beyond twelve digits", 1e300, "ttyS0", ByteDirection::sent, {0x01}, "999999999999.999 ttyS0 > 01"},
        {"infinite", HUGE_VAL, "ttyS0", ByteDirection::sent, {0x01}, "999999999999.999 ttyS0 > 01"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sim::ByteLog::format_line(c.t_ms, c.device, c.dir, c.bytes.data(), c.bytes.size()), c.line);
    }
}

TEST(ByteLogRing, KeepsTheNewestExchangesInOrder)
{
    sim::ByteLog log;
    const std::size_t total = sim::ByteLog::ring_size + 10;
    for (std::size_t i = 0; i < total; ++i) {
        const std::uint8_t b = static_cast<std::uint8_t>(i);
        log.record(i % 2 ? "ttyS0" : "motor_r", i % 2 ? ByteDirection::sent : ByteDirection::received, &b, 1);
    }
    EXPECT_EQ(log.last_seq(), total);

    const auto all = log.recent();
    ASSERT_EQ(all.size(), sim::ByteLog::ring_size);
    EXPECT_EQ(all.front().seq, 11u); // the first ten were overwritten
    EXPECT_EQ(all.back().seq, total);
    EXPECT_EQ(all.back().device, "ttyS0");
    EXPECT_EQ(all.back().dir, ByteDirection::sent);
    EXPECT_EQ(all.back().bytes, Bytes{static_cast<std::uint8_t>(total - 1)});
    for (std::size_t i = 1; i < all.size(); ++i)
        ASSERT_EQ(all[i].seq, all[i - 1].seq + 1);

    const auto later = log.recent(total - 3);
    ASSERT_EQ(later.size(), 3u);
    EXPECT_EQ(later.front().seq, total - 2);
    EXPECT_TRUE(log.recent(total).empty());
}

TEST(ByteLogRing, KeepsTheHeadOfALongChunkAndItsSize)
{
    sim::ByteLog log;
    Bytes chunk(100);
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<std::uint8_t>(i);
    log.record("irs_ts_ws", ByteDirection::sent, chunk.data(), chunk.size());
    const auto e = log.recent();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].size, 100u);
    EXPECT_EQ(e[0].bytes, Bytes(chunk.begin(), chunk.begin() + sim::ByteLog::ring_bytes));
}

// The program's side of a device line: raw, every read bounded.
class ProgramLine {
public:
    explicit ProgramLine(const std::string &path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        termios t{};
        if (fd_ >= 0 && tcgetattr(fd_, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(fd_, TCSANOW, &t);
        }
    }
    ~ProgramLine()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    ProgramLine(const ProgramLine &) = delete;
    ProgramLine &operator=(const ProgramLine &) = delete;

    bool is_open() const { return fd_ >= 0; }

    // Writes the request and reads until `want` bytes came or a second passed.
    Bytes exchange(const Bytes &request, std::size_t want)
    {
        EXPECT_EQ(write(fd_, request.data(), request.size()), static_cast<ssize_t>(request.size()));
        Bytes got;
        const auto deadline = std::chrono::steady_clock::now() + 1s;
        while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            std::uint8_t buf[64];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n > 0)
                got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

private:
    int fd_;
};

// The lines of one device, from the file.
std::vector<LogLine> lines_of(const std::vector<LogLine> &all, const std::string &device)
{
    std::vector<LogLine> out;
    std::copy_if(all.begin(), all.end(), std::back_inserter(out),
                 [&](const LogLine &l) { return l.device == device; });
    return out;
}

// Bytes of consecutive lines of one direction, joined (a reply may come in several writes).
Bytes joined(const std::vector<LogLine> &lines, std::size_t from, const std::string &dir)
{
    Bytes out;
    for (std::size_t i = from; i < lines.size() && lines[i].dir == dir; ++i)
        out.insert(out.end(), lines[i].bytes.begin(), lines[i].bytes.end());
    return out;
}

class ByteLogFile : public ::testing::Test {
protected:
    sim::SimOptions options()
    {
        sim::SimOptions o;
        o.bytes_file = (tmp_ / "bytes.log").string();
        return o;
    }
    std::vector<LogLine> logged(sim::Simulator &robot)
    {
        robot.byte_log().flush();
        return parse_log(testing_support::read_file(tmp_ / "bytes.log"));
    }

    ScratchDir tmp_{"byte_log_test"};
};

TEST_F(ByteLogFile, ARequestAndItsReplyAppearUnderTheDeviceInBothDirections)
{
    sim::Simulator robot(options());
    struct Case {
        const char *device;
        Bytes request;
        std::size_t reply_len;
    } cases[] = {
        {"ttyS0", {0x01}, 2},                              // a range on channel 1
        {"motor_l", {motor_req_control, 0x10, 0, 0}, 1},   // speed 16, acknowledged
        {"motor_r", {motor_req_status}, motor_status_len}, // status with the count
    };
    std::vector<Bytes> replies;
    for (const Case &c : cases) {
        ProgramLine line(robot.dir() + "/" + c.device);
        ASSERT_TRUE(line.is_open()) << c.device;
        replies.push_back(line.exchange(c.request, c.reply_len));
        ASSERT_EQ(replies.back().size(), c.reply_len) << c.device;
    }

    const auto all = logged(robot);
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_LE(all[i - 1].t_ms, all[i].t_ms) << "line " << i;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].device);
        const auto lines = lines_of(all, cases[k].device);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0].dir, "<");
        EXPECT_EQ(joined(lines, 0, "<"), cases[k].request);
        std::size_t reply_at = 0;
        while (reply_at < lines.size() && lines[reply_at].dir == "<")
            ++reply_at;
        EXPECT_EQ(joined(lines, reply_at, ">"), replies[k]);
        EXPECT_LE(lines[0].t_ms, lines[reply_at].t_ms);
    }
}

TEST_F(ByteLogFile, EveryPacedByteIsALineOfItsOwn)
{
    sim::SimOptions o = options();
    o.paced = true;
    sim::Simulator robot(o);
    ProgramLine line(robot.dir() + "/ttyS0");
    const Bytes reply = line.exchange({0x02}, 2);
    ASSERT_EQ(reply.size(), 2u);
    const auto lines = lines_of(logged(robot), "ttyS0");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].dir, ">");
    EXPECT_EQ(lines[1].bytes, Bytes{reply[0]});
    EXPECT_EQ(lines[2].bytes, Bytes{reply[1]});
}

TEST(ByteLogOff, NothingIsRecordedUntilTheLogIsAttached)
{
    sim::Simulator robot;
    {
        ProgramLine line(robot.dir() + "/ttyS0");
        ASSERT_EQ(line.exchange({0x01}, 2).size(), 2u);
    }
    EXPECT_EQ(robot.byte_log().last_seq(), 0u);

    robot.record_bytes();
    ProgramLine line(robot.dir() + "/ttyS0");
    const Bytes reply = line.exchange({0x03}, 2);
    ASSERT_EQ(reply.size(), 2u);
    // The request and the reply, and no file needed for them (a slow device thread may
    // write the reply in more than one chunk).
    // The device records a chunk right after writing it, so the program may hold the reply a
    // moment before the log does: look again for a bounded time.
    Bytes received, sent;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    do {
        received.clear();
        sent.clear();
        for (const auto &e : robot.byte_log().recent())
            if (e.device == "ttyS0") {
                Bytes &to = e.dir == sim::ByteDirection::received ? received : sent;
                to.insert(to.end(), e.bytes.begin(), e.bytes.end());
            }
        if (sent.size() >= reply.size())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < give_up);
    EXPECT_EQ(received, Bytes{0x03});
    EXPECT_EQ(sent, reply);
}

TEST(ByteLogOpen, AFileThatCannotBeWrittenIsNamed)
{
    sim::ByteLog log;
    try {
        log.open_file("/nonexistent-folder/bytes.log");
        FAIL() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent-folder/bytes.log"), std::string::npos) << e.what();
    }
}

} // namespace
