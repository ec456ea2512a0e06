#include "sim/runner/device_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view dir_prefix = "robot_sim.";

std::string temp_folder()
{
    const char *tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// A small file read whole, without following a symbolic link; nullopt when it cannot be.
std::optional<std::string> read_small_file(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    char buf[1024];
    const ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof buf)
        return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

// Who owns a device directory: a process, told apart from a later one with the same id by
// its start time, in the process id namespace where that id means it.
struct Owner {
    long pid = 0;
    unsigned long long start = 0;
    std::string pid_ns;

    std::string text() const
    {
        return std::to_string(pid) + " " + std::to_string(start) + " " + pid_ns + "\n";
    }

    // Only the exact form text() writes is a mark.
    static std::optional<Owner> parse(const std::string &text)
    {
        std::istringstream in(text);
        Owner o;
        if (!(in >> o.pid >> o.start >> o.pid_ns) || o.pid <= 0 || text != o.text())
            return std::nullopt;
        return o;
    }
};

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
    const fs::path ns = fs::read_symlink("/proc/self/ns/pid", ec);
    return ec ? std::string() : ns.string();
}

std::optional<Owner> this_process()
{
    bool gone = false;
    // Read through the main thread's entry, as others see it: a user-mode emulator answers
    // /proc/self/stat (and /proc/ID/stat of its own ID) itself, with a start time of its own.
    const std::string self = std::to_string(getpid());
    const auto start = start_time(self + "/task/" + self, gone);
    const std::string ns = pid_namespace();
    if (!start || ns.empty() || ns.find_first_of(" \n") != std::string::npos)
        return std::nullopt;
    return Owner{static_cast<long>(getpid()), *start, ns};
}

// True only when the owner is known to have ended: no process of its id, or one that
// started at another time. An owner in another namespace, or one that cannot be looked
// at, counts as running.
bool owner_gone(const Owner &owner, const std::string &our_ns)
{
    if (owner.pid_ns != our_ns)
        return false;
    bool gone = false;
    const auto start = start_time(std::to_string(owner.pid), gone);
    return gone || (start && *start != owner.start);
}

// Removes the device directories left in `folder` by simulators that were killed: only
// directories named robot_sim.*, of this user, holding a well-formed owner mark whose owner
// has ended.
void remove_stale_dirs(const std::string &folder)
{
    const auto me = this_process();
    if (!me)
        return;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path dir = it->path();
        if (dir.filename().string().rfind(dir_prefix, 0) != 0)
            continue;
        struct stat st {};
        if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
            continue;
        const auto text = read_small_file((dir / owner_mark).string());
        const auto owner = text ? Owner::parse(*text) : std::nullopt;
        if (!owner || !owner_gone(*owner, me->pid_ns))
            continue;
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
}

std::string make_temp_dir(const std::string &folder)
{
    std::string pattern = folder + "/" + std::string(dir_prefix) + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a device directory under " + folder + ": " +
                                 std::strerror(errno));
    return pattern;
}

// Marks a fresh directory as this process's. The mark is written aside and renamed, so a
// mark is whole or absent; without one (no /proc) the directory is simply never swept.
void mark_owner(const std::string &dir)
{
    const auto me = this_process();
    if (!me)
        return;
    const std::string mark = dir + "/" + owner_mark;
    const std::string aside = mark + ".new";
    std::ofstream(aside, std::ios::trunc) << me->text();
    if (std::rename(aside.c_str(), mark.c_str()) != 0)
        throw std::runtime_error("cannot mark " + dir + " as this simulator's: " + std::strerror(errno));
}

// A directory the caller named: made if it is not there, never its parents.
void make_given_dir(const std::string &dir)
{
    struct stat st {};
    if (mkdir(dir.c_str(), 0777) == 0 ||
        (errno == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        return;
    throw std::runtime_error("cannot make the device directory " + dir + ": " + std::strerror(errno));
}

} // namespace

DeviceDir::DeviceDir(const std::string &given)
{
    const std::string folder = temp_folder();
    remove_stale_dirs(folder);
    if (!given.empty()) {
        path_ = given;
        make_given_dir(path_);
        return;
    }
    path_ = make_temp_dir(folder);
    owned_ = true;
    try {
        mark_owner(path_);
    } catch (...) {
        std::error_code ec;
        fs::remove_all(path_, ec);
        throw;
    }
}

DeviceDir::~DeviceDir()
{
    std::error_code ec;
    if (owned_)
        fs::remove_all(path_, ec);
}

} // namespace sim
