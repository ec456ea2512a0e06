// beep, the simulated robot's stand-in for the speaker's tone command.
//
//   beep -f FREQUENCY -l DURATION      (whole numbers, Hz and ms, in either order)
//
// Appends one line "FREQUENCY DURATION\n" (decimal, one space) to $ROBOT_DEV_DIR/tones.log,
// in one write so that tones of several players do not mix, then sleeps for the duration
// like the real speaker, at most ROBOT_BEEP_MAX_MS ms (default 2000; 0: no sleeping), and
// exits 0. A bad argument gives a line on standard error and status 2; no ROBOT_DEV_DIR,
// or a log that cannot be written, status 1.
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr long default_max_sleep_ms = 2000;

[[noreturn]] void bad_arguments(const char *why)
{
    std::fprintf(stderr, "beep: %s\nusage: beep -f FREQUENCY -l DURATION\n", why);
    std::exit(2);
}

bool whole_number(const char *s, long &out)
{
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    if (errno != 0 || end == s || *end != '\0' || v < 0 || v > INT_MAX)
        return false;
    out = v;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    long frequency = -1, duration = -1;
    for (int i = 1; i < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt != "-f" && opt != "-l")
            bad_arguments(("unknown argument " + opt).c_str());
        if (i + 1 >= argc)
            bad_arguments(("missing value after " + opt).c_str());
        long &slot = opt == "-f" ? frequency : duration;
        if (slot >= 0)
            bad_arguments((opt + " given twice").c_str());
        if (!whole_number(argv[i + 1], slot))
            bad_arguments((opt + " needs a whole number of 0 or more, not " + argv[i + 1]).c_str());
    }
    if (frequency < 0 || duration < 0)
        bad_arguments("both -f and -l are needed");

    const char *dir = std::getenv("ROBOT_DEV_DIR");
    if (dir == nullptr || *dir == '\0') {
        std::fputs("beep: ROBOT_DEV_DIR is not set, no tone log to write\n", stderr);
        return 1;
    }
    const std::string log = std::string(dir) + "/tones.log";
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "beep: cannot open %s: %s\n", log.c_str(), std::strerror(errno));
        return 1;
    }
    char line[48];
    const int len = std::snprintf(line, sizeof line, "%ld %ld\n", frequency, duration);
    const bool written = write(fd, line, static_cast<std::size_t>(len)) == len;
    close(fd);
    if (!written) {
        std::fprintf(stderr, "beep: cannot write %s\n", log.c_str());
        return 1;
    }

    long max_sleep = default_max_sleep_ms;
    if (const char *cap = std::getenv("ROBOT_BEEP_MAX_MS"); cap && *cap && !whole_number(cap, max_sleep))
        max_sleep = default_max_sleep_ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(duration < max_sleep ? duration : max_sleep));
    return 0;
}
