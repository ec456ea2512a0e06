// Simulated robot: the sensor board's two devices, DIR/irs_ts_ws and DIR/irs_code.
//
//   build/bin/robot_sim --irs-io 01234567 --irs-touch 0100 -- build/bin/contact_probe
//   build/bin/robot_sim --irs-code ABC -- build/bin/code_probe
//
//   sim::Simulator robot;
//   robot.sensor_inputs().set_io("01234567");
//   robot.sensor_codes().set_codes("ABC");
//
// irs_ts_ws (see sensor_board/contact_sample.h): the program opens the device, reads
// twelve bytes and closes it, without any line set-up and without writing. So the board
// keeps one full sample waiting in the line's input queue: it refills the queue soon after
// a read has emptied it, and replaces a waiting sample when an input has changed.
// The eight I/O inputs are set by the scenario (set_io); the four touch inputs follow the
// robot model: a touch input reads '1' while a wall, box or segment of the course is within
// the robot's radius in its quarter (TS1 front, TS2 right, TS3 rear, TS4 left), else '0'
// (contact_tolerance_mm to spare: the robot model stops a body driven into a wall exactly at
// its radius, and that closes the input). hold_touch pins them.
//
// irs_code (see sensor_board/code_select.h): each four-byte selector the program writes
// makes the board take the next character of its code sequence (set_codes; the sequence
// repeats) and answer it twice, once for the read that follows the selector and once for
// the read on a fresh opening that comes next. Older answers still waiting are dropped
// first. When the queue runs empty the board puts the code it holds back in it, but never
// once a selector has come that it has not answered: a code it had under way when the
// selector came may still arrive first, and after that only the answer.
//
// Both lines are raw with VMIN 0, VTIME 0: a read returns what is waiting, possibly
// nothing, so a silent board (fault knob) never blocks the program.
//
// The board looks at its queue every 5 ms while a program uses the line (for two seconds
// after the line was last opened or closed, or written, or an input set) and while the robot
// moves; otherwise every quarter second, and at once when the line is opened or closed (the
// system tells through inotify on the line's device node; without it, every 5 ms always).
// A program's read of its one sample thus finds the next one waiting by its next opening.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "sim/devices/pty_device.hpp"
#include "sim/world/robot_model.hpp"
#include "sim/world/world.hpp"

namespace sim {

// Base of both: one answer kept waiting in the program's input queue.
class SensorBoardDevice : public PtyDevice {
public:
    using PtyDevice::PtyDevice;
    ~SensorBoardDevice() override;

    // Looks at the queue at once, and often for a while (an input changed).
    void wake();

    static constexpr std::chrono::milliseconds busy_tick{5};
    static constexpr std::chrono::milliseconds idle_tick{250};
    static constexpr std::chrono::milliseconds busy_for{2000};

protected:
    void on_start() override;
    std::chrono::milliseconds tick_period() const override;
    int notice_fd() const override { return watch_; }
    void on_notice() override;
    // Keeps the board looking often for busy_for from now; from any thread.
    void note_activity();
    // True while the inputs may change by themselves (the robot moves).
    virtual bool inputs_moving() const { return false; }

    // Bytes waiting for the program to read.
    std::size_t pending() const;
    // Puts bytes in the queue (as the fault knobs let them out); with replace, first drops
    // what is waiting.
    void queue_answer(const std::string &bytes, bool replace);
    // True for a short while after queue_answer: the bytes may not have reached the queue
    // yet, so an empty queue says nothing.
    bool answer_in_flight() const;
    // For the scenario's waits: polls queued() (bounded by timeout) and, once it holds, gives
    // the answer `landing` to reach the program's input queue; false when the time ran out.
    static bool wait_queued(const std::function<bool()> &queued, std::chrono::milliseconds timeout,
                            std::chrono::milliseconds landing);

private:
    Clock::time_point last_answer_{};
    int watch_ = -1; // inotify on the line's device node: opened, closed
    std::atomic<Clock::rep> busy_until_{0};
};

class SensorBoardInputs : public SensorBoardDevice {
public:
    SensorBoardInputs(std::string name, int baud, RobotModel &model, const World &world);
    ~SensorBoardInputs() override;

    // The eight I/O input characters; each must be printable. Throws std::invalid_argument.
    void set_io(const std::string &chars);
    // Pins the four touch characters (printable), or with nullopt gives them back to the
    // robot model. Throws std::invalid_argument.
    void hold_touch(std::optional<std::string> chars);
    // The sample as the board would send it now.
    std::string sample();
    // The four touch characters as the robot model gives them now.
    std::string touch_from_model();
    // Waits (bounded) until the sample waiting for the program is the one the inputs give
    // now; false when the time ran out.
    bool wait_settled(std::chrono::milliseconds timeout);

    // Its touch inputs follow the robot: it looks again.
    void robot_commanded() override { nudge(); }

protected:
    void on_bytes(const uint8_t *, std::size_t) override {}
    void on_tick() override;
    bool inputs_moving() const override { return !model_.at_rest(); }

private:
    RobotModel &model_;
    const World &world_;
    std::mutex mu_;
    std::string io_ = "00000000";
    std::optional<std::string> held_touch_;
    std::string queued_; // the sample last put in the queue
};

class SensorBoardCodes : public SensorBoardDevice {
public:
    SensorBoardCodes(std::string name, int baud);
    ~SensorBoardCodes() override;

    // The code sequence (printable characters, at least one). Starts again from its first
    // character. Throws std::invalid_argument.
    void set_codes(const std::string &codes);
    // The code the board holds now ('0' before the first selector).
    char code();
    // Selectors received so far, in order.
    std::vector<int32_t> selectors();
    // Waits (bounded) until count selectors have been answered and the last answer is in
    // the program's input queue; false when the time ran out.
    bool wait_answered(std::size_t count, std::chrono::milliseconds timeout);

protected:
    void on_bytes(const uint8_t *data, std::size_t n) override;
    void on_tick() override;

private:
    std::mutex mu_;
    std::string codes_ = "0";
    std::size_t next_ = 0;
    char code_;
    std::string partial_; // selector bytes so far
    std::vector<int32_t> selectors_;
    std::size_t answered_ = 0; // selectors whose answer is queued
};

} // namespace sim
