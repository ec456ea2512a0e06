#include "sim/simulator.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/camera.hpp"

namespace sim {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view dir_prefix = "robot_sim.";

std::string temp_folder()
{
    const char *tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// A small file read whole, without following a symbolic link; nullopt when it cannot be.
std::optional<std::string> read_small_file(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    char buf[1024];
    const ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof buf)
        return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

// Who owns a device directory: a process, told apart from a later one with the same id by
// its start time, in the process id namespace where that id means it.
struct Owner {
    long pid = 0;
    unsigned long long start = 0;
    std::string pid_ns;

    std::string text() const
    {
        return std::to_string(pid) + " " + std::to_string(start) + " " + pid_ns + "\n";
    }

    // Only the exact form text() writes is a mark.
    static std::optional<Owner> parse(const std::string &text)
    {
        std::istringstream in(text);
        Owner o;
        if (!(in >> o.pid >> o.start >> o.pid_ns) || o.pid <= 0 || text != o.text())
            return std::nullopt;
        return o;
    }
};

// The start time of a process, clock ticks after boot: field 22 of /proc/ID/stat, counted
// after the command name in parentheses (which may hold spaces). `gone` tells that there is
// no such process; nullopt without `gone`: it could not be read.
std::optional<unsigned long long> start_time(const std::string &id, bool &gone)
{
    errno = 0;
    const auto stat = read_small_file("/proc/" + id + "/stat");
    gone = !stat && errno == ENOENT;
    if (!stat)
        return std::nullopt;
    const auto paren = stat->rfind(')');
    if (paren == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat->substr(paren + 1));
    std::string field;
    for (int i = 3; i < 22; ++i)
        fields >> field;
    unsigned long long ticks = 0;
    if (!(fields >> ticks))
        return std::nullopt;
    return ticks;
}

std::string pid_namespace()
{
    std::error_code ec;
    const fs::path ns = fs::read_symlink("/proc/self/ns/pid", ec);
    return ec ? std::string() : ns.string();
}

std::optional<Owner> this_process()
{
    bool gone = false;
    // Read through the main thread's entry, as others see it: a user-mode emulator answers
    // /proc/self/stat (and /proc/ID/stat of its own ID) itself, with a start time of its own.
    const std::string self = std::to_string(getpid());
    const auto start = start_time(self + "/task/" + self, gone);
    const std::string ns = pid_namespace();
    if (!start || ns.empty() || ns.find_first_of(" \n") != std::string::npos)
        return std::nullopt;
    return Owner{static_cast<long>(getpid()), *start, ns};
}

// True only when the owner is known to have ended: no process of its id, or one that
// started at another time. An owner in another namespace, or one that cannot be looked
// at, counts as running.
bool owner_gone(const Owner &owner, const std::string &our_ns)
{
    if (owner.pid_ns != our_ns)
        return false;
    bool gone = false;
    const auto start = start_time(std::to_string(owner.pid), gone);
    return gone || (start && *start != owner.start);
}

// Removes the device directories left in `folder` by simulators that were killed: only
// directories named robot_sim.*, of this user, holding a well-formed owner mark whose owner
// has ended.
void remove_stale_dirs(const std::string &folder)
{
    const auto me = this_process();
    if (!me)
        return;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path dir = it->path();
        if (dir.filename().string().rfind(dir_prefix, 0) != 0)
            continue;
        struct stat st {};
        if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
            continue;
        const auto text = read_small_file((dir / owner_mark).string());
        const auto owner = text ? Owner::parse(*text) : std::nullopt;
        if (!owner || !owner_gone(*owner, me->pid_ns))
            continue;
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
}

std::string make_temp_dir(const std::string &folder)
{
    std::string pattern = folder + "/" + std::string(dir_prefix) + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a device directory under " + folder + ": " +
                                 std::strerror(errno));
    return pattern;
}

// Marks a fresh directory as this process's. The mark is written aside and renamed, so a
// mark is whole or absent; without one (no /proc) the directory is simply never swept.
void mark_owner(const std::string &dir)
{
    const auto me = this_process();
    if (!me)
        return;
    const std::string mark = dir + "/" + owner_mark;
    const std::string aside = mark + ".new";
    std::ofstream(aside, std::ios::trunc) << me->text();
    if (std::rename(aside.c_str(), mark.c_str()) != 0)
        throw std::runtime_error("cannot mark " + dir + " as this simulator's: " + std::strerror(errno));
}

// A directory the caller named: made if it is not there, never its parents.
void make_given_dir(const std::string &dir)
{
    struct stat st {};
    if (mkdir(dir.c_str(), 0777) == 0 ||
        (errno == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        return;
    throw std::runtime_error("cannot make the device directory " + dir + ": " + std::strerror(errno));
}

} // namespace

bool has_knob(std::string_view device, DeviceFault::Knob knob)
{
    switch (knob) {
    case DeviceFault::Knob::wrongack:
    case DeviceFault::Knob::stall:
        return device == "motor_l" || device == "motor_r";
    case DeviceFault::Knob::upper:
    case DeviceFault::Knob::nonhex:
        return device == "ttyS1";
    default:
        return std::find(device_names.begin(), device_names.end(), device) != device_names.end();
    }
}

Simulator::Simulator() : Simulator(SimOptions{}) {}

Simulator::Simulator(SimOptions options) : course_(default_course())
{
    const std::string folder = temp_folder();
    remove_stale_dirs(folder);
    if (options.dir.empty()) {
        dir_ = make_temp_dir(folder);
        own_dir_ = true;
    } else {
        dir_ = options.dir;
        make_given_dir(dir_);
    }
    try {
        if (own_dir_)
            mark_owner(dir_);
        start_pose_ = options.model.start;
        model_ = std::make_unique<RobotModel>(options.model, &course_);
        if (!options.bytes_file.empty()) {
            byte_log_.open_file(options.bytes_file);
            recording_bytes_ = true;
        }
        add(wheel_board_, std::make_unique<WheelBoard>(*model_));
        add(motor_l_, std::make_unique<MotorDriver>(*model_, Side::left));
        add(motor_r_, std::make_unique<MotorDriver>(*model_, Side::right));
        add(sensor_inputs_, std::make_unique<SensorBoardInputs>(*model_, course_));
        add(sensor_codes_, std::make_unique<SensorBoardCodes>());
        add(sonar_unit_, std::make_unique<SonarUnit>(*model_, course_));
        add(compass_bridge_, std::make_unique<CompassBridge>(*model_));
        for (PtyDevice *d : devices_)
            d->set_paced(options.paced);
        // A command wakes the model thread, and the sensor board, whose touch inputs follow
        // the robot, to look again.
        model_->set_on_command([this] {
            {
                std::lock_guard<std::mutex> lock(pose_mu_);
                model_commanded_ = true;
            }
            pose_cv_.notify_all();
            sensor_inputs_->nudge();
        });
        for (const DeviceFault &f : options.faults)
            apply(f);
        const Pose first = model_->pose();
        write_pose(pose_file(), first);
        pose_thread_ = std::thread([this, first] { publish_pose_loop(first); });
    } catch (...) {
        if (model_)
            model_->set_on_command(nullptr);
        for (PtyDevice *d : devices_)
            d->stop();
        std::error_code ec;
        if (own_dir_)
            std::filesystem::remove_all(dir_, ec);
        throw;
    }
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
            model_commanded_ = false;
        }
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

void Simulator::tell_collisions(std::size_t &told)
{
    if (model_->collision_count() == told)
        return;
    const std::vector<Collision> all = model_->collisions();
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

template <class T>
T &Simulator::add(std::unique_ptr<T> &slot, std::unique_ptr<T> device)
{
    slot = std::move(device);
    if (recording_bytes_)
        slot->set_byte_log(&byte_log_);
    slot->start(dir_);
    devices_.push_back(slot.get());
    return *slot;
}

Simulator::~Simulator()
{
    model_->set_on_command(nullptr);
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

void Simulator::apply(const DeviceFault &fault)
{
    using Knob = DeviceFault::Knob;
    PtyDevice *d = device(fault.device);
    if (d == nullptr || !has_knob(fault.device, fault.knob))
        throw std::invalid_argument("no such fault knob on device '" + fault.device + "'");
    if (fault.value < 0)
        throw std::invalid_argument("a fault knob value below 0 for " + fault.device);
    MotorDriver *motor = nullptr;
    if (d == motor_l_.get() || d == motor_r_.get())
        motor = static_cast<MotorDriver *>(d);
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
    case Knob::wrongack:
        motor->set_wrong_ack(true);
        break;
    case Knob::stall:
        motor->set_stalled(true);
        break;
    case Knob::upper:
        compass_bridge_->set_upper_case(true);
        break;
    case Knob::nonhex:
        compass_bridge_->set_non_hex(true);
        break;
    }
}

void Simulator::record_bytes()
{
    recording_bytes_ = true;
    for (PtyDevice *d : devices_)
        d->set_byte_log(&byte_log_);
}

void Simulator::export_env() const
{
    setenv("ROBOT_DEV_DIR", dir_.c_str(), 1);
}

} // namespace sim
