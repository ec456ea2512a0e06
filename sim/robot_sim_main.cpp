// robot_sim: runs a program against the simulated robot.
//
//   robot_sim [options] -- COMMAND [ARG...]
//       starts every emulated device in a fresh directory, runs COMMAND with ROBOT_DEV_DIR
//       set to it (and the stand-in tools first on PATH), and ends when COMMAND ends, with
//       its exit status (128 + signal number when it was killed).
//   robot_sim [options]
//       starts the devices, prints the directory and the variable to export, and runs until
//       interrupted.
//   robot_sim --help
//       the options (sim/sim_options.hpp reads and checks them).
//
// A refused option says which and why on standard error and ends with status 2, before
// anything is made. SIGINT, SIGTERM and SIGHUP are passed on to COMMAND; a second one kills
// it (SIGKILL) and robot_sim ends with 128 + that signal's number. The device directory goes
// on every way out but SIGKILL; a directory left that way is removed by the next simulator
// that starts (sim/simulator.hpp).
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sim/sim_options.hpp"
#include "sim/simulator.hpp"

namespace {

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> signals_seen{0};
std::atomic<int> first_signal{0};
std::atomic<int> last_signal{0};

void on_signal(int sig)
{
    int none = 0;
    first_signal.compare_exchange_strong(none, sig);
    last_signal = sig;
    ++signals_seen;
}

// The signal dispositions robot_sim found, given back to COMMAND. A signal that came
// ignored (nohup, a background job) stays ignored, in robot_sim as in COMMAND.
struct SignalSetUp {
    struct sigaction found[std::size(stop_signals)];
    struct sigaction found_pipe;

    void install()
    {
        for (std::size_t i = 0; i < std::size(stop_signals); ++i) {
            sigaction(stop_signals[i], nullptr, &found[i]);
            if (found[i].sa_handler == SIG_IGN)
                continue;
            struct sigaction sa {};
            sa.sa_handler = on_signal;
            sigemptyset(&sa.sa_mask);
            sigaction(stop_signals[i], &sa, nullptr);
        }
        // A closed standard output must not end robot_sim before it has cleaned up.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &found_pipe);
    }

    void give_back() const
    {
        for (std::size_t i = 0; i < std::size(stop_signals); ++i)
            sigaction(stop_signals[i], &found[i], nullptr);
        sigaction(SIGPIPE, &found_pipe, nullptr);
    }
};

// The stand-in tools: $ROBOT_SIM_TOOLS, else beside an installed robot_sim
// (BIN/../libexec/robot-sim), else the build's own directory.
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

std::string tools_path()
{
    const char *path = std::getenv("PATH");
    return tools_dir() + ":" + (path ? path : "/usr/bin:/bin");
}

class Trace {
public:
    bool open(const std::string &file)
    {
        out_.open(file);
        if (out_)
            out_ << "t,x_mm,y_mm,heading_deg\n" << std::flush;
        return static_cast<bool>(out_);
    }
    bool is_open() const { return out_.is_open(); }
    void sample(sim::RobotModel &model)
    {
        if (!out_.is_open())
            return;
        const sim::Pose p = model.pose();
        char line[128];
        std::snprintf(line, sizeof line, "%.3f,%.1f,%.1f,%.2f\n", model.elapsed_s(), p.x_mm, p.y_mm,
                      p.heading_rad * 180.0 / M_PI);
        out_ << line << std::flush;
    }

private:
    std::ofstream out_;
};

void set_scenario(sim::Simulator &robot, const sim::RobotSimOptions &o)
{
    robot.model().set_hand_speed(sim::Side::right, o.hand_r);
    robot.model().set_hand_speed(sim::Side::left, o.hand_l);
    robot.model().set_speed(sim::Side::right, o.speed_r);
    robot.model().set_speed(sim::Side::left, o.speed_l);
    if (!o.irs_io.empty())
        robot.sensor_inputs().set_io(o.irs_io);
    if (!o.irs_touch.empty())
        robot.sensor_inputs().hold_touch(o.irs_touch);
    if (!o.irs_code.empty())
        robot.sensor_codes().set_codes(o.irs_code);
}

// Runs the command to its end. Each stop signal robot_sim takes is passed on; from the
// second on, the command is killed. Returns robot_sim's exit status.
int run_command(sim::Simulator &robot, const std::vector<std::string> &command, const SignalSetUp &signals,
                Trace &trace)
{
    std::vector<char *> argv;
    for (const std::string &a : command)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // Set here, in one thread's time, so the child only has to exec.
    robot.export_env();
    setenv("PATH", tools_path().c_str(), 1);

    // A stop signal between fork and exec would otherwise find robot_sim's handler in the
    // child; held back, it reaches robot_sim once the child is there to pass it to.
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int s : stop_signals)
        sigaddset(&stops, s);
    sigprocmask(SIG_BLOCK, &stops, &before);
    const pid_t child = fork();
    if (child == 0) {
        signals.give_back();
        sigprocmask(SIG_SETMASK, &before, nullptr);
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "robot_sim: cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    const int fork_errno = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (child < 0) {
        std::fprintf(stderr, "robot_sim: cannot start %s: %s\n", argv[0], std::strerror(fork_errno));
        return 1;
    }

    int status = 0;
    int passed_on = 0;
    bool killed = false;
    for (;;) {
        const pid_t r = waitpid(child, &status, WNOHANG);
        if (r == child || (r < 0 && errno != EINTR))
            break;
        for (const int seen = signals_seen.load(); passed_on < seen; ++passed_on) {
            killed = passed_on >= 1;
            kill(child, killed ? SIGKILL : first_signal.load());
        }
        trace.sample(robot.model());
        std::this_thread::sleep_for(std::chrono::milliseconds(trace.is_open() ? 50 : 5));
    }
    trace.sample(robot.model());
    if (killed)
        return 128 + last_signal.load();
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    const sim::ParsedSimOptions parsed = sim::parse_sim_options(argc, argv);
    if (parsed.action == sim::ParsedSimOptions::Action::help) {
        std::fputs(parsed.text.c_str(), stdout);
        return 0;
    }
    if (parsed.action == sim::ParsedSimOptions::Action::refuse) {
        std::fprintf(stderr, "robot_sim: %s\n%s\n", parsed.text.c_str(), sim::sim_usage_line().c_str());
        return 2;
    }
    const sim::RobotSimOptions &o = parsed.options;

    Trace trace;
    if (!o.trace_file.empty() && !trace.open(o.trace_file)) {
        std::fprintf(stderr, "robot_sim: --trace %s: cannot write it: %s\n", o.trace_file.c_str(),
                     std::strerror(errno));
        return 2;
    }

    SignalSetUp signals;
    signals.install();
    try {
        sim::Simulator robot(o.sim);
        set_scenario(robot, o);
        if (signals_seen.load() != 0)
            return 128 + first_signal.load();
        if (!o.command.empty())
            return run_command(robot, o.command, signals, trace);

        std::printf("simulated robot running; devices in %s\n", robot.dir().c_str());
        std::printf("export ROBOT_DEV_DIR=%s\n", robot.dir().c_str());
        std::printf("export PATH=%s\n", tools_path().c_str());
        std::fflush(stdout);
        while (signals_seen.load() == 0) {
            trace.sample(robot.model());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "robot_sim: %s\n", e.what());
        return 1;
    }
}
