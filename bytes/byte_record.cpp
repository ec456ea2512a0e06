#include "bytes/byte_record.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include "state/robot_state.h"

namespace {

// The ring: producers (any thread that reads or writes a device) claim a line by moving
// `tail` on with one compare-and-swap, fill it and publish it through its sequence number;
// the one writer thread takes published lines in order. Every counter is 32 bits wide, so
// the i386 build needs no 64-bit atomics, and positions may wrap (they are compared by
// difference). A line's sequence number tells its state for position pos:
//   pos                  free for the producer that claims pos
//   pos + 1              filled, for the writer
//   pos + ring_size      taken by the writer, free for the claim one lap later
constexpr std::uint32_t ring_size = robot_bytes_ring_lines;
static_assert((ring_size & (ring_size - 1)) == 0, "the ring is indexed by a mask");
constexpr std::uint32_t ring_mask = ring_size - 1;
// A claim that keeps losing its compare-and-swap to other threads gives up after this many
// tries and counts its line as lost: a producer never waits.
constexpr int claim_tries = 64;
// Beyond the table of devices: a motor driver line that is neither fd1 nor fd2.
constexpr unsigned char motor_other = bytes_device_count;

// Plain types only: the ring is zero when the program is loaded, with no initialiser to run
// after a recording has started before main. Its sequence numbers are accessed atomically.
struct Line {
    std::uint32_t seq;
    std::uint32_t lost_before; // lines lost just before this one
    long long t_ns;            // since the recording started
    int fd;                    // the line's descriptor, for motor_other
    unsigned char device;
    char dir;
    unsigned char n;
    unsigned char bytes[robot_bytes_line_bytes];
};

constinit Line ring[ring_size] = {};
constinit std::atomic<std::uint32_t> tail{0};
constinit std::uint32_t head = 0;                   // the writer's
constinit std::atomic<std::uint32_t> written_to{0}; // head, once its lines are in the file

constinit std::atomic<int> recording{0};
constinit std::atomic<int> producers{0}; // calls inside the ring now
constinit std::atomic<std::uint32_t> lost{0};
constinit std::atomic<int> writer_stop{0};
constinit std::atomic<int> writer_ended{0}; // the writer's last act
constinit std::atomic<int> control_busy{0}; // start and stop, one at a time

constinit timespec started{};
constinit int file_fd = -1;
constinit char file_name[PATH_MAX] = {};
constinit pthread_t writer{};
constinit bool writer_running = false;
constinit pid_t owner = 0;
constinit bool exit_hook_set = false;

// The writer's side: text waiting for the file.
constinit char out[16384] = {};
constinit std::size_t out_used = 0;
constinit long long last_us = 0;
constinit bool write_failed = false;

std::atomic_ref<std::uint32_t> seq_of(Line &l)
{
    return std::atomic_ref<std::uint32_t>(l.seq);
}

long long monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

long long since_start_ns()
{
    return monotonic_ns() - (static_cast<long long>(started.tv_sec) * 1000000000LL + started.tv_nsec);
}

bool claim(std::uint32_t &pos)
{
    pos = tail.load(std::memory_order_relaxed);
    for (int i = 0; i < claim_tries; ++i) {
        const std::uint32_t seq = seq_of(ring[pos & ring_mask]).load(std::memory_order_acquire);
        const auto ahead = static_cast<std::int32_t>(seq - pos);
        if (ahead == 0) {
            if (tail.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed))
                return true;
        } else if (ahead < 0) {
            return false; // the line still holds one the writer has not taken: full
        } else {
            pos = tail.load(std::memory_order_relaxed);
        }
    }
    return false;
}

void record(unsigned char device, int fd, char dir, const void *bytes, long n)
{
    producers.fetch_add(1);
    if (recording.load()) {
        const long long t = since_start_ns();
        const auto *p = static_cast<const unsigned char *>(bytes);
        while (n > 0) {
            const long take = n < long{robot_bytes_line_bytes} ? n : long{robot_bytes_line_bytes};
            std::uint32_t pos = 0;
            if (claim(pos)) {
                Line &l = ring[pos & ring_mask];
                l.t_ns = t;
                l.fd = fd;
                l.device = device;
                l.dir = dir;
                l.n = static_cast<unsigned char>(take);
                std::memcpy(l.bytes, p, static_cast<std::size_t>(take));
                l.lost_before = lost.load(std::memory_order_relaxed) != 0 ? lost.exchange(0) : 0;
                seq_of(l).store(pos + 1, std::memory_order_release);
            } else {
                lost.fetch_add(1, std::memory_order_relaxed);
            }
            p += take;
            n -= take;
        }
    }
    producers.fetch_sub(1, std::memory_order_release);
}

// --- the writer ---

void say(const char *what, int err)
{
    char msg[PATH_MAX + 128];
    const int n =
        std::snprintf(msg, sizeof msg, "robot bytes: %s %s: %s\n", what, file_name, std::strerror(err));
    if (n > 0) [[maybe_unused]]
        ssize_t w = write(STDERR_FILENO, msg, static_cast<std::size_t>(n) < sizeof msg ? n : sizeof msg - 1);
}

void write_out()
{
    std::size_t done = 0;
    while (done < out_used && !write_failed) {
        const ssize_t w = write(file_fd, out + done, out_used - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
        } else if (w < 0 && errno != EINTR) {
            // Nothing more goes to this file; the robot goes on as it would without.
            write_failed = true;
            recording.store(0);
            say("cannot write", errno);
        }
    }
    out_used = 0;
}

void append_lost(std::uint32_t n)
{
    if (out_used + 48 > sizeof out)
        write_out();
    const int len =
        std::snprintf(out + out_used, sizeof out - out_used, "# %u lines lost\n", static_cast<unsigned>(n));
    if (len > 0)
        out_used += static_cast<std::size_t>(len);
}

void append_line(const Line &l)
{
    // A line is written at most a short head and three characters a byte.
    constexpr std::size_t longest = 64 + 3 * robot_bytes_line_bytes;
    if (l.lost_before != 0)
        append_lost(l.lost_before);
    if (out_used + longest > sizeof out)
        write_out();
    char other[robot_bytes_name_len];
    const char *name = robot_bytes_device_name(l.device);
    if (name == nullptr) {
        std::snprintf(other, sizeof other, "motor_fd%d", l.fd);
        name = other;
    }
    // Producers take their times before they claim a line, so two threads may publish a
    // hair out of order: the file never goes back in time.
    long long us = (l.t_ns + 500) / 1000;
    if (us < last_us)
        us = last_us;
    last_us = us;
    const int len =
        robot_bytes_format_line(out + out_used, sizeof out - out_used, us, name, l.dir, l.bytes, l.n);
    if (len > 0)
        out_used += static_cast<std::size_t>(len);
}

void drain()
{
    for (;;) {
        Line &l = ring[head & ring_mask];
        if (seq_of(l).load(std::memory_order_acquire) != head + 1)
            break;
        append_line(l);
        seq_of(l).store(head + ring_size, std::memory_order_release);
        ++head;
    }
    write_out();
    written_to.store(head, std::memory_order_release);
}

void *write_loop(void *)
{
    const timespec pause{0, robot_bytes_write_ms * 1000000L};
    for (;;) {
        const bool last = writer_stop.load(std::memory_order_acquire) != 0;
        drain();
        if (last)
            break;
        nanosleep(&pause, nullptr);
    }
    if (const std::uint32_t n = lost.exchange(0); n != 0) {
        append_lost(n);
        write_out();
    }
    writer_ended.store(1, std::memory_order_release);
    return nullptr;
}

void stop_at_exit()
{
    robot_bytes_stop();
}

// --- start and stop ---

void reset_ring()
{
    for (std::uint32_t i = 0; i < ring_size; ++i)
        seq_of(ring[i]).store(i, std::memory_order_relaxed);
    tail.store(0, std::memory_order_relaxed);
    head = 0;
    written_to.store(0);
    lost.store(0);
    out_used = 0;
    last_us = 0;
    write_failed = false;
}

// Waits, at most about a tenth of a second, until no call is inside the ring (a call never
// waits, so this is a matter of microseconds).
bool producers_out()
{
    for (int i = 0; i < 100000 && producers.load() != 0; ++i)
        sched_yield();
    return producers.load() == 0;
}

int begin(const char *path, const char *program)
{
    const std::size_t len = std::strlen(path);
    if (writer_running || len == 0 || len >= sizeof file_name) {
        errno = writer_running ? EBUSY : ENAMETOOLONG;
        return -1;
    }
    std::memcpy(file_name, path, len + 1);
    // Not blocking on the open, should the file be a FIFO that nobody reads yet.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0)
        return -1;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!producers_out()) {
        close(fd);
        errno = EBUSY;
        return -1;
    }
    reset_ring();
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    clock_gettime(CLOCK_MONOTONIC, &started);
    char header[robot_bytes_header_len];
    const int n = robot_bytes_format_header(
        header, sizeof header, program != nullptr ? program : program_invocation_short_name,
        static_cast<long long>(wall.tv_sec), static_cast<int>(wall.tv_nsec / 1000000));
    if (n < 0 || write(fd, header, static_cast<std::size_t>(n)) != n) {
        const int err = n < 0 ? EINVAL : errno;
        close(fd);
        errno = err;
        return -1;
    }
    file_fd = fd;
    writer_stop.store(0);
    writer_ended.store(0);
    // The writer takes no signal: the program's threads get them as they did before.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const int err = pthread_create(&writer, nullptr, write_loop, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (err != 0) {
        close(fd);
        file_fd = -1;
        errno = err;
        return -1;
    }
    pthread_setname_np(writer, "robot_bytes");
    writer_running = true;
    owner = getpid();
    if (!exit_hook_set)
        exit_hook_set = std::atexit(stop_at_exit) == 0;
    recording.store(1);
    return 0;
}

void end()
{
    // A child forked from the recording process has no writer of its own.
    if (!writer_running || getpid() != owner)
        return;
    recording.store(0);
    producers_out();
    writer_stop.store(1, std::memory_order_release);
    // Waits on the monotonic clock, in short sleeps (a join with a time-out would measure the
    // wall clock, which can jump).
    const long long deadline = monotonic_ns() + robot_bytes_final_wait_ms * 1000000LL;
    const timespec pause{0, 1000000L};
    while (writer_ended.load(std::memory_order_acquire) == 0 && monotonic_ns() < deadline)
        nanosleep(&pause, nullptr);
    // A writer held up by the file beyond the bound is left to the end of the process.
    if (writer_ended.load(std::memory_order_acquire) == 0)
        return;
    pthread_join(writer, nullptr);
    writer_running = false;
    close(file_fd);
    file_fd = -1;
}

// Before main: a recording asked for in the environment.
__attribute__((constructor)) void start_from_environment()
{
    const char *path = std::getenv("ROBOT_BYTES");
    if (path == nullptr || *path == '\0')
        return;
    char name[PATH_MAX];
    std::snprintf(name, sizeof name, "%s", path);
    unsetenv("ROBOT_BYTES");
    if (robot_bytes_start(name, nullptr) != 0) {
        std::snprintf(file_name, sizeof file_name, "%s", name);
        say("cannot record into", errno);
    }
}

} // namespace

extern "C" {

void robot_bytes_note(int device, char dir, const void *bytes, long n)
{
    if (n <= 0 || recording.load(std::memory_order_relaxed) == 0 || device < 0 ||
        device >= bytes_device_count)
        return;
    record(static_cast<unsigned char>(device), -1, dir, bytes, n);
}

void robot_bytes_note_motor(int fd, char dir, const void *bytes, long n)
{
    if (n <= 0 || recording.load(std::memory_order_relaxed) == 0)
        return;
    unsigned char device = motor_other;
    if (fd == fd1)
        device = bytes_motor_left;
    else if (fd == fd2)
        device = bytes_motor_right;
    record(device, fd, dir, bytes, n);
}

int robot_bytes_start(const char *path, const char *program)
{
    if (control_busy.exchange(1) != 0) {
        errno = EBUSY;
        return -1;
    }
    const int r = begin(path, program);
    const int err = errno;
    control_busy.store(0);
    errno = err;
    return r;
}

void robot_bytes_stop(void)
{
    if (control_busy.exchange(1) != 0)
        return;
    end();
    control_busy.store(0);
}

int robot_bytes_settle(int wait_ms)
{
    if (recording.load() == 0)
        return 0;
    // Lines claimed before this call; one still being filled by a thread this call interrupted
    // holds the writer up, and the wait runs out.
    const std::uint32_t target = tail.load(std::memory_order_acquire);
    const timespec pause{0, 1000000L};
    for (int waited = 0;; ++waited) {
        if (static_cast<std::int32_t>(written_to.load(std::memory_order_acquire) - target) >= 0)
            return 0;
        if (waited >= wait_ms)
            return -1;
        nanosleep(&pause, nullptr);
    }
}

int robot_bytes_recording(void)
{
    return recording.load() != 0 ? 1 : 0;
}

} // extern "C"
