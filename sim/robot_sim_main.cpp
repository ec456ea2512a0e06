// robot_sim: runs a program against the simulated robot.
//
//   robot_sim [options] -- COMMAND [ARG...]
//       starts every emulated device in a fresh directory, runs COMMAND with ROBOT_DEV_DIR
//       set to it (and the stand-in tools first on PATH), and ends when COMMAND ends, with
//       its exit status (128 + signal number when it was killed).
//   robot_sim [options]
//       starts the devices, prints the directory and the variable to export, and runs until
//       interrupted.
//
// Options:
//   --dir DIR               use DIR as the device directory (kept afterwards)
//   --pace                  send device bytes at their line's wire rate
//   --tau MS                wheel speed time constant (default 60)
//   --noise X               relative noise on wheel travel (default 0)
//   --seed N                noise seed
//   --hand R,L              turn the right and left wheel by hand, pulses per second
//   --speed R,L             start with the wheels driven at these speeds, pulses per second
//   --fault DEV:KNOB        silent | first=K | drop=I | delay=MS | missing  (repeatable);
//                           motor_l / motor_r also: wrongack | stall
//                           ttyS1 (compass bridge) also: upper | nonhex (hex digits in upper
//                           case / a non-hex digit); first=K gives it a short reply
//   --trace FILE            write the robot's pose every 50 ms as CSV: t,x_mm,y_mm,heading_deg
//   --pose X,Y,DEG          start pose in mm and degrees (default 1000,1500,0)
//   --irs-io CHARS          the sensor board's eight I/O input characters (default 00000000)
//   --irs-touch CHARS       pin its four touch input characters (default: from wall contact)
//   --irs-code CHARS        the codes irs_code answers, one per selector, repeating (default 0)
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
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sim/simulator.hpp"

namespace {

std::atomic<int> stop_signal{0};

void on_signal(int sig)
{
    stop_signal = sig;
}

[[noreturn]] void usage(const char *why)
{
    std::fprintf(stderr, "robot_sim: %s\n", why);
    std::fprintf(stderr,
                 "usage: robot_sim [--dir DIR] [--pace] [--tau MS] [--noise X] [--seed N]\n"
                 "                 [--hand R,L] [--speed R,L] [--fault DEV:KNOB]... [--trace FILE]\n"
                 "                 [--pose X,Y,DEG] [--irs-io CHARS] [--irs-touch CHARS] [--irs-code CHARS]\n"
                 "                 [-- COMMAND ...]\n");
    std::exit(2);
}

struct Fault {
    std::string device;
    std::string knob;
};

sim::MotorDriver *motor_driver(sim::Simulator &robot, const std::string &name)
{
    if (name == "motor_l")
        return &robot.motor_l();
    if (name == "motor_r")
        return &robot.motor_r();
    return nullptr;
}

bool apply_fault(sim::Simulator &robot, const Fault &f)
{
    sim::PtyDevice *d = robot.device(f.device);
    if (d == nullptr)
        return false;
    const auto eq = f.knob.find('=');
    const std::string key = f.knob.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : f.knob.substr(eq + 1);
    char *end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    const bool numeric = !value.empty() && end && *end == '\0' && n >= 0;
    if (key == "silent" && value.empty())
        d->set_silent(true);
    else if (key == "missing" && value.empty())
        d->set_missing(true);
    else if (key == "first" && numeric)
        d->set_reply_limit(static_cast<int>(n));
    else if (key == "drop" && numeric)
        d->set_drop(static_cast<int>(n));
    else if (key == "delay" && numeric)
        d->set_delay(std::chrono::milliseconds(n));
    else if (key == "wrongack" && value.empty() && motor_driver(robot, f.device))
        motor_driver(robot, f.device)->set_wrong_ack(true);
    else if (key == "stall" && value.empty() && motor_driver(robot, f.device))
        motor_driver(robot, f.device)->set_stalled(true);
    else if (key == "upper" && value.empty() && f.device == "ttyS1")
        robot.compass_bridge().set_upper_case(true);
    else if (key == "nonhex" && value.empty() && f.device == "ttyS1")
        robot.compass_bridge().set_non_hex(true);
    else
        return false;
    return true;
}

double number_arg(const char *s, const char *what)
{
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(s, &end);
    if (errno != 0 || end == s || *end != '\0' || !std::isfinite(v))
        usage((std::string("bad number for ") + what).c_str());
    return v;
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

} // namespace

int main(int argc, char **argv)
{
    sim::SimOptions options;
    std::vector<Fault> faults;
    std::string trace_file;
    std::string irs_io, irs_touch, irs_code;
    double hand_r = 0, hand_l = 0;
    double speed_r = 0, speed_l = 0;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> const char * {
            if (i + 1 >= argc)
                usage(("missing value after " + a).c_str());
            return argv[++i];
        };
        if (a == "--") {
            ++i;
            break;
        } else if (a == "--dir") {
            options.dir = next();
        } else if (a == "--pace") {
            options.paced = true;
        } else if (a == "--tau") {
            options.model.tau_s = number_arg(next(), "--tau") / 1000.0;
        } else if (a == "--noise") {
            options.model.noise = number_arg(next(), "--noise");
        } else if (a == "--seed") {
            options.model.seed = static_cast<unsigned>(number_arg(next(), "--seed"));
        } else if (a == "--hand" || a == "--speed") {
            const std::string v = next();
            const auto comma = v.find(',');
            if (comma == std::string::npos)
                usage((a + " takes R,L").c_str());
            (a == "--hand" ? hand_r : speed_r) = number_arg(v.substr(0, comma).c_str(), a.c_str());
            (a == "--hand" ? hand_l : speed_l) = number_arg(v.substr(comma + 1).c_str(), a.c_str());
        } else if (a == "--fault") {
            const std::string v = next();
            const auto colon = v.find(':');
            if (colon == std::string::npos)
                usage("--fault takes DEV:KNOB");
            faults.push_back({v.substr(0, colon), v.substr(colon + 1)});
        } else if (a == "--trace") {
            trace_file = next();
        } else if (a == "--pose") {
            const std::string v = next();
            const auto c1 = v.find(','), c2 = c1 == std::string::npos ? c1 : v.find(',', c1 + 1);
            if (c2 == std::string::npos)
                usage("--pose takes X,Y,DEG");
            options.model.start = {number_arg(v.substr(0, c1).c_str(), "--pose"),
                                   number_arg(v.substr(c1 + 1, c2 - c1 - 1).c_str(), "--pose"),
                                   number_arg(v.substr(c2 + 1).c_str(), "--pose") * M_PI / 180.0};
        } else if (a == "--irs-io") {
            irs_io = next();
        } else if (a == "--irs-touch") {
            irs_touch = next();
        } else if (a == "--irs-code") {
            irs_code = next();
        } else if (a == "-h" || a == "--help") {
            usage("runs a program against the simulated robot");
        } else {
            usage(("unknown option " + a).c_str());
        }
    }
    std::vector<char *> command(argv + i, argv + argc);

    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);

    try {
        sim::Simulator robot(options);
        for (const Fault &f : faults)
            if (!apply_fault(robot, f))
                usage(("bad fault " + f.device + ":" + f.knob).c_str());
        robot.model().set_hand_speed(sim::Side::right, hand_r);
        robot.model().set_hand_speed(sim::Side::left, hand_l);
        robot.model().set_speed(sim::Side::right, speed_r);
        robot.model().set_speed(sim::Side::left, speed_l);
        try {
            if (!irs_io.empty())
                robot.sensor_inputs().set_io(irs_io);
            if (!irs_touch.empty())
                robot.sensor_inputs().hold_touch(irs_touch);
            if (!irs_code.empty())
                robot.sensor_codes().set_codes(irs_code);
        } catch (const std::invalid_argument &e) {
            usage(e.what());
        }

        std::ofstream trace;
        if (!trace_file.empty()) {
            trace.open(trace_file);
            if (!trace)
                usage(("cannot write " + trace_file).c_str());
            trace << "t,x_mm,y_mm,heading_deg\n";
        }
        auto sample = [&] {
            if (!trace.is_open())
                return;
            const sim::Pose p = robot.model().pose();
            char line[128];
            std::snprintf(line, sizeof line, "%.3f,%.1f,%.1f,%.2f\n", robot.model().elapsed_s(),
                          p.x_mm, p.y_mm, p.heading_rad * 180.0 / M_PI);
            trace << line << std::flush;
        };

        if (command.empty()) {
            std::printf("simulated robot running; devices in %s\n", robot.dir().c_str());
            std::printf("export ROBOT_DEV_DIR=%s\n", robot.dir().c_str());
            std::printf("export PATH=%s\n", tools_path().c_str());
            std::fflush(stdout);
            while (stop_signal == 0) {
                sample();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return 0;
        }

        command.push_back(nullptr);
        const std::string path = tools_path();
        const pid_t child = fork();
        if (child < 0) {
            std::perror("robot_sim: fork");
            return 1;
        }
        if (child == 0) {
            setenv("ROBOT_DEV_DIR", robot.dir().c_str(), 1);
            setenv("PATH", path.c_str(), 1);
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            signal(SIGHUP, SIG_DFL);
            execvp(command[0], command.data());
            std::fprintf(stderr, "robot_sim: cannot run %s: %s\n", command[0], std::strerror(errno));
            _exit(127);
        }
        int status = 0;
        bool forwarded = false;
        for (;;) {
            const pid_t r = waitpid(child, &status, WNOHANG);
            if (r == child)
                break;
            if (r < 0 && errno != EINTR)
                break;
            if (stop_signal != 0 && !forwarded) {
                kill(child, stop_signal.load());
                forwarded = true;
            }
            sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(trace.is_open() ? 50 : 5));
        }
        sample();
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            return 128 + WTERMSIG(status);
        return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "robot_sim: %s\n", e.what());
        return 1;
    }
}
