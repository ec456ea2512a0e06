// The byte log's line format, and the recorder: what it writes against devices the test plays
// itself on pseudo-terminals (no simulated robot), how it counts lines the file had no room
// for, and that it does nothing at all unless asked.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bytes/byte_record.h"
#include "compass/compass_line.h"
#include "compass/heading_map.h"
#include "drive/drive_packet.h"
#include "drive/drive_step.h"
#include "sim/simulator.hpp"
#include "sonar/sonar_read.h"
#include "state/robot_state.h"
#include "tests/support/driver_line.hpp"
#include "tests/support/program_runner.hpp"
#include "tests/support/scratch_dir.hpp"
#include "wheel/wheel_port.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using testing_support::ScratchDir;

// --- the line format ---

TEST(ByteLogFormat, LineTable)
{
    struct Case {
        const char *name;
        long long t_us;
        const char *device;
        char dir;
        Bytes bytes;
        const char *line;
    } cases[] = {
        {"control request",
         1523407,
         "motor_l",
         '<',
         {0x01, 0x7f, 0x00, 0x00},
         "1523.407 motor_l < 01 7f 00 00\n"},
        {"at the start", 0, "ttyS0", '>', {0x2c, 0x01}, "0.000 ttyS0 > 2c 01\n"},
        {"under a millisecond", 7, "velkS0", '>', {0xff}, "0.007 velkS0 > ff\n"},
        {"an hour on", 3600000001LL, "irs_code", '<', {1, 0, 0, 0}, "3600000.001 irs_code < 01 00 00 00\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char out[128];
        const int n =
            robot_bytes_format_line(out, sizeof out, c.t_us, c.device, c.dir, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(std::string(out, n > 0 ? static_cast<std::size_t>(n) : 0), c.line);

        // And back.
        robot_bytes_line l;
        Bytes back(64);
        ASSERT_EQ(robot_bytes_parse_line(c.line, std::strlen(c.line), &l, back.data(), back.size()),
                  bytes_ok);
        EXPECT_EQ(l.kind, bytes_chunk);
        EXPECT_EQ(l.t_us, c.t_us);
        EXPECT_STREQ(l.device, c.device);
        EXPECT_EQ(l.dir, c.dir);
        back.resize(l.n);
        EXPECT_EQ(back, c.bytes);
    }
    char tiny[16];
    const Bytes four{1, 2, 3, 4};
    EXPECT_EQ(robot_bytes_format_line(tiny, sizeof tiny, 0, "motor_l", '<', four.data(), four.size()), -1);
}

TEST(ByteLogFormat, HeaderNamesProgramStartAndVersion)
{
    char out[robot_bytes_header_len];
    // 2025-03-14 09:26:53 UTC
    const int n = robot_bytes_format_header(out, sizeof out, "my control/v2", 1741944413LL, 589);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)),
              "# robot-bytes 1 program=my_control_v2 start=2025-03-14T09:26:53.589Z\n");
    robot_bytes_line l;
    unsigned char b[4];
    ASSERT_EQ(robot_bytes_parse_line(out, static_cast<std::size_t>(n), &l, b, sizeof b), bytes_ok);
    EXPECT_EQ(l.kind, bytes_header);
    EXPECT_EQ(l.version, 1);
    EXPECT_STREQ(l.program, "my_control_v2");
    EXPECT_STREQ(l.start, "2025-03-14T09:26:53.589Z");
}

TEST(ByteLogFormat, ParseTable)
{
    struct Case {
        const char *name;
        const char *line;
        int error;
        int kind;
        unsigned long lost;
    } cases[] = {
        {"lost lines", "# 12 lines lost", bytes_ok, bytes_lost, 12},
        {"a comment", "# T_MS DEVICE DIR HEX...", bytes_ok, bytes_comment, 0},
        {"an empty line", "", bytes_ok, bytes_comment, 0},
        {"a later version, unknown keys", "# robot-bytes 7 program=x colour=blue", bytes_ok, bytes_header, 0},
        {"carriage return left on", "1.000 ttyS0 > 01\r\n", bytes_ok, bytes_chunk, 0},
        {"two decimals", "1.00 ttyS0 > 01", bytes_bad_time, bytes_chunk, 0},
        {"no point", "1000 ttyS0 > 01", bytes_bad_time, bytes_chunk, 0},
        {"negative time", "-1.000 ttyS0 > 01", bytes_bad_time, bytes_chunk, 0},
        {"no device", "1.000", bytes_bad_device, bytes_chunk, 0},
        {"device too long", "1.000 abcdefghijklmnopqrstuvwxyz > 01", bytes_bad_device, bytes_chunk, 0},
        {"device not printable", "1.000 tty\x01S0 > 01", bytes_bad_device, bytes_chunk, 0},
        {"bad direction", "1.000 ttyS0 = 01", bytes_bad_direction, bytes_chunk, 0},
        {"upper-case hex", "1.000 ttyS0 > 0A", bytes_bad_hex, bytes_chunk, 0},
        {"one digit", "1.000 ttyS0 > 1", bytes_bad_hex, bytes_chunk, 0},
        {"two spaces", "1.000 ttyS0 >  01", bytes_bad_hex, bytes_chunk, 0},
        {"no bytes", "1.000 ttyS0 >", bytes_no_bytes, bytes_chunk, 0},
        {"more than the buffer", "1.000 ttyS0 > 01 02 03 04 05", bytes_too_many, bytes_chunk, 0},
        {"header without version", "# robot-bytes x", bytes_bad_header, bytes_header, 0},
        {"lost without count", "# some lines lost", bytes_bad_lost, bytes_comment, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        robot_bytes_line l;
        unsigned char b[4];
        EXPECT_EQ(robot_bytes_parse_line(c.line, std::strlen(c.line), &l, b, sizeof b), c.error)
            << robot_bytes_error_text(robot_bytes_parse_line(c.line, std::strlen(c.line), &l, b, sizeof b));
        if (c.error == bytes_ok) {
            EXPECT_EQ(l.kind, c.kind);
            EXPECT_EQ(l.lost, c.lost);
        }
    }
}

// --- reading a recording back ---

struct Recorded {
    std::string header;
    std::vector<std::string> comments;
    // Bytes by device and direction, joined in file order.
    std::map<std::pair<std::string, char>, Bytes> streams;
    std::vector<robot_bytes_line> chunks;
};

Recorded read_recording(const std::string &text)
{
    Recorded r;
    std::istringstream in(text);
    Bytes buf(4096);
    long long last = 0;
    for (std::string line; std::getline(in, line);) {
        robot_bytes_line l;
        EXPECT_EQ(robot_bytes_parse_line(line.data(), line.size(), &l, buf.data(), buf.size()), bytes_ok)
            << line;
        if (l.kind == bytes_header) {
            EXPECT_TRUE(r.header.empty() && r.chunks.empty()) << "header not first: " << line;
            r.header = line;
        } else if (l.kind != bytes_chunk) {
            r.comments.push_back(line);
        } else {
            EXPECT_GE(l.t_us, last) << line;
            last = l.t_us;
            Bytes &s = r.streams[{l.device, l.dir}];
            s.insert(s.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(l.n));
            r.chunks.push_back(l);
        }
    }
    return r;
}

// Threads of this process whose name is `name`.
int threads_named(const std::string &name)
{
    int n = 0;
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    while (dirent *e = readdir(tasks)) {
        if (e->d_name[0] == '.')
            continue;
        std::string comm = testing_support::read_file(std::string("/proc/self/task/") + e->d_name + "/comm");
        if (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        n += comm == name;
    }
    closedir(tasks);
    return n;
}

// --- the recorder on and off ---

TEST(ByteRecorder, DoesNothingUntilStartedAndStopsWhole)
{
    if (std::getenv("ROBOT_BYTES") != nullptr)
        GTEST_SKIP() << "this test is run with ROBOT_BYTES set";
    // This process was started without the variable: no recording, no writer thread.
    EXPECT_EQ(robot_bytes_recording(), 0);
    EXPECT_EQ(threads_named("robot_bytes"), 0);
    const Bytes b{1, 2};
    robot_bytes_note(bytes_ultrasonic, robot_bytes_to_device, b.data(), 2);

    ScratchDir dir("byte_record_test");
    const std::string path = (dir / "run.bytes").string();
    EXPECT_EQ(robot_bytes_start((dir / "no/such/folder").c_str(), "t"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(robot_bytes_recording(), 0);
    EXPECT_EQ(threads_named("robot_bytes"), 0);

    ASSERT_EQ(robot_bytes_start(path.c_str(), "byte_record_test"), 0);
    EXPECT_EQ(robot_bytes_recording(), 1);
    EXPECT_EQ(threads_named("robot_bytes"), 1);
    EXPECT_EQ(robot_bytes_start(path.c_str(), "again"), -1);
    EXPECT_EQ(errno, EBUSY);
    robot_bytes_note(bytes_ultrasonic, robot_bytes_to_device, b.data(), 1);
    robot_bytes_note(bytes_ultrasonic, robot_bytes_from_device, b.data(), 2);
    // A chunk longer than a ring line takes several lines, all at the chunk's time.
    Bytes sample(robot_bytes_line_bytes + 3, '0');
    robot_bytes_note(bytes_contacts, robot_bytes_from_device, sample.data(),
                     static_cast<long>(sample.size()));
    robot_bytes_note(bytes_device_count, robot_bytes_from_device, b.data(), 2); // no device: dropped
    robot_bytes_stop();
    EXPECT_EQ(robot_bytes_recording(), 0);
    // The writer has written all when the stop returns; its thread may take a moment more to go.
    for (int i = 0; i < 200 && threads_named("robot_bytes") != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(threads_named("robot_bytes"), 0);
    robot_bytes_note(bytes_ultrasonic, robot_bytes_to_device, b.data(), 1); // after the end: dropped

    const Recorded r = read_recording(testing_support::read_file(path));
    EXPECT_EQ(r.header.rfind("# robot-bytes 1 program=byte_record_test start=", 0), 0u) << r.header;
    EXPECT_TRUE(r.comments.empty());
    ASSERT_EQ(r.chunks.size(), 4u);
    EXPECT_EQ(r.chunks[2].t_us, r.chunks[3].t_us);
    EXPECT_EQ((r.streams.at({"ttyS0", '<'})), (Bytes{1}));
    EXPECT_EQ((r.streams.at({"ttyS0", '>'})), (Bytes{1, 2}));
    EXPECT_EQ((r.streams.at({"irs_ts_ws", '>'})), sample);
}

// The writer blocked on a FIFO that nobody reads yet: the ring fills, and every line that
// found it full is counted where it went missing.
TEST(ByteRecorder, CountsTheLinesLostWhileTheFileFallsBehind)
{
    ScratchDir dir("byte_record_test");
    const std::string path = (dir / "slow.fifo").string();
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(robot_bytes_start(path.c_str(), "lost_test"), 0);

    // Far more one-chunk lines than the ring and the FIFO hold: each carries its number.
    constexpr int total = 5 * robot_bytes_ring_lines;
    for (int i = 0; i < total; ++i) {
        const Bytes b{static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
        robot_bytes_note(bytes_compass, robot_bytes_from_device, b.data(), 2);
    }
    std::string text;
    std::thread drain([&] {
        fcntl(reader, F_SETFL, 0);
        char buf[65536];
        for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<std::size_t>(n));
    });
    robot_bytes_stop(); // ends the file: the reader sees its end
    drain.join();
    close(reader);

    // Every number is there once or counted lost, and a count stands exactly where its lines
    // went missing.
    std::istringstream in(text);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line.rfind("# robot-bytes 1 program=lost_test", 0), 0u);
    int expected = 0, kept = 0, lost = 0;
    unsigned char b[4];
    while (std::getline(in, line)) {
        robot_bytes_line l;
        ASSERT_EQ(robot_bytes_parse_line(line.data(), line.size(), &l, b, sizeof b), bytes_ok) << line;
        if (l.kind == bytes_lost) {
            lost += static_cast<int>(l.lost);
            expected += static_cast<int>(l.lost);
            continue;
        }
        ASSERT_EQ(l.kind, bytes_chunk) << line;
        ASSERT_EQ(l.n, 2u);
        ASSERT_EQ(b[0] * 256 + b[1], expected & 0xffff) << line;
        ++expected;
        ++kept;
    }
    EXPECT_EQ(expected, total);
    EXPECT_GT(lost, 0);
    EXPECT_GE(kept, robot_bytes_ring_lines); // at least the whole ring reached the file
}

// --- against the test's own devices ---

// A device the test plays on a pseudo-terminal linked as DIR/NAME: whenever bytes come, the
// answer function is given the request so far and says what to send back (nothing while the
// request is not whole). Packet mode lets the wheel board see each flush of
// the program's input, which is when it hands out its next answer byte.
class PlayedDevice {
public:
    using Answer = std::function<std::optional<Bytes>(const Bytes &request)>;

    PlayedDevice(const std::string &dir, const std::string &name, Answer answer, bool on_flush = false)
        : answer_(std::move(answer)), on_flush_(on_flush)
    {
        termios raw{};
        cfmakeraw(&raw);
        char slave_name[128];
        if (openpty(&master_, &slave_, slave_name, &raw, nullptr) != 0)
            return;
        path_ = dir + "/" + name;
        if (symlink(slave_name, path_.c_str()) != 0)
            return;
        int one = 1;
        if (on_flush_ && ioctl(master_, TIOCPKT, &one) != 0)
            return;
        thread_ = std::thread([this] { serve(); });
    }
    ~PlayedDevice()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        close(master_);
        close(slave_);
    }
    PlayedDevice(const PlayedDevice &) = delete;
    PlayedDevice &operator=(const PlayedDevice &) = delete;

    bool ok() const { return thread_.joinable(); }
    // Puts bytes on the line now, asked for or not.
    void put(const Bytes &b) { send(b); }
    const std::string &path() const { return path_; }
    Bytes heard()
    {
        std::lock_guard lock(mu_);
        return heard_;
    }
    Bytes sent()
    {
        std::lock_guard lock(mu_);
        return sent_;
    }

private:
    void send(const Bytes &b)
    {
        if (b.empty())
            return;
        if (write(master_, b.data(), b.size()) == static_cast<ssize_t>(b.size())) {
            std::lock_guard lock(mu_);
            sent_.insert(sent_.end(), b.begin(), b.end());
        }
    }

    void serve()
    {
        Bytes request, queue;
        int flushes_waiting = 0;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0)
                continue;
            std::uint8_t buf[256];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0)
                continue;
            const std::uint8_t *data = buf;
            std::size_t len = static_cast<std::size_t>(n);
            if (on_flush_) {
                // The first byte says what the rest is: data, or news of a flush.
                if (buf[0] & TIOCPKT_FLUSHREAD)
                    ++flushes_waiting;
                ++data;
                --len;
            }
            if (len > 0) {
                std::lock_guard lock(mu_);
                heard_.insert(heard_.end(), data, data + len);
            }
            // Byte by byte: one read may bring the end of one request and another.
            for (std::size_t i = 0; i < len; ++i) {
                request.push_back(data[i]);
                if (const std::optional<Bytes> reply = answer_(request)) {
                    request.clear();
                    if (on_flush_)
                        queue.insert(queue.end(), reply->begin(), reply->end());
                    else
                        send(*reply);
                }
            }
            // A flush may come before the command it follows: it waits for the answer.
            while (on_flush_ && flushes_waiting > 0 && !queue.empty()) {
                send({queue.front()});
                queue.erase(queue.begin());
                --flushes_waiting;
            }
        }
    }

    Answer answer_;
    bool on_flush_;
    int master_ = -1, slave_ = -1;
    std::string path_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    Bytes heard_, sent_;
};

Bytes text(const char *s)
{
    return Bytes(s, s + std::strlen(s));
}

// Motor driver: the acknowledge, and for status the count 300 (0x012c).
std::optional<Bytes> driver_answer(const Bytes &req)
{
    if (req[0] == motor_req_control && req.size() < motor_control_len)
        return std::nullopt;
    const std::uint8_t ack = req[0] | motor_ack_bit;
    if (req[0] == motor_req_status)
        return Bytes{ack, 0x01, 0x69, 0x00, 0x2c, 0x01, 0x00, 0x00};
    return Bytes{ack};
}

class RecordedDevices : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("ROBOT_DEV_DIR", dir_.str().c_str(), 1);
        ASSERT_TRUE(sonar_.ok() && compass_.ok() && board_.ok() && left_.ok() && right_.ok() && spare_.ok());
    }
    void TearDown() override { unsetenv("ROBOT_DEV_DIR"); }

    ScratchDir dir_{"byte_record_devices"};
    // Ultrasonic unit: range count 10 x channel + 1 x 256.
    PlayedDevice sonar_{dir_.str(), "ttyS0", [](const Bytes &req) -> std::optional<Bytes> {
                            return Bytes{static_cast<std::uint8_t>(10 * req.back()), 1};
                        }};
    // Compass bridge: heading 900 tenths to each query, nothing to the configuration.
    PlayedDevice compass_{dir_.str(), "ttyS1", [](const Bytes &req) -> std::optional<Bytes> {
                              if (req.back() != '\n')
                                  return std::nullopt;
                              return req == text(DS_QUERY_COMMAND) ? text(" 03 84") : Bytes{};
                          }};
    // Wheel board: counts 1234 right and -2 left, one byte per flush of the program's input.
    PlayedDevice board_{dir_.str(), "velkS0",
                        [](const Bytes &req) -> std::optional<Bytes> {
                            switch (req[0]) {
                            case wheel_cmd_speed_right:
                            case wheel_cmd_speed_left:
                                return req.size() < 2 ? std::nullopt : std::optional<Bytes>(Bytes{});
                            case wheel_cmd_read_right:
                                return Bytes{0xd2, 0x04, 0, 0, 0, 0, 0, 0};
                            case wheel_cmd_read_left:
                                return Bytes{0xfe, 0xff, 0xff, 0xff, 0, 0, 0, 0};
                            default:
                                return Bytes{};
                            }
                        },
                        true};
    PlayedDevice left_{dir_.str(), "motor_l", driver_answer};
    PlayedDevice right_{dir_.str(), "motor_r", driver_answer};
    PlayedDevice spare_{dir_.str(), "motor_x", driver_answer};
};

// Every byte that went to and came from each device is in the recording, under the device's
// name, in the order it went.
TEST_F(RecordedDevices, RecordingHoldsEveryByteEachWay)
{
    const std::string path = (dir_ / "run.bytes").string();
    ASSERT_EQ(robot_bytes_start(path.c_str(), "devices"), 0);

    fd1 = testing_support::open_driver_line(left_.path(), 5);
    fd2 = testing_support::open_driver_line(right_.path(), 5);
    const int other = testing_support::open_driver_line(spare_.path(), 5);
    ASSERT_TRUE(fd1 >= 0 && fd2 >= 0 && other >= 0);
    unsigned char status = 0;
    unsigned short word = 0;
    int count = 0;
    EXPECT_EQ(motor_send_start_packet(fd1), 0);
    EXPECT_EQ(motor_send_control_packet(fd2, -5, 50, 3), 0);
    EXPECT_EQ(motor_recv_status_packet(fd1, &status, &word, &count), 0);
    EXPECT_EQ(count, 300);
    EXPECT_EQ(motor_send_stop_packet(other), 0);

    EXPECT_EQ(sonar_read(1), 10 + 256 + 20);
    EXPECT_EQ(sonar_read(3), 30 + 256 + 20);
    retang = 90; // 900 tenths, as calibrated
    heading_map();
    const int heading = retang;
    ini_ds();
    EXPECT_EQ(ds_get(), heading);
    EXPECT_EQ(ds_get(), heading);
    motor_err_cnt = 0;
    motor_right('f', 50);
    EXPECT_EQ(lolita('r'), 1234);
    EXPECT_EQ(lolita('l'), -2);
    EXPECT_EQ(motor_err_cnt, 0) << "a wheel board byte came late: the comparison below would not hold";

    robot_bytes_stop();
    close(fd1);
    close(fd2);
    close(other);

    const Recorded r = read_recording(testing_support::read_file(path));
    EXPECT_TRUE(r.comments.empty()) << r.comments.front();
    const std::string other_name = "motor_fd" + std::to_string(other);
    const std::pair<const char *, PlayedDevice *> devices[] = {
        {"motor_l", &left_}, {"motor_r", &right_}, {other_name.c_str(), &spare_},
        {"ttyS0", &sonar_},  {"ttyS1", &compass_}, {"velkS0", &board_},
    };
    for (const auto &[name, device] : devices) {
        SCOPED_TRACE(name);
        const auto to = r.streams.find({name, '<'});
        const auto from = r.streams.find({name, '>'});
        EXPECT_EQ(to == r.streams.end() ? Bytes{} : to->second, device->heard());
        EXPECT_EQ(from == r.streams.end() ? Bytes{} : from->second, device->sent());
    }
    EXPECT_EQ(r.streams.size(), 12u); // nothing under any other name
}

// The sensor board as the probe programs read it, recorded by the programs themselves. The
// probes run until killed, so the test ends them after their second pass: what the first
// pass moved is in the file by then (the writer takes the ring every few milliseconds).
TEST(ProbeRecordings, HoldWhatTheProbesMovedOnTheSensorBoard)
{
    ScratchDir dir("probe_bytes");
    PlayedDevice contacts(dir.str(), "irs_ts_ws", [](const Bytes &) { return std::nullopt; });
    PlayedDevice codes(dir.str(), "irs_code", [](const Bytes &req) {
        return req.size() < 4 ? std::nullopt : std::optional<Bytes>(text("A"));
    });
    ASSERT_TRUE(contacts.ok() && codes.ok());
    const Bytes sample = text("010101010011");
    contacts.put(sample);

    const auto run_probe = [&](const std::string &name, int lines) {
        testing_support::ProgramOptions o;
        o.env["ROBOT_DEV_DIR"] = dir.str();
        o.env["ROBOT_BYTES"] = (dir / (name + ".bytes")).string();
        o.stop_after_lines = lines;
        const auto run = testing_support::run_program({std::string(ROBOT_BIN_DIR) + "/" + name}, o);
        EXPECT_EQ(run.signal, SIGKILL) << run.out << run.err; // stopped by the test, not ended
        return read_recording(testing_support::read_file(dir / (name + ".bytes")));
    };
    // contact_probe: "uss_no =3", then 14 lines a pass.
    const Recorded c = run_probe("contact_probe", 1 + 14 + 1);
    EXPECT_EQ(c.header.rfind("# robot-bytes 1 program=contact_probe ", 0), 0u) << c.header;
    EXPECT_EQ(c.streams.size(), 1u);
    EXPECT_EQ((c.streams.at({"irs_ts_ws", '>'})), sample);

    const Recorded k = run_probe("code_probe", 2);
    EXPECT_EQ(k.header.rfind("# robot-bytes 1 program=code_probe ", 0), 0u) << k.header;
    EXPECT_EQ(k.streams.size(), 2u);
    // Each pass: the selector 1 as an int, the code; the last pass may be cut off by the kill.
    const Bytes selector{1, 0, 0, 0};
    const Bytes &to = k.streams.at({"irs_code", '<'});
    const Bytes &from = k.streams.at({"irs_code", '>'});
    const Bytes heard = codes.heard(), sent = codes.sent();
    ASSERT_GE(to.size(), selector.size());
    EXPECT_EQ(Bytes(to.begin(), to.begin() + 4), selector);
    EXPECT_EQ(Bytes(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(to.size())), to);
    ASSERT_GE(from.size(), 1u);
    EXPECT_EQ(from[0], 'A');
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(from.size())), from);
}

// A control program that stops the wheels at its end (drive_stop_on_exit): however it ends,
// normally, through a module's exit or by a signal, its recording holds what it wrote to the
// motor drivers and the wheel board up to and with the stop, as the simulated devices heard it
// (the simulator's own log of the run, read once it has caught up, at most 10 s: a checked
// build beside other jobs may take seconds to take in the last bytes). A thread that
// still writes while the process ends, after the recording's last write (the motion's own end
// sequence), may be missing from the recording's end, never from its middle.
TEST(ByteRecorderAtTheEnd, TheRecordingHoldsTheStopHoweverTheProgramEnds)
{
    for (const char *how : {"return", "exit", "sonar", "term", "int"}) {
        SCOPED_TRACE(how);
        ScratchDir dir("stop_bytes");
        sim::SimOptions options;
        options.bytes_file = (dir / "sim.bytes").string();
        if (std::string(how) == "sonar")
            options.faults.push_back({"ttyS0", sim::DeviceFault::Knob::missing, 0});
        sim::Simulator robot(options);
        testing_support::ProgramOptions o;
        o.env["ROBOT_DEV_DIR"] = robot.dir();
        o.env["ROBOT_BYTES"] = (dir / "child.bytes").string();
        o.timeout = std::chrono::seconds(20);
        const auto run =
            testing_support::run_program({std::string(ROBOT_BIN_DIR) + "/stop_exit_child", how}, o);
        ASSERT_NE(run.out.find("ending "), std::string::npos) << run.out << run.err;

        const Recorded child = read_recording(testing_support::read_file(dir / "child.bytes"));
        const unsigned char zero[] = {motor_req_control, 0, drive_byte2, drive_byte3};
        for (const char *device : {"motor_l", "motor_r"}) {
            const Bytes &to = child.streams.at({device, '<'});
            const auto at = std::search(to.begin(), to.end(), std::begin(zero), std::end(zero));
            EXPECT_NE(at, to.end()) << device << ": no speed 0";
            EXPECT_NE(std::find(at, to.end(), motor_req_stop), to.end()) << device << ": no stop after it";
        }
        const Bytes zero_speeds{wheel_cmd_speed_right, 0, wheel_cmd_speed_left, 0};
        const Bytes &board = child.streams.at({"velkS0", '<'});
        EXPECT_NE(std::search(board.begin(), board.end(), zero_speeds.begin(), zero_speeds.end()),
                  board.end());

        // The device heard the recording's bytes first, in that order.
        const auto heard_first = [&](const Recorded &heard, const char *device) {
            const Bytes &recorded = child.streams.at({device, '<'});
            const auto h = heard.streams.find({device, '<'});
            return h != heard.streams.end() && h->second.size() >= recorded.size() &&
                std::equal(recorded.begin(), recorded.end(), h->second.begin());
        };
        Recorded heard;
        for (const auto deadline = std::chrono::steady_clock::now() + 10s;;) {
            robot.byte_log().flush();
            heard = read_recording(testing_support::read_file(dir / "sim.bytes"));
            bool caught_up = true;
            for (const char *device : {"motor_l", "motor_r", "velkS0"})
                caught_up = caught_up && heard_first(heard, device);
            if (caught_up || std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for(20ms);
        }
        for (const char *device : {"motor_l", "motor_r", "velkS0"})
            EXPECT_TRUE(heard_first(heard, device)) << device;
    }
}

} // namespace
