/*
 * Brings up the robot model, the emulated devices and a thread that publishes the robot's pose,
 * and takes them down in an order that leaves no callback running into something gone. A command
 * to the model sets a flag under pose_mu_, wakes that thread and notifies the devices. The thread
 * writes the pose file and tells the listeners of new contacts. Faults due at time 0 are switched
 * on during construction, later ones when apply_due_faults() is called with a model time that has
 * reached them.
 */
#include "sim/simulator.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "sim/world/published.hpp"

namespace sim {

Simulator::Simulator() : Simulator(SimOptions{}) {}

Simulator::Simulator(SimOptions options)
    : dir_(options.dir), world_(options.course ? std::move(*options.course) : default_course())
{
    try {
        // Written back into the options so that the model starts at the very pose start_pose()
        // reports.
        start_pose_ = options.model.start.value_or(course().start);
        options.model.start = start_pose_;
        model_ = std::make_unique<RobotModel>(options.model, &world_);
        publish_course(dir(), course());
        // An output already opened wins over a file name when both are given.
        if (options.bytes_output) {
            byte_log_.attach(options.bytes_output);
            recording_bytes_ = true;
        } else if (!options.bytes_file.empty()) {
            byte_log_.open_file(options.bytes_file);
            recording_bytes_ = true;
        }
        if (options.replay)
            replay_ = std::make_unique<Replay>(options.replay, [this] { return model_->elapsed_s(); });
        for (const DeviceKind &kind : device_table) {
            // The byte log and the replay are set before start(), so the first bytes are covered
            // too. A device joins devices_ only once started, which is the list the catch block
            // stops.
            owned_.push_back(kind.make(kind, {*model_, world_}));
            PtyDevice &d = *owned_.back();
            if (recording_bytes_)
                d.set_byte_log(&byte_log_);
            if (replay_ && replay_->replays(kind.name))
                d.set_replay(replay_.get());
            d.start(dir());
            devices_.push_back(&d);
        }
        wheel_board_ = typed<WheelBoard>("velkS0");
        motor_l_ = typed<MotorDriver>("motor_l");
        motor_r_ = typed<MotorDriver>("motor_r");
        sensor_inputs_ = typed<SensorBoardInputs>("irs_ts_ws");
        sensor_codes_ = typed<SensorBoardCodes>("irs_code");
        sonar_unit_ = typed<SonarUnit>("ttyS0");
        compass_bridge_ = typed<CompassBridge>("ttyS1");
        for (PtyDevice *d : devices_)
            d->set_paced(options.paced);
        const SensorNoise &noise = options.sensor_noise;
        sonar_unit_->set_noise(noise.sonar_spread_mm, noise.sonar_lost, options.model.seed);
        compass_bridge_->set_noise(noise.compass_bias_deg, noise.compass_spread_deg, options.model.seed);
        // A command wakes the model thread, and the devices whose answers follow the robot,
        // to look again.
        model_->set_on_command([this] {
            {
                // The flag changes under the mutex the pose thread waits with; otherwise a command
                // could fall between its check and its sleep, and the wake-up would be lost.
                std::lock_guard<std::mutex> lock(pose_mu_);
                model_commanded_ = true;
            }
            pose_cv_.notify_all();
            for (PtyDevice *d : devices_)
                d->robot_commanded();
        });
        for (const DeviceFault &f : options.faults)
            faults_.push_back({f, std::nullopt});
        apply_due_faults(0);
        // Written before the thread starts, so the pose file exists when the constructor returns;
        // the thread takes this pose as already written.
        const Pose first = model_->pose();
        write_pose(pose_file(), first);
        pose_thread_ = std::thread([this, first] { publish_pose_loop(first); });
    } catch (...) {
        // A constructor that throws gets no destructor call, so the callback and the started
        // devices are undone here. The thread is started last, so there is none to join.
        if (model_)
            model_->set_on_command(nullptr);
        for (PtyDevice *d : devices_)
            d->stop();
        throw;
    }
}

// The cast is unchecked: T must be the class the device table makes under that name.
template <class T>
T *Simulator::typed(std::string_view name) const
{
    for (PtyDevice *d : devices_)
        if (d->name() == name)
            return static_cast<T *>(d);
    throw std::logic_error("the device table has no " + std::string(name));
}

void Simulator::publish_pose_loop(Pose written)
{
    // Rewrites the file only when the robot has moved, and sleeps while it cannot move: a
    // robot standing still costs nothing. Looking at the model also moves its time on, so
    // a contact is found (and told) even when no device reads the model.
    std::size_t told = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(pose_mu_);
            if (pose_stop_)
                return;
            // Cleared before looking at the model: a command that arrives during the look sets it
            // again, and the wait below returns at once.
            model_commanded_ = false;
        }
        // Asked before the pose is read. The other way round, the robot could move on and come to
        // rest in between, and the thread would sleep with an outdated pose in the file.
        const bool at_rest = model_->at_rest();
        const Pose now = model_->pose();
        if (now.x_mm != written.x_mm || now.y_mm != written.y_mm || now.heading_rad != written.heading_rad) {
            write_pose(pose_file(), now);
            written = now;
        }
        tell_collisions(told);
        std::unique_lock<std::mutex> lock(pose_mu_);
        if (at_rest)
            pose_cv_.wait(lock, [this] { return pose_stop_ || model_commanded_; });
        else
            pose_cv_.wait_for(lock, std::chrono::milliseconds(20), [this] { return pose_stop_; });
    }
}

// told is the number of contacts already passed on, kept by the caller between rounds. With told 2
// and four contacts, those at index 2 and 3 are told and told becomes 4.
void Simulator::tell_collisions(std::size_t &told)
{
    if (model_->collision_count() == told)
        return;
    const std::vector<Collision> all = model_->collisions();
    // Held while the listeners run, so a listener that called on_collision() would block on this
    // same mutex.
    std::lock_guard<std::mutex> lock(listeners_mu_);
    for (; told < all.size(); ++told)
        for (const auto &listener : collision_listeners_)
            listener(all[told]);
}

void Simulator::on_collision(std::function<void(const Collision &)> listener)
{
    std::lock_guard<std::mutex> lock(listeners_mu_);
    collision_listeners_.push_back(std::move(listener));
}

void Simulator::stop_pose_publisher()
{
    {
        std::lock_guard<std::mutex> lock(pose_mu_);
        pose_stop_ = true;
    }
    pose_cv_.notify_all();
    if (pose_thread_.joinable())
        pose_thread_.join();
}

// The callback goes first, since it uses the devices and the pose thread's mutex; then the thread
// is joined, and the devices stop last. The members' order then destroys the devices before the
// replay, the model and the byte log.
Simulator::~Simulator()
{
    model_->set_on_command(nullptr);
    stop_pose_publisher();
    for (PtyDevice *d : devices_)
        d->stop();
}

PtyDevice *Simulator::device(const std::string &name) const
{
    for (PtyDevice *d : devices_)
        if (d->name() == name)
            return d;
    return nullptr;
}

void Simulator::apply(const DeviceFault &fault)
{
    using Knob = DeviceFault::Knob;
    // All checks come before the switch, so a refused fault changes nothing on the device.
    PtyDevice *d = device(fault.device);
    const DeviceKind *kind = device_kind(fault.device);
    if (d == nullptr || kind == nullptr || !has_knob(fault.device, fault.knob))
        throw std::invalid_argument("no such fault knob on device '" + fault.device + "'");
    if (fault.value < 0)
        throw std::invalid_argument("a fault knob value below 0 for " + fault.device);
    switch (fault.knob) {
    case Knob::silent:
        d->set_silent(true);
        break;
    case Knob::missing:
        d->set_missing(true);
        break;
    case Knob::first:
        d->set_reply_limit(fault.value);
        break;
    case Knob::drop:
        d->set_drop(fault.value);
        break;
    case Knob::delay:
        d->set_delay(std::chrono::milliseconds(fault.value));
        break;
    default:
        // Knobs that belong to one kind of device go to that kind's own setter.
        kind->set_own_knob(*d, fault.knob);
        break;
    }
}

// The smallest start among faults not yet on: with 5 (on already), 12 and 8 it gives 8.
std::optional<double> Simulator::next_fault_s() const
{
    std::optional<double> next;
    for (const ScheduledFault &f : faults_)
        if (!f.applied_s && (!next || f.fault.from_s < *next))
            next = f.fault.from_s;
    return next;
}

void Simulator::apply_due_faults(double now_s)
{
    for (ScheduledFault &f : faults_)
        if (!f.applied_s && f.fault.from_s <= now_s) {
            // Marked only after apply() returns, so a fault that throws stays pending. The time
            // kept is that of the call: due at 8 and called at 8.3, it records 8.3.
            apply(f.fault);
            f.applied_s = now_s;
        }
}

void Simulator::record_bytes()
{
    recording_bytes_ = true;
    for (PtyDevice *d : devices_)
        d->set_byte_log(&byte_log_);
}

void Simulator::wait_devices_idle(std::chrono::milliseconds timeout)
{
    // One deadline for all devices: of 100 ms, if the first takes 30, the next gets at most 70.
    // Once it has passed, the rest are given zero, not a negative time.
    const auto deadline = Clock::now() + timeout;
    for (PtyDevice *d : devices_)
        d->wait_idle(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(Clock::duration::zero(), deadline - Clock::now())));
}

void Simulator::export_env() const
{
    // The 1 replaces a value already set.
    setenv("ROBOT_DEV_DIR", dir().c_str(), 1);
}

} // namespace sim
