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
// --bytes FILE logs every byte the devices exchange (sim/byte_log.hpp); --view [PORT] serves
// the live view (sim/view.hpp) while the simulator runs and names its address on standard
// error.
//
// Each contact of the robot with a wall is one line on standard error ("robot_sim: collision
// at t=S s, WALL wall, pose x=X y=Y heading=DEG deg") and, with --trace, a row of the trace
// with the wall in its last column. With --fail-on-collision, a run in which the robot hit a
// wall ends with status 3 (sim::collision_exit_status) where it would have ended with 0; a
// command that failed keeps its own status.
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
#include <memory>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sim/exec_prefix.hpp"
#include "sim/sim_options.hpp"
#include "sim/simulator.hpp"
#include "sim/view.hpp"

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

// SIGCHLD only has to end the wait of the main thread.
void on_child(int) {}

// The signal dispositions robot_sim found, given back to COMMAND. A signal that came
// ignored (nohup, a background job) stays ignored, in robot_sim as in COMMAND.
//
// The stop signals and SIGCHLD are blocked from install() on, before any thread starts, so
// every thread inherits the block: they reach robot_sim only in its main thread's wait(),
// which takes them while it sleeps. A signal can then never slip in between a look at what
// has come and the sleep, and an idle robot_sim sleeps without a time-out. Taken so, no
// handler ever interrupts a thread: a handler returning into a program with threads is what
// a user-mode emulator (qemu-i386, running the i386 build's tests) gets wrong, leaving the
// thread with another thread's thread-local storage.
struct SignalSetUp {
    struct sigaction found[std::size(stop_signals)];
    struct sigaction found_pipe;
    struct sigaction found_child;
    sigset_t found_mask; // as robot_sim started
    sigset_t taken;      // what wait() takes: SIGCHLD and the stop signals not found ignored

    void install()
    {
        sigemptyset(&taken);
        sigaddset(&taken, SIGCHLD);
        for (std::size_t i = 0; i < std::size(stop_signals); ++i) {
            sigaction(stop_signals[i], nullptr, &found[i]);
            if (found[i].sa_handler == SIG_IGN)
                continue;
            sigaddset(&taken, stop_signals[i]);
            struct sigaction sa {};
            sa.sa_handler = on_signal;
            sigemptyset(&sa.sa_mask);
            sigaction(stop_signals[i], &sa, nullptr);
        }
        // A closed standard output must not end robot_sim before it has cleaned up.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &found_pipe);
        struct sigaction child {};
        child.sa_handler = on_child;
        sigemptyset(&child.sa_mask);
        sigaction(SIGCHLD, &child, &found_child);

        sigset_t held;
        sigemptyset(&held);
        for (int s : stop_signals)
            sigaddset(&held, s);
        sigaddset(&held, SIGCHLD);
        sigprocmask(SIG_BLOCK, &held, &found_mask);
    }

    // In the command's process, before exec.
    void give_back() const
    {
        for (std::size_t i = 0; i < std::size(stop_signals); ++i)
            sigaction(stop_signals[i], &found[i], nullptr);
        sigaction(SIGPIPE, &found_pipe, nullptr);
        sigaction(SIGCHLD, &found_child, nullptr);
        sigprocmask(SIG_SETMASK, &found_mask, nullptr);
    }

    // Sleeps until a signal comes (taken, as its handler would take it, when this returns)
    // or the time-out (nullptr: none) has passed.
    void wait(const timespec *timeout) const { take(sigtimedwait(&taken, nullptr, timeout)); }

    // Takes the signals that came while blocked.
    void take_pending() const
    {
        const timespec now{0, 0};
        while (take(sigtimedwait(&taken, nullptr, &now))) {
        }
    }

    static bool take(int sig)
    {
        if (sig <= 0)
            return false;
        if (sig != SIGCHLD)
            on_signal(sig);
        return true;
    }
};

// The time-out of a wait until `next`.
timespec until(std::chrono::steady_clock::time_point next)
{
    const auto left = std::max(std::chrono::nanoseconds(0), next - std::chrono::steady_clock::now());
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(left);
    return timespec{static_cast<time_t>(s.count()), static_cast<long>((left - s).count())};
}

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

// The pose trace (--trace) and the collision reports. Each collision is one line on standard
// error and a row of the trace at its own time, the wall in the last column, which pose rows
// leave empty. Rows stay in time order: a pose row first writes every collision not yet
// written, and the model has found all those up to the pose's time once it gives the pose.
class Trace {
public:
    static constexpr auto period = std::chrono::milliseconds(50);

    bool open(const std::string &file)
    {
        out_.open(file);
        if (out_)
            out_ << "t,x_mm,y_mm,heading_deg,collision\n" << std::flush;
        return static_cast<bool>(out_);
    }
    bool is_open() const { return out_.is_open(); }
    void sample(sim::Simulator &robot)
    {
        std::lock_guard lock(mu_);
        if (!out_.is_open())
            return;
        const sim::Pose p = robot.model().pose();
        const double t = robot.model().elapsed_s();
        report_locked(robot);
        row(t, p, "");
    }
    // Reports the collisions not yet reported; from any thread.
    void report(sim::Simulator &robot)
    {
        std::lock_guard lock(mu_);
        report_locked(robot);
    }
    std::size_t collisions()
    {
        std::lock_guard lock(mu_);
        return reported_;
    }

private:
    void report_locked(sim::Simulator &robot)
    {
        const std::vector<sim::Collision> all = robot.collisions();
        for (; reported_ < all.size(); ++reported_) {
            const sim::Collision &c = all[reported_];
            std::fprintf(stderr,
                         "robot_sim: collision at t=%.3f s, %s wall, pose x=%.1f y=%.1f heading=%.1f deg\n",
                         c.t_s, c.wall.c_str(), c.pose.x_mm, c.pose.y_mm, c.pose.heading_rad * 180.0 / M_PI);
            if (out_.is_open())
                row(c.t_s, c.pose, c.wall);
        }
    }
    void row(double t, const sim::Pose &p, const std::string &collision)
    {
        char line[128];
        std::snprintf(line, sizeof line, "%.3f,%.1f,%.1f,%.2f,", t, p.x_mm, p.y_mm,
                      p.heading_rad * 180.0 / M_PI);
        out_ << line << collision << '\n' << std::flush;
    }

    std::mutex mu_;
    std::ofstream out_;
    std::size_t reported_ = 0;
};

void set_scenario(sim::Simulator &robot, const sim::RobotSimOptions &o)
{
    robot.model().set_speeds(o.speed_r, o.speed_l, o.hand_r, o.hand_l);
    if (!o.irs_io.empty())
        robot.sensor_inputs().set_io(o.irs_io);
    if (!o.irs_touch.empty())
        robot.sensor_inputs().hold_touch(o.irs_touch);
    if (!o.irs_code.empty())
        robot.sensor_codes().set_codes(o.irs_code);
}

// Writes a trace row when one is due, then sleeps until a signal comes (SIGCHLD among them)
// or the next row is due; without a trace, until a signal comes.
void wait_a_while(sim::Simulator &robot, const SignalSetUp &signals, Trace &trace,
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

// Runs the command to its end. Each stop signal robot_sim takes is passed on; from the
// second on, the command is killed. Returns the command's exit status as robot_sim passes it
// on.
int run_command(sim::Simulator &robot, const std::vector<std::string> &command, const SignalSetUp &signals,
                Trace &trace)
{
    // Set here, in one thread's time, so the child only has to exec.
    robot.export_env();
    setenv("PATH", tools_path().c_str(), 1);
    // A program of this build goes behind its emulator where the host needs one.
    const std::vector<std::string> host =
        sim::emulated_command(command, std::getenv(sim::exec_prefix_variable), std::getenv("PATH"));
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
        for (const int seen = signals_seen.load(); passed_on < seen; ++passed_on) {
            killed = passed_on >= 1;
            kill(child, killed ? SIGKILL : first_signal.load());
        }
        wait_a_while(robot, signals, trace, next_row);
    }
    trace.sample(robot);
    if (killed)
        return 128 + last_signal.load();
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

// The exit status once the run is over: with --fail-on-collision, a run that would end with
// 0 ends with collision_exit_status when the robot hit a wall.
int after_collisions(sim::Simulator &robot, Trace &trace, const sim::RobotSimOptions &o, int status)
{
    trace.report(robot);
    const std::size_t hits = trace.collisions();
    if (!o.fail_on_collision || hits == 0 || status != 0)
        return status;
    std::fprintf(stderr, "robot_sim: the robot hit a wall %zu time%s: status %d (--fail-on-collision)\n",
                 hits, hits == 1 ? "" : "s", sim::collision_exit_status);
    return sim::collision_exit_status;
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

    if (!o.sim.bytes_file.empty()) {
        std::FILE *bytes = std::fopen(o.sim.bytes_file.c_str(), "w");
        if (bytes == nullptr) {
            std::fprintf(stderr, "robot_sim: --bytes %s: cannot write it: %s\n", o.sim.bytes_file.c_str(),
                         std::strerror(errno));
            return 2;
        }
        std::fclose(bytes);
    }

    SignalSetUp signals;
    signals.install();
    try {
        sim::Simulator robot(o.sim);
        robot.on_collision([&trace, &robot](const sim::Collision &) { trace.report(robot); });
        set_scenario(robot, o);
        std::unique_ptr<sim::View> view;
        if (o.view) {
            view = std::make_unique<sim::View>(robot, sim::ViewOptions{o.view_bind, o.view_port});
            view->start();
            std::fprintf(stderr, "robot_sim: live view at %s\n", view->url().c_str());
        }
        signals.take_pending();
        if (signals_seen.load() != 0)
            return 128 + first_signal.load();
        if (!o.command.empty()) {
            const int status = run_command(robot, o.command, signals, trace);
            return after_collisions(robot, trace, o, status);
        }

        std::printf("simulated robot running; devices in %s\n", robot.dir().c_str());
        std::printf("export ROBOT_DEV_DIR=%s\n", robot.dir().c_str());
        std::printf("export PATH=%s\n", tools_path().c_str());
        std::fflush(stdout);
        auto next_row = std::chrono::steady_clock::now();
        while (signals_seen.load() == 0)
            wait_a_while(robot, signals, trace, next_row);
        trace.sample(robot);
        return after_collisions(robot, trace, o, 0);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "robot_sim: %s\n", e.what());
        return 1;
    }
}
