/*
 * Moves lines from callers to one file through a buffer guarded by mu_, emptied by a single writer
 * thread. The constructor opens the file and starts that thread. write() only appends and signals,
 * and write_loop() swaps the buffer out and writes it with the lock released. flush() compares two
 * running byte counts, handed_ and settled_, to know when earlier lines are dealt with. An orderly
 * end is finish(), then a bounded wait, then abandon(), which joins the thread; the destructor
 * runs the same sequence.
 */
#include "sim/runner/output.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

// How often a FIFO without a reader is tried again.
constexpr auto reader_retry = std::chrono::milliseconds(10);

std::size_t lines_in(std::string_view text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

Output::Output(std::string option, std::string path, Settings settings, const std::function<bool()> &give_up)
    : option_(std::move(option)), path_(std::move(path)), settings_(settings)
{
    const std::string named = option_ + " " + path_;
    for (;;) {
        // Non-blocking: a FIFO without a reader is refused (ENXIO) rather than waited on.
        fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
        if (fd_ >= 0)
            break;
        if (errno != ENXIO)
            throw OutputError(named + ": cannot write it: " + std::strerror(errno));
        // Asked only after a failed try, so a caller whose give_up is always true still gets one
        // attempt.
        if (give_up())
            throw OutputError(named + ": no reader opened it");
        std::this_thread::sleep_for(reader_retry);
    }
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
        // errno is saved first because close() may change it. The descriptor is closed by hand
        // because the destructor does not run when a constructor throws.
        const int e = errno;
        close(fd_);
        throw OutputError(named + ": cannot write it: " + std::strerror(e));
    }
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    regular_ = S_ISREG(st.st_mode);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        const int e = errno;
        close(fd_);
        throw OutputError(named + ": cannot start its writer: " + std::strerror(e));
    }
    pending_.reserve(64 * 1024);
    // Started last: the thread uses fd_, wake_ and pending_ at once, and a throw after this point
    // would destroy a joinable thread.
    writer_ = std::thread([this] { write_loop(); });
}

Output::~Output()
{
    finish();
    flush(std::chrono::seconds(2));
    abandon();
    // Only after abandon() has joined the writer, which may be polling wake_ until then.
    close(wake_);
}

bool Output::write(std::string_view lines, std::size_t count)
{
    bool wake = false;
    {
        std::lock_guard lock(mu_);
        // Lines turned away here never enter handed_, so flush() does not wait for them.
        if (finishing_ || abandoned_ || writer_done_ || !error_.empty()) {
            lost_total_ += count;
            return false;
        }
        // With max_pending 100 and 90 bytes pending, 10 more bytes fit and 11 do not. A batch
        // already taken by the writer is not counted.
        if (pending_.size() + lines.size() > settings_.max_pending) {
            lost_ += count;
            lost_total_ += count;
            wake = true;
        } else {
            // The writer sleeps without a time limit only while nothing is pending, so only the
            // first line of a batch needs to wake it.
            wake = pending_.empty();
            pending_.append(lines);
            pending_lines_ += count;
            handed_ += lines.size();
        }
    }
    if (wake)
        wake_writer_.notify_one();
    return true;
}

void Output::write_loop()
{
    // A write to a FIFO whose reader closed it, or beyond the file-size limit, raises SIGPIPE or
    // SIGXFSZ in the writing thread: held back here, taken after the failed write, so that the
    // write fails (EPIPE, EFBIG) whatever the process does with those signals.
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGPIPE);
    sigaddset(&held, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &held, nullptr);
    std::string batch;
    std::unique_lock lock(mu_);
    for (;;) {
        wake_writer_.wait(lock,
                          [this] { return finishing_ || abandoned_ || !pending_.empty() || lost_ != 0; });
        // The wait releases mu_, so more lines can join the batch; finish() and abandon() cut it
        // short.
        if (!finishing_ && !abandoned_ && settings_.batch_wait.count() > 0)
            wake_writer_.wait_for(lock, settings_.batch_wait, [this] { return finishing_ || abandoned_; });
        if (abandoned_ || !error_.empty())
            break;
        if (pending_.empty() && lost_ == 0) {
            if (finishing_)
                break;
            continue;
        }
        batch.clear();
        batch.swap(pending_);
        pending_.reserve(64 * 1024);
        // Measured before the marker line is added, so that settled_ counts only bytes that were
        // also added to handed_.
        const std::size_t taken = batch.size();
        pending_lines_ = 0;
        if (lost_ != 0) {
            batch += "# " + std::to_string(lost_) + " lines lost\n";
            lost_ = 0;
        }
        // write_all() may wait long for a reader and locks mu_ itself on failure, so it must run
        // unlocked.
        lock.unlock();
        std::uint64_t written = 0;
        const bool whole = write_all(batch, written);
        lock.lock();
        bytes_written_ += written;
        settled_ += taken;
        // A line cut part way counts as left out, as do those after it.
        if (!whole && written < taken)
            lost_total_ += lines_in(std::string_view(batch).substr(written, taken - written));
        written_cv_.notify_all();
        if (!whole)
            break;
    }
    // What is still pending is not written: counted (abandon() says so on standard error).
    lost_total_ += pending_lines_;
    // Bytes left out count as settled too, which lets a waiting flush() return.
    settled_ += pending_.size();
    pending_.clear();
    pending_lines_ = 0;
    close(fd_);
    fd_ = -1;
    writer_done_ = true;
    written_cv_.notify_all();
}

bool Output::write_all(const std::string &text, std::uint64_t &written)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + at, text.size() - at);
        if (n > 0) {
            at += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            // A reader that is not reading: wait until it reads, or until abandon().
            pollfd p[2] = {{fd_, POLLOUT, 0}, {wake_, POLLIN, 0}};
            while (poll(p, 2, -1) < 0 && errno == EINTR) {
            }
            // wake_ is never read back, so it stays readable and each later poll() returns at once
            // as well.
            if (p[1].revents != 0) {
                written = at;
                return false;
            }
            // If the reader has gone, poll() returns too, and the repeated write then reports the
            // error.
            continue;
        }
        // A write that returns 0 sets no errno, so EIO stands in for it.
        const int e = n < 0 ? errno : EIO;
        sigset_t raised;
        sigemptyset(&raised);
        sigaddset(&raised, SIGPIPE);
        sigaddset(&raised, SIGXFSZ);
        const timespec none{0, 0};
        // The zero timeout takes signals already pending without waiting for new ones.
        while (sigtimedwait(&raised, nullptr, &none) > 0) {
        }
        std::lock_guard lock(mu_);
        fail_locked(e == EPIPE ? "its reader closed it" : std::strerror(e));
        written = at;
        return false;
    }
    written = at;
    return true;
}

// The caller holds mu_. The first reason is kept and printed once.
void Output::fail_locked(const std::string &why)
{
    if (!error_.empty())
        return;
    error_ = why;
    std::fprintf(stderr, "robot_sim: %s %s: cannot write it: %s (the run goes on without it)\n",
                 option_.c_str(), path_.c_str(), why.c_str());
}

bool Output::flush(std::chrono::milliseconds bound)
{
    std::unique_lock lock(mu_);
    // The target is fixed on entry, so lines handed over during the wait do not prolong it.
    const std::uint64_t target = handed_;
    wake_writer_.notify_one();
    return written_cv_.wait_for(lock, bound, [&] { return settled_ >= target || writer_done_; }) &&
        error_.empty();
}

void Output::finish()
{
    {
        std::lock_guard lock(mu_);
        finishing_ = true;
    }
    wake_writer_.notify_all();
}

bool Output::done() const
{
    std::lock_guard lock(mu_);
    return writer_done_;
}

void Output::abandon()
{
    std::uint64_t lost_before = 0;
    {
        std::lock_guard lock(mu_);
        // Stays false when the writer had already ended, so a second call, such as the
        // destructor's, reports nothing again.
        abandoned_ = !writer_done_;
        lost_before = lost_total_;
    }
    const std::uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) < 0) {
        // The counter cannot overflow from one write; nothing to do.
    }
    wake_writer_.notify_all();
    if (writer_.joinable())
        writer_.join();
    std::lock_guard lock(mu_);
    // Only lines dropped since lost_before are reported: 7 before and 10 after gives "3 lines left
    // out". Setting error_ also makes failed() true.
    if (abandoned_ && error_.empty() && lost_total_ != lost_before) {
        error_ = std::to_string(lost_total_ - lost_before) +
            " lines left out at the end of the run: nothing took them within the wait";
        std::fprintf(stderr, "robot_sim: %s %s: %s\n", option_.c_str(), path_.c_str(), error_.c_str());
    }
}

bool Output::failed() const
{
    std::lock_guard lock(mu_);
    return !error_.empty();
}

OutputReport Output::report() const
{
    std::lock_guard lock(mu_);
    return {option_, path_, bytes_written_, lost_total_, error_};
}

} // namespace sim
