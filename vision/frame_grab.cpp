#include "vision/frame_grab.h"

#include <cerrno>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// The robot control program runs the camera tool with superuser rights; the seesaw
// detector's build (ROBOT_FRAME_GRAB_DIRECT) runs it as the current user.
#ifdef ROBOT_FRAME_GRAB_DIRECT
constexpr char command_format[] = "uvccapture -o%s -x%d -y%d\n";
#else
constexpr char command_format[] = "sudo uvccapture -o%s -x%d -y%d\n";
#endif

constexpr int command_len = 100;        // the command line, its newline and the final zero
constexpr int option_len = 24;          // "-x" or "-y" and an int
constexpr useconds_t settle_us = 10000; // pause after the tool has finished

// Runs the tool and waits for its end; the result is frame_grab_checked's.
int run_tool(char *const argv[])
{
    pid_t pid = 0;
    const int spawn_error = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ);
    if (spawn_error != 0)
        return spawn_error == ENOENT ? 127 : 126;
    int status = 0;
    pid_t ended;
    while ((ended = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (ended != pid)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

} // namespace

extern "C" void frame_grab(const char *path, int width, int height)
{
    frame_grab_checked(path, width, height);
}

extern "C" int frame_grab_checked(const char *path, int width, int height)
{
    char line[command_len];
    const int n = std::snprintf(line, sizeof line, command_format, path, width, height);
    if (n < 0 || n >= command_len) {
        std::fprintf(stderr, "frame_grab: path too long for the capture command: %s\n", path);
        return -1;
    }

    // The line fits, so every option fits a buffer of the line's size.
    char out_opt[command_len];
    char x_opt[option_len];
    char y_opt[option_len];
    std::snprintf(out_opt, sizeof out_opt, "-o%s", path);
    std::snprintf(x_opt, sizeof x_opt, "-x%d", width);
    std::snprintf(y_opt, sizeof y_opt, "-y%d", height);
    char tool[] = "uvccapture";
#ifdef ROBOT_FRAME_GRAB_DIRECT
    char *const argv[] = {tool, out_opt, x_opt, y_opt, nullptr};
#else
    char sudo[] = "sudo";
    char *const argv[] = {sudo, tool, out_opt, x_opt, y_opt, nullptr};
#endif
    const int outcome = run_tool(argv);
    usleep(settle_us);
    return outcome;
}
