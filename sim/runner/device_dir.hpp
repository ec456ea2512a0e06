// Simulated robot: the device directory, where the emulated devices appear under their
// names (DIR/velkS0, ...) and the simulator publishes what the stand-in tools read.
//
// A fresh directory, DIR/robot_sim.XXXXXX (DIR: $TMPDIR, else /tmp), is this process's: it
// holds the owner mark, and goes with everything in it when the DeviceDir goes. A directory
// the caller names is made if it is not there (never its parents) and left in place.
//
// The owner mark is the file owner_mark: "PID STARTTIME PIDNS\n", the owning process, its
// start time (clock ticks after boot, /proc/PID/stat) and its process id namespace. Before it
// makes its directory, a DeviceDir removes every robot_sim.* directory under its temporary
// folder that is ours (same user, a well-formed mark) and whose owner is gone (a simulator
// killed outright); nothing else.
//
//   sim::DeviceDir fresh("");                 // made, marked, removed by the destructor
//   sim::DeviceDir given("/tmp/robot");       // made if absent, kept
#pragma once

#include <string>

namespace sim {

inline constexpr const char *owner_mark = ".robot_sim_owner";

class DeviceDir {
public:
    // Throws std::runtime_error naming the directory when it cannot be made or marked.
    explicit DeviceDir(const std::string &given);
    ~DeviceDir(); // removes a fresh directory with everything in it
    DeviceDir(const DeviceDir &) = delete;
    DeviceDir &operator=(const DeviceDir &) = delete;

    const std::string &path() const { return path_; }
    bool owned() const { return owned_; }

private:
    std::string path_;
    bool owned_ = false;
};

} // namespace sim
