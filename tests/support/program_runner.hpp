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
    std::string out;      // standard output as read
    std::string err;      // standard error as read
    bool exited = false;  // ended on its own (not killed at the deadline)
    int status = -1;      // exit status when it exited, else -1
    int signal = 0;       // signal that ended it, if any
};

struct ProgramOptions {
    std::map<std::string, std::string> env; // set in the child's environment
    std::string cwd;                        // working directory ("" keeps ours)
    bool stdout_tty = false;                // standard output on a pseudo-terminal
    std::chrono::milliseconds timeout{10000};
    // Stop early (kill) once standard output holds this many lines (0: wait for the end).
    int stop_after_lines = 0;
};

ProgramRun run_program(const std::vector<std::string> &argv, const ProgramOptions &options);

// The lines of a text, without their line ends ("\r\n" from a terminal is taken as one).
std::vector<std::string> lines_of(const std::string &text);

} // namespace testing_support
