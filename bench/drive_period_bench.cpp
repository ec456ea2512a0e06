// The control period as the drivers see it: the time between consecutive status requests
// at the left driver over one long straight run on the simulated robot (about 300 passes).
// Prints the median, the 1st and 99th percentiles and the largest; goal: the 99th
// percentile within 2 ms of the median. The one pass that follows the second phase's entry
// comes without a pause and shows as the shortest interval.
//
//   build/bin/drive_period_bench [--fifo] [--view PORT [--browser] [--abuse]] [--bytes] [mm] [duration]
//                                                            (default 5000 4000: about 40 s)
//
// --fifo gives the motion task real-time round-robin scheduling (priority 50) through
// attr_motor, as a robot control program may, and the emulated drivers' threads the same
// (they stand for hardware); without it everything runs with default attributes and the
// figures show the machine's scheduling noise as well.
//
// --view PORT serves the simulator's live view (sim/view/view.hpp; 0: any free port) during the
// run, --browser with a headless Chromium watching it, so the period can be compared with
// and without a view. The process's CPU over the run (all threads: task, devices, model,
// view) is printed too; the difference between runs is what the view costs. --abuse sets
// clients on the view meanwhile (bench/view_abuse.hpp: streams never read, 1 GiB and gzip
// bodies, an endless head) and a page fetching / beside them; the process's peak resident
// memory is printed with it, so that the view's bound shows.
//
// --bytes runs the motion four times in turn, without and with the byte recorder
// (bytes/byte_record.h) writing every exchange to a file in the temporary folder: the two
// runs without it show the noise of the machine, beside which the two with it are read.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/drive_bench_lines.hpp"
#include "bench/view_abuse.hpp"
#include "bytes/byte_record.h"
#include "drive/drive_packet.h"
#include "drive/drive_task.h"
#include "sim/view/view.hpp"

namespace {

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
        static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A headless Chromium showing the page, with a profile of its own that goes with it.
class Browser {
public:
    explicit Browser(const std::string &url)
    {
        std::string folder = (std::filesystem::temp_directory_path() / "drive_period_bench.XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr)
            return;
        profile_ = folder;
        std::vector<std::string> args = {"chromium",
                                         "--headless=new",
                                         "--disable-gpu",
                                         "--disable-dev-shm-usage",
                                         "--window-size=1200,800",
                                         "--user-data-dir=" + profile_};
        if (geteuid() == 0)
            args.push_back("--no-sandbox");
        args.push_back(url);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // Everything the browser keeps goes into its profile folder.
            setenv("HOME", profile_.c_str(), 1);
            setenv("TMPDIR", profile_.c_str(), 1);
            if (std::freopen("/dev/null", "w", stderr) == nullptr)
                _exit(127);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Browser()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        if (!profile_.empty())
            std::filesystem::remove_all(profile_, ec);
    }
    Browser(const Browser &) = delete;
    Browser &operator=(const Browser &) = delete;

private:
    pid_t pid_ = -1;
    std::string profile_;
};

// The process's peak resident memory (VmHWM), kB.
long peak_rss_kb()
{
    std::FILE *f = std::fopen("/proc/self/status", "r");
    long kb = -1;
    char line[256];
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld", &kb) == 1)
            break;
    if (f != nullptr)
        std::fclose(f);
    return kb;
}

} // namespace

int main(int argc, char **argv)
{
    bool fifo = false, browse = false, bytes = false, abuse = false;
    int view_port = -1;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-' && argv[arg][1] == '-'; ++arg) {
        const std::string a = argv[arg];
        if (a == "--fifo") {
            fifo = true;
        } else if (a == "--view" && arg + 1 < argc) {
            view_port = std::atoi(argv[++arg]);
        } else if (a == "--browser") {
            browse = true;
        } else if (a == "--abuse") {
            abuse = true;
        } else if (a == "--bytes") {
            bytes = true;
        } else {
            std::fprintf(stderr,
                         "usage: drive_period_bench [--fifo] [--view PORT [--browser] [--abuse]] [--bytes] "
                         "[mm] [duration]\n");
            return 2;
        }
    }
    const int mm = argc > arg ? std::atoi(argv[arg]) : 5000;
    const int duration = argc > arg + 1 ? std::atoi(argv[arg + 1]) : 4000;
    sim::Simulator robot;
    open_driver_lines(robot);
    std::unique_ptr<sim::View> view;
    std::unique_ptr<Browser> browser;
    std::unique_ptr<ViewAbuse> abusers;
    if (view_port >= 0) {
        view = std::make_unique<sim::View>(robot, sim::ViewOptions{"127.0.0.1", view_port});
        view->start();
        std::fprintf(stderr, "live view at %s\n", view->url().c_str());
        if (browse) {
            browser = std::make_unique<Browser>(view->url());
            for (int i = 0; i < 300 && view->watchers() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::fprintf(stderr, "%d browser(s) watching\n", view->watchers());
        }
        if (abuse) {
            std::fprintf(stderr, "peak resident memory before the abuse: %ld kB\n", peak_rss_kb());
            abusers = std::make_unique<ViewAbuse>(view->port());
        }
    }
    if (fifo) {
        struct sched_param prio {};
        prio.sched_priority = 50;
        // The emulated drivers stand for hardware that answers at once: their threads get the
        // same scheduling as the task.
        if (DIR *tasks = opendir("/proc/self/task")) {
            while (dirent *e = readdir(tasks))
                if (e->d_name[0] != '.')
                    sched_setscheduler(std::atoi(e->d_name), SCHED_RR, &prio);
            closedir(tasks);
        }
        pthread_attr_setinheritsched(&attr_motor, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attr_motor, SCHED_RR);
        pthread_attr_setschedparam(&attr_motor, &prio);
    }
    std::FILE *trace = std::freopen("/dev/null", "w", stdout);
    (void)trace;
    const std::string bytes_file = (std::filesystem::temp_directory_path() /
                                    ("drive_period_bench." + std::to_string(getpid()) + ".bytes"))
                                       .string();
    const int runs = bytes ? 4 : 1;
    int status = 0;
    const sim::Pose start = robot.model().pose();
    for (int run = 0; run < runs; ++run) {
        const bool recording = bytes && run % 2 == 1;
        robot.model().set_pose(start); // each run from the start, the wheels at rest
        if (recording && robot_bytes_start(bytes_file.c_str(), "drive_period_bench") != 0) {
            std::perror("drive_period_bench: cannot record");
            return 1;
        }
        const std::size_t first = robot.motor_l().requests().size();
        const double cpu_before = cpu_seconds();
        const auto wall_before = std::chrono::steady_clock::now();
        drive_task('s', mm, duration);
        std::fflush(stdout);
        const double cpu_s = cpu_seconds() - cpu_before;
        const double wall_s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
        if (recording)
            robot_bytes_stop();
        const int watching = view ? view->watchers() : 0;
        const auto requests = robot.motor_l().requests();
        std::vector<double> gaps;
        sim::Clock::time_point last{};
        for (std::size_t i = first; i < requests.size(); ++i) {
            const auto &r = requests[i];
            if (r.bytes.empty() || r.bytes[0] != motor_req_status)
                continue;
            if (last != sim::Clock::time_point{})
                gaps.push_back(std::chrono::duration<double, std::milli>(r.time - last).count());
            last = r.time;
        }
        if (gaps.size() < 10) {
            std::fprintf(stderr, "drive_period_bench: only %zu periods\n", gaps.size());
            status = 1;
            continue;
        }
        std::sort(gaps.begin(), gaps.end());
        auto at = [&](double q) { return gaps[static_cast<std::size_t>(q * (gaps.size() - 1))]; };
        std::fprintf(stderr,
                     "control period over %zu passes (s %d %d%s%s%s): median %.3f ms, p1 %.3f ms, "
                     "p90 %.3f ms, p99 %.3f ms (p99 - median %.3f ms), max %.3f ms\n",
                     gaps.size(), mm, duration, fifo ? ", real-time task" : "",
                     view_port < 0      ? ""
                         : watching > 0 ? ", view with a browser watching"
                                        : ", view",
                     !bytes          ? ""
                         : recording ? ", recording bytes"
                                     : ", not recording",
                     at(0.5), at(0.01), at(0.9), at(0.99), at(0.99) - at(0.5), gaps.back());
        std::fprintf(stderr, "process CPU over the run: %.3f s in %.1f s, %.2f%% of a core\n", cpu_s, wall_s,
                     100.0 * cpu_s / wall_s);
    }
    if (bytes) {
        std::error_code ec;
        std::fprintf(stderr, "recording of the last run: %ju bytes\n",
                     static_cast<std::uintmax_t>(std::filesystem::file_size(bytes_file, ec)));
        std::filesystem::remove(bytes_file, ec);
    }
    if (abusers) {
        abusers->report(stderr);
        std::fprintf(stderr, "peak resident memory of the process (simulator, view, abusers): %ld kB\n",
                     peak_rss_kb());
    }
    browser.reset();
    view.reset();
    return status;
}
