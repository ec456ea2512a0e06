/*
 * Gathers the facts of one run in a RunRecord and turns them into JSON text. asked_for() fills in
 * the request, record_run() adds what the simulator knows while it still exists, and
 * summary_json() only reads the record, through one small helper for each nested object. The
 * caller sets the remaining fields, such as the exit status and the outputs, in between. A value
 * that is not known becomes null, so that the keys stay the same whatever way the run went.
 */
#include "sim/runner/summary.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "sim/runner/sim_clock.hpp"

namespace sim {

namespace {

using Json = nlohmann::ordered_json;

Json pose_json(const Pose &p)
{
    // A braced list of pairs that each start with a string becomes a JSON object. The model's
    // radians are given in degrees: a heading of pi/2 is written as 90.
    return {{"x_mm", p.x_mm}, {"y_mm", p.y_mm}, {"heading_deg", p.heading_rad * 180.0 / M_PI}};
}

template <class T>
Json or_null(const std::optional<T> &v)
{
    // Null keeps "no value" apart from a real 0, such as a fault applied at 0 s.
    return v ? Json(*v) : Json(nullptr);
}

Json text_or_null(const std::string &s)
{
    return s.empty() ? Json(nullptr) : Json(s);
}

const char *cause_text(EndCause c)
{
    switch (c) {
    case EndCause::command:
        return "command";
    case EndCause::time_limit:
        return "time_limit";
    case EndCause::signal:
        return "signal";
    case EndCause::failure:
        return "failure";
    case EndCause::divergence:
        return "divergence";
    }
    // Reached by a value that no case above names; the switch has no default.
    return "failure";
}

Json replay_json(const RunRecord &r)
{
    // Without a replay the whole entry is null; with one that never diverged, only its
    // "divergence" is.
    if (!r.replay)
        return nullptr;
    // In a divergence, a line of 0 means no line and becomes null. "received" is null when the
    // command ended, while an empty "expected" is null whatever the kind. Other bytes are written
    // as hex text.
    Json j = {{"file", r.replay->path}, {"devices", r.replay->devices}};
    if (const std::optional<Divergence> &d = r.divergence)
        j["divergence"] = {
            {"device", d->device},
            {"t_s", d->t_s},
            {"line", d->line != 0 ? Json(d->line) : Json(nullptr)},
            {"received",
             d->what == Divergence::What::command_ended ? Json(nullptr)
                                                        : Json(robot_bytes::hex(d->received))},
            {"expected", d->expected.empty() ? Json(nullptr) : Json(robot_bytes::hex(d->expected))},
            {"command_ended", d->what == Divergence::What::command_ended},
            {"what", d->text(r.replay->path)}};
    else
        j["divergence"] = nullptr;
    // Starts as an object, so a replay without tallies gives {} and not null.
    j["requests"] = Json::object();
    for (const auto &[device, t] : r.replay_tallies)
        j["requests"][device] = {{"recorded", t.recorded},
                                 {"matched", t.matched},
                                 {"held", t.held},
                                 {"passed_over", t.passed_over},
                                 {"by_time", t.by_time}};
    return j;
}

// "SIGTERM" for 15; null for 0.
Json signal_name(int sig)
{
    if (sig <= 0)
        return nullptr;
    // sigabbrev_np gives the name without "SIG", and a null pointer for a number that has none;
    // that number is then written as "signal N".
    const char *abbrev = sigabbrev_np(sig);
    return abbrev ? Json(std::string("SIG") + abbrev) : Json("signal " + std::to_string(sig));
}

Json command_json(const RunRecord &r)
{
    Json c = {{"argv", r.command}};
    // Without a command end, all the fields below are null and just argv is known.
    const std::optional<CommandEnd> &e = r.command_end;
    c["started"] = e ? Json(e->started) : Json(nullptr);
    c["exec_error"] = e ? text_or_null(e->exec_error) : Json(nullptr);
    // An exit code counts only for a command that started and was not ended by a signal. One
    // killed by SIGTERM has exit_code null, signal 15 and signal_name "SIGTERM"; one that ended by
    // itself with 0 has exit_code 0 and both signal fields null.
    c["exit_code"] = e && e->started && e->signal == 0 ? Json(e->exit_code) : Json(nullptr);
    c["signal"] = e && e->signal != 0 ? Json(e->signal) : Json(nullptr);
    c["signal_name"] = signal_name(e ? e->signal : 0);
    c["status"] = e ? Json(e->status) : Json(nullptr);
    c["ended_s"] = e ? Json(e->ended_s) : Json(nullptr);
    c["stop_signal"] = e && e->stop_signal != 0 ? Json(e->stop_signal) : Json(nullptr);
    c["killed_after_grace"] = e ? Json(e->killed_after_grace) : Json(nullptr);
    return c;
}

Json wheels_json(const std::optional<WheelsNow> &w)
{
    if (!w)
        return nullptr;
    // What was commanded and what the wheels do are kept apart, since the two can differ. Speeds
    // are compared with 0, so a wheel turning backwards counts as moving too.
    return {{"commanded_to_move", w->commanded_to_move()},
            {"moving", w->speed_right != 0 || w->speed_left != 0},
            {"commanded_right_pps", w->commanded_right},
            {"commanded_left_pps", w->commanded_left},
            {"right_pps", w->speed_right},
            {"left_pps", w->speed_left}};
}

Json fault_json(const ScheduledFault &f)
{
    // "value" is null for a knob that takes none, and "applied_s" is null for a fault that was not
    // switched on before the run ended.
    return {{"device", f.fault.device},
            {"knob", std::string(knob_name(f.fault.knob))},
            {"value", knob_valued(f.fault.knob) ? Json(f.fault.value) : Json(nullptr)},
            {"from_s", f.fault.from_s},
            {"applied_s", or_null(f.applied_s)}};
}

} // namespace

const char *robot_sim_version()
{
    return ROBOT_SIM_VERSION;
}

RunRecord asked_for(const RobotSimOptions &o)
{
    // The fields about how the run went keep their defaults. With `simulated` still false, a
    // record that never reaches record_run() can be written as it is, with null for the poses and
    // the distance.
    RunRecord r;
    r.command = o.command;
    r.course_file = o.sim.course ? o.sim.course->source : "";
    r.seed = o.sim.model.seed;
    r.wheel_noise = o.sim.model.noise;
    r.sensor_noise = o.sim.sensor_noise;
    r.time_limit_s = o.time_limit_s;
    r.fail_on_collision = o.fail_on_collision;
    // No fault has been applied yet; record_run() replaces this list with the simulator's, which
    // has the times.
    for (const DeviceFault &f : o.sim.faults)
        r.faults.push_back({f, std::nullopt});
    r.replay = o.sim.replay;
    return r;
}

void record_run(Simulator &robot, RunRecord &r)
{
    // Needs a live simulator, as it reads the model, course and world through references. The
    // lists of collisions and regions are cleared before they are filled, so a second call
    // replaces them and does not add duplicates.
    RobotModel &m = robot.model();
    r.simulated = true;
    r.simulated_s = simulated_now(robot);
    r.start_pose = robot.start_pose();
    // Read before the collisions below: once the model gives a pose, it has found the collisions
    // up to that time.
    r.end_pose = m.pose();
    r.distance_mm = m.distance_mm();
    r.faults = robot.faults();
    // A null pointer means no replay, and the record's divergence and tallies stay as they were.
    if (const Replay *replay = robot.replay()) {
        r.divergence = replay->divergence();
        r.replay_tallies = replay->tallies();
    }
    r.collisions.clear();
    for (const Collision &c : m.collisions()) {
        // A collision carries only a surface name, so the kind is looked up in the course. A name
        // that matches no course surface stays "wall"; one that matches a box gives "box". The
        // search does not stop at a match, so of two surfaces with the same name the later one
        // decides.
        std::string kind = "wall";
        for (const Surface &s : robot.course().surfaces)
            if (s.name == c.wall)
                kind = s.kind == Surface::Kind::box    ? "box"
                    : s.kind == Surface::Kind::segment ? "segment"
                                                       : "wall";
        r.collisions.push_back({c, kind});
    }
    const std::vector<RegionEntry> entries = m.region_entries();
    // Both this list and RegionEntry::region hold indexes into regions(), so the loop below must
    // count in that vector's order.
    const std::vector<std::size_t> inside = m.regions_inside();
    const std::vector<Region> &regions = robot.world().regions();
    r.regions.clear();
    for (std::size_t i = 0; i < regions.size(); ++i) {
        // Each region gets a visit, entered or not; without an entry its time and pose stay unset
        // and are written as null.
        RunRecord::RegionVisit v;
        v.name = regions[i].name;
        for (const RegionEntry &e : entries)
            if (e.region == i) {
                v.first_entry_s = e.t_s;
                v.entry_pose = e.pose;
            }
        v.inside_at_end = std::find(inside.begin(), inside.end(), i) != inside.end();
        r.regions.push_back(std::move(v));
    }
    // Wheels already noted when the command ended are kept, because by now they may have changed.
    if (!r.wheels_at_end)
        r.wheels_at_end = wheels_now(robot);
}

std::string summary_json(const RunRecord &r)
{
    // Json is the ordered kind, so the keys come out in the order they are assigned here.
    Json j;
    j["schema"] = summary_schema;
    j["schema_version"] = summary_schema_version;
    j["robot_sim_version"] = robot_sim_version();
    j["exit_status"] = r.exit_status;
    j["ended_by"] = cause_text(r.ended_by);
    j["failure"] = text_or_null(r.failure);
    j["command"] = command_json(r);
    // Wall time is a plain number in any run, but simulated time is null if the simulator did not
    // run.
    j["time"] = {{"simulated_s", r.simulated ? Json(r.simulated_s) : Json(nullptr)},
                 {"wall_s", r.wall_s},
                 {"limit_s", or_null(r.time_limit_s)}};
    j["seed"] = r.seed;
    // An empty course_file stands for the built-in course: "file" is null and "built_in" true.
    j["course"] = {{"file", text_or_null(r.course_file)}, {"built_in", r.course_file.empty()}};
    j["noise"] = {{"wheel", r.wheel_noise},
                  {"sonar_spread_mm", r.sensor_noise.sonar_spread_mm},
                  {"sonar_lost", r.sensor_noise.sonar_lost},
                  {"compass_bias_deg", r.sensor_noise.compass_bias_deg},
                  {"compass_spread_deg", r.sensor_noise.compass_spread_deg}};
    // Made an array before the loop, as are the lists below, so that an empty list is written as
    // [] and not null.
    j["faults"] = Json::array();
    for (const ScheduledFault &f : r.faults)
        j["faults"].push_back(fault_json(f));
    j["fail_on_collision"] = r.fail_on_collision;
    // Without this test, the default pose of a run that never simulated would look like a real
    // position.
    j["start_pose"] = r.simulated ? pose_json(r.start_pose) : Json(nullptr);
    j["end_pose"] = r.simulated ? pose_json(r.end_pose) : Json(nullptr);
    j["distance_mm"] = r.simulated ? Json(r.distance_mm) : Json(nullptr);
    j["collisions"] = Json::array();
    for (const RunRecord::Hit &h : r.collisions)
        j["collisions"].push_back({{"t_s", h.collision.t_s},
                                   {"surface", h.collision.wall},
                                   {"kind", h.kind},
                                   {"what", h.collision.what},
                                   {"pose", pose_json(h.collision.pose)}});
    j["regions"] = Json::array();
    for (const RunRecord::RegionVisit &v : r.regions)
        j["regions"].push_back({{"name", v.name},
                                {"entered", v.first_entry_s.has_value()},
                                {"first_entry_s", or_null(v.first_entry_s)},
                                {"entry_pose", v.entry_pose ? pose_json(*v.entry_pose) : Json(nullptr)},
                                {"inside_at_end", v.inside_at_end}});
    j["wheels_at_end"] = wheels_json(r.wheels_at_end);
    j["replay"] = replay_json(r);
    j["outputs"] = Json::array();
    for (const OutputReport &o : r.outputs)
        j["outputs"].push_back({{"option", o.option},
                                {"path", o.path},
                                {"bytes_written", o.bytes_written},
                                {"lines_lost", o.lines_lost},
                                {"error", text_or_null(o.error)}});
    // Names and arguments are bytes: any that are not UTF-8 are replaced, never refused.
    return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

} // namespace sim
