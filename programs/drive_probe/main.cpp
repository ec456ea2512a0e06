// drive_probe: runs motions on the two motor drivers and prints each motion's trace and a
// one-line summary.
//
//   drive_probe [--left PATH] [--right PATH] MOTION...
//   MOTION: s MM DURATION | r DEGREES DURATION | c DEGREES DURATION
//
// DURATION is in hundredths of a second (the drivers take a speed byte as pulses per
// second). The lines default to /dev/motor_l and /dev/motor_r, which are looked up in
// $ROBOT_DEV_DIR when it is set; each must be a terminal (a serial line), else nothing is
// sent on either. Both lines are put in raw mode with a read that gives up after 0.5 s, so a
// driver that does not answer ends its motion within about a second (drive/drive_task.h).
// A motion the tasks cannot plan (drive/drive_step.h) is refused and the next one runs.
// The summary line ends in how the motion ended: done (its wheels came to rest within its end
// band of their targets), off target (it reached its targets but the wheels came to rest
// outside the band), stopped early, cancelled, failed (a motor driver at fault) or refused.
// Exit status: 0 when every motion was done; 1 when a line cannot be opened or any motion was
// not done; 2 for bad arguments or a line that is not a terminal. Ended by a signal (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT) or a crash, it tells both drivers speed 0 and stop first
// (drive/stop_on_exit.h), then ends as that signal does.
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "drive/drive_task.h"
#include "drive/motor_line.h"
#include "drive/stop_on_exit.h"
#include "line/device_path.h"
#include "state/robot_state.h"

namespace {

// A driver that does not answer costs an exchange half a second, not the whole motion.
constexpr int read_tenths = 5;

struct Motion {
    char cmd;
    int amount;
    int duration;
};

[[noreturn]] void usage(const char *why)
{
    std::fprintf(stderr, "drive_probe: %s\n", why);
    std::fputs("usage: drive_probe [--left PATH] [--right PATH] MOTION...\n"
               "  MOTION: s MM DURATION | r DEGREES DURATION | c DEGREES DURATION\n"
               "  DURATION in hundredths of a second, above 0\n",
               stderr);
    std::exit(2);
}

bool parse_int(const char *s, int *out)
{
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    if (errno != 0 || end == s || *end != '\0' || v < INT_MIN || v > INT_MAX)
        return false;
    *out = static_cast<int>(v);
    return true;
}

int open_line(const std::string &path)
{
    const int fd = motor_line_open(path.c_str(), read_tenths);
    if (fd < 0) {
        std::fprintf(stderr, "drive_probe: cannot open motor driver line %s: %s\n", path.c_str(),
                     std::strerror(errno));
        std::exit(1);
    }
    if (motor_line_check(fd) != 0) {
        std::fprintf(stderr, "drive_probe: %s is not a terminal, so not a motor driver line; nothing sent\n",
                     path.c_str());
        std::exit(2);
    }
    return fd;
}

const char *ending(const drive_result &r)
{
    if (r.refused)
        return "refused";
    if (r.fault != 0)
        return "failed";
    if (r.cancelled)
        return "cancelled";
    if (r.stopped_early)
        return "stopped early";
    return r.done ? "done" : "off target";
}

} // namespace

int main(int argc, char **argv)
{
    char buf[4096];
    std::string left = robot_device_path("/dev/motor_l", buf, sizeof buf);
    std::string right = robot_device_path("/dev/motor_r", buf, sizeof buf);
    std::vector<Motion> motions;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--left" || a == "--right") {
            if (i + 1 >= argc)
                usage(("missing path after " + a).c_str());
            (a == "--left" ? left : right) = argv[++i];
            continue;
        }
        if (a.size() != 1 || (a[0] != 's' && a[0] != 'r' && a[0] != 'c'))
            usage(("unknown motion '" + a + "'").c_str());
        Motion m{a[0], 0, 0};
        if (i + 2 >= argc || !parse_int(argv[i + 1], &m.amount) || !parse_int(argv[i + 2], &m.duration))
            usage(("motion '" + a + "' takes two whole numbers").c_str());
        if (m.duration <= 0)
            usage(("motion '" + a + "': the duration must be above 0").c_str());
        i += 2;
        motions.push_back(m);
    }
    if (motions.empty())
        usage("no motion given");

    fd1 = open_line(left);
    fd2 = open_line(right);
    pthread_attr_init(&attr_motor);
    // However it ends (a signal, a crash), both drivers are told to stop.
    if (drive_stop_on_exit() != 0)
        std::perror("drive_probe: drive_stop_on_exit");

    int status = 0;
    for (const Motion &m : motions) {
        const auto t0 = std::chrono::steady_clock::now();
        drive_task(m.cmd, m.amount, m.duration);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        drive_result r{};
        drive_last_result(&r);
        std::printf("summary: %c %d %d: left %d mm of %d, right %d mm of %d, start speeds %d/%d, "
                    "%d passes, %.2f s (planned %.2f s), %s%s%s\n",
                    m.cmd, m.amount, m.duration, r.xl, r.target_l, r.xr, r.target_r, r.vl, r.vr, r.passes,
                    took, m.duration / 100.0, ending(r), r.fault != 0 ? ": " : "",
                    r.fault != 0 ? r.fault_text : "");
        std::fflush(stdout);
        if (!r.done)
            status = 1;
    }
    close(fd1);
    close(fd2);
    fd1 = fd2 = -1;
    return status;
}
