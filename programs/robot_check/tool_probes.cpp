// The camera and the speaker: their tools looked for on PATH, and run only when asked.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "programs/robot_check/probe_support.hpp"
#include "programs/robot_check/probes.hpp"
#include "programs/robot_check/still_header.hpp"
#include "sound/tone.h"
#include "vision/frame_grab.h"

namespace robot_check {

namespace {

// A still of the right size is a few kilobytes; a file beyond this is not read whole.
constexpr std::size_t still_read_limit = 8u << 20;
// The still's folder under the scratch folder, and its name there.
constexpr char still_dir_pattern[] = "/robot_check.XXXXXX";
constexpr char still_name[] = "/still.jpg";
// The capture command is held to 99 characters, leaving 73 for the path (vision/frame_grab.h):
// what the scratch folder's name may take beside the still's folder and name.
constexpr std::size_t still_path_max = 73;
constexpr std::size_t still_dir_max =
    still_path_max - (sizeof still_dir_pattern - 1) - (sizeof still_name - 1);

// Where execvp would find `tool`: the first executable regular file of that name on PATH
// (found), else a row that says it is not on PATH or names the file that may not be run.
CheckRow look_for_tool(const std::string &name, const std::string &tool)
{
    CheckRow row = begin_row(name, tool);
    row.answered = Answer::not_asked;
    const char *env = std::getenv("PATH");
    const std::string path_list = env ? env : "/usr/bin:/bin";
    std::string not_executable;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path_list.find(':', start);
        std::string dir = path_list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (dir.empty())
            dir = "."; // an empty PATH entry is the working directory
        const std::string candidate = dir + "/" + tool;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (access(candidate.c_str(), X_OK) == 0) {
                row.found = true;
                row.where = candidate;
                row.result = "tool found, not run";
                return row;
            }
            if (not_executable.empty())
                not_executable = candidate;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    row.result = not_executable.empty() ? "not on PATH" : "not executable: " + not_executable;
    return row;
}

// How a tool ended, for a row: "" for status 0. `outcome` is frame_grab_checked's (an exit
// status, 128 + a signal, 126 or 127 as a command interpreter gives them, -1 unknown).
std::string tool_failure(const std::string &tool, int outcome, const std::string &said)
{
    std::string why;
    if (outcome == 0)
        return "";
    if (outcome == 127)
        why = tool + " could not be found";
    else if (outcome == 126)
        why = tool + " could not be started";
    else if (outcome > 128 && outcome < 128 + 65)
        why = format("%s was ended by signal %d", tool.c_str(), outcome - 128);
    else if (outcome > 0)
        why = format("%s exited with status %d", tool.c_str(), outcome);
    else
        why = tool + " did not run to its end";
    const std::string line = first_line(said);
    return line.empty() ? why : why + ": " + line;
}

// The scratch folder for the still: under $TMPDIR when its name leaves room for the capture
// command, else under /tmp. "" when none could be made.
std::string make_still_dir()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp && std::strlen(tmp) <= still_dir_max ? tmp : "/tmp";
    std::string pattern = base + still_dir_pattern;
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        return "";
    return buf.data();
}

// The file whole, or its first still_read_limit bytes; false when it cannot be opened.
bool read_still(const std::string &path, std::vector<unsigned char> &bytes, bool &cut)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    bytes.resize(still_read_limit + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    cut = got > still_read_limit;
    bytes.resize(cut ? still_read_limit : got);
    return true;
}

// One still into a scratch folder, then what it is; the folder goes again.
void take_still(CheckRow &row)
{
    const std::string dir = make_still_dir();
    if (dir.empty()) {
        row.result = std::string("no scratch folder for the still: ") + std::strerror(errno);
        return;
    }
    const std::string path = dir + still_name;
    int outcome = -1;
    const std::string said =
        with_stderr_held([&] { outcome = frame_grab_checked(path.c_str(), still_width, still_height); });
    std::vector<unsigned char> bytes;
    bool cut = false;
    const bool there = read_still(path, bytes, cut);
    unlink(path.c_str());
    rmdir(dir.c_str());

    const std::string failure = tool_failure("uvccapture", outcome, said);
    if (!failure.empty()) {
        row.result = failure;
        return;
    }
    if (!there) {
        row.result = "uvccapture left no still";
        return;
    }
    const StillHeader h = read_still_header(bytes);
    const std::string size = format("%zu%s bytes", bytes.size(), cut ? "+" : "");
    if (h.format == StillFormat::unknown) {
        row.result = "still is not a JPEG (" + size + ")";
    } else if (h.format != StillFormat::jpeg) {
        row.result = format("still is %s, not JPEG (", still_format_name(h.format)) + size + ")";
    } else if (h.width == 0 || h.height == 0) {
        row.result = "JPEG still without its size (" + size + ")";
    } else if (h.width != still_width || h.height != still_height) {
        row.result = format("still %d x %d JPEG, not %d x %d", h.width, h.height, still_width, still_height);
    } else if (!h.complete || cut) {
        row.result = "JPEG still cut short (" + size + ")";
    } else {
        row.answered = Answer::yes;
        row.result = format("still %d x %d JPEG, ", h.width, h.height) + size;
    }
}

} // namespace

CheckRow probe_camera(bool take)
{
    CheckRow row = look_for_tool("camera", "uvccapture");
    if (!take || !row.found)
        return row;
    row.answered = Answer::no;
    take_still(row);
    return row;
}

CheckRow probe_speaker(bool play_tone)
{
    CheckRow row = look_for_tool("speaker", "beep");
    if (!play_tone || !row.found)
        return row;
    row.answered = Answer::no;
    int status = -1;
    const std::string said = with_stderr_held([&] { status = tone_play(check_tone_hz, check_tone_ms); });
    int outcome = -1;
    if (status != -1 && WIFEXITED(status))
        outcome = WEXITSTATUS(status);
    else if (status != -1 && WIFSIGNALED(status))
        outcome = 128 + WTERMSIG(status);
    const std::string failure = tool_failure("beep", outcome, said);
    if (!failure.empty()) {
        row.result = failure;
        return row;
    }
    row.answered = Answer::yes;
    row.result = format("tone %d Hz, %d ms played", check_tone_hz, check_tone_ms);
    return row;
}

} // namespace robot_check
