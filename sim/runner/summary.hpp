// robot_sim's run summary (--summary FILE): one JSON object, written when the run ends, that
// says what was asked (command, course, seed, noise, fault knobs, time limit) and how the run
// went (why it ended, the command's status, times, poses, distance, collisions, regions
// entered, the wheels when the command ended, the outputs, the replay and its divergence). The README gives the schema
// field by field; `schema_version` changes when a field changes meaning or goes, not when
// one is added.
//
//   sim::RunRecord record = sim::asked_for(options);
//   ... run ...
//   sim::record_run(robot, record);                  // before the simulator goes
//   summary.write(sim::summary_json(record));
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/runner/command.hpp"
#include "sim/runner/options.hpp"
#include "sim/runner/output.hpp"
#include "sim/simulator.hpp"

namespace sim {

inline constexpr const char *summary_schema = "robot_sim.summary";
inline constexpr int summary_schema_version = 1;

// robot_sim's version, as the build gives it.
const char *robot_sim_version();

struct RunRecord {
    // What was asked.
    std::vector<std::string> command; // empty: none (robot_sim ran until stopped)
    std::string course_file;          // empty: the built-in course
    unsigned seed = 1;
    double wheel_noise = 0;
    SensorNoise sensor_noise;
    std::optional<double> time_limit_s;
    bool fail_on_collision = false;
    std::vector<ScheduledFault> faults;      // each with when it was switched on
    std::shared_ptr<const Recording> replay; // --replay, else none

    // How it went.
    EndCause ended_by = EndCause::command;
    std::string failure;                   // robot_sim's own failure that ended the run
    std::optional<CommandEnd> command_end; // none: no command, or it never started
    double simulated_s = 0;
    double wall_s = 0;
    bool simulated = false; // the simulator ran: what follows is known
    Pose start_pose, end_pose;
    double distance_mm = 0;
    struct Hit {
        Collision collision;
        std::string kind; // "wall", "box", "segment"
    };
    std::vector<Hit> collisions;
    struct RegionVisit {
        std::string name;
        std::optional<double> first_entry_s; // none: never entered
        std::optional<Pose> entry_pose;
        bool inside_at_end = false;
    };
    std::vector<RegionVisit> regions;       // every region of the course, seesaw first
    std::optional<WheelsNow> wheels_at_end; // when the command ended (without one: the run's end)
    std::vector<OutputReport> outputs;
    std::optional<Divergence> divergence;                // the replay's
    std::map<std::string, Replay::Tally> replay_tallies; // per device replayed
    int exit_status = 0;
};

// What the options asked for.
RunRecord asked_for(const RobotSimOptions &options);

// Adds what the simulator knows at the run's end (times, poses, distance, collisions,
// regions, fault knobs as switched on, and the wheels unless the command's end gave them).
void record_run(Simulator &robot, RunRecord &record);

// The summary: one JSON object, two-space indented, with a line end.
std::string summary_json(const RunRecord &record);

} // namespace sim
