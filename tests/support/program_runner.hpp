// Runs one of the robot's programs as a child process for end-to-end tests: standard output
// on a pseudo-terminal (so a program that prints through normal buffering delivers line by
// line, as it does on an operator's console) or a pipe, standard error on a pipe. Every wait
// is bounded; a program still running at the deadline is killed.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ProgramRun {
    std::string out;     // standard output as read
    std::string err;     // standard error as read
    bool exited = false; // ended on its own (not killed at the deadline)
    int status = -1;     // exit status when it exited, else -1
    int signal = 0;      // signal that ended it, if any
};

struct ProgramOptions {
    std::map<std::string, std::string> env; // set in the child's environment
    std::string cwd;                        // working directory ("" keeps ours)
    bool stdout_tty = false;                // standard output on a pseudo-terminal
    std::chrono::milliseconds timeout{10000};
    // Stop early (kill) once standard output holds this many lines (0: wait for the end).
    int stop_after_lines = 0;
    // The child's file-size limit in bytes (RLIMIT_FSIZE; 0: as ours).
    long file_size_limit = 0;
};

// argv[0] is run as execvp runs it; a program of this build goes behind the build's
// user-mode emulator (host_command), which is also left in the child's ROBOT_EXEC_PREFIX for
// whatever it starts in turn (robot_sim).
ProgramRun run_program(const std::vector<std::string> &argv, const ProgramOptions &options);

// The user-mode emulator that runs this build's programs on this host, "" when the host runs
// them itself (the i386 build tested on an x86_64 machine sets it: cmake/i386.cmake).
#ifndef ROBOT_EXEC_PREFIX
#define ROBOT_EXEC_PREFIX ""
#endif
inline constexpr const char *exec_prefix = ROBOT_EXEC_PREFIX;

// argv as this host runs it, for a test that starts a program itself: behind exec_prefix when
// argv[0] is a program of this build (looked up on `path` when it holds no '/'). A test doing
// so also sets ROBOT_EXEC_PREFIX in the child's environment (set_exec_prefix_env).
std::vector<std::string> host_command(const std::vector<std::string> &argv, const char *path);
void set_exec_prefix_env();

// True when this build's programs run under the emulator here.
inline bool under_emulator()
{
    return *exec_prefix != '\0';
}

// The lines of a text, without their line ends ("\r\n" from a terminal is taken as one).
std::vector<std::string> lines_of(const std::string &text);

} // namespace testing_support
