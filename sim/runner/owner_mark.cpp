#include "sim/runner/owner_mark.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace sim {

namespace {

// The start time of a process, clock ticks after boot: field 22 of /proc/ID/stat, counted
// after the command name in parentheses (which may hold spaces). `gone` tells that there is
// no such process; nullopt without `gone`: it could not be read.
std::optional<unsigned long long> start_time(const std::string &id, bool &gone)
{
    errno = 0;
    const auto stat = read_small_file("/proc/" + id + "/stat");
    gone = !stat && errno == ENOENT;
    if (!stat)
        return std::nullopt;
    const auto paren = stat->rfind(')');
    if (paren == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat->substr(paren + 1));
    std::string field;
    for (int i = 3; i < 22; ++i)
        fields >> field;
    unsigned long long ticks = 0;
    if (!(fields >> ticks))
        return std::nullopt;
    return ticks;
}

std::string pid_namespace()
{
    std::error_code ec;
    const std::filesystem::path ns = std::filesystem::read_symlink("/proc/self/ns/pid", ec);
    return ec ? std::string() : ns.string();
}

} // namespace

std::optional<std::string> read_small_file(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    char buf[1024];
    const ssize_t n = read(fd, buf, sizeof buf);
    const int err = errno;
    close(fd);
    errno = err;
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof buf)
        return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string OwnerMark::text() const
{
    return std::to_string(pid) + " " + std::to_string(start) + " " + pid_ns + "\n";
}

std::optional<OwnerMark> OwnerMark::parse(const std::string &text)
{
    std::istringstream in(text);
    OwnerMark o;
    if (!(in >> o.pid >> o.start >> o.pid_ns) || o.pid <= 0 || text != o.text())
        return std::nullopt;
    return o;
}

std::optional<OwnerMark> OwnerMark::this_process()
{
    bool gone = false;
    // Read through the main thread's entry, as others see it: a user-mode emulator answers
    // /proc/self/stat (and /proc/ID/stat of its own ID) itself, with a start time of its own.
    const std::string self = std::to_string(getpid());
    const auto start = start_time(self + "/task/" + self, gone);
    const std::string ns = pid_namespace();
    if (!start || ns.empty() || ns.find_first_of(" \n") != std::string::npos)
        return std::nullopt;
    return OwnerMark{static_cast<long>(getpid()), *start, ns};
}

bool OwnerMark::gone() const
{
    if (pid_ns != pid_namespace())
        return false;
    bool no_process = false;
    const auto started = start_time(std::to_string(pid), no_process);
    return no_process || (started && *started != start);
}

bool OwnerMark::id_free() const
{
    if (pid_ns != pid_namespace())
        return false;
    bool no_process = false;
    start_time(std::to_string(pid), no_process);
    return no_process;
}

} // namespace sim
