// Simulated robot: the pseudo-terminal base every emulated serial device sits on.
//
// The simulator holds the master side of a pseudo-terminal and links the slave side into
// the device directory under the device's name (e.g. DIR/velkS0), so a program opens
// "$ROBOT_DEV_DIR/velkS0" as it would open "/dev/velkS0". The master runs in packet mode,
// so every input flush the program makes (tcflush with TCIFLUSH) reaches the emulator as a
// notice. The simulator keeps one slave descriptor open, so the device stays usable across
// the program's repeated open and close and its line settings survive them; it starts the
// line raw at the device's baud rate.
//
// Linux facts the emulators live with: the master can read a flush notice before data the
// program wrote just before flushing; a byte written before the program's flush is dropped
// by it; a pseudo-terminal delivers at once whatever baud rate is set (pacing, below, puts
// the wire time back).
//
// Every wait here is bounded; stop() ends the device thread and removes the link. A device
// with nothing to do costs nothing: its thread sleeps in poll() until the program writes,
// the device is nudged, a notice of its own comes or its tick falls due (a device without a
// tick has none).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <termios.h>

#include "sim/clock.hpp"
#include "sim/devices/replay.hpp"

namespace sim {

using Clock = std::chrono::steady_clock;

class ByteLog;

// The line settings as read on the simulator's side of the pseudo-terminal.
struct LineSettings {
    speed_t ispeed = 0;
    speed_t ospeed = 0;
    tcflag_t iflag = 0;
    tcflag_t oflag = 0;
    tcflag_t cflag = 0;
    tcflag_t lflag = 0;
    cc_t vmin = 0;
    cc_t vtime = 0;
};

// Fault knobs of one device.
struct FaultKnobs {
    bool silent = false;                // answers nothing
    int reply_limit = -1;               // answers only the first k bytes of each reply
    int drop_index = -1;                // leaves out the reply byte at this position ...
    int drop_times = -1;                // ... in this many replies (-1: in every reply)
    std::chrono::microseconds delay{0}; // waits this long before each reply write
    bool paced = false;                 // sends bytes at the wire rate (10 bits a byte)
};

class PtyDevice {
public:
    PtyDevice(std::string name, int baud);
    virtual ~PtyDevice();
    PtyDevice(const PtyDevice &) = delete;
    PtyDevice &operator=(const PtyDevice &) = delete;

    // Creates the pseudo-terminal, links it as dir/name and starts the device thread.
    // Throws std::runtime_error when the pseudo-terminal cannot be made.
    void start(const std::string &dir);
    void stop();

    const std::string &name() const { return name_; }
    std::string link_path() const;
    std::string slave_path() const { return slave_path_; }
    int baud() const { return baud_; }

    // Fault knobs.
    void set_missing(bool missing); // removes or restores the link
    void set_silent(bool silent);
    void set_reply_limit(int k);
    void set_drop(int index, int times = -1);
    void set_delay(std::chrono::microseconds delay);
    void set_paced(bool paced);
    FaultKnobs knobs() const;

    // What the program did.
    LineSettings line_settings() const;         // as they are now
    LineSettings settings_at_last_data() const; // as they were when data last came
    std::vector<uint8_t> received() const;      // every byte the program wrote
    void clear_received();
    std::size_t flush_count() const;
    // Waits (bounded) until at least n bytes have been received.
    bool wait_received(std::size_t n, std::chrono::milliseconds timeout) const;
    // Waits (bounded) until the device has taken all the program wrote and is done with it
    // (e.g. the last requests of a program that has ended), nothing having come for 10 ms;
    // false when the time ran out.
    bool wait_idle(std::chrono::milliseconds timeout) const;

    // Records every chunk read from and written to the program in `log` (sim/runner/byte_log.hpp)
    // from now on; nullptr stops it. The log must outlive the device thread's use of it.
    void set_byte_log(ByteLog *log) { byte_log_.store(log, std::memory_order_release); }

    // Answers from a recording while `replay` replays this device (sim/devices/replay.hpp);
    // nullptr: the model answers. The replay must outlive the device thread's use of it.
    void set_replay(Replay *replay) { replay_.store(replay, std::memory_order_release); }

    // Wakes the device thread from any thread: it runs on_tick() at once and asks
    // tick_period() again.
    void nudge();

    // Called after every command to the robot model (speed, stall, pose, hand speed), with
    // the model's lock held: it must not call the model. A device whose answers follow the
    // robot looks again (nudge()); the others ignore it.
    virtual void robot_commanded() {}

protected:
    // Called in the device thread.
    virtual void on_bytes(const uint8_t *data, std::size_t n) = 0;
    virtual void on_flush() {}
    // Called once by start(), after the line is set up and before the device thread runs
    // (a device whose program does no line set-up of its own may change the settings here).
    virtual void on_start() {}
    // Called in the device thread about every tick_period(), whether data came or not, and
    // after each nudge(). The period is asked again before every wait; 0 means no tick.
    virtual void on_tick() {}
    virtual std::chrono::milliseconds tick_period() const { return std::chrono::milliseconds(0); }
    // A descriptor of the device's own that the device thread waits on beside the line (-1:
    // none); on_notice() is called in the device thread when it is readable, and drains it.
    virtual int notice_fd() const { return -1; }
    virtual void on_notice() {}
    // The simulator's own descriptor on the program's side of the line: FIONREAD on it tells
    // what waits in the program's input queue, tcflush(TCIFLUSH) drops that.
    int slave_fd() const { return slave_; }
    // True while something the program sent (bytes, or a flush notice) waits on the line for
    // the device thread to take in.
    bool program_input_waiting() const;

    // The reply as the fault knobs let it out: positions of dropped bytes, and all beyond
    // the reply limit, are empty. Counts one reply against drop_times.
    std::vector<std::optional<uint8_t>> shape_reply(const std::vector<uint8_t> &reply);
    // Writes to the program after the delay knob, paced at the wire rate when asked.
    void write_out(const uint8_t *data, std::size_t n);
    // A whole reply at once: the bytes the fault knobs let out, in one write.
    void send_reply(const std::vector<uint8_t> &reply);

    // The replay of this device, if any.
    Replay *replay() const { return replay_.load(std::memory_order_acquire); }
    // The recorded answer to a whole request while the device is replayed; nullopt: the model
    // answers (not replayed, or the replay has ended or diverged).
    std::optional<ReplayedReply> replayed(const std::vector<uint8_t> &request);
    // Writes a recorded answer, each part its recorded delay after now, as recorded: no fault
    // knob, no pacing (the recording holds the line's own timing).
    void send_replayed(const ReplayedReply &reply);

    bool stopping() const { return stopping_.load(); }

private:
    void run();
    LineSettings read_settings() const;
    // Writes to the program at once, one byte at a time at the wire rate when paced.
    void write_bytes(const uint8_t *data, std::size_t n, bool paced);

    const std::string name_;
    const int baud_;
    std::string dir_;
    std::string slave_path_;
    int master_ = -1;
    int slave_ = -1;
    int wake_[2] = {-1, -1}; // written once, by stop()
    int nudge_ = -1;         // an eventfd
    // The device thread's: the tick's wait, and the delay knob's wait before a reply.
    std::unique_ptr<WaitTimer> tick_timer_, delay_timer_;
    std::mutex nudge_mu_;    // nudge() against stop()
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> busy_{false}; // taking what the program wrote
    std::atomic<ByteLog *> byte_log_{nullptr};
    std::atomic<Replay *> replay_{nullptr};

    mutable std::mutex mu_;
    mutable Condition received_cv_;
    FaultKnobs knobs_;
    int drops_done_ = 0;
    std::vector<uint8_t> received_;
    std::size_t flushes_ = 0;
    LineSettings last_data_settings_;
};

} // namespace sim
