#include "sim/simulator.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

#include "sim/camera.hpp"

namespace sim {

namespace {

std::string make_temp_dir()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/robot_sim.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a device directory under " + pattern);
    return pattern;
}

} // namespace

Simulator::Simulator() : Simulator(SimOptions{}) {}

Simulator::Simulator(SimOptions options) : course_(default_course())
{
    if (options.dir.empty()) {
        dir_ = make_temp_dir();
        own_dir_ = true;
    } else {
        dir_ = options.dir;
        std::filesystem::create_directories(dir_);
    }
    model_ = std::make_unique<RobotModel>(options.model);
    try {
        add(wheel_board_, std::make_unique<WheelBoard>(*model_));
        add(motor_l_, std::make_unique<MotorDriver>(*model_, Side::left));
        add(motor_r_, std::make_unique<MotorDriver>(*model_, Side::right));
        add(sensor_inputs_, std::make_unique<SensorBoardInputs>(*model_, course_));
        add(sensor_codes_, std::make_unique<SensorBoardCodes>());
        add(sonar_unit_, std::make_unique<SonarUnit>(*model_, course_));
        add(compass_bridge_, std::make_unique<CompassBridge>(*model_));
        for (PtyDevice *d : devices_)
            d->set_paced(options.paced);
    } catch (...) {
        for (PtyDevice *d : devices_)
            d->stop();
        if (own_dir_)
            std::filesystem::remove_all(dir_);
        throw;
    }
    const Pose first = model_->pose();
    write_pose(pose_file(), first);
    pose_thread_ = std::thread([this, first] { publish_pose_loop(first); });
}

void Simulator::publish_pose_loop(Pose written)
{
    // Rewrites the file only when the robot has moved: a robot standing still costs nothing.
    std::unique_lock<std::mutex> lock(pose_mu_);
    while (!pose_cv_.wait_for(lock, std::chrono::milliseconds(20), [this] { return pose_stop_; })) {
        const Pose now = model_->pose();
        if (now.x_mm != written.x_mm || now.y_mm != written.y_mm || now.heading_rad != written.heading_rad) {
            write_pose(pose_file(), now);
            written = now;
        }
    }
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

template <class T>
T &Simulator::add(std::unique_ptr<T> &slot, std::unique_ptr<T> device)
{
    slot = std::move(device);
    slot->start(dir_);
    devices_.push_back(slot.get());
    return *slot;
}

Simulator::~Simulator()
{
    stop_pose_publisher();
    for (PtyDevice *d : devices_)
        d->stop();
    std::error_code ec;
    if (own_dir_)
        std::filesystem::remove_all(dir_, ec);
}

PtyDevice *Simulator::device(const std::string &name) const
{
    for (PtyDevice *d : devices_)
        if (d->name() == name)
            return d;
    return nullptr;
}

void Simulator::export_env() const
{
    setenv("ROBOT_DEV_DIR", dir_.c_str(), 1);
}

} // namespace sim
