// Starting the robot's programs on a host that runs them under a user-mode emulator: an i386
// build tested on an x86_64 machine whose kernel does not take i386 programs. The variable
// ROBOT_EXEC_PREFIX names the emulator (words split at spaces, e.g. "/usr/bin/qemu-i386-static");
// robot_sim and the tests put it in front of a program built for this build's processor.
// Anything else (a shell, a host tool, a script) runs as it is, and without the variable
// nothing changes.
//
//   const auto argv = sim::emulated_command(command, std::getenv(sim::exec_prefix_variable),
//                                           std::getenv("PATH"));
//   execvp(argv[0].c_str(), ...);
#pragma once

#include <string>
#include <vector>

namespace sim {

inline constexpr const char *exec_prefix_variable = "ROBOT_EXEC_PREFIX";

// True when `file` is an ELF program for the processor this code was built for.
bool built_for_this_processor(const std::string &file);

// The command as the host can run it: {PREFIX..., program, ARG...} when `prefix` holds a word
// and command[0] is (or names, looked up on `path` as execvp does when it holds no '/') a
// program built for this processor; the command unchanged otherwise. A null `prefix` is empty;
// a null `path` is execvp's default.
std::vector<std::string> emulated_command(const std::vector<std::string> &command, const char *prefix,
                                          const char *path);

} // namespace sim
