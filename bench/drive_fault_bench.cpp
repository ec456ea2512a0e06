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
// A second table, the slow driver: a driver that answers every request late, but within the
// read bound, from the start of the motion (robot_sim's --fault motor_l:delay=MS), for delays
// of 0 to 500 ms on the left, the right or both drivers, in each of the three motions at the
// top speed. Once the wheels have come to rest, how far the motion went past its goal: the
// farther wheel beyond its target for the straight run and the arc (goal: at most 250 mm), the
// robot's turn beyond the angle asked for the rotation (goal: at most 30 degrees), the most at
// any time (the model is looked at every 10 ms); where the wheels came to rest, how long the
// motion took, how it ended, and how often the robot hit a wall.
//
//   build/bin/drive_fault_bench            (both tables: 54 + 63 runs, a few minutes)
//   build/bin/drive_fault_bench faults     (the first table only)
//   build/bin/drive_fault_bench slow       (the second table only)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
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
#include "drive/drive_step.h"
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

// "s 2000 500": a motion as drive_probe takes it.
std::string motion_text(const Motion &m)
{
    return std::string(1, m.cmd) + " " + std::to_string(m.amount) + " " + std::to_string(m.duration);
}

// How a run ended, for the tables.
const char *ended_text(bool hung, bool ok, int fault, int stopped_early)
{
    return hung ? "HUNG" : !ok ? "NO RESULT" : fault ? "driver fault" : stopped_early ? "stopped early" : "done";
}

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

// The fault table; true when every run met its goal.
bool fault_table()
{
    std::vector<Run> runs;
    for (std::size_t k = 0; k < std::size(knobs); ++k)
        for (const Motion &m : motions)
            for (int side : {0, 1})
                runs.push_back({k, side, m});

    std::vector<Outcome> outcomes(runs.size());
    std::vector<int> hung(runs.size(), 0);
    if (!run_in_children(runs, 3, std::chrono::seconds(60), run_one, outcomes, hung))
        return false;

    std::printf("%-10s %-6s %-12s %10s %10s %8s %9s %9s %-14s %5s %s\n", "fault", "driver", "motion",
                "healthy_ms", "failed_ms", "stop_ms", "run_l_mm", "run_r_mm", "ended", "named", "goal");
    double worst_stop = 0, worst_run = 0;
    int misses = 0, hangs = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run &r = runs[i];
        const Outcome &o = outcomes[i];
        const std::string motion = motion_text(r.motion);
        const double stop =
            o.told_bad_ms < 0 || o.told_good_ms < 0 ? -1 : std::max(o.told_bad_ms, o.told_good_ms);
        const bool met = o.ok && stop >= 0 && stop <= 1000;
        hangs += hung[i];
        misses += met ? 0 : 1;
        if (o.ok && stop >= 0) {
            worst_stop = std::max(worst_stop, stop);
            worst_run = std::max({worst_run, std::abs(o.run_on_mm[0]), std::abs(o.run_on_mm[1])});
        }
        const char *ended = ended_text(hung[i], o.ok, o.fault, o.stopped_early);
        std::printf("%-10s %-6s %-12s %10.0f %10.0f %8.0f %9.0f %9.0f %-14s %5s %s\n", knobs[r.knob].name,
                    r.side == 0 ? "left" : "right", motion.c_str(), o.told_good_ms, o.told_bad_ms, stop,
                    o.run_on_mm[0], o.run_on_mm[1], ended, o.named ? "yes" : "no", met ? "ok" : "MISSED");
    }
    std::printf("runs %zu, hung %d, over 1 s %d; worst time to stop %.0f ms, worst run-on %.0f mm "
                "(top speed: 127 pulses/s = %.0f mm/s)\n",
                runs.size(), hangs, misses, worst_stop, worst_run, 127 * robot_mm_per_pulse);
    return hangs == 0 && misses == 0;
}

// The slow driver.
constexpr int slow_delays_ms[] = {0, 50, 150, 250, 350, 450, 500};
// Each at the top speed on at least one wheel.
const Motion slow_motions[] = {{'s', 300, 100}, {'r', 133, 102}, {'c', 90, 100}};
constexpr double overshoot_goal_mm = 250, overshoot_goal_deg = 30;
constexpr double rad_to_deg = 180.0 / 3.14159265358979323846;

struct SlowRun {
    int delay_ms;
    int slow; // 1 left, 2 right, 3 both
    Motion motion;
};

struct SlowOutcome {
    int ok = 0;
    double past = 0; // the most, at any time, beyond the target (straight run, arc: mm) or the
                     // angle (rotation: degrees)
    double wheel_mm[2] = {0, 0}; // where the wheels came to rest
    double turned_deg = 0;
    double took_s = 0;
    int fault = 0, stopped_early = 0, collisions = 0;
};

// How far the motion is past its goal now: the farther wheel beyond its target (mm), or for
// the rotation the robot's turn beyond the angle (degrees).
double past_goal(sim::Simulator &robot, const drive_motion &plan, const double p0[2], double h0)
{
    if (plan.cmd == 'r')
        return std::abs((robot.model().pose().heading_rad - h0) * rad_to_deg) - std::abs(plan.amount);
    const double xl = (robot.model().pulses(sim::Side::left) - p0[0]) * robot_mm_per_pulse;
    const double xr = (robot.model().pulses(sim::Side::right) - p0[1]) * robot_mm_per_pulse;
    return std::max(std::abs(xl) - std::abs(plan.target_l), std::abs(xr) - std::abs(plan.target_r));
}

SlowOutcome run_slow(const SlowRun &run)
{
    SlowOutcome o;
    if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr)
        return o;
    drive_motion plan{};
    drive_step start{};
    if (drive_plan(&plan, run.motion.cmd, run.motion.amount, run.motion.duration, &start) != 0)
        return o;
    sim::Simulator robot;
    open_driver_lines(robot);
    for (int side : {0, 1})
        if (run.slow & (1 << side))
            (side == 0 ? robot.motor_l() : robot.motor_r()).set_delay(milliseconds(run.delay_ms));
    const double p0[2] = {robot.model().pulses(sim::Side::left), robot.model().pulses(sim::Side::right)};
    const double h0 = robot.model().pose().heading_rad;
    // The farthest past the goal, looked at every 10 ms until the wheels have come to rest.
    std::atomic<bool> resting{false};
    double peak = -1e9;
    std::thread watch([&] {
        while (!resting) {
            peak = std::max(peak, past_goal(robot, plan, p0, h0));
            std::this_thread::sleep_for(milliseconds(10));
        }
    });
    const auto t0 = std::chrono::steady_clock::now();
    drive_task(run.motion.cmd, run.motion.amount, run.motion.duration);
    o.took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    drive_result r{};
    drive_last_result(&r);
    o.fault = r.fault;
    o.stopped_early = r.stopped_early;
    // A slow driver hears its last requests late; then the wheels come to rest.
    for (int i = 0; i < 100 && (robot.motor_l().enabled() || robot.motor_r().enabled()); ++i)
        std::this_thread::sleep_for(milliseconds(50));
    for (int i = 0; i < 100 && !robot.model().at_rest(); ++i)
        std::this_thread::sleep_for(milliseconds(50));
    resting = true;
    watch.join();
    o.past = std::max(peak, past_goal(robot, plan, p0, h0));
    o.wheel_mm[0] = (robot.model().pulses(sim::Side::left) - p0[0]) * robot_mm_per_pulse;
    o.wheel_mm[1] = (robot.model().pulses(sim::Side::right) - p0[1]) * robot_mm_per_pulse;
    o.turned_deg = (robot.model().pose().heading_rad - h0) * rad_to_deg;
    o.collisions = static_cast<int>(robot.collisions().size());
    o.ok = 1;
    return o;
}

// The slow driver table; true when every run met its goal.
bool slow_table()
{
    std::vector<SlowRun> runs;
    for (int delay : slow_delays_ms)
        for (const Motion &m : slow_motions)
            for (int slow : {1, 2, 3})
                runs.push_back({delay, slow, m});
    std::vector<SlowOutcome> outcomes(runs.size());
    std::vector<int> hung(runs.size(), 0);
    if (!run_in_children(runs, 3, std::chrono::seconds(120), run_slow, outcomes, hung))
        return false;

    std::printf("%-8s %-6s %-12s %9s %9s %9s %8s %-14s %5s %s\n", "delay_ms", "slow", "motion", "left_mm",
                "right_mm", "turn_deg", "took_s", "ended", "walls", "most past the goal");
    int misses = 0;
    double worst_mm = 0, worst_deg = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const SlowRun &r = runs[i];
        const SlowOutcome &o = outcomes[i];
        const std::string motion = motion_text(r.motion);
        const bool rotation = r.motion.cmd == 'r';
        const double goal = rotation ? overshoot_goal_deg : overshoot_goal_mm;
        const bool met = o.ok && !hung[i] && o.past <= goal;
        misses += met ? 0 : 1;
        if (o.ok)
            (rotation ? worst_deg : worst_mm) = std::max(rotation ? worst_deg : worst_mm, o.past);
        const char *ended = ended_text(hung[i], o.ok, o.fault, o.stopped_early);
        const char *slow = r.slow == 1 ? "left" : r.slow == 2 ? "right" : "both";
        std::printf("%-8d %-6s %-12s %9.0f %9.0f %9.1f %8.2f %-14s %5d %.0f %s %s\n", r.delay_ms, slow,
                    motion.c_str(), o.wheel_mm[0], o.wheel_mm[1], o.turned_deg, o.took_s, ended, o.collisions,
                    o.past, rotation ? "deg" : "mm", met ? "ok" : "MISSED");
    }
    std::printf("runs %zu, past the goal %d; worst %.0f mm past a straight run's or arc's target (goal %.0f), "
                "%.1f degrees past a rotation's angle (goal %.0f)\n",
                runs.size(), misses, worst_mm, overshoot_goal_mm, worst_deg, overshoot_goal_deg);
    return misses == 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string only = argc > 1 ? argv[1] : "";
    if (argc > 2 || (only != "" && only != "faults" && only != "slow")) {
        std::fputs("usage: drive_fault_bench [faults|slow]\n", stderr);
        return 2;
    }
    bool met = true;
    if (only != "slow")
        met = fault_table() && met;
    if (only == "")
        std::printf("\n");
    // The runs are forked children: nothing of the first table may wait in their buffer.
    std::fflush(stdout);
    if (only != "faults")
        met = slow_table() && met;
    return met ? 0 : 1;
}
