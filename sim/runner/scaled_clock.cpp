#include "sim/runner/scaled_clock.hpp"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <semaphore.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "sim/clock.hpp"
#include "sim/runner/owner_mark.hpp"

extern char **environ;

namespace sim {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view mark_prefix = "robot_sim_clock.";
// The names the clock library gives its shared files: its own process id after these.
constexpr const char *library_sem_prefix = "/faketime_sem_";
constexpr const char *library_shm_prefix = "/faketime_shm_";
// Variables of the clock library that would change what the clock does: none is passed on.
constexpr std::string_view library_variable_prefix = "FAKETIME";

// The address and thread sanitizers wrap the same calls as the clock library (the condition
// waits among them): the library's wrappers would reach the C library past them, and the
// sanitizer would then report what it did not see (a mutex let go in a wait) as faults.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized_build = true;
#else
constexpr bool sanitized_build = false;
#endif

// The scheduler's own request form (sched_setattr(2)), its first version.
struct SchedAttr {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime_ns; // for the normal policy: the slice asked for
    std::uint64_t deadline_ns;
    std::uint64_t period_ns;
};

// On the scaled clock every real delay of a wake-up is N times longer for the robot. A thread
// that wakes on a busy machine runs sooner with a short slice: the scheduler picks the
// earliest deadline among those due, and a slice's deadline is its length away.
constexpr std::uint64_t short_slice_ns = 100'000;

// Asks for the short slice for this thread and, inherited, every thread and process it
// starts, at its nice value; nothing changes where the kernel does not take such a request
// (before Linux 6.12 it takes it and keeps its own slice).
void ask_short_slice()
{
#ifdef SYS_sched_setattr
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    if (nice == -1 && errno != 0)
        return;
    SchedAttr a{};
    a.size = sizeof a;
    a.policy = SCHED_OTHER;
    a.nice = nice;
    a.runtime_ns = short_slice_ns;
    syscall(SYS_sched_setattr, 0, &a, 0);
#endif
}

// This process's clock files, once it runs on the scaled clock (set before any thread).
std::string own_sem, own_shm, own_mark;

std::string scale_text(double scale)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, scale);
    return std::string(buf, r.ptr);
}

// A name of the library's shared files: "/" and a single file name of its form.
bool library_name(const std::string &name, const char *prefix)
{
    return name.rfind(prefix, 0) == 0 && name.size() > std::strlen(prefix) &&
        name.find('/', 1) == std::string::npos;
}

void remove_library_files(const std::string &sem, const std::string &shm)
{
    if (library_name(sem, library_sem_prefix))
        sem_unlink(sem.c_str());
    if (library_name(shm, library_shm_prefix))
        shm_unlink(shm.c_str());
}

// Removes what robot_sims that have ended left: their marks, and the library's files they
// name while no process has taken the dead one's id (a process that has may have made files
// of those names itself).
void remove_stale_marks()
{
    std::error_code ec;
    for (fs::directory_iterator it(shared_memory_folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path file = it->path();
        if (file.filename().string().rfind(mark_prefix, 0) != 0)
            continue;
        struct stat st {};
        if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid())
            continue;
        const auto text = read_small_file(file.string());
        if (!text)
            continue;
        std::istringstream lines(*text);
        std::string owner_line, sem, shm;
        std::getline(lines, owner_line);
        lines >> sem >> shm;
        const auto owner = OwnerMark::parse(owner_line + "\n");
        if (!owner || !owner->gone())
            continue;
        if (owner->id_free())
            remove_library_files(sem, shm);
        unlink(file.c_str());
    }
}

// Files of the library named after this process's id were made by a process that had the id
// before (and has ended); the library would refuse to make its own over them.
void remove_files_of_this_id()
{
    const std::string id = std::to_string(getpid());
    remove_library_files(library_sem_prefix + id, library_shm_prefix + id);
}

bool has_word(const std::string &list, const std::string &word)
{
    std::istringstream words(list);
    for (std::string w; std::getline(words, w, ':');)
        if (w == word)
            return true;
    return false;
}

// Re-executes this program with the library preloaded; returns only when that fails.
std::string re_execute(double scale, char **argv, const std::string &library)
{
    std::vector<std::string> env;
    const char *preload = std::getenv("LD_PRELOAD");
    for (char **e = environ; *e; ++e) {
        const std::string_view var(*e);
        if (var.rfind(library_variable_prefix, 0) == 0 || var.rfind("LD_PRELOAD=", 0) == 0 ||
            var.rfind(std::string(scaled_clock_variable) + "=", 0) == 0)
            continue;
        env.emplace_back(var);
    }
    const std::string others = preload ? preload : "";
    env.push_back("LD_PRELOAD=" +
                  (others.empty() ? library : has_word(others, library) ? others : library + ":" + others));
    env.push_back("FAKETIME=+0 x" + scale_text(scale));
    env.push_back(std::string(scaled_clock_variable) + "=" + scale_text(scale));
    std::vector<char *> envp;
    for (std::string &v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    // By its own path, so that it keeps its name in the process list; by the kernel's link to
    // it when that is gone.
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        execve(self, argv, envp.data());
    }
    execve("/proc/self/exe", argv, envp.data());
    return std::string("cannot start robot_sim again on the scaled clock: ") + std::strerror(errno);
}

// Marks this process's clock files as a robot_sim's, written aside and renamed so that a mark
// is whole or absent.
void mark_files(const std::string &sem, const std::string &shm)
{
    const auto me = OwnerMark::this_process();
    if (!me)
        return;
    const std::string mark = std::string(shared_memory_folder) + "/" + std::string(mark_prefix) +
        std::to_string(getpid());
    const std::string aside = mark + ".new";
    const std::string text = me->text() + sem + " " + shm + "\n";
    const int fd = open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    const bool whole = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (whole && std::rename(aside.c_str(), mark.c_str()) == 0)
        own_mark = mark;
    else
        unlink(aside.c_str());
}

} // namespace

std::string clock_library()
{
    return ROBOT_CLOCK_LIBRARY;
}

std::string enter_scaled_clock(double scale, char **argv, bool emulated)
{
    const char *entered = std::getenv(scaled_clock_variable);
    if (scale == 1.0) {
        unsetenv(scaled_clock_variable);
        return "";
    }
    const std::string option = "--time-scale " + scale_text(scale);
    const std::string library = clock_library();
    if (!entered) {
        if (sanitized_build)
            return option +
                ": not in a build with the address or thread sanitizer, whose interceptors the clock "
                "library would go around";
        if (access(library.c_str(), R_OK) != 0)
            return option + ": the clock library " + library +
                " is not installed (Debian package libfaketime, for this build's processor)";
        if (emulated)
            return option +
                ": the command runs behind a processor emulator, which the scaled clock does not reach";
        remove_stale_marks();
        remove_files_of_this_id();
        return option + ": " + re_execute(scale, argv, library);
    }
    unsetenv(scaled_clock_variable);
    const char *preload = std::getenv("LD_PRELOAD");
    const char *shared = std::getenv("FAKETIME_SHARED");
    std::istringstream names(shared ? shared : "");
    std::string sem, shm;
    names >> sem >> shm;
    if (!preload || !has_word(preload, library) || !library_name(sem, library_sem_prefix) ||
        !library_name(shm, library_shm_prefix))
        return option + ": the clock library " + library +
            " did not start a shared clock in this process (look for its message above)";
    own_sem = sem;
    own_shm = shm;
    mark_files(sem, shm);
    set_time_scale(scale);
    ask_short_slice();
    return "";
}

void remove_clock_files()
{
    remove_library_files(own_sem, own_shm);
    if (!own_mark.empty())
        unlink(own_mark.c_str());
    own_sem.clear();
    own_shm.clear();
    own_mark.clear();
}

std::vector<std::pair<std::string, std::string>> clock_variables()
{
    std::vector<std::pair<std::string, std::string>> vars;
    if (own_shm.empty())
        return vars;
    for (const char *name : {"LD_PRELOAD", "FAKETIME", "FAKETIME_SHARED"})
        if (const char *value = std::getenv(name))
            vars.emplace_back(name, value);
    return vars;
}

} // namespace sim
