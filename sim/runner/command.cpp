#include "sim/runner/command.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/runner/exec_prefix.hpp"
#include "sim/runner/exit_status.hpp"
#include "sim/runner/sim_clock.hpp"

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

RunLoop::RunLoop(Simulator &robot, const SignalSetUp &signals, Trace &trace,
                 std::optional<double> time_limit_s)
    : robot_(robot), signals_(signals), trace_(trace), limit_s_(time_limit_s)
{
}

double RunLoop::now()
{
    return simulated_now(robot_);
}

bool RunLoop::limit_reached()
{
    return limit_s_ && now() >= *limit_s_;
}

bool RunLoop::diverged()
{
    return robot_.replay() != nullptr && robot_.replay()->divergence().has_value();
}

void RunLoop::last_row()
{
    trace_.sample(robot_);
}

void RunLoop::wait_a_while(std::optional<double> also_at)
{
    double t = now();
    if (trace_.is_open() && t >= next_row_s_) {
        trace_.sample(robot_);
        // On the rows' own beat, so that a late wake-up (later in simulated time the faster
        // the clock runs) does not stretch every period after it; a run far behind starts
        // afresh.
        const double period = std::chrono::duration<double>(Trace::period).count();
        next_row_s_ += period;
        if (next_row_s_ <= t)
            next_row_s_ = t + period;
    }
    robot_.apply_due_faults(t);
    std::optional<double> next = also_at;
    const auto sooner = [&next](std::optional<double> at) {
        if (at && (!next || *at < *next))
            next = at;
    };
    if (trace_.is_open())
        sooner(next_row_s_);
    sooner(robot_.next_fault_s());
    sooner(limit_s_);
    if (robot_.replay() != nullptr && !diverged())
        sooner(t + replay_look_s);
    if (!next) {
        signals_.wait(nullptr);
        return;
    }
    t = now();
    const timespec wait = wall_wait(*next - t);
    signals_.wait(&wait);
}

namespace {

// The status a command that could not be run ends with, as env(1) and timeout(1) give it.
int not_run_status(int exec_errno)
{
    return exec_errno == ENOENT || exec_errno == ENOTDIR || exec_errno == ELOOP || exec_errno == ENAMETOOLONG
        ? not_found_exit_status
        : cannot_run_exit_status;
}

// A stop signal or the time limit ends the command: what it asks while it ends is no
// divergence.
void end_replay(Simulator &robot)
{
    if (robot.replay() != nullptr)
        robot.replay()->end();
}

} // namespace

CommandEnd run_command(Simulator &robot, const std::vector<std::string> &command, const SignalSetUp &signals,
                       RunLoop &loop)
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

    // The child tells why exec failed through a pipe that a successful exec closes.
    int exec_pipe[2];
    if (pipe2(exec_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot start the command: ") + std::strerror(errno));
    // The stop signals are held back (SignalSetUp): one between fork and exec would
    // otherwise find robot_sim's handler in the child; held, it reaches robot_sim once the
    // child is there to pass it to.
    const pid_t child = fork();
    if (child == 0) {
        close(exec_pipe[0]);
        signals.give_back();
        execvp(argv[0], argv.data());
        const int e = errno;
        if (write(exec_pipe[1], &e, sizeof e) < 0) {
            // The parent then sees the status alone.
        }
        _exit(not_run_status(e));
    }
    const int fork_errno = errno;
    close(exec_pipe[1]);
    if (child < 0) {
        close(exec_pipe[0]);
        throw std::runtime_error("cannot start " + command[0] + ": " + std::strerror(fork_errno));
    }
    CommandEnd end;
    int exec_errno = 0;
    ssize_t got;
    while ((got = read(exec_pipe[0], &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
    }
    close(exec_pipe[0]);
    end.started = got == 0;
    if (!end.started) {
        end.exec_error = std::strerror(exec_errno);
        std::fprintf(stderr, "robot_sim: cannot run %s: %s\n", command[0].c_str(), end.exec_error.c_str());
    }

    // Sleeps until the command ends (SIGCHLD), a stop signal comes, or a trace row, a fault
    // knob, the time limit or the kill after it is due.
    int status = 0;
    int passed_on = 0;
    bool killed = false;
    bool terminated = false; // by the time limit
    double kill_at = 0;
    for (;;) {
        const pid_t r = waitpid(child, &status, WNOHANG);
        if (r == child || (r < 0 && errno != EINTR))
            break;
        for (const int seen = stop_signals_taken(); passed_on < seen; ++passed_on) {
            end_replay(robot);
            killed = passed_on >= 1;
            if (passed_on == 0 && !terminated) {
                end.cause = EndCause::signal;
                end.stop_signal = first_stop_signal();
            }
            kill(child, killed ? SIGKILL : first_stop_signal());
        }
        if (!terminated && !killed && loop.diverged()) {
            terminated = true;
            if (end.cause == EndCause::command)
                end.cause = EndCause::divergence;
            std::fprintf(stderr, "robot_sim: the replay diverged: ending %s (SIGTERM)\n", command[0].c_str());
            kill(child, SIGTERM);
            kill_at = loop.now() + kill_grace_s;
        }
        if (!terminated && !killed && loop.limit_reached()) {
            terminated = true;
            end_replay(robot);
            if (end.cause == EndCause::command)
                end.cause = EndCause::time_limit;
            std::fprintf(stderr, "robot_sim: time limit of %g s reached: ending %s (SIGTERM)\n",
                         *loop.limit_s(), command[0].c_str());
            kill(child, SIGTERM);
            kill_at = loop.now() + kill_grace_s;
        }
        if (terminated && !killed && !end.killed_after_grace && loop.now() >= kill_at) {
            end.killed_after_grace = true;
            std::fprintf(stderr, "robot_sim: %s still running %g s after SIGTERM: SIGKILL\n",
                         command[0].c_str(), kill_grace_s);
            kill(child, SIGKILL);
        }
        loop.wait_a_while(terminated ? std::optional<double>(kill_at) : std::nullopt);
    }
    end.ended_s = loop.now();
    end.wheels = wheels_now(robot);
    if (robot.replay() != nullptr && end.cause == EndCause::command) {
        // Its last requests (a stop on exit) may still be on their way to the devices.
        robot.wait_devices_idle(std::chrono::milliseconds(500));
        robot.replay()->command_ended();
    }
    loop.last_row();
    if (WIFEXITED(status))
        end.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        end.signal = WTERMSIG(status);
    if (!end.started)
        end.status = not_run_status(exec_errno);
    else if (killed)
        end.status = 128 + last_stop_signal();
    else if (end.signal != 0)
        end.status = 128 + end.signal;
    else
        end.status = end.exit_code;
    return end;
}

} // namespace sim
