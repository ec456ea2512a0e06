#include "sim/simulator.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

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
        for (PtyDevice *d : devices_)
            d->set_paced(options.paced);
    } catch (...) {
        for (PtyDevice *d : devices_)
            d->stop();
        if (own_dir_)
            std::filesystem::remove_all(dir_);
        throw;
    }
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
