// The scaled clock (robot_sim --time-scale N): whether a run comes out the same when the clock
// runs faster, and what it costs. The programs are the real ones, unchanged:
//   - example_control on the built-in course (ahead to the wall, the left turn, the still,
//     the tune);
//   - drive_probe square-plus-arcs: four 300 mm runs and four 90-degree rotations, then the
//     two arcs of the demo (demo/20-motion.sh).
// Each at 1x, 5x, 10x and 20x, RUNS runs each, one at a time. Per run: the outcome (the
// program's status and the collisions, from robot_sim's --summary), the end pose, the failed
// range and compass readings the program got (its own byte recording, ROBOT_BYTES, read by
// robot_bytes readings: a range of -1, a heading of 9999), the simulated and the wall time,
// and the CPU time of robot_sim and everything it ran. Per scale: the largest deviation of an
// end pose from the 1x median (mm, and degrees of heading), whether every outcome is the 1x
// one, the most failed readings of a run, the medians of the times.
// Goal: at 10x, every end pose within 10 mm and 1 degree of the 1x median, the same outcome,
// no failed reading that 1x does not have.
//
// Then a motor driver fault: drive_probe s 2000 800 with the left driver silent from 3 s on
// (--fault motor_l:silent@3), FAULT_RUNS runs per scale: the simulated time from the fault to
// both drivers having been sent speed 0, and to both having been sent the stop request (from
// robot_sim's --bytes log, in simulated ms), counted from the simulator's switch and from the
// first request the silent driver left unanswered. Goal: at 10x within 10% of the 1x figure.
// A silent driver shows nothing until it is asked, so the figure from the switch holds up to a
// control period (130 ms) of chance: where the switch fell between two passes, which moves
// with how long the program took to start, ten times longer at 10x.
//
//   build/bin/time_scale_bench [RUNS [FAULT_RUNS]]     (default 3 and 5: some five minutes)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using nlohmann::json;

const double scales[] = {1, 5, 10, 20};

std::string bin_dir()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string self(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    return self.substr(0, self.rfind('/'));
}

std::string read_all(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Runs argv with `env` added, standard output and error to files in `dir`; returns the exit
// status (128 + signal) and adds the CPU seconds of it and its children to `cpu`.
int run(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &dir,
        double &cpu)
{
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    const pid_t pid = fork();
    if (pid == 0) {
        for (const std::string &e : env)
            putenv(const_cast<char *>(e.c_str()));
        const int out = open((dir + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open((dir + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        if (chdir(dir.c_str()) != 0)
            _exit(125);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    const auto secs = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    cpu += secs(after.ru_utime) - secs(before.ru_utime) + secs(after.ru_stime) - secs(before.ru_stime);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Run {
    bool ok = false;       // a summary came
    std::string outcome;   // "status S, N collisions"
    double x = NAN, y = NAN, heading = NAN;
    int failed_ranges = 0, failed_headings = 0;
    double simulated_s = NAN, wall_s = NAN, cpu_s = 0;
};

// The failed readings in the program's byte recording: ranges of -1, headings of 9999.
void count_failed_readings(const std::string &bin, const std::string &dir, Run &r)
{
    const std::string cmd = bin + "/robot_bytes readings " + dir + "/program.bytes 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::vector<std::string> cols;
        std::stringstream s(line);
        for (std::string c; std::getline(s, c, ',');)
            cols.push_back(c);
        if (cols.size() < 7)
            continue;
        if (cols[1] == "ttyS0")
            for (int i = 2; i <= 4; ++i)
                r.failed_ranges += cols[static_cast<std::size_t>(i)] == "-1";
        if (cols[1] == "ttyS1")
            r.failed_headings += cols[6] == "9999";
    }
    pclose(p);
}

std::string scale_text(double s)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", s);
    return buf;
}

Run run_program(const std::string &bin, const std::string &dir, double scale, const std::vector<std::string> &command)
{
    std::vector<std::string> argv{bin + "/robot_sim", "--time-scale", scale_text(scale), "--summary",
                                  dir + "/summary.json", "--"};
    argv.insert(argv.end(), command.begin(), command.end());
    Run r;
    run(argv, {"ROBOT_BYTES=" + dir + "/program.bytes"}, dir, r.cpu_s);
    const json s = json::parse(read_all(dir + "/summary.json"), nullptr, false);
    if (!s.is_object() || !s.contains("end_pose"))
        return r;
    r.ok = true;
    r.outcome = "status " + std::to_string(s["command"]["status"].get<int>()) + ", " +
        std::to_string(s["collisions"].size()) + " collisions";
    r.x = s["end_pose"]["x_mm"].get<double>();
    r.y = s["end_pose"]["y_mm"].get<double>();
    r.heading = s["end_pose"]["heading_deg"].get<double>();
    r.simulated_s = s["time"]["simulated_s"].get<double>();
    r.wall_s = s["time"]["wall_s"].get<double>();
    count_failed_readings(bin, dir, r);
    return r;
}

double heading_gap(double a, double b)
{
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180 ? 360 - d : d;
}

// The times from the fault to both drivers having been sent speed 0, and the stop request
// (simulated ms; NAN when never), from robot_sim's byte log: from the simulator's switch, and
// from the first request the silent driver left unanswered. A silent driver shows nothing
// until it is asked, so the first figure holds where the switch fell in the control period
// (up to one period, 130 ms, of chance); the second is the program's own answer to the fault.
struct FaultStop {
    double zero_ms = NAN, stop_ms = NAN;              // from the switch
    double zero_asked_ms = NAN, stop_asked_ms = NAN;  // from the first unanswered request
    double cpu_s = 0, wall_s = NAN;
};

struct Chunk {
    double t;
    std::string dev, dir, b0, b1;
};

FaultStop fault_run(const std::string &bin, const std::string &dir, double scale, double fault_s)
{
    FaultStop f;
    const std::vector<std::string> argv{bin + "/robot_sim",  "--time-scale", scale_text(scale),
                                        "--fault",           "motor_l:silent@" + scale_text(fault_s),
                                        "--bytes",           dir + "/sim.bytes",
                                        "--summary",         dir + "/summary.json",
                                        "--",                bin + "/drive_probe",
                                        "s",                 "2000",
                                        "800"};
    run(argv, {}, dir, f.cpu_s);
    const json s = json::parse(read_all(dir + "/summary.json"), nullptr, false);
    if (s.is_object())
        f.wall_s = s["time"]["wall_s"].get<double>();
    // The fault's own time as the simulator switched it on, else the one asked for.
    double at_ms = fault_s * 1000;
    if (s.is_object() && s.contains("faults"))
        for (const auto &k : s["faults"])
            if (k.contains("applied_s") && k["applied_s"].is_number())
                at_ms = k["applied_s"].get<double>() * 1000;
    std::vector<Chunk> chunks;
    std::istringstream log(read_all(dir + "/sim.bytes"));
    for (std::string line; std::getline(log, line);) {
        std::istringstream w(line);
        Chunk c;
        if ((w >> c.t >> c.dev >> c.dir >> c.b0) && (c.dev == "motor_l" || c.dev == "motor_r")) {
            w >> c.b1;
            chunks.push_back(c);
        }
    }
    // The left driver's first request from about the switch on that no reply followed.
    double asked_ms = NAN;
    for (std::size_t i = 0; i < chunks.size() && std::isnan(asked_ms); ++i) {
        if (chunks[i].dev != "motor_l" || chunks[i].dir != "<" || chunks[i].t < at_ms - 50)
            continue;
        std::size_t j = i + 1;
        while (j < chunks.size() && chunks[j].dev != "motor_l")
            ++j;
        if (j == chunks.size() || chunks[j].dir != ">")
            asked_ms = chunks[i].t;
    }
    const auto told = [&chunks](double from, double &zero_ms, double &stop_ms) {
        double zero[2] = {NAN, NAN}, stop[2] = {NAN, NAN};
        for (const Chunk &c : chunks) {
            if (c.dir != "<" || c.t < from)
                continue;
            const int side = c.dev == "motor_l" ? 0 : 1;
            if (c.b0 == "01" && c.b1 == "00" && std::isnan(zero[side]))
                zero[side] = c.t - from;
            if (c.b0 == "08" && std::isnan(stop[side]))
                stop[side] = c.t - from;
        }
        // NAN unless both were told.
        zero_ms = std::isnan(zero[0]) || std::isnan(zero[1]) ? NAN : std::max(zero[0], zero[1]);
        stop_ms = std::isnan(stop[0]) || std::isnan(stop[1]) ? NAN : std::max(stop[0], stop[1]);
    };
    told(at_ms, f.zero_ms, f.stop_ms);
    if (!std::isnan(asked_ms))
        told(asked_ms, f.zero_asked_ms, f.stop_asked_ms);
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int fault_runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string bin = bin_dir();
    char scratch[] = "/tmp/time_scale_bench.XXXXXX";
    if (!mkdtemp(scratch)) {
        std::perror("time_scale_bench: scratch folder");
        return 1;
    }
    const std::string motions = "s 300 100 r 90 100 s 300 100 r 90 100 s 300 100 r 90 100 s 300 100 r 90 100 "
                                "c 90 150 c -90 150";
    std::vector<std::string> square{bin + "/drive_probe"};
    for (std::istringstream w(motions); !w.eof();) {
        std::string m;
        w >> m;
        square.push_back(m);
    }
    const struct {
        const char *name;
        std::vector<std::string> command;
    } programs[] = {{"example_control", {bin + "/example_control"}}, {"drive_probe square+arcs", square}};

    // Every real delay is N times longer on the scaled clock: how busy the machine was matters.
    std::printf("load average at the start: %s", read_all("/proc/loadavg").c_str());
    std::printf("scaled clock: %d runs per program and scale, one at a time\n", runs);
    std::printf("%-24s %5s  %-22s %4s %9s %8s %7s %7s %7s %7s\n", "program", "scale", "outcome (all runs)",
                "same", "pose mm", "head deg", "failed", "sim s", "wall s", "CPU s");
    std::fflush(stdout);
    int n = 0;
    for (const auto &p : programs) {
        std::vector<Run> base;
        double bx = NAN, by = NAN, bh = NAN;
        for (double scale : scales) {
            std::vector<Run> rs;
            for (int i = 0; i < runs; ++i) {
                const std::string dir = std::string(scratch) + "/run" + std::to_string(n++);
                mkdir(dir.c_str(), 0755);
                rs.push_back(run_program(bin, dir, scale, p.command));
            }
            if (scale == 1) {
                base = rs;
                std::vector<double> xs, ys, hs;
                for (const Run &r : rs) {
                    xs.push_back(r.x);
                    ys.push_back(r.y);
                    hs.push_back(r.heading);
                }
                bx = median(xs);
                by = median(ys);
                bh = median(hs);
            }
            std::string outcome;
            bool same = true;
            double pose = 0, head = 0;
            int failed = 0, base_failed = 0;
            std::vector<double> sim, wall, cpu;
            for (const Run &r : rs) {
                if (outcome.find(r.outcome) == std::string::npos)
                    outcome += (outcome.empty() ? "" : "; ") + (r.ok ? r.outcome : std::string("no summary"));
                same = same && r.ok && r.outcome == base.front().outcome;
                pose = std::max(pose, std::hypot(r.x - bx, r.y - by));
                head = std::max(head, heading_gap(r.heading, bh));
                failed = std::max(failed, r.failed_ranges + r.failed_headings);
                sim.push_back(r.simulated_s);
                wall.push_back(r.wall_s);
                cpu.push_back(r.cpu_s);
            }
            for (const Run &r : base)
                base_failed = std::max(base_failed, r.failed_ranges + r.failed_headings);
            char failed_text[32];
            std::snprintf(failed_text, sizeof failed_text, "%d/%d", failed, base_failed);
            std::printf("%-24s %4gx  %-22s %4s %9.1f %8.2f %7s %7.1f %7.2f %7.2f\n", p.name, scale, outcome.c_str(),
                        same ? "yes" : "NO", pose, head, failed_text, median(sim), median(wall), median(cpu));
            std::fflush(stdout);
        }
    }
    std::printf("(pose mm, head deg: the largest deviation of a run's end pose from the 1x median; failed: "
                "the most failed range and compass readings of a run / of a 1x run; times: medians)\n\n");

    std::printf("left motor driver silent from 3 s on, drive_probe s 2000 800: %d runs per scale\n", fault_runs);
    std::printf("%5s  %-26s %-26s %-26s %-26s %7s %7s\n", "scale", "from the switch: speed 0", "stop",
                "from unanswered: speed 0", "stop", "wall s", "CPU s");
    // A run in which both drivers were never told is counted apart: its time is no number.
    const auto told = [](std::vector<double> v) {
        std::erase_if(v, [](double t) { return std::isnan(t); });
        return v;
    };
    // "median (least..most) [K never] +D%", D the median's difference from the 1x one.
    const auto span = [&told](const std::vector<double> &all, double base) {
        const std::vector<double> v = told(all);
        if (v.empty())
            return std::string("never told");
        char buf[80];
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        int n = std::snprintf(buf, sizeof buf, "%.0f (%.0f..%.0f)", median(v), *lo, *hi);
        if (v.size() < all.size())
            n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), " %zu never",
                               all.size() - v.size());
        std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), " %+.0f%%",
                      (median(v) / base - 1) * 100);
        return std::string(buf);
    };
    std::vector<double> base(4, NAN);
    for (double scale : scales) {
        std::vector<std::vector<double>> figures(4);
        std::vector<double> wall, cpu;
        for (int i = 0; i < fault_runs; ++i) {
            const std::string dir = std::string(scratch) + "/run" + std::to_string(n++);
            mkdir(dir.c_str(), 0755);
            const FaultStop f = fault_run(bin, dir, scale, 3.0);
            figures[0].push_back(f.zero_ms);
            figures[1].push_back(f.stop_ms);
            figures[2].push_back(f.zero_asked_ms);
            figures[3].push_back(f.stop_asked_ms);
            wall.push_back(f.wall_s);
            cpu.push_back(f.cpu_s);
        }
        if (scale == 1)
            for (std::size_t k = 0; k < 4; ++k)
                base[k] = median(told(figures[k]));
        std::printf("%4gx ", scale);
        for (std::size_t k = 0; k < 4; ++k)
            std::printf(" %-26s", span(figures[k], base[k]).c_str());
        std::printf(" %7.2f %7.2f\n", median(wall), median(cpu));
        std::fflush(stdout);
    }
    std::printf("(simulated ms to both drivers told, median (least..most) over the runs that told both, "
                "\"K never\": runs that did not, and the median's difference from 1x; from the switch of "
                "the fault, and from the first request the silent driver left unanswered)\n");
    std::printf("load average at the end: %s", read_all("/proc/loadavg").c_str());
    const std::string rm = std::string("rm -rf ") + scratch;
    return std::system(rm.c_str()) == 0 ? 0 : 1;
}
