// Simulated robot: one wheel's motor driver behind DIR/motor_l (left) or DIR/motor_r (right).
//
//   build/bin/robot_sim -- build/bin/drive_probe s 1000 500 r 90 200
//   build/bin/robot_sim --fault motor_r:wrongack -- build/bin/drive_probe s 300 100
//
//   sim::Simulator robot;
//   robot.motor_l().script_counts({0, 120, 250});
//   robot.motor_r().set_wrong_ack(true);
//   robot.motor_l().arm(motor_req_status, 3, [](sim::MotorDriver &d) { d.set_silent(true); });
//
// Speaks the request/acknowledge packets of drive/drive_packet.h and writes each reply in one
// write: clear (restarts the pulse count at 0), control (a signed speed byte, pulses per
// second, held until the next control request), status (8 bytes: acknowledge, 1 while
// enabled, the held speed as a 16-bit word, the pulse count), start and stop (enable and
// disable the driver; a disabled driver holds its wheel still, and starting it again starts
// from speed 0). The wheel is the robot model's wheel on the driver's side.
//
// For tests: every request is recorded with its time and where both wheels of the model were
// then; status replies can be scripted to report given pulse counts (one per status request,
// the last one repeating); fault knobs besides those of PtyDevice (silent = no reply, reply
// limit = short reply): a wrong acknowledge, and a stalled wheel (the model's). A knob can be
// armed to switch on at a given request in the middle of a motion: it is set in the device
// thread just before that request is answered, so that reply is the first it shapes.
#pragma once

#include <functional>
#include <vector>

#include "sim/devices/pty_device.hpp"
#include "sim/world/robot_model.hpp"

namespace sim {

struct MotorRequest {
    Clock::time_point time;
    std::vector<uint8_t> bytes; // the whole request: code and, for control, its three bytes
    double left_pulses = 0;     // the model's wheel positions when it came (pulses since the
    double right_pulses = 0;    // model started, not since a clear)
    bool armed = false;         // the armed knob was switched on at this request
};

class MotorDriver : public PtyDevice {
public:
    MotorDriver(std::string name, int baud, RobotModel &model, Side side);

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
    // Calls `knob` (in the device thread, with no lock of this driver held) just before the
    // driver answers its nth request (from 1) with code `code` counted from now; once.
    void arm(uint8_t code, std::size_t nth, std::function<void(MotorDriver &)> knob);

protected:
    void on_bytes(const uint8_t *data, std::size_t n) override;

private:
    void handle(const std::vector<uint8_t> &req);
    void apply_speed_locked();
    int count_locked() const;

    RobotModel &model_;
    const Side side_;
    mutable std::mutex mu_;
    mutable Condition requests_cv_;
    std::vector<uint8_t> pending_;
    std::vector<MotorRequest> requests_;
    std::vector<int> script_;
    std::size_t script_next_ = 0;
    uint8_t armed_code_ = 0;
    std::size_t armed_left_ = 0; // requests with that code still to come before the knob
    std::function<void(MotorDriver &)> armed_knob_;
    bool wrong_ack_ = false;
    bool enabled_ = false;
    int speed_ = 0;
    double origin_ = 0; // model pulses at the last clear
};

} // namespace sim
