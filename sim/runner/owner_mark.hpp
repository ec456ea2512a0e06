// Simulated robot: who made something robot_sim leaves behind only when it is killed outright
// (its device directory, its scaled clock's shared files), so that a later robot_sim can
// remove it once that owner has ended, and nothing else.
//
// An owner mark is the text "PID STARTTIME PIDNS\n": the owning process, its start time (clock
// ticks after boot, /proc/PID/stat) and its process id namespace.
//
//   if (auto me = sim::OwnerMark::this_process()) write(me->text());
//   ... later, in another robot_sim:
//   if (auto o = sim::OwnerMark::parse(text); o && o->gone()) remove(...);
#pragma once

#include <optional>
#include <string>

namespace sim {

struct OwnerMark {
    long pid = 0;
    unsigned long long start = 0;
    std::string pid_ns;

    std::string text() const;
    // Only the exact form text() writes is a mark.
    static std::optional<OwnerMark> parse(const std::string &text);
    // This process's mark; nullopt when /proc cannot tell it.
    static std::optional<OwnerMark> this_process();

    // True only when the owner is known to have ended: no process of its id, or one that
    // started at another time. An owner in another namespace than this process's, or one that
    // cannot be looked at, counts as running.
    bool gone() const;
    // True only when no process of the owner's id runs at all (in this process's namespace).
    bool id_free() const;
};

// A small file read whole, without following a symbolic link; nullopt when it cannot be (errno
// tells why).
std::optional<std::string> read_small_file(const std::string &path);

} // namespace sim
