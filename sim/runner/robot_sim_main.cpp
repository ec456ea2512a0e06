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
//       the options (sim/runner/options.hpp reads and checks them).
//
// --bytes FILE logs every byte the devices exchange (sim/runner/byte_log.hpp); --view [PORT] serves
// the live view (sim/view/view.hpp) while the simulator runs and names its address on standard
// error.
//
// --view-linger keeps the view up after the command has ended, until a stop signal; --review
// FILE... serves the view over recorded runs instead of running anything (sim/view/review.hpp).
//
// --replay FILE answers the requests of the devices in the byte log FILE (or those of
// --replay-devices) from it instead of the model (sim/devices/replay.hpp); the first request
// that does not match the recording is said on standard error ("robot_sim: replay diverged at
// t=S s: motor_l was sent [01 00 32 03] where run.bytes:1234 has [01 69 32 03]") and stops the
// run, as the time limit does.
//
// --course FILE drives on the course in FILE (sim/world/course_file.hpp) instead of the
// built-in one; --print-course prints the course as robot_sim reads it and ends.
//
// Each contact of the robot with a wall, box or segment of the course is one line on
// standard error ("robot_sim: collision at t=S s, east wall, pose x=X y=Y heading=DEG deg";
// "box NAME" or "segment NAME" for an obstacle) and, with --trace, a row of the trace with its
// name in the last column (sim/runner/trace.hpp).
//
// --timeout SECONDS ends the command when that much simulated time has passed, as a stop
// signal would (sim/runner/command.hpp). --summary FILE writes one JSON object when the run
// ends (sim/runner/summary.hpp). The outputs (--summary, --trace, --bytes) are opened once,
// first of all, and written by threads of their own (sim/runner/output.hpp): a slow disk or a
// reader that stops reading never holds up the run; at the end each gets a bounded wait.
//
// --time-scale N runs robot_sim and the command on one clock N times faster than real time:
// robot_sim re-executes itself on it first thing (sim/runner/scaled_clock.hpp), and all its
// times are then simulated ones but the summary's wall time and its own waits for a reader
// or a disk (sim/clock.hpp RealClock).
//
// The exit status is the command's own unless robot_sim has one of its own to give
// (sim/runner/exit_status.hpp): 123 a collision with --fail-on-collision, 124 the time limit,
// 125 robot_sim's own failure (a refused option, said on standard error before anything is
// made; an output that cannot be opened or written; the live view's port taken), 126/127 a
// command that cannot be run or was not found, 122 a replay that diverged. SIGINT, SIGTERM and SIGHUP are passed on to
// COMMAND; a second one kills it (SIGKILL) and robot_sim ends with 128 + that signal's
// number. The device directory goes on every way out but SIGKILL; a directory left that way
// is removed by the next simulator that starts (sim/runner/device_dir.hpp).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "sim/clock.hpp"
#include "sim/runner/command.hpp"
#include "sim/runner/exec_prefix.hpp"
#include "sim/runner/exit_status.hpp"
#include "sim/runner/options.hpp"
#include "sim/runner/output.hpp"
#include "sim/runner/scaled_clock.hpp"
#include "sim/runner/signals.hpp"
#include "sim/runner/summary.hpp"
#include "sim/runner/trace.hpp"
#include "sim/simulator.hpp"
#include "sim/view/review.hpp"
#include "sim/view/view.hpp"
#include "sim/world/course_file.hpp"

namespace {

// Real time, whatever the simulated clock's rate: how long robot_sim waits for a reader or a
// disk, and the run's wall time.
using WallClock = sim::RealClock;

// How long robot_sim waits at its start for the reader of a FIFO named as an output.
constexpr auto reader_wait = std::chrono::seconds(10);
// How long it waits at its end for the outputs' writers (a stop signal cuts it short).
constexpr auto output_wait = std::chrono::seconds(2);

struct Outputs {
    std::shared_ptr<sim::Output> summary, trace, bytes;
};

// Opens the outputs, the summary first; the failure's text, empty when all opened (or a stop
// signal came while a FIFO waited for its reader: stop_signals_taken() says so).
std::string open_outputs(const sim::RobotSimOptions &o, const sim::SignalSetUp &signals, Outputs &out)
{
    const struct {
        const char *option;
        const std::string &path;
        std::shared_ptr<sim::Output> &slot;
    } wanted[] = {{"--summary", o.summary_file, out.summary},
                  {"--trace", o.trace_file, out.trace},
                  {"--bytes", o.sim.bytes_file, out.bytes}};
    std::vector<const sim::Output *> opened;
    for (const auto &w : wanted) {
        if (w.path.empty())
            continue;
        const auto deadline = WallClock::now() + reader_wait;
        bool told = false;
        const auto give_up = [&] {
            if (!told) {
                std::fprintf(stderr, "robot_sim: %s %s: waiting up to %lld s for a reader\n", w.option,
                             w.path.c_str(), static_cast<long long>(reader_wait.count()));
                told = true;
            }
            signals.take_pending();
            return sim::stop_signals_taken() != 0 || WallClock::now() >= deadline;
        };
        try {
            w.slot = std::make_shared<sim::Output>(w.option, w.path, sim::Output::Settings{}, give_up);
        } catch (const sim::OutputError &e) {
            return sim::stop_signals_taken() != 0 ? std::string() : e.what();
        }
        for (const sim::Output *other : opened)
            if (w.slot->regular_file() && other->device() == w.slot->device() &&
                other->inode() == w.slot->inode())
                return std::string(w.option) + " " + w.path + ": the same file as " + other->option() + " " +
                    other->path();
        opened.push_back(w.slot.get());
    }
    return "";
}

// Lets each writer write what is left, waiting at most output_wait (cut short by a stop
// signal), then leaves out what is still not written (each output says so).
void finish_outputs(std::initializer_list<sim::Output *> outputs, const sim::SignalSetUp &signals)
{
    for (sim::Output *out : outputs)
        if (out)
            out->finish();
    const auto deadline = WallClock::now() + output_wait;
    const int signals_before = sim::stop_signals_taken();
    const auto all_done = [&] {
        for (sim::Output *out : outputs)
            if (out && !out->done())
                return false;
        return true;
    };
    while (!all_done() && WallClock::now() < deadline && sim::stop_signals_taken() == signals_before) {
        const timespec tick{0, 10'000'000};
        signals.wait(&tick);
    }
    for (sim::Output *out : outputs)
        if (out)
            out->abandon();
}

// Names the replay's devices and what of the recording it cannot replay, and has its
// divergence said on standard error when it comes.
void tell_replay(sim::Replay &replay)
{
    const sim::Recording &rec = replay.recording();
    std::string devices;
    for (const std::string &d : rec.devices)
        devices += (devices.empty() ? "" : ", ") + d;
    std::fprintf(stderr, "robot_sim: replaying %s: %s answer from it\n", rec.path.c_str(), devices.c_str());
    for (const std::string &d : rec.left_out)
        std::fprintf(stderr, "robot_sim: --replay %s: %s is no device of the simulated robot: left out\n",
                     rec.path.c_str(), d.c_str());
    if (rec.lost_line != 0)
        std::fprintf(stderr,
                     "robot_sim: --replay %s: %lu lines lost before line %d: the recording ends there\n",
                     rec.path.c_str(), rec.lost, rec.lost_line);
    const std::string path = rec.path;
    replay.on_divergence([path](const sim::Divergence &d) {
        std::fprintf(stderr, "robot_sim: replay diverged at t=%.3f s: %s\n", d.t_s, d.text(path).c_str());
    });
}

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

// --view-linger: the command has ended; the view stays up, its history whole, until a stop
// signal (which changes nothing of how the run went: robot_sim ends with the command's status).
void linger(const sim::View &view, int status, const sim::SignalSetUp &signals)
{
    std::fprintf(stderr,
                 "robot_sim: the command ended with status %d; the view stays at %s until robot_sim is "
                 "stopped (Ctrl-C)\n",
                 status, view.url().c_str());
    const int before = sim::stop_signals_taken();
    while (sim::stop_signals_taken() == before)
        signals.wait(nullptr);
}

// --review: the recorded runs in the view until a stop signal. Status 0, or
// own_failure_exit_status when a file cannot be read or the view cannot listen.
int review(const sim::RobotSimOptions &o, const sim::SignalSetUp &signals)
{
    const sim::Course course = o.sim.course ? *o.sim.course : sim::default_course();
    const sim::Pose start = o.sim.model.start ? *o.sim.model.start : course.start;
    std::vector<sim::ReviewRun> runs;
    try {
        for (const std::string &file : o.review_files)
            runs.push_back(sim::read_review_run(file, start));
    } catch (const sim::ReviewError &e) {
        std::fprintf(stderr, "robot_sim: --review %s\n", e.what());
        return sim::own_failure_exit_status;
    }
    sim::Review view(course, start, std::move(runs), sim::ViewOptions{o.view_bind, o.view_port});
    try {
        view.start();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "robot_sim: %s\n", e.what());
        return sim::own_failure_exit_status;
    }
    std::fprintf(stderr, "robot_sim: review of %zu run%s at %s\n", o.review_files.size(),
                 o.review_files.size() == 1 ? "" : "s", view.url().c_str());
    while (sim::stop_signals_taken() == 0)
        signals.wait(nullptr);
    return 0;
}

// The simulator, the view and the command (or, without one, the wait for a stop signal or
// the time limit); the record gets how it went. False when a stop signal came before
// anything ran.
bool run(const sim::RobotSimOptions &o, const sim::SignalSetUp &signals, const Outputs &outputs,
         sim::RunRecord &record)
{
    bool ran = false;
    sim::Trace trace;
    if (outputs.trace)
        trace.attach(outputs.trace);
    sim::SimOptions so = o.sim;
    so.bytes_output = outputs.bytes;
    std::optional<sim::Simulator> robot;
    try {
        robot.emplace(so);
        robot->on_collision([&trace, &robot](const sim::Collision &) { trace.report(*robot); });
        if (sim::Replay *replay = robot->replay())
            tell_replay(*replay);
        set_scenario(*robot, o);
        std::unique_ptr<sim::View> view;
        if (o.view) {
            view = std::make_unique<sim::View>(*robot, sim::ViewOptions{o.view_bind, o.view_port});
            view->start();
            std::fprintf(stderr, "robot_sim: live view at %s\n", view->url().c_str());
        }
        signals.take_pending();
        if (sim::stop_signals_taken() == 0) {
            ran = true;
            sim::RunLoop loop(*robot, signals, trace, o.time_limit_s);
            if (!o.command.empty()) {
                record.command_end = sim::run_command(*robot, o.command, signals, loop);
                record.ended_by = record.command_end->cause;
                record.wheels_at_end = record.command_end->wheels;
                if (view) {
                    view->command_ended(record.command_end->status);
                    if (o.view_linger)
                        linger(*view, record.command_end->status, signals);
                }
            } else {
                std::printf("simulated robot running; devices in %s\n", robot->dir().c_str());
                std::printf("export ROBOT_DEV_DIR=%s\n", robot->dir().c_str());
                std::printf("export PATH=%s\n", sim::tools_path().c_str());
                for (const auto &[name, value] : sim::clock_variables())
                    std::printf("export %s='%s'\n", name.c_str(), value.c_str());
                std::fflush(stdout);
                while (sim::stop_signals_taken() == 0 && !loop.limit_reached() && !loop.diverged())
                    loop.wait_a_while();
                if (robot->replay())
                    robot->replay()->end();
                if (sim::stop_signals_taken() != 0) {
                    record.ended_by = sim::EndCause::signal;
                } else if (loop.diverged()) {
                    record.ended_by = sim::EndCause::divergence;
                } else {
                    record.ended_by = sim::EndCause::time_limit;
                    std::fprintf(stderr, "robot_sim: time limit of %g s reached\n", *o.time_limit_s);
                }
                loop.last_row();
            }
        } else {
            record.ended_by = sim::EndCause::signal;
        }
        trace.report(*robot);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "robot_sim: %s\n", e.what());
        record.failure = e.what();
        record.ended_by = sim::EndCause::failure;
    }
    if (robot)
        sim::record_run(*robot, record);
    return ran;
}

} // namespace

int main(int argc, char **argv)
{
    const auto wall_start = WallClock::now();
    const sim::ParsedSimOptions parsed = sim::parse_sim_options(argc, argv);
    if (parsed.action == sim::ParsedSimOptions::Action::help ||
        parsed.action == sim::ParsedSimOptions::Action::print_course) {
        std::fputs(parsed.text.c_str(), stdout);
        return 0;
    }
    if (parsed.action == sim::ParsedSimOptions::Action::refuse) {
        std::fprintf(stderr, "robot_sim: %s\n%s\n", parsed.text.c_str(), sim::sim_usage_line().c_str());
        return sim::own_failure_exit_status;
    }
    const sim::RobotSimOptions &o = parsed.options;
    const bool emulated = !o.command.empty() &&
        sim::emulated_command(o.command, std::getenv(sim::exec_prefix_variable), sim::tools_path().c_str()) !=
            o.command;
    if (const std::string why = sim::enter_scaled_clock(o.time_scale, argv, emulated); !why.empty()) {
        std::fprintf(stderr, "robot_sim: %s\n", why.c_str());
        return sim::own_failure_exit_status;
    }
    // The scaled clock's shared files go on every way out but SIGKILL (the next robot_sim on
    // a scaled clock removes those).
    struct ClockFiles {
        ~ClockFiles() { sim::remove_clock_files(); }
    } clock_files;

    sim::SignalSetUp signals;
    signals.install();
    if (!o.review_files.empty())
        return review(o, signals);
    sim::RunRecord record = sim::asked_for(o);
    Outputs outputs;
    record.failure = open_outputs(o, signals, outputs);
    bool ran = false;
    if (!record.failure.empty()) {
        std::fprintf(stderr, "robot_sim: %s\n", record.failure.c_str());
        record.ended_by = sim::EndCause::failure;
    } else if (sim::stop_signals_taken() != 0) {
        record.ended_by = sim::EndCause::signal;
    } else {
        ran = run(o, signals, outputs, record);
    }

    finish_outputs({outputs.trace.get(), outputs.bytes.get()}, signals);
    sim::RunOutcome outcome;
    for (const sim::Output *out : {outputs.trace.get(), outputs.bytes.get()})
        if (out) {
            record.outputs.push_back(out->report());
            outcome.own_failure = outcome.own_failure || out->failed();
        }
    outcome.own_failure = outcome.own_failure || !record.failure.empty();
    outcome.diverged = record.divergence.has_value();
    outcome.time_limit = record.ended_by == sim::EndCause::time_limit;
    outcome.collided = !record.collisions.empty();
    outcome.fail_on_collision = o.fail_on_collision;
    if (record.command_end) {
        outcome.not_run = !record.command_end->started;
        outcome.command_status = record.command_end->status;
    } else if (!ran && record.ended_by == sim::EndCause::signal) {
        outcome.command_status = 128 + sim::first_stop_signal();
    }
    record.exit_status = sim::exit_status(outcome);
    if (record.exit_status == sim::collision_exit_status)
        std::fprintf(
            stderr,
            "robot_sim: the robot hit a wall or obstacle %zu time%s: status %d (--fail-on-collision)\n",
            record.collisions.size(), record.collisions.size() == 1 ? "" : "s", sim::collision_exit_status);

    if (outputs.summary) {
        record.wall_s = std::chrono::duration<double>(WallClock::now() - wall_start).count();
        outputs.summary->write(sim::summary_json(record));
        finish_outputs({outputs.summary.get()}, signals);
        if (outputs.summary->failed())
            record.exit_status = sim::own_failure_exit_status;
    }
    return record.exit_status;
}
