// CPU taken by the simulated robot while nothing happens: no program talks to its devices
// and no wheel turns. Figures in CPU seconds per wall second (1.0 is a whole core):
//   - a sim::Simulator in this process, idle for SECONDS;
//   - robot_sim (beside this program) running "sleep SECONDS", counted with its children,
//     start and clean-up included; and the same less what "robot_sim -- true" takes (the
//     start and the clean-up alone), which is the idle share.
//
//   build/bin/sim_idle_bench [SECONDS [--fifty-boxes]]     (default 10, the built-in course)
//
// --fifty-boxes: on the course of bench/fifty_boxes.hpp instead.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "bench/fifty_boxes.hpp"
#include "sim/simulator.hpp"
#include "sim/world/course_file.hpp"

namespace {

double cpu_s(int who)
{
    rusage u{};
    getrusage(who, &u);
    auto s = [](const timeval &t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return s(u.ru_utime) + s(u.ru_stime);
}

double wall_s()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void print_share(const char *what, double cpu, double wall)
{
    std::printf("%-32s %.4f CPU s per wall s (%.2f %% of a core; %.3f s over %.1f s)\n", what, cpu / wall,
                100.0 * cpu / wall, cpu, wall);
}

// The idle simulator in this process: everything but the sleeping main thread is its own.
void bench_in_process(int seconds, const std::string &course)
{
    sim::SimOptions options;
    if (!course.empty())
        options.course = sim::parse_course(course, "fifty_boxes.toml");
    sim::Simulator robot(options);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // past the start-up work
    const double cpu0 = cpu_s(RUSAGE_SELF), wall0 = wall_s();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    print_share("sim::Simulator, idle", cpu_s(RUSAGE_SELF) - cpu0, wall_s() - wall0);
}

// robot_sim -- COMMAND...: the CPU it took with its children and the wall time, or a negative
// CPU time when it did not end with 0.
std::pair<double, double> run_robot_sim(const std::vector<std::string> &options,
                                        const std::vector<const char *> &command)
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::string robot_sim = (exe.parent_path() / "robot_sim").string();
    std::vector<const char *> argv{"robot_sim"};
    for (const std::string &o : options)
        argv.push_back(o.c_str());
    argv.push_back("--");
    argv.insert(argv.end(), command.begin(), command.end());
    argv.push_back(nullptr);
    const double cpu0 = cpu_s(RUSAGE_CHILDREN), wall0 = wall_s();
    const pid_t child = fork();
    if (child == 0) {
        execv(robot_sim.c_str(), const_cast<char *const *>(argv.data()));
        std::fprintf(stderr, "sim_idle_bench: cannot run %s: %s\n", robot_sim.c_str(), std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "sim_idle_bench: robot_sim -- %s did not end well\n", command[0]);
        return {-1, 0};
    }
    return {cpu_s(RUSAGE_CHILDREN) - cpu0, wall_s() - wall0};
}

int bench_robot_sim(int seconds, const std::vector<std::string> &options)
{
    const std::string n = std::to_string(seconds);
    const auto [start_cpu, start_wall] = run_robot_sim(options, {"true"});
    const auto [cpu, wall] = run_robot_sim(options, {"sleep", n.c_str()});
    if (start_cpu < 0 || cpu < 0)
        return 1;
    print_share(("robot_sim -- sleep " + n).c_str(), cpu, wall);
    std::printf("%-32s %.3f CPU s (%.3f s wall)\n", "robot_sim -- true", start_cpu, start_wall);
    print_share("robot_sim idle (the difference)", std::max(0.0, cpu - start_cpu), wall - start_wall);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const bool boxes = argc > 2 && std::string(argv[2]) == "--fifty-boxes";
    if (seconds <= 0 || argc > 3 || (argc > 2 && !boxes)) {
        std::fprintf(stderr, "usage: sim_idle_bench [SECONDS [--fifty-boxes]]\n");
        return 2;
    }
    const std::string course = boxes ? bench::fifty_boxes_course() : "";
    bench::CourseFile file;
    std::vector<std::string> options;
    if (boxes)
        options = {"--course", file.write(course)};
    bench_in_process(seconds, course);
    return bench_robot_sim(seconds, options);
}
