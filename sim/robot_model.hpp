// Simulated robot: a model of the two-wheeled robot that turns wheel speed commands into
// encoder pulses and a pose over real time.
//
// Each wheel's speed follows its command with a first-order response (time constant tau,
// 60 ms unless set); optional noise scales each step's travel by (1 + noise * N(0,1)).
// A stalled wheel does not turn. Pulses are counted forward-positive; one pulse is
// robot_mm_per_pulse of wheel travel. The pose is that of a differential drive with the
// wheels robot_wheel_offset_mm either side of the centre (state/robot_geometry.h): x and y in
// mm, heading in radians, counter-clockwise positive, 0 along +x. Wheels turned by hand count
// pulses but do not move the robot (it is lifted). Time advances lazily, in steps of at most
// 1 ms, whenever the model is read or commanded.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <random>

#include "state/robot_geometry.h"

namespace sim {

struct Pose {
    double x_mm = 0;
    double y_mm = 0;
    double heading_rad = 0;
};

enum class Side { left = 0, right = 1 };

class RobotModel {
public:
    struct Params {
        double tau_s = 0.060;
        double noise = 0.0;
        unsigned seed = 1;
        Pose start{1000.0, 1500.0, 0.0};
    };

    RobotModel();
    explicit RobotModel(Params params);

    // Commanded wheel speed in pulses per second.
    void set_speed(Side side, double pulses_per_s);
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

private:
    struct Wheel {
        double command = 0;
        double speed = 0;
        double hand_speed = 0;
        double pulses = 0;
        bool stalled = false;
    };

    void advance_locked(std::chrono::steady_clock::time_point now);
    // Runs f under the lock with the model brought up to now.
    template <class F>
    auto at_now(F &&f);
    Wheel &wheel(Side side);

    std::mutex mu_;
    Params params_;
    Wheel wheels_[2];
    Pose pose_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
    std::mt19937 rng_;
    std::normal_distribution<double> gauss_{0.0, 1.0};
};

} // namespace sim
