// Simulated robot, view: a run's readings (what each exchange gave the program or told a device,
// bytes/byte_readings.hpp) put into its history's series (sim/view/run_history.hpp), for the
// live view as its byte log grows and for a recording under review.
//
// Beside the readings as they came it works out:
//   wheel_l.pps, wheel_r.pps   each wheel's speed from two successive pulse counts of its
//                              motor driver (a clear starts the driver's count from 0 again),
//                              when asked (a recording; the live view has the model's)
//   pose                       when asked, the path estimated from the motor drivers' counts
//                              by dead reckoning from a start pose: each wheel's travel
//                              (robot_mm_per_pulse a pulse, state/robot_geometry.h), the robot's
//                              centre moving by their mean along the heading halfway through the
//                              turn, the heading turning by their difference over the wheel
//                              track (2 x robot_wheel_offset_mm). A step is taken once both
//                              drivers have answered (or one answers twice in a row). Pulses
//                              turned between a driver's last status reply and a clear are not
//                              seen, and a slipping or stalled wheel counts as travel: it is an
//                              estimate, and the page says so.
//
//   sim::RunReadings in({.wheel_speeds = true, .estimate_from = start});
//   for (const robot_bytes::Exchange &e : exchanges) in.take(robot_bytes::reading_of(e), history);
#pragma once

#include <optional>

#include "bytes/byte_readings.hpp"
#include "sim/view/run_history.hpp"
#include "sim/world/geometry.hpp"

namespace sim {

class RunReadings {
public:
    struct Settings {
        bool wheel_speeds = false;         // wheel_l.pps, wheel_r.pps from the counts
        std::optional<Pose> estimate_from; // the estimated pose from here on
    };
    explicit RunReadings(Settings settings);

    // Readings in time order (as the exchanges finish, within a few ms).
    void take(const robot_bytes::Reading &r, RunHistory &h);

private:
    struct Wheel {
        std::optional<int> count; // the driver's count last seen (0 after a clear)
        double count_t_s = 0;     // and when
        bool answered = false;    // a status reply since the last estimate step
        long long pending = 0;    // pulses not yet in the estimate
    };
    void step(double t_s, RunHistory &h);

    Settings settings_;
    Wheel wheels_[2]; // motor_l, motor_r
    Pose pose_;
};

} // namespace sim
