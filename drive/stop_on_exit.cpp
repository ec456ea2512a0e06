// The wheels stopped at the end of the process (drive/stop_on_exit.h). Everything that runs
// at the end, in a signal handler or an exit handler, uses async-signal-safe calls only and
// touches no lock: the process may end in the middle of anything, a motion's exchange
// included.
#include "drive/stop_on_exit.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "bytes/byte_record.h"
#include "drive/drive_packet.h"
#include "drive/drive_step.h"
#include "drive/drive_task.h"
#include "line/device_path.h"
#include "line/line_wait.h"
#include "state/robot_state.h"
#include "state/shared_access.hpp"
#include "wheel/wheel_port.h"

namespace {

constexpr int handled[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
constexpr int handled_count = static_cast<int>(sizeof handled / sizeof handled[0]);

// What each signal's action was before ours: the handler chained to, or the default taken
// again. Written by drive_stop_on_exit only.
struct sigaction before[handled_count];

// A motor driver line as it was when drive_stop_on_exit was called.
struct LineSeen {
    int known; // 1: it was open then (above the standard streams)
    dev_t dev;
    ino_t ino;
    dev_t rdev;
};
LineSeen seen[2];
char board_path[1024];
// 1 while seen and board_path hold a whole record; 0 while drive_stop_on_exit writes them.
std::atomic<int> noted{0};

// 1 while a stop is being sent: a signal that comes meanwhile (or a crash in the stop itself)
// does not start another.
std::atomic<int> stopping{0};

bool at_exit_set = false;

// How long a signal's stop waits for a recording to have its bytes in the file.
constexpr int stop_record_wait_ms = 50;

// Writes n bytes to a device, noting them for the byte recorder (bytes/byte_record.h: a lock-
// free ring, safe here) as the wheel board's (board) or a motor driver line's.
void write_all(int fd, const unsigned char *bytes, std::size_t n, bool board = false)
{
    while (n > 0) {
        const ssize_t w = write(fd, bytes, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        if (board)
            robot_bytes_note(bytes_wheel_board, robot_bytes_to_device, bytes, w);
        else
            robot_bytes_note_motor(fd, robot_bytes_to_device, bytes, w);
        bytes += w;
        n -= static_cast<std::size_t>(w);
    }
}

// The line to stop for wheel w (0 left, 1 right), or -1: fd1/fd2 as they are now, if open,
// above the standard streams, and the device seen at the call (or a terminal when none was).
int line_to_stop(int w)
{
    const int fd = robot::load_shared(w == 0 ? fd1 : fd2);
    struct stat st {};
    if (fd <= STDERR_FILENO || fstat(fd, &st) != 0)
        return -1;
    if (noted.load() == 1 && seen[w].known)
        return st.st_dev == seen[w].dev && st.st_ino == seen[w].ino && st.st_rdev == seen[w].rdev ? fd : -1;
    termios t{};
    return tcgetattr(fd, &t) == 0 ? fd : -1;
}

// Waits until each line of fds (-1: none) has shown the byte `ack`, at most stop_ack_wait_ms.
void await_acks(const int fds[2], unsigned char ack)
{
    bool done[2] = {fds[0] < 0, fds[1] < 0};
    const long long end = line_clock_ns() + static_cast<long long>(stop_ack_wait_ms) * line_ns_per_ms;
    while (!done[0] || !done[1]) {
        pollfd p[2];
        int which[2];
        int n = 0;
        for (int w = 0; w < 2; ++w) {
            if (!done[w]) {
                p[n] = {fds[w], POLLIN, 0};
                which[n++] = w;
            }
        }
        if (line_poll_until(p, n, end) <= 0)
            return;
        for (int i = 0; i < n; ++i) {
            if (p[i].revents & POLLIN) {
                unsigned char buf[32];
                const ssize_t got = read(p[i].fd, buf, sizeof buf);
                robot_bytes_note_motor(p[i].fd, robot_bytes_from_device, buf, got);
                if (got <= 0)
                    done[which[i]] = true;
                for (ssize_t k = 0; k < got; ++k)
                    done[which[i]] = done[which[i]] || buf[k] == ack;
            } else if (p[i].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                done[which[i]] = true;
            }
        }
    }
}

// Both wheels' speed 0 to the wheel board, twice over one open: should the end have come
// between another thread's speed command and its speed byte, the first 1 is taken as that
// byte, the 0 after it as an unknown command, and the second round still sets both wheels.
void stop_wheel_board()
{
    if (noted.load() != 1 || board_path[0] == '\0')
        return;
    const int fd = open(board_path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    const unsigned char zero_speeds[] = {wheel_cmd_speed_right, 0, wheel_cmd_speed_left, 0};
    for (int round = 0; round < 2; ++round)
        for (unsigned char b : zero_speeds)
            write_all(fd, &b, 1, true);
    close(fd);
}

// The stop: the motion cancelled, speed 0 to both drivers and the wheel board, the drivers'
// acknowledges awaited (bounded), their stop requests, those acknowledges awaited.
void stop_wheels()
{
    int idle = 0;
    if (!stopping.compare_exchange_strong(idle, 1))
        return;
    const int saved = errno;
    drive_cancel();
    const int fds[2] = {line_to_stop(0), line_to_stop(1)};
    unsigned char zero[motor_control_len];
    motor_control_bytes(zero, 0, drive_byte2, drive_byte3);
    for (int fd : fds) {
        if (fd >= 0) {
            tcflush(fd, TCIFLUSH);
            write_all(fd, zero, sizeof zero);
        }
    }
    stop_wheel_board();
    await_acks(fds, motor_req_control | motor_ack_bit);
    const unsigned char stop = motor_req_stop;
    for (int fd : fds) {
        if (fd >= 0) {
            tcflush(fd, TCIFLUSH);
            write_all(fd, &stop, 1);
        }
    }
    await_acks(fds, motor_req_stop | motor_ack_bit);
    stopping.store(0);
    errno = saved;
}

void at_exit()
{
    stop_wheels();
}

int index_of(int sig)
{
    for (int i = 0; i < handled_count; ++i)
        if (handled[i] == sig)
            return i;
    return -1;
}

// The stop, then what the signal would have done without it: the program's own handler, or
// the default action (the signal is raised again; it is blocked in here, so it is taken as
// this handler returns, with the context of the crash where there was one).
void on_signal(int sig, siginfo_t *info, void *context)
{
    const int saved = errno;
    stop_wheels();
    // A recording (ROBOT_BYTES) gets the stop into its file before the process may end.
    robot_bytes_settle(stop_record_wait_ms);
    const int i = index_of(sig);
    if (i >= 0) {
        const struct sigaction &old = before[i];
        if ((old.sa_flags & SA_SIGINFO) && old.sa_sigaction != nullptr) {
            errno = saved;
            old.sa_sigaction(sig, info, context);
            return;
        }
        if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
            errno = saved;
            old.sa_handler(sig);
            return;
        }
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
    errno = saved;
}

bool is_ours(const struct sigaction &a)
{
    return (a.sa_flags & SA_SIGINFO) && a.sa_sigaction == on_signal;
}

void note_lines()
{
    noted.store(0);
    for (int w = 0; w < 2; ++w) {
        const int fd = robot::load_shared(w == 0 ? fd1 : fd2);
        struct stat st {};
        seen[w] = {};
        if (fd > STDERR_FILENO && fstat(fd, &st) == 0)
            seen[w] = {1, st.st_dev, st.st_ino, st.st_rdev};
    }
    robot_device_path("/dev/velkS0", board_path, sizeof board_path);
    noted.store(1);
}

} // namespace

extern "C" int drive_stop_on_exit(void)
{
    note_lines();
    if (!at_exit_set) {
        if (std::atexit(at_exit) != 0) {
            errno = ENOMEM;
            return -1;
        }
        at_exit_set = true;
    }
    struct sigaction ours {};
    ours.sa_sigaction = on_signal;
    ours.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&ours.sa_mask);
    for (int sig : handled)
        sigaddset(&ours.sa_mask, sig);
    for (int i = 0; i < handled_count; ++i) {
        struct sigaction now {};
        if (sigaction(handled[i], nullptr, &now) != 0)
            return -1;
        if (is_ours(now))
            continue;
        if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN)
            continue;
        before[i] = now;
        if (sigaction(handled[i], &ours, nullptr) != 0)
            return -1;
    }
    return 0;
}
