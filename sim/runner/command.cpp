#include "sim/runner/command.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/runner/exec_prefix.hpp"

namespace sim {

namespace {

std::string tools_dir()
{
    const char *env = std::getenv("ROBOT_SIM_TOOLS");
    if (env && *env)
        return env;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const auto installed = exe.parent_path().parent_path() / ROBOT_SIM_TOOLS_INSTALLED;
        if (std::filesystem::is_directory(installed, ec))
            return installed.string();
    }
    return ROBOT_SIM_TOOLS_DIR;
}

} // namespace

std::string tools_path()
{
    const char *path = std::getenv("PATH");
    return tools_dir() + ":" + (path ? path : "/usr/bin:/bin");
}

void wait_a_while(Simulator &robot, const SignalSetUp &signals, Trace &trace,
                  std::chrono::steady_clock::time_point &next_row)
{
    if (!trace.is_open()) {
        signals.wait(nullptr);
        return;
    }
    if (std::chrono::steady_clock::now() >= next_row) {
        trace.sample(robot);
        next_row = std::chrono::steady_clock::now() + Trace::period;
    }
    const timespec t = until(next_row);
    signals.wait(&t);
}

int run_command(Simulator &robot, const std::vector<std::string> &command, const SignalSetUp &signals,
                Trace &trace)
{
    // Set here, in one thread's time, so the child only has to exec.
    robot.export_env();
    setenv("PATH", tools_path().c_str(), 1);
    // A program of this build goes behind its emulator where the host needs one.
    const std::vector<std::string> host =
        emulated_command(command, std::getenv(exec_prefix_variable), std::getenv("PATH"));
    std::vector<char *> argv;
    for (const std::string &a : host)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    // The stop signals are held back (SignalSetUp): one between fork and exec would
    // otherwise find robot_sim's handler in the child; held, it reaches robot_sim once the
    // child is there to pass it to.
    const pid_t child = fork();
    if (child == 0) {
        signals.give_back();
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "robot_sim: cannot run %s: %s\n", command[0].c_str(), std::strerror(errno));
        _exit(127);
    }
    const int fork_errno = errno;
    if (child < 0) {
        std::fprintf(stderr, "robot_sim: cannot start %s: %s\n", command[0].c_str(),
                     std::strerror(fork_errno));
        return 1;
    }

    // Sleeps until the command ends (SIGCHLD), a stop signal comes or a trace row is due.
    int status = 0;
    int passed_on = 0;
    bool killed = false;
    auto next_row = std::chrono::steady_clock::now();
    for (;;) {
        const pid_t r = waitpid(child, &status, WNOHANG);
        if (r == child || (r < 0 && errno != EINTR))
            break;
        for (const int seen = stop_signals_taken(); passed_on < seen; ++passed_on) {
            killed = passed_on >= 1;
            kill(child, killed ? SIGKILL : first_stop_signal());
        }
        wait_a_while(robot, signals, trace, next_row);
    }
    trace.sample(robot);
    if (killed)
        return 128 + last_stop_signal();
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

} // namespace sim
