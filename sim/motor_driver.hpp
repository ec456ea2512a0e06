// Simulated robot: one wheel's motor driver behind DIR/motor_l (left) or DIR/motor_r (right).
//
// Speaks the request/acknowledge packets of drive/drive_packet.h and writes each reply in one
// write: clear (restarts the pulse count at 0), control (a signed speed byte, pulses per
// second, held until the next control request), status (8 bytes: acknowledge, 1 while
// enabled, the held speed as a 16-bit word, the pulse count), start and stop (enable and
// disable the driver; a disabled driver holds its wheel still, and starting it again starts
// from speed 0). The wheel is the robot model's wheel on the driver's side.
//
// For tests: every request is recorded with its time; status replies can be scripted to
// report given pulse counts (one per status request, the last one repeating); fault knobs
// besides those of PtyDevice (silent = no reply, reply limit = short reply): a wrong
// acknowledge, and a stalled wheel (the model's).
//
//   sim::Simulator robot;
//   robot.motor_l().script_counts({0, 120, 250});
//   robot.motor_r().set_wrong_ack(true);
#pragma once

#include <vector>

#include "sim/pty_device.hpp"
#include "sim/robot_model.hpp"

namespace sim {

struct MotorRequest {
    Clock::time_point time;
    std::vector<uint8_t> bytes; // the whole request: code and, for control, its three bytes
};

class MotorDriver : public PtyDevice {
public:
    MotorDriver(RobotModel &model, Side side);

    Side side() const { return side_; }
    bool enabled() const;
    int speed() const;       // the held speed byte
    int pulse_count() const; // as a status reply would report it now (not scripted)

    std::vector<MotorRequest> requests() const;
    void clear_requests();
    // Waits (bounded) until at least n requests have come.
    bool wait_requests(std::size_t n, std::chrono::milliseconds timeout) const;

    void script_counts(std::vector<int> counts);
    void set_wrong_ack(bool wrong);
    void set_stalled(bool stalled);

protected:
    void on_bytes(const uint8_t *data, std::size_t n) override;

private:
    void handle(const std::vector<uint8_t> &req);
    void apply_speed_locked();
    int count_locked() const;

    RobotModel &model_;
    const Side side_;
    mutable std::mutex mu_;
    mutable std::condition_variable requests_cv_;
    std::vector<uint8_t> pending_;
    std::vector<MotorRequest> requests_;
    std::vector<int> script_;
    std::size_t script_next_ = 0;
    bool wrong_ack_ = false;
    bool enabled_ = false;
    int speed_ = 0;
    double origin_ = 0; // model pulses at the last clear
};

} // namespace sim
