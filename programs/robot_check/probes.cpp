#include "programs/robot_check/probes.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "bytes/byte_record.h"
#include "compass/compass_line.h"
#include "compass/compass_reply.h"
#include "compass/heading_map.h"
#include "drive/drive_packet.h"
#include "drive/motor_line.h"
#include "line/bounded_read.h"
#include "line/line_util.h"
#include "programs/robot_check/probe_support.hpp"
#include "sensor_board/code_select.h"
#include "sensor_board/contact_sample.h"
#include "sonar/sonar_read.h"
#include "state/robot_state.h"
#include "state/shared_access.hpp"
#include "wheel/wheel_port.h"

static_assert(sizeof(int) == code_selector_len, "the selector goes out as one int");

namespace robot_check {

namespace {

// The byte waits of the line helpers in the modules' build (line/line_util.h), named here for
// the failure texts.
constexpr int board_byte_wait_ms = 50;
constexpr int sonar_byte_wait_ms = 50;
// A channel whose reply did not come within that is asked once more: a reply held up by a
// busy computer is no dead sensor.
constexpr int sonar_query_attempts = 2;
// The devices answer within milliseconds. The waits below leave room for a busy computer
// and still keep a check of an all-silent robot within about two seconds.
constexpr int motor_read_tenths = 3;
// The compass: its own pause after the query, then at most this long for the reply.
constexpr int compass_reply_wait_ms = 300;
// The sensor board hands out what it has at once.
constexpr int sample_wait_ms = 300;
// A few byte times at 9600 baud: the bytes of one sample follow each other closer than this.
constexpr int sample_gap_ms = 5;
constexpr int code_wait_ms = 200;
constexpr useconds_t code_select_wait_us = 10000;
constexpr useconds_t code_reopen_wait_us = 100000;
// As many tries as the robot's own encoder query makes: a board it would accept passes.
constexpr int wheel_query_attempts = 5;
constexpr useconds_t board_command_pause_us = 10;

std::string cannot_open(int err)
{
    return std::string("cannot open: ") + std::strerror(err);
}

// Opens a device for a probe without waiting on it: not as the controlling terminal, and
// non-blocking, so a serial port waiting for its carrier cannot hold the check. A device
// that does not open fills in the row (found unless it is not there at all) and gives -1.
int open_device(const std::string &path, int flags, CheckRow &row)
{
    const int fd = open(path.c_str(), flags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        row.found = err != ENOENT && err != ENOTDIR;
        row.answered = Answer::no;
        row.result = cannot_open(err);
        return -1;
    }
    row.found = true;
    return fd;
}

// Whether the device opens now. Asked before a device goes to a module that would end the
// process on a device it cannot open (the ultrasonic query) or that opens it blocking (the
// compass line): only a device that goes away in between could still do either.
bool device_opens(const std::string &path, CheckRow &row)
{
    const int fd = open_device(path, O_RDWR, row);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// Text of bytes for a failure line: printable ones as they are, others as \xNN.
std::string shown(const unsigned char *bytes, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (bytes[i] >= 0x20 && bytes[i] < 0x7f && bytes[i] != '"' && bytes[i] != '\\')
            s += static_cast<char>(bytes[i]);
        else
            s += format("\\x%02x", bytes[i]);
    }
    return s;
}

bool printable(const unsigned char *bytes, int n)
{
    for (int i = 0; i < n; ++i)
        if (bytes[i] < 0x20 || bytes[i] >= 0x7f)
            return false;
    return true;
}

// --- wheel board ---

// One encoder query as the wheel module makes it (command byte on an opening of its own,
// then each answer byte on a fresh opening whose set-up drops pending input, which is how
// the board hands out its answer one byte per read), but with openings that fail as values
// rather than ending the process. True with the count; else why holds the failure.
bool query_wheel_once(const std::string &path, char command, int &count, std::string &why)
{
    CheckRow scratch;
    usleep(board_command_pause_us);
    int fd = open_device(path, O_RDWR, scratch);
    if (fd < 0) {
        why = scratch.result;
        return false;
    }
    const bool sent = write(fd, &command, 1) == 1;
    const int write_err = errno;
    robot_bytes_note(bytes_wheel_board, robot_bytes_to_device, &command, sent ? 1 : 0);
    close(fd);
    if (!sent) {
        why = std::string("command not taken: ") + std::strerror(write_err);
        return false;
    }
    unsigned char bytes[wheel_count_len] = {};
    for (int i = 0; i < wheel_answer_len; ++i) {
        fd = open_device(path, O_RDWR, scratch);
        if (fd < 0) {
            why = scratch.result;
            return false;
        }
        termios saved;
        set_serial_port(fd, &saved);
        const int byte = get_serial_char_motor(fd);
        const bool late = motor_read_err == 1;
        close_serial_port(fd, &saved);
        if (late) {
            why = i == 0
                ? format("no answer within %d ms", board_byte_wait_ms)
                : format("answer stopped after %d of %d bytes", i, static_cast<int>(wheel_answer_len));
            return false;
        }
        if (i < wheel_count_len)
            bytes[i] = static_cast<unsigned char>(byte);
    }
    count = encoder_count(bytes);
    return true;
}

bool query_wheel(const std::string &path, char command, int &count, std::string &why)
{
    for (int attempt = 0; attempt < wheel_query_attempts; ++attempt)
        if (query_wheel_once(path, command, count, why))
            return true;
    return false;
}

// Reads up to len bytes for as long as each comes within sample_gap_ms of the one before.
int read_within_gap(int fd, unsigned char *buf, int len)
{
    int got = 0;
    while (got < len) {
        const int n = read_within(fd, buf + got, 1, sample_gap_ms);
        if (n != 1)
            break;
        got += n;
    }
    return got;
}

// One contact sample is what one read gives: wait (bounded) until the board has something,
// then read. Over a serial line a sample may still be coming when the first byte is in, so
// there its further bytes are taken while they follow each other within sample_gap_ms.
// The count read; 0 when nothing came or the read failed.
int read_sample(int fd, unsigned char (&sample)[contact_sample_len])
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, sample_wait_ms) != 1 || !(p.revents & POLLIN))
        return 0;
    const ssize_t n = read(fd, sample, sizeof sample);
    if (n <= 0)
        return 0;
    int got = static_cast<int>(n);
    if (got < contact_sample_len && isatty(fd))
        got += read_within_gap(fd, sample + got, contact_sample_len - got);
    return got;
}

} // namespace

CheckRow probe_wheel_board(const std::string &path)
{
    CheckRow row = begin_row("wheel-board", path);
    if (!device_opens(path, row))
        return row;
    int right = 0, left = 0;
    std::string why;
    if (!query_wheel(path, wheel_cmd_read_right, right, why)) {
        row.result = "right: " + why;
        return row;
    }
    if (!query_wheel(path, wheel_cmd_read_left, left, why)) {
        row.result = "left: " + why;
        return row;
    }
    row.answered = Answer::yes;
    row.result = format("counts right %d, left %d", right, left);
    return row;
}

// --- motor drivers ---

CheckRow probe_motor_driver(const std::string &name, const std::string &path, int &handle)
{
    CheckRow row = begin_row(name, path);
    const int fd = open_device(path, O_RDWR, row);
    if (fd < 0)
        return row;
    // A path that is no serial line (a file, a pipe, a socket) would swallow the request and
    // never answer; a file would have its first byte overwritten.
    if (motor_line_check(fd) != 0) {
        row.result = "not a terminal, so not a motor driver line; nothing sent";
        close(fd);
        return row;
    }
    // The line as a control program sets it up, with a read that gives up after
    // motor_read_tenths; blocking again, so that the read waits that long. The line's
    // settings go back as they were found.
    termios found{};
    tcgetattr(fd, &found);
    if (motor_line_setup(fd, motor_read_tenths) != 0) {
        row.result = std::string("line set-up failed: ") + std::strerror(errno);
        tcsetattr(fd, TCSANOW, &found);
        close(fd);
        return row;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    unsigned char status_byte = 0;
    unsigned short status_word = 0;
    int pulse_count = 0;
    int result = 0, err = 0;
    motor_exchange how{};
    // The packet layer's perror line says what the row says.
    with_stderr_held([&] {
        const int held = handle;
        handle = fd;
        result = motor_recv_status_packet(fd, &status_byte, &status_word, &pulse_count);
        handle = held;
        err = errno;
        motor_last_exchange(&how);
    });
    constexpr int status_ack = motor_req_status | motor_ack_bit;
    if (result == 0) {
        row.answered = Answer::yes;
        row.result = format("count %d, status 0x%02x 0x%04x", pulse_count, status_byte, status_word);
    } else if (err == EBADRQC && how.ack >= 0) {
        row.result = format("acknowledge 0x%02x, not 0x%02x", how.ack, status_ack);
    } else if (err == EBADRQC) {
        row.result = format("no acknowledge 0x%02x within %d ms", status_ack, motor_read_tenths * 100);
    } else if (err == EBADMSG) {
        row.result = format("status reply shorter than %d bytes", static_cast<int>(motor_status_len));
    } else {
        row.result = std::string("status request failed: ") + std::strerror(err);
    }
    tcsetattr(fd, TCSANOW, &found);
    close(fd);
    return row;
}

// --- ultrasonic unit ---

CheckRow probe_ultrasonic(const std::string &path)
{
    CheckRow row = begin_row("ultrasonic", path);
    // sonar_read ends the process on a line it cannot open.
    if (!device_opens(path, row))
        return row;
    std::string ranges = "ranges";
    std::string silent;
    for (unsigned channel = 1; channel <= 3; ++channel) {
        int range = sonar_failed;
        for (int attempt = 0; attempt < sonar_query_attempts && range == sonar_failed; ++attempt)
            range = sonar_read(channel);
        if (range == sonar_failed)
            silent += format(" %u", channel);
        else if (range == sonar_no_range)
            ranges += format(" %u:none", channel);
        else
            ranges += format(" %u:%d", channel, range);
    }
    if (!silent.empty()) {
        row.result = "no range on channel" + silent +
            format(": a reply byte did not come within %d ms", sonar_byte_wait_ms);
        return row;
    }
    row.answered = Answer::yes;
    row.result = ranges;
    return row;
}

// --- compass bridge ---

CheckRow probe_compass(const std::string &path, bool configure)
{
    CheckRow row = begin_row("compass", path);
    if (!device_opens(path, row))
        return row;
    // The line settings of the robot's compass line, and the configuration command every
    // control program sends at its start (ini_ds): it sets the bridge's operating mode, the
    // one the robot runs in, and moves nothing. Left out when asked, then nothing is sent
    // but the query.
    ds_line line{-1, {}, {}};
    ds_line_set_up(&line, IGNPAR, configure ? DS_CONFIG_COMMAND : "", "compass: cannot open the line\n");
    if (line.fd < 0) {
        row.result = cannot_open(errno); // the open error is left as it was
        return row;
    }
    if (configure)
        usleep(ds_pause_us);
    unsigned char reply[ds_reply_len];
    const int got = ds_line_query(line.fd, reply, ds_pause_us, compass_reply_wait_ms);
    // The line goes back as it was found.
    tcsetattr(line.fd, TCSANOW, &line.oldtio);
    close(line.fd);
    const int waited_ms = static_cast<int>(ds_pause_us / 1000) + compass_reply_wait_ms;
    if (got == 0) {
        row.result = format("no reply within %d ms", waited_ms);
        // After power-up the bridge answers only once it has been configured.
        if (!configure)
            row.result += " (not configured: try without --no-configure-compass)";
        return row;
    }
    if (got < ds_reply_len) {
        row.result =
            format("%d of %d reply bytes within %d ms", got, static_cast<int>(ds_reply_len), waited_ms);
        return row;
    }
    const int tenths = ds_decode_tenths(reply);
    if (tenths < 0) {
        row.result = "reply not hex: \"" + shown(reply, got) + "\"";
        return row;
    }
    // As the robot's heading query gives it: whole degrees, then the calibration.
    robot::store_shared(retang, ds_tenths_to_degrees(tenths));
    heading_map();
    row.answered = Answer::yes;
    row.result = format("heading %d deg", robot::load_shared(retang));
    return row;
}

// --- sensor board ---

CheckRow probe_contacts(const std::string &path)
{
    CheckRow row = begin_row("contacts", path);
    const int fd = open_device(path, O_RDONLY, row);
    if (fd < 0)
        return row;
    // A sample left waiting from before says nothing about the board now (a device that is
    // not a terminal ignores this).
    tcflush(fd, TCIFLUSH);
    unsigned char sample[contact_sample_len];
    const int got = read_sample(fd, sample);
    robot_bytes_note(bytes_contacts, robot_bytes_from_device, sample, got);
    close(fd);
    if (got == 0) {
        row.result = format("no sample within %d ms", sample_wait_ms);
    } else if (got < contact_sample_len) {
        row.result = format("short sample: %d of %d bytes", got, static_cast<int>(contact_sample_len));
    } else if (!printable(sample, got)) {
        row.result = "sample not printable: \"" + shown(sample, got) + "\"";
    } else {
        row.answered = Answer::yes;
        row.result = "I/O " +
            std::string(sample + contact_io_first, sample + contact_io_first + contact_io_count) + " TS " +
            std::string(sample + contact_ts_first, sample + contact_ts_first + contact_ts_count);
    }
    return row;
}

CheckRow probe_ir_codes(const std::string &path)
{
    CheckRow row = begin_row("ir-codes", path);
    int fd = open_device(path, O_RDWR, row);
    if (fd < 0)
        return row;
    // Only a code that answers this selector counts. What waits from before is dropped, and
    // the read right after the selector must bring a code within code_wait_ms; a byte that
    // comes later (the board answering late) is not taken for it. A byte the board had
    // under way before the selector can still be that first code, so the board's second
    // copy of its answer, read on a fresh opening as code_probe reads it, must come too, and
    // it is the code shown.
    tcflush(fd, TCIFLUSH);
    const int irs_select = code_selector;
    const bool sent = write(fd, &irs_select, sizeof irs_select) == static_cast<ssize_t>(sizeof irs_select);
    const int write_err = errno;
    robot_bytes_note(bytes_codes, robot_bytes_to_device, &irs_select, sent ? sizeof irs_select : 0);
    unsigned char first = 0;
    int got = 0;
    if (sent) {
        usleep(code_select_wait_us);
        got = read_within(fd, &first, 1, code_wait_ms);
        robot_bytes_note(bytes_codes, robot_bytes_from_device, &first, got);
    }
    close(fd);
    if (!sent) {
        row.result = std::string("selector not taken: ") + std::strerror(write_err);
        return row;
    }
    if (got != 1) {
        row.result = format("no code within %d ms of the selector", code_wait_ms);
        return row;
    }
    CheckRow reopened;
    fd = open_device(path, O_RDWR, reopened);
    if (fd < 0) {
        row.result = "second opening: " + reopened.result;
        return row;
    }
    usleep(code_reopen_wait_us);
    unsigned char code = 0;
    got = read_within(fd, &code, 1, code_wait_ms);
    robot_bytes_note(bytes_codes, robot_bytes_from_device, &code, got);
    close(fd);
    if (got != 1) {
        row.result = format("no code on a fresh opening within %d ms",
                            static_cast<int>(code_reopen_wait_us / 1000) + code_wait_ms);
    } else if (!printable(&code, 1)) {
        row.result = "code not printable: \"" + shown(&code, 1) + "\"";
    } else {
        row.answered = Answer::yes;
        row.result = format("code %c", code);
    }
    return row;
}

} // namespace robot_check
