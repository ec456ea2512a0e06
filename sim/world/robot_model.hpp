// Simulated robot: a model of the two-wheeled robot that turns wheel speed commands into
// encoder pulses and a pose over real time.
//
// Each wheel's speed follows its command with a first-order response (time constant tau,
// 60 ms unless set), and its travel over a step is that response's exact integral, so it does
// not depend on how the time was cut into steps. Optional noise scales each wheel's travel
// within each millisecond of model time by (1 + noise * N(0,1)), one draw per wheel and
// millisecond named by the seed and the millisecond's number (sim/world/noise.hpp): the same
// seed gives the same noise at the same model time, however often the model was looked at.
// A stalled wheel does not turn. Pulses are counted forward-positive; one pulse is
// robot_mm_per_pulse of wheel travel. The pose is that of a differential drive with the
// wheels robot_wheel_offset_mm either side of the centre (state/robot_geometry.h): x and y in
// mm, heading in radians, counter-clockwise positive, 0 along +x. Wheels turned by hand count
// pulses but do not move the robot (it is lifted). Time advances lazily, in steps that never
// cross a whole millisecond of model time, whenever the model is read or commanded (or, for
// tests, only through advance()). Model time is kept in whole nanoseconds.
//
// The model also keeps what a run summary tells: the distance the robot's centre has moved,
// and when it first entered each region of the world (the seesaw and the course's regions,
// World::regions), with the pose then; a robot that starts in a region entered it at 0.
//
// Walls and obstacles. Given a world (sim/world/world.hpp), the robot's body, a circle of
// robot_radius_mm around its centre, never passes through a surface of the course: a wall, a
// box or a free segment (all called walls below). A robot pressed against a wall stalls: a
// wheel whose turning would carry the body further into a wall it touches is held still, so
// its encoder count stops, as on the real robot, whose drivers hold the commanded speed by
// their encoders and whose progress watch then ends the motion (drive/drive_step.h). Wheels
// that slipped on the spot instead would count on with the pose standing still, and the
// motion would run to its planned end as if the robot had got there. Only motion into the
// wall is held: a wheel turning away from it moves the robot as before (and a pushing wheel
// then follows only as far as that makes room, so the robot turns against the wall), and
// turning on the spot (the centre stays put, the round body turns within itself) is never
// held. Within one step the body can reach a wall between two looks; the step's motion is
// then cut back along the wall's normal so the body ends exactly touching it. A robot placed
// overlapping a wall (set_pose) stays where it is put and may move out, not further in. The
// seesaw is flat on the floor and is no obstacle.
//
// Each contact is recorded once, when a surface first holds a wheel or cuts a step back (its
// start), as a Collision; it lasts until the body is more than contact_release_mm off that
// surface again, so a robot that pushes, stops and pushes again is one contact (a box's
// corner, touching two of its sides, is one contact with the box).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/world/geometry.hpp"
#include "state/robot_geometry.h"

namespace sim {

class World; // sim/world/world.hpp

enum class Side { left = 0, right = 1 };

// One contact of the robot's body with a surface of the course, at its start.
struct Collision {
    double t_s = 0;   // model time since the model started, s
    Pose pose;        // the robot's pose then
    std::string wall; // the surface's name: "north", ... for a wall, a box's or segment's own
    std::string what; // as a report says it: "north wall", "box crate" (World::text)
};

// The first time the robot's centre entered a region of the world.
struct RegionEntry {
    std::size_t region = 0; // index into World::regions()
    std::string name;
    double t_s = 0; // model time
    Pose pose;
};

// A contact ends once the body is this far off the wall.
inline constexpr double contact_release_mm = 1.0;

class RobotModel {
public:
    struct Params {
        double tau_s = 0.060;
        double noise = 0.0;
        unsigned seed = 1;
        std::optional<Pose> start; // none: the course's start (without a world, the origin)
        bool manual_time = false;  // time moves only through advance() (tests step by hand)
    };

    RobotModel();
    // Without a world the robot drives on an open floor. The world must outlive the model.
    explicit RobotModel(Params params, const World *world = nullptr);

    // Commanded wheel speed in pulses per second.
    void set_speed(Side side, double pulses_per_s);
    // Both wheels' commanded and hand speeds at one model instant (a scenario's start: no step
    // falls between the two wheels, so the robot does not turn).
    void set_speeds(double right, double left, double hand_right, double hand_left);
    double commanded_speed(Side side);
    // Turning a wheel by hand: a steady speed, or a number of pulses at once.
    void set_hand_speed(Side side, double pulses_per_s);
    void turn_by_hand(Side side, double pulses);
    void set_stalled(Side side, bool stalled);
    void set_tau(double tau_s);
    void set_noise(double noise);

    // Pulses counted since the model started (fractional; devices truncate).
    double pulses(Side side);
    double speed(Side side); // actual speed, pulses per second
    Pose pose();
    void set_pose(Pose pose);
    double elapsed_s(); // model time since start

    // True while a wall holds the wheel (it pushes the robot into a wall it touches).
    bool held_by_wall(Side side);
    // Every contact with a surface so far, in order, and how many there were.
    std::vector<Collision> collisions();
    std::size_t collision_count();
    // How far the robot's centre has moved since the model started, mm (set_pose does not count).
    double distance_mm();
    // The first entry into each region entered so far, in the order they came, and the
    // regions (indices into World::regions()) the centre is in now.
    std::vector<RegionEntry> region_entries();
    std::vector<std::size_t> regions_inside();
    // True while nothing can move the robot: both wheels stand still and neither is
    // commanded to turn (a stalled wheel's command does not count). Hand-turned wheels do
    // not move the robot. The pose changes again only after a command.
    bool at_rest();
    // Called after every command (speed, stall, pose, hand speed), with the model's lock
    // held: it must not call the model. Set it before other threads use the model.
    void set_on_command(std::function<void()> on_command);

    // With Params::manual_time: moves the model on by `seconds` (steps of at most 1 ms).
    void advance(double seconds);

private:
    struct Wheel {
        double command = 0;
        double speed = 0;
        double hand_speed = 0;
        double pulses = 0;
        bool stalled = false;
        bool held = false; // by a wall, in the last step
    };

    void advance_locked(std::chrono::steady_clock::time_point now);
    void run_locked(std::int64_t ns);
    void step_locked(std::int64_t dt_ns);
    void look_around_locked();
    void hold_at_walls_locked(double travel[2]);
    void keep_off_walls_locked();
    void track_regions_locked();
    bool at_rest_locked() const;
    // Runs f under the lock with the model brought up to now.
    template <class F>
    auto at_now(F &&f);
    // The same for a command: then tells on_command.
    template <class F>
    void command(F &&f);
    Wheel &wheel(Side side);

    std::mutex mu_;
    Params params_;
    const World *world_;
    Wheel wheels_[2];
    Pose pose_;
    std::int64_t time_ns_ = 0; // model time the pose is at
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
    std::function<void()> on_command_;
    double distance_mm_ = 0;
    std::vector<char> inside_; // per region of the world
    std::vector<char> entered_;
    std::vector<RegionEntry> entries_;

    // Per edge of the world: the distance before the step, whether it held or cut the step.
    // Per surface: whether a contact with it is going on.
    std::vector<double> wall_before_;
    std::vector<char> wall_acted_;
    std::vector<char> touching_;
    // The edges within near_reach_mm of the body at near_at_ (look_around_locked), in order.
    static constexpr double near_reach_mm = 100;
    std::vector<std::size_t> near_edges_;
    Point near_at_;
    bool near_listed_ = false;
    std::vector<Collision> collisions_;
};

} // namespace sim
