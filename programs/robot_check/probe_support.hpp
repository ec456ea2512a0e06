// What robot_check's probes share: the start of a row, its texts, and standard error held
// back. The check prints one table; what the modules and tools it calls would say on standard
// error along the way (the packet layer's perror, a tool's complaint) is held back, so the
// probe can put it in its row or drop it when the row already says it.
#pragma once

#include <functional>
#include <string>

#include "programs/robot_check/probes.hpp"

namespace robot_check {

CheckRow begin_row(const std::string &name, const std::string &where);

// printf into a string (at most 255 characters).
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Runs fn with standard error (descriptor 2, inherited by any tool fn starts) going to a
// scratch file, and gives back what was written there, at most `limit` bytes. When no
// scratch file can be had, fn runs with standard error as it is and "" comes back.
std::string with_stderr_held(const std::function<void()> &fn, std::size_t limit = 4096);

// The first line of a text, without its line end; "" for an empty text.
std::string first_line(const std::string &text);

} // namespace robot_check
