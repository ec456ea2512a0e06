/*
 * Runs one emulated serial device on a pseudo-terminal. start() builds the terminal, its link and
 * the wake-up descriptors, then starts a thread in run() that sleeps in poll() and passes data,
 * flushes, ticks and notices to the derived class's hooks. Replies come back through send_reply()
 * or write_out(), which apply the fault knobs, or through send_replayed(), which does not; all end
 * in write_bytes(). mu_ guards the knobs and the record of what came in, nudge_mu_ guards the
 * nudge descriptor, and stop() joins the thread before it closes anything the thread uses.
 */
#include "sim/devices/pty_device.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "sim/runner/byte_log.hpp"

namespace sim {

namespace {

speed_t baud_constant(int baud)
{
    // Any rate but these three sets the line to B9600; pacing in write_bytes() still goes by baud_
    // itself.
    switch (baud) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    default:
        return B9600;
    }
}

void sleep_for_us(long long us)
{
    if (us > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(us));
}

// Sleeps `us` of simulated time on `timer`, or less once the wake pipe is written: a long
// reply delay must not hold up the device's stop.
void sleep_unless_woken(int wake_fd, WaitTimer &timer, long long us)
{
    if (us <= 0)
        return;
    timer.arm(std::chrono::microseconds(us));
    // The byte stop() writes to the wake pipe is not read by anyone, so the pipe stays readable:
    // this sleep and every later one end at once, and run() still sees the stop.
    pollfd p[2] = {{wake_fd, POLLIN, 0}, {timer.fd(), POLLIN, 0}};
    while (poll(p, 2, -1) < 0 && errno == EINTR) {
    }
    timer.disarm();
}

} // namespace

PtyDevice::PtyDevice(std::string name, int baud) : name_(std::move(name)), baud_(baud) {}

PtyDevice::~PtyDevice()
{
    stop();
}

std::string PtyDevice::link_path() const
{
    return dir_ + "/" + name_;
}

void PtyDevice::start(const std::string &dir)
{
    dir_ = dir;
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("cannot make a pseudo-terminal for " + name_);
    char buf[128];
    if (ptsname_r(master_, buf, sizeof buf) != 0)
        throw std::runtime_error("no slave name for " + name_);
    slave_path_ = buf;
    // While a slave descriptor is open, the master gets no hang-up when the program closes its
    // own; without it, reads on the master would fail with EIO between two openings.
    slave_ = open(buf, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave_ < 0)
        throw std::runtime_error("cannot open the slave side of " + name_);

    termios t{};
    tcgetattr(slave_, &t);
    // Raw mode also turns echo off. With echo on, the terminal would send each reply straight back
    // to the master, and run() would take it for bytes from the program.
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, baud_constant(baud_));
    cfsetospeed(&t, baud_constant(baud_));
    tcsetattr(slave_, TCSANOW, &t);

    int on = 1;
    // From here on each read of the master starts with a control byte, which is why run() takes
    // the data from buf + 1.
    ioctl(master_, TIOCPKT, &on);
    // Non-blocking, so that a full line makes write_bytes() retry, where it can notice a stop, and
    // does not hold the thread inside write().
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("no wake pipe for " + name_);
    if (!tick_timer_)
        tick_timer_ = std::make_unique<WaitTimer>();
    if (!delay_timer_)
        delay_timer_ = std::make_unique<WaitTimer>();
    {
        std::lock_guard lock(nudge_mu_);
        nudge_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (nudge_ < 0)
            throw std::runtime_error("no nudge descriptor for " + name_);
    }

    // A link left from an earlier run would make symlink() fail with EEXIST.
    unlink(link_path().c_str());
    if (symlink(slave_path_.c_str(), link_path().c_str()) != 0)
        throw std::runtime_error("cannot link " + link_path());
    on_start();
    // Cleared before the thread exists; after an earlier stop() it is still true, and run() would
    // end at once.
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void PtyDevice::stop()
{
    if (thread_.joinable()) {
        // The flag is set before the pipe is written, so a thread woken by the byte finds it set.
        // The join must come before the closing below, or the thread could poll a number that is
        // closed or already given to another file.
        stopping_ = true;
        char c = 1;
        [[maybe_unused]] ssize_t n = write(wake_[1], &c, 1);
        thread_.join();
    }
    if (!dir_.empty())
        unlink(link_path().c_str());
    // The -1 marks a closed descriptor: wait_idle() then reports idle, read_settings() returns
    // zeros, and a second stop() closes nothing twice.
    for (int *fd : {&master_, &slave_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    // Held over both the close and the -1, so nudge() cannot write to a number that has just been
    // closed and reused.
    std::lock_guard lock(nudge_mu_);
    if (nudge_ >= 0)
        close(nudge_);
    nudge_ = -1;
}

void PtyDevice::nudge()
{
    std::lock_guard lock(nudge_mu_);
    // An eventfd adds up what is written, so several nudges before the thread wakes make a single
    // on_tick().
    const uint64_t one = 1;
    if (nudge_ >= 0) [[maybe_unused]]
        ssize_t n = write(nudge_, &one, sizeof one);
}

void PtyDevice::run()
{
    uint8_t buf[4096];
    const int nudge_fd = nudge_; // open until the thread has ended
    constexpr auto no_tick = Clock::time_point::max();
    auto next_tick = no_tick;
    while (!stopping_) {
        // Sleeps until the program writes, a nudge, a notice, the tick or the stop. The tick
        // is a timer of its own: a wait's time-out in whole milliseconds would be cut to
        // nothing on a clock running several times faster.
        const auto tick = tick_period();
        if (tick.count() > 0) {
            const auto now = Clock::now();
            // Only ever brings the tick nearer. With 5 ms left of a 20 ms period, incoming data
            // leaves those 5 ms alone; if the period drops to 2 ms, the tick moves up to 2 ms from
            // now. From no_tick it starts a full period.
            if (next_tick > now + tick)
                next_tick = now + tick;
            tick_timer_->arm(next_tick - now);
        } else {
            next_tick = no_tick;
            tick_timer_->disarm();
        }
        pollfd p[5] = {{master_, POLLIN, 0},
                       {wake_[0], POLLIN, 0},
                       {nudge_fd, POLLIN, 0},
                       {tick_timer_->fd(), POLLIN, 0},
                       {notice_fd(), POLLIN, 0}};
        const nfds_t count = p[4].fd >= 0 ? 5 : 4;
        const int r = poll(p, count, -1);
        if (stopping_ || (r > 0 && (p[1].revents & POLLIN)))
            break;
        if (r > 0 && (p[3].revents & POLLIN))
            tick_timer_->clear();
        // The clock decides whether the tick is due, whichever descriptor ended the wait.
        bool tick_now = next_tick != no_tick && Clock::now() >= next_tick;
        if (r > 0 && (p[2].revents & POLLIN)) {
            uint64_t nudges = 0;
            // Reading sets the eventfd back to zero; left unread, it would end every later poll()
            // at once.
            [[maybe_unused]] ssize_t got = read(nudge_fd, &nudges, sizeof nudges);
            tick_now = true;
        }
        if (r > 0 && count == 5 && p[4].revents != 0)
            on_notice();
        if (tick_now) {
            // The next period is counted from the top of the loop, after on_tick() has returned,
            // so a slow tick does not leave a row of overdue ones behind it.
            next_tick = no_tick;
            on_tick();
        }
        if (r <= 0 || p[0].revents == 0)
            continue;
        // Set before the read: once the read has emptied the line, busy_ is all that tells
        // wait_idle() that a request is still being answered. Done clears it on every way out, the
        // continues included.
        busy_ = true;
        struct Done {
            std::atomic<bool> &busy;
            ~Done() { busy = false; }
        } done{busy_};
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) {
            // An error that lasts would make poll() return at once each time round; the pause
            // keeps the loop from spinning.
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        if (buf[0] == TIOCPKT_DATA) {
            if (n == 1)
                continue;
            if (ByteLog *log = byte_log_.load(std::memory_order_acquire))
                log->record(name_, ByteDirection::received, buf + 1, static_cast<std::size_t>(n - 1));
            {
                // The bytes and the settings they came with are stored under one lock, so they
                // belong together for a reader. The lock is released before on_bytes(), whose
                // replies take mu_ again to read the knobs.
                std::lock_guard lock(mu_);
                received_.insert(received_.end(), buf + 1, buf + n);
                last_data_settings_ = read_settings();
            }
            received_cv_.notify_all();
            on_bytes(buf + 1, static_cast<std::size_t>(n - 1));
        } else if (buf[0] & TIOCPKT_FLUSHREAD) {
            {
                std::lock_guard lock(mu_);
                ++flushes_;
            }
            on_flush();
        }
    }
}

bool PtyDevice::program_input_waiting() const
{
    pollfd p{master_, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

LineSettings PtyDevice::read_settings() const
{
    termios t{};
    LineSettings s;
    if (slave_ < 0 || tcgetattr(slave_, &t) != 0)
        return s;
    s.ispeed = cfgetispeed(&t);
    s.ospeed = cfgetospeed(&t);
    s.iflag = t.c_iflag;
    s.oflag = t.c_oflag;
    s.cflag = t.c_cflag;
    s.lflag = t.c_lflag;
    s.vmin = t.c_cc[VMIN];
    s.vtime = t.c_cc[VTIME];
    return s;
}

void PtyDevice::set_missing(bool missing)
{
    // Only the link goes: a program that already has the line open keeps it. When restoring, a
    // link that is still there is no error.
    if (missing)
        unlink(link_path().c_str());
    else if (symlink(slave_path_.c_str(), link_path().c_str()) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot link " + link_path());
}

void PtyDevice::set_silent(bool silent)
{
    std::lock_guard lock(mu_);
    knobs_.silent = silent;
}

void PtyDevice::set_reply_limit(int k)
{
    std::lock_guard lock(mu_);
    knobs_.reply_limit = k;
}

void PtyDevice::set_drop(int index, int times)
{
    std::lock_guard lock(mu_);
    knobs_.drop_index = index;
    knobs_.drop_times = times;
    // Each call starts the count afresh: set_drop(2, 1) takes the third byte out of the next reply
    // long enough to have one, then no more.
    drops_done_ = 0;
}

void PtyDevice::set_delay(std::chrono::microseconds delay)
{
    std::lock_guard lock(mu_);
    knobs_.delay = delay;
}

void PtyDevice::set_paced(bool paced)
{
    std::lock_guard lock(mu_);
    knobs_.paced = paced;
}

FaultKnobs PtyDevice::knobs() const
{
    std::lock_guard lock(mu_);
    return knobs_;
}

LineSettings PtyDevice::line_settings() const
{
    return read_settings();
}

LineSettings PtyDevice::settings_at_last_data() const
{
    std::lock_guard lock(mu_);
    return last_data_settings_;
}

std::vector<uint8_t> PtyDevice::received() const
{
    std::lock_guard lock(mu_);
    return received_;
}

void PtyDevice::clear_received()
{
    std::lock_guard lock(mu_);
    received_.clear();
}

std::size_t PtyDevice::flush_count() const
{
    std::lock_guard lock(mu_);
    return flushes_;
}

bool PtyDevice::wait_received(std::size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mu_);
    return received_cv_.wait_for(lock, timeout, [&] { return received_.size() >= n; });
}

bool PtyDevice::wait_idle(std::chrono::milliseconds timeout) const
{
    // Bytes a program wrote reach the master's side a moment after its write returned (the
    // terminal layer hands them on in a worker of its own): idle counts only once nothing has
    // been waiting or in hand for quiet_for on end.
    constexpr auto quiet_for = std::chrono::milliseconds(10);
    const auto deadline = Clock::now() + timeout;
    auto quiet_since = Clock::now();
    for (;;) {
        if (master_ < 0)
            return true;
        int waiting = 0;
        const auto now = Clock::now();
        // Either sign of work restarts the quiet time, so a timeout shorter than quiet_for will
        // normally end in false even on an idle line.
        if ((ioctl(master_, FIONREAD, &waiting) == 0 && waiting > 0) || busy_)
            quiet_since = now;
        else if (now - quiet_since >= quiet_for)
            return true;
        if (now >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::vector<std::optional<uint8_t>> PtyDevice::shape_reply(const std::vector<uint8_t> &reply)
{
    std::lock_guard lock(mu_);
    // Withheld bytes become empty places and are not erased, so drop_index keeps meaning the
    // position in the full reply. Of 8 bytes, a limit of 3 leaves places 0 to 2 filled. Silent
    // replies, and those too short to have the drop position, do not use up drop_times.
    std::vector<std::optional<uint8_t>> out(reply.begin(), reply.end());
    if (knobs_.silent) {
        for (auto &b : out)
            b.reset();
        return out;
    }
    if (knobs_.reply_limit >= 0) {
        for (std::size_t i = static_cast<std::size_t>(knobs_.reply_limit); i < out.size(); ++i)
            out[i].reset();
    }
    if (knobs_.drop_index >= 0 && static_cast<std::size_t>(knobs_.drop_index) < out.size() &&
        (knobs_.drop_times < 0 || drops_done_ < knobs_.drop_times)) {
        out[static_cast<std::size_t>(knobs_.drop_index)].reset();
        ++drops_done_;
    }
    return out;
}

void PtyDevice::send_reply(const std::vector<uint8_t> &reply)
{
    std::vector<uint8_t> out;
    for (const auto &b : shape_reply(reply))
        if (b)
            out.push_back(*b);
    // A reply with nothing left is not written at all, and the delay knob is not waited for
    // either.
    if (!out.empty())
        write_out(out.data(), out.size());
}

void PtyDevice::write_out(const uint8_t *data, std::size_t n)
{
    // Works on a copy, so mu_ is free during the wait and the knobs can be changed meanwhile; a
    // change counts from the next write.
    const FaultKnobs k = knobs();
    sleep_unless_woken(wake_[0], *delay_timer_, k.delay.count());
    write_bytes(data, n, k.paced);
}

void PtyDevice::write_bytes(const uint8_t *data, std::size_t n, bool paced)
{
    // Ten bits a byte: at 9600 baud this gives 1041 microseconds, the fraction cut off.
    const long long byte_us = 10LL * 1000000 / baud_;
    for (std::size_t i = 0; i < n && !stopping_;) {
        std::size_t chunk = paced ? 1 : n - i;
        if (paced)
            sleep_for_us(byte_us);
        // Whether these bytes are logged is settled before they go out: bytes the program
        // may already hold when the log is attached are not the log's.
        ByteLog *log = byte_log_.load(std::memory_order_acquire);
        ssize_t w = write(master_, data + i, chunk);
        if (w < 0) {
            // A full line or a signal is tried again from the same byte; any other error gives up
            // the rest of the reply.
            if (errno == EAGAIN || errno == EINTR) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            return;
        }
        if (log && w > 0)
            log->record(name_, ByteDirection::sent, data + i, static_cast<std::size_t>(w));
        i += static_cast<std::size_t>(w);
    }
}

std::optional<ReplayedReply> PtyDevice::replayed(const std::vector<uint8_t> &request)
{
    Replay *r = replay();
    if (r == nullptr)
        return std::nullopt;
    return r->answer(name_, request);
}

void PtyDevice::send_replayed(const ReplayedReply &reply)
{
    const Clock::time_point asked = Clock::now();
    for (const ReplayedReply::Part &part : reply.parts) {
        // Each part is timed from the same start, so delays do not add up: with parts at 5 and 12
        // ms, the second waits about 7 ms after the first. A part already late goes out at once.
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(asked + part.after - Clock::now());
        sleep_unless_woken(wake_[0], *delay_timer_, left.count());
        if (stopping_)
            return;
        write_bytes(part.bytes.data(), part.bytes.size(), false);
    }
}

} // namespace sim
