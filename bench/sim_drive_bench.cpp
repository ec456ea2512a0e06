// CPU taken by the simulated robot while it drives and a program asks its sensors: robot_sim
// (beside this program) runs with the robot driving a circle, and sensor_watch polls the
// ultrasonic unit and tracks the compass against it as a control program does. Only
// robot_sim's own CPU is counted (all its threads, from /proc/PID/stat), over the seconds
// sensor_watch runs; figures in CPU seconds per wall second (1.0 is a whole core).
//
//   build/bin/sim_drive_bench [SECONDS [--fifty-boxes] [ROBOT_SIM_OPTION...]]   (default 10)
//   build/bin/sim_drive_bench 10 --fifty-boxes        the course of bench/fifty_boxes.hpp
//   build/bin/sim_drive_bench 10 --course courses/NAME.toml
//
// The robot starts at 2000,1500 heading 0 with the wheels at 70 and 40 pulses a second: a
// circle of some 560 mm radius around 2000,2060, clear of the walls of the built-in course
// and of the fifty boxes. Options after SECONDS go to robot_sim after these (a later --pose
// or --speed wins).
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/fifty_boxes.hpp"

namespace {

double wall_s()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// utime + stime of a process, all its threads, in seconds; negative when it cannot be read.
double process_cpu_s(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto paren = text.rfind(')');
    if (paren == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(paren + 1));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i < 14; ++i)
        fields >> field;
    if (!(fields >> utime >> stime))
        return -1;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string beside_this_program(const char *name)
{
    std::error_code ec;
    return (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / name).string();
}

pid_t spawn(const std::vector<std::string> &args, int out_fd)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (out_fd >= 0)
            dup2(out_fd, STDOUT_FILENO);
        execv(argv[0], argv.data());
        std::fprintf(stderr, "sim_drive_bench: cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    return pid;
}

// robot_sim without a command prints "export NAME=VALUE" lines; the value of one.
std::string exported(const std::string &text, const std::string &name)
{
    const std::string key = "export " + name + "=";
    const auto at = text.find(key);
    if (at == std::string::npos)
        return "";
    const auto end = text.find('\n', at);
    return text.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

} // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: sim_drive_bench [SECONDS [ROBOT_SIM_OPTION...]]\n");
        return 2;
    }
    std::vector<std::string> sim_args = {beside_this_program("robot_sim"), "--pose", "2000,1500,0", "--speed",
                                         "70,40"};
    bench::CourseFile boxes;
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) == "--fifty-boxes") {
            sim_args.insert(sim_args.end(), {"--course", boxes.write(bench::fifty_boxes_course())});
            continue;
        }
        sim_args.emplace_back(argv[i]);
    }

    int out[2];
    if (pipe(out) != 0)
        return 1;
    const pid_t sim = spawn(sim_args, out[1]);
    close(out[1]);
    std::string printed;
    char buf[512];
    for (ssize_t n; exported(printed, "PATH").empty() && (n = read(out[0], buf, sizeof buf)) > 0;)
        printed.append(buf, static_cast<std::size_t>(n));
    const std::string dir = exported(printed, "ROBOT_DEV_DIR");
    if (sim < 0 || dir.empty()) {
        std::fprintf(stderr, "sim_drive_bench: robot_sim did not start\n");
        if (sim > 0)
            kill(sim, SIGTERM), waitpid(sim, nullptr, 0);
        return 1;
    }
    setenv("ROBOT_DEV_DIR", dir.c_str(), 1);
    setenv("PATH", exported(printed, "PATH").c_str(), 1);

    const double cpu0 = process_cpu_s(sim), wall0 = wall_s();
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t watch = spawn({beside_this_program("sensor_watch"), std::to_string(seconds), "100"}, devnull);
    int status = 0;
    waitpid(watch, &status, 0);
    const double cpu = process_cpu_s(sim) - cpu0, wall = wall_s() - wall0;
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
    close(out[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || cpu0 < 0) {
        std::fprintf(stderr, "sim_drive_bench: sensor_watch did not end well\n");
        return 1;
    }
    std::printf(
        "robot_sim driving, sensors polled  %.4f CPU s per wall s (%.2f %% of a core; %.2f s over %.1f s)\n",
        cpu / wall, 100.0 * cpu / wall, cpu, wall);
    return 0;
}
