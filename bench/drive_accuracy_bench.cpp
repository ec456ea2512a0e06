// Motion accuracy on the simulated robot: each task run with several wheel time constants
// and noise levels, every run in a child process of its own (at most four at once). For
// each run: how far each wheel ended from its target once the robot has come to rest (mm),
// and the time the motion took against its planned duration. A run still going after 120 s
// is killed and counted as hung.
//
//   build/bin/drive_accuracy_bench            (36 runs, about a minute)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_runs.hpp"
#include "bench/drive_bench_lines.hpp"
#include "drive/drive_task.h"
#include "state/robot_geometry.h"

namespace {

struct Run {
    char cmd;
    int amount, duration;
    double tau_ms, noise;
    unsigned seed;
};

struct Outcome {
    double err_l = 0, err_r = 0; // final wheel position minus target, mm
    double took_s = 0;
    int passes = 0;
    int stopped_early = 0;
    int ok = 0;
};

Outcome run_one(const Run &run)
{
    sim::SimOptions options;
    options.model.tau_s = run.tau_ms / 1000.0;
    options.model.noise = run.noise;
    options.model.seed = run.seed;
    sim::Simulator robot(options);
    open_driver_lines(robot);
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        return {};
    const double l0 = robot.model().pulses(sim::Side::left);
    const double r0 = robot.model().pulses(sim::Side::right);
    const auto t0 = std::chrono::steady_clock::now();
    drive_task(run.cmd, run.amount, run.duration);
    Outcome o;
    o.took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(run.tau_ms * 8) + 100));
    drive_result r{};
    drive_last_result(&r);
    o.err_l = (robot.model().pulses(sim::Side::left) - l0) * robot_mm_per_pulse - r.target_l;
    o.err_r = (robot.model().pulses(sim::Side::right) - r0) * robot_mm_per_pulse - r.target_r;
    o.passes = r.passes;
    o.stopped_early = r.stopped_early;
    o.ok = 1;
    return o;
}

} // namespace

int main()
{
    std::vector<Run> runs;
    const Run tasks[] = {{'s', 400, 200, 0, 0, 0}, {'r', 90, 150, 0, 0, 0}, {'c', 45, 200, 0, 0, 0}};
    unsigned seed = 1;
    for (const Run &t : tasks)
        for (double tau : {30.0, 60.0, 100.0, 150.0})
            for (double noise : {0.0, 0.03, 0.08})
                runs.push_back({t.cmd, t.amount, t.duration, tau, noise, seed++});

    std::vector<Outcome> outcomes(runs.size());
    std::vector<int> hung(runs.size(), 0);
    if (!run_in_children(runs, 4, std::chrono::seconds(120), run_one, outcomes, hung))
        return 1;

    std::printf("%-12s %6s %6s %9s %9s %8s %9s %6s %7s %s\n", "motion", "tau_ms", "noise", "err_l_mm",
                "err_r_mm", "took_s", "planned_s", "ratio", "passes", "end");
    int hangs = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run &r = runs[i];
        const Outcome &o = outcomes[i];
        const std::string motion =
            std::string(1, r.cmd) + " " + std::to_string(r.amount) + " " + std::to_string(r.duration);
        const double planned = r.duration / 100.0;
        hangs += hung[i];
        std::printf("%-12s %6.0f %6.2f %9.1f %9.1f %8.2f %9.2f %6.2f %7d %s\n", motion.c_str(), r.tau_ms,
                    r.noise, o.err_l, o.err_r, o.took_s, planned, o.took_s / planned, o.passes,
                    hung[i]               ? "HUNG"
                        : !o.ok           ? "FAILED"
                        : o.stopped_early ? "stopped early"
                                          : "done");
    }
    for (const Run &t : tasks) {
        double worst = 0, sum = 0, ratio = 0;
        int n = 0;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            if (runs[i].cmd != t.cmd || !outcomes[i].ok)
                continue;
            for (double e : {outcomes[i].err_l, outcomes[i].err_r}) {
                worst = std::max(worst, std::fabs(e));
                sum += std::fabs(e);
            }
            ratio += outcomes[i].took_s / (runs[i].duration / 100.0);
            ++n;
        }
        if (n > 0)
            std::printf("%c: %d runs, mean |wheel error| %.1f mm, worst %.1f mm, mean took/planned %.2f\n",
                        t.cmd, n, sum / (2 * n), worst, ratio / n);
    }
    std::printf("runs %zu, hung %d\n", runs.size(), hangs);
    return hangs == 0 ? 0 : 1;
}
