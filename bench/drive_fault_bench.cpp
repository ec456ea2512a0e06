// How fast a failing motor driver ends a motion, on the simulated robot with drive_probe's
// line set-up (raw, reads give up after 0.5 s). For every fault knob of the motor drivers, on
// either driver, in each of the three motions at the top speed: the knob is switched on at the
// failing driver's fourth status request (three passes into the motion, wheels at speed), and
// the emulators' request records give
//   - the time from that request (the first exchange left unanswered or failed) until each
//     driver has been told to stop (a speed 0 control request or a stop request) and the
//     later of the two ("stop", goal: within 1 s);
//   - how far each wheel of the robot model ran on after it (mm);
//   - how the motion ended, and whether standard error named the driver.
// The stall knob (the wheel stops turning, its driver answers well) has no failed exchange:
// its row shows the progress watch instead. Each run is a child process of its own (at most
// three at once); a run still going after 60 s is killed and counted as hung.
//
//   build/bin/drive_fault_bench            (54 runs, about half a minute)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/child_runs.hpp"
#include "bench/drive_bench_lines.hpp"
#include "drive/drive_packet.h"
#include "drive/drive_task.h"
#include "state/robot_geometry.h"

namespace {

using std::chrono::milliseconds;

struct Knob {
    const char *name;
    std::function<void(sim::MotorDriver &)> set;
    bool exchange_fault; // a failed exchange (else the wheel stalls with its driver answering)
};

const Knob knobs[] = {
    {"silent", [](sim::MotorDriver &d) { d.set_silent(true); }, true},
    {"first=0", [](sim::MotorDriver &d) { d.set_reply_limit(0); }, true},
    {"first=4", [](sim::MotorDriver &d) { d.set_reply_limit(4); }, true},
    {"drop=0", [](sim::MotorDriver &d) { d.set_drop(0); }, true},
    {"drop=5", [](sim::MotorDriver &d) { d.set_drop(5); }, true},
    {"delay=600", [](sim::MotorDriver &d) { d.set_delay(milliseconds(600)); }, true},
    {"delay=900", [](sim::MotorDriver &d) { d.set_delay(milliseconds(900)); }, true},
    {"wrongack", [](sim::MotorDriver &d) { d.set_wrong_ack(true); }, true},
    {"stall", [](sim::MotorDriver &d) { d.set_stalled(true); }, false},
};

struct Motion {
    char cmd;
    int amount, duration;
};

// Each at the top speed on at least one wheel: 127 pulses/s, 181 mm/s.
const Motion motions[] = {{'s', 2000, 500}, {'r', 360, 300}, {'c', 180, 300}};

constexpr int armed_status_request = 4;

struct Run {
    std::size_t knob;
    int side; // 0 left, 1 right
    Motion motion;
};

struct Outcome {
    int ok = 0;
    double told_bad_ms = -1, told_good_ms = -1; // -1: never told
    double run_on_mm[2] = {0, 0};               // left, right
    int fault = 0, stopped_early = 0;
    int named = 0; // standard error named the failing driver
};

bool is_stop(const sim::MotorRequest &r)
{
    return r.bytes == std::vector<uint8_t>{motor_req_stop} ||
        (r.bytes.size() == motor_control_len && r.bytes[0] == motor_req_control && r.bytes[1] == 0);
}

// The first stop after `from` at driver d, in ms after `from`; -1 when none came.
double told_after(const std::vector<sim::MotorRequest> &reqs, sim::Clock::time_point from)
{
    for (const auto &r : reqs)
        if (r.time >= from && is_stop(r))
            return std::chrono::duration<double, std::milli>(r.time - from).count();
    return -1;
}

Outcome run_one(const Run &run)
{
    Outcome o;
    int err_pipe[2];
    if (pipe(err_pipe) != 0 || std::freopen("/dev/null", "w", stdout) == nullptr)
        return o;
    dup2(err_pipe[1], 2);
    close(err_pipe[1]);

    sim::Simulator robot;
    open_driver_lines(robot);
    sim::MotorDriver &bad = run.side == 0 ? robot.motor_l() : robot.motor_r();
    sim::MotorDriver &good = run.side == 0 ? robot.motor_r() : robot.motor_l();
    bad.arm(motor_req_status, armed_status_request, knobs[run.knob].set);
    drive_task(run.motion.cmd, run.motion.amount, run.motion.duration);
    drive_result r{};
    drive_last_result(&r);
    o.fault = r.fault;
    o.stopped_early = r.stopped_early;

    // The failing driver may hear its last requests late (a delayed one answers each after
    // its delay); then the wheels come to rest.
    for (int i = 0; i < 100 && bad.enabled(); ++i)
        std::this_thread::sleep_for(milliseconds(50));
    std::this_thread::sleep_for(milliseconds(500));

    const auto bad_reqs = bad.requests();
    const auto armed = std::find_if(bad_reqs.begin(), bad_reqs.end(), [](const auto &q) { return q.armed; });
    if (armed == bad_reqs.end())
        return o;
    o.told_bad_ms = told_after(bad_reqs, armed->time);
    o.told_good_ms = told_after(good.requests(), armed->time);
    o.run_on_mm[0] = (robot.model().pulses(sim::Side::left) - armed->left_pulses) * robot_mm_per_pulse;
    o.run_on_mm[1] = (robot.model().pulses(sim::Side::right) - armed->right_pulses) * robot_mm_per_pulse;

    std::fflush(stderr);
    close(2);
    std::string err;
    char buf[512];
    ssize_t n;
    while ((n = read(err_pipe[0], buf, sizeof buf)) > 0)
        err.append(buf, static_cast<std::size_t>(n));
    o.named =
        err.find(run.side == 0 ? "left motor driver (fd1)" : "right motor driver (fd2)") != std::string::npos;
    o.ok = 1;
    return o;
}

} // namespace

int main()
{
    std::vector<Run> runs;
    for (std::size_t k = 0; k < std::size(knobs); ++k)
        for (const Motion &m : motions)
            for (int side : {0, 1})
                runs.push_back({k, side, m});

    std::vector<Outcome> outcomes(runs.size());
    std::vector<int> hung(runs.size(), 0);
    if (!run_in_children(runs, 3, std::chrono::seconds(60), run_one, outcomes, hung))
        return 1;

    std::printf("%-10s %-6s %-12s %10s %10s %8s %9s %9s %-14s %5s %s\n", "fault", "driver", "motion",
                "healthy_ms", "failed_ms", "stop_ms", "run_l_mm", "run_r_mm", "ended", "named", "goal");
    double worst_stop = 0, worst_run = 0;
    int misses = 0, hangs = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run &r = runs[i];
        const Outcome &o = outcomes[i];
        const std::string motion = std::string(1, r.motion.cmd) + " " + std::to_string(r.motion.amount) +
            " " + std::to_string(r.motion.duration);
        const double stop =
            o.told_bad_ms < 0 || o.told_good_ms < 0 ? -1 : std::max(o.told_bad_ms, o.told_good_ms);
        const bool met = o.ok && stop >= 0 && stop <= 1000;
        hangs += hung[i];
        misses += met ? 0 : 1;
        if (o.ok && stop >= 0) {
            worst_stop = std::max(worst_stop, stop);
            worst_run = std::max({worst_run, std::abs(o.run_on_mm[0]), std::abs(o.run_on_mm[1])});
        }
        const char *ended = hung[i] ? "HUNG"
            : !o.ok                 ? "NO RESULT"
            : o.fault               ? "driver fault"
            : o.stopped_early       ? "stopped early"
                                    : "done";
        std::printf("%-10s %-6s %-12s %10.0f %10.0f %8.0f %9.0f %9.0f %-14s %5s %s\n", knobs[r.knob].name,
                    r.side == 0 ? "left" : "right", motion.c_str(), o.told_good_ms, o.told_bad_ms, stop,
                    o.run_on_mm[0], o.run_on_mm[1], ended, o.named ? "yes" : "no", met ? "ok" : "MISSED");
    }
    std::printf("runs %zu, hung %d, over 1 s %d; worst time to stop %.0f ms, worst run-on %.0f mm "
                "(top speed: 127 pulses/s = %.0f mm/s)\n",
                runs.size(), hangs, misses, worst_stop, worst_run, 127 * robot_mm_per_pulse);
    return hangs == 0 && misses == 0 ? 0 : 1;
}
