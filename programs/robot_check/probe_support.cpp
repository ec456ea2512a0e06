/*
 * Helpers that build a probe's row and its texts. The one with process-wide effect swaps
 * descriptor 2 for a temporary file while a callback runs, then puts it back and returns what was
 * caught.
 */
#include "programs/robot_check/probe_support.hpp"

#include <cstdarg>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace robot_check {

CheckRow begin_row(const std::string &name, const std::string &where)
{
    CheckRow row;
    row.name = name;
    row.where = where;
    return row;
}

std::string format(const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

std::string with_stderr_held(const std::function<void()> &fn, std::size_t limit)
{
    std::fflush(stderr);
    std::FILE *scratch = std::tmpfile(); // already unlinked: nothing is left behind
    const int saved = scratch ? dup(STDERR_FILENO) : -1;
    // Either failure undoes what was set up so far and still runs fn, so fn runs exactly once on
    // both paths.
    if (saved < 0 || dup2(fileno(scratch), STDERR_FILENO) < 0) {
        if (saved >= 0)
            close(saved);
        if (scratch)
            std::fclose(scratch);
        fn();
        return "";
    }
    fn();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);

    std::string held;
    std::vector<char> buf(limit);
    // The duplicated descriptor shares its file offset with scratch, so writing left it at the
    // end; without the rewind nothing would be read.
    if (std::fseek(scratch, 0, SEEK_SET) == 0)
        held.assign(buf.data(), std::fread(buf.data(), 1, buf.size(), scratch));
    std::fclose(scratch);
    return held;
}

std::string first_line(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

} // namespace robot_check
