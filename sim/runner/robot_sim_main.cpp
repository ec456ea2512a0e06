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
// --course FILE drives on the course in FILE (sim/world/course_file.hpp) instead of the
// built-in one; --print-course prints the course as robot_sim reads it and ends.
//
// Each contact of the robot with a wall, box or segment of the course is one line on
// standard error ("robot_sim: collision at t=S s, east wall, pose x=X y=Y heading=DEG deg";
// "box NAME" or "segment NAME" for an obstacle) and, with --trace, a row of the trace with its
// name in the last column (sim/runner/trace.hpp). With --fail-on-collision, a run in which
// the robot hit something ends with status 3 (sim::collision_exit_status) where it would have
// ended with 0; a command that failed keeps its own status.
//
// A refused option says which and why on standard error and ends with status 2, before
// anything is made. SIGINT, SIGTERM and SIGHUP are passed on to COMMAND; a second one kills
// it (SIGKILL) and robot_sim ends with 128 + that signal's number. The device directory goes
// on every way out but SIGKILL; a directory left that way is removed by the next simulator
// that starts (sim/runner/device_dir.hpp).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "sim/runner/command.hpp"
#include "sim/runner/options.hpp"
#include "sim/runner/signals.hpp"
#include "sim/runner/trace.hpp"
#include "sim/simulator.hpp"
#include "sim/view/view.hpp"

namespace {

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

// The exit status once the run is over: with --fail-on-collision, a run that would end with
// 0 ends with collision_exit_status when the robot hit a wall or obstacle.
int after_collisions(sim::Simulator &robot, sim::Trace &trace, const sim::RobotSimOptions &o, int status)
{
    trace.report(robot);
    const std::size_t hits = trace.collisions();
    if (!o.fail_on_collision || hits == 0 || status != 0)
        return status;
    std::fprintf(stderr,
                 "robot_sim: the robot hit a wall or obstacle %zu time%s: status %d (--fail-on-collision)\n",
                 hits, hits == 1 ? "" : "s", sim::collision_exit_status);
    return sim::collision_exit_status;
}

} // namespace

int main(int argc, char **argv)
{
    const sim::ParsedSimOptions parsed = sim::parse_sim_options(argc, argv);
    if (parsed.action == sim::ParsedSimOptions::Action::help ||
        parsed.action == sim::ParsedSimOptions::Action::print_course) {
        std::fputs(parsed.text.c_str(), stdout);
        return 0;
    }
    if (parsed.action == sim::ParsedSimOptions::Action::refuse) {
        std::fprintf(stderr, "robot_sim: %s\n%s\n", parsed.text.c_str(), sim::sim_usage_line().c_str());
        return 2;
    }
    const sim::RobotSimOptions &o = parsed.options;

    sim::Trace trace;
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

    sim::SignalSetUp signals;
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
        if (sim::stop_signals_taken() != 0)
            return 128 + sim::first_stop_signal();
        if (!o.command.empty()) {
            const int status = sim::run_command(robot, o.command, signals, trace);
            return after_collisions(robot, trace, o, status);
        }

        std::printf("simulated robot running; devices in %s\n", robot.dir().c_str());
        std::printf("export ROBOT_DEV_DIR=%s\n", robot.dir().c_str());
        std::printf("export PATH=%s\n", sim::tools_path().c_str());
        std::fflush(stdout);
        auto next_row = std::chrono::steady_clock::now();
        while (sim::stop_signals_taken() == 0)
            sim::wait_a_while(robot, signals, trace, next_row);
        trace.sample(robot);
        return after_collisions(robot, trace, o, 0);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "robot_sim: %s\n", e.what());
        return 1;
    }
}
