#include "sim/world/robot_model.hpp"

#include <algorithm>
#include <cmath>

#include "sim/world/noise.hpp"
#include "sim/world/world.hpp"

namespace sim {

namespace {
// Steps never cross a whole millisecond of model time: the noise is drawn per millisecond.
constexpr std::int64_t step_ns = 1'000'000;
// A wheel this close to its command has reached it: the first-order response would approach
// it for ever, and a robot that is still must be seen to be still (at_rest).
constexpr double settled_pulses_per_s = 1e-3;
} // namespace

RobotModel::RobotModel() : RobotModel(Params{}) {}

RobotModel::RobotModel(Params params, const World *world)
    : params_(params), world_(world), pose_(params.start.value_or(world ? world->course().start : Pose{})),
      start_(std::chrono::steady_clock::now()), last_(start_)
{
    const std::size_t edges = world_ ? world_->edges().size() : 0;
    wall_before_.assign(edges, 0.0);
    wall_acted_.assign(edges, 0);
    touching_.assign(world_ ? world_->course().surfaces.size() : 0, 0);
    const std::size_t regions = world_ ? world_->regions().size() : 0;
    inside_.assign(regions, 0);
    entered_.assign(regions, 0);
    track_regions_locked();
}

void RobotModel::advance_locked(std::chrono::steady_clock::time_point now)
{
    if (params_.manual_time)
        return;
    const std::int64_t left_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_).count();
    if (left_ns <= 0)
        return;
    last_ = now;
    run_locked(left_ns);
}

void RobotModel::run_locked(std::int64_t ns)
{
    if (at_rest_locked()) {
        // Nothing moves: only hand-turned wheels count on, at their steady speed.
        for (Wheel &w : wheels_) {
            w.pulses += w.stalled ? 0.0 : w.hand_speed * static_cast<double>(ns) * 1e-9;
            w.held = false;
        }
        time_ns_ += ns;
        return;
    }
    while (ns > 0) {
        const std::int64_t to_edge = step_ns - time_ns_ % step_ns;
        const std::int64_t dt = std::min(ns, to_edge);
        ns -= dt;
        step_locked(dt);
    }
}

void RobotModel::step_locked(std::int64_t dt_ns)
{
    const double dt = static_cast<double>(dt_ns) * 1e-9;
    const double tau = params_.tau_s;
    const double decay = tau > 0 ? std::exp(-dt / tau) : 0.0;
    const auto millisecond = static_cast<std::uint64_t>(time_ns_ / step_ns);
    double travel[2]; // pulses each wheel turns in this step
    for (int i = 0; i < 2; ++i) {
        Wheel &w = wheels_[i];
        if (w.stalled) {
            w.speed = 0;
            travel[i] = 0;
            continue;
        }
        // v(t) = c + (v0 - c) e^(-t/tau), and its integral over the step.
        const double c = w.command, v0 = w.speed;
        travel[i] = c * dt + (tau > 0 ? (v0 - c) * tau * (1.0 - decay) : 0.0);
        w.speed = c + (v0 - c) * decay;
        if (std::fabs(w.command - w.speed) < settled_pulses_per_s)
            w.speed = w.command;
        if (params_.noise > 0 && travel[i] != 0) {
            const std::uint64_t stream =
                i == static_cast<int>(Side::right) ? noise_stream::wheel_right : noise_stream::wheel_left;
            travel[i] *= 1.0 + params_.noise * noise_normal(params_.seed, stream, millisecond);
        }
    }
    hold_at_walls_locked(travel);
    for (int i = 0; i < 2; ++i) {
        Wheel &w = wheels_[i];
        w.pulses += travel[i] + (w.stalled ? 0.0 : w.hand_speed * dt);
    }
    const double dl = travel[static_cast<int>(Side::left)] * robot_mm_per_pulse;
    const double dr = travel[static_cast<int>(Side::right)] * robot_mm_per_pulse;
    const double dc = (dl + dr) / 2.0;
    const double dth = (dr - dl) / (2.0 * robot_wheel_offset_mm);
    const double mid = pose_.heading_rad + dth / 2.0;
    const Point before{pose_.x_mm, pose_.y_mm};
    pose_.x_mm += dc * std::cos(mid);
    pose_.y_mm += dc * std::sin(mid);
    pose_.heading_rad += dth;
    time_ns_ += dt_ns;
    keep_off_walls_locked();
    distance_mm_ += std::hypot(pose_.x_mm - before.x, pose_.y_mm - before.y);
    track_regions_locked();
}

void RobotModel::track_regions_locked()
{
    if (world_ == nullptr)
        return;
    const std::vector<Region> &regions = world_->regions();
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const bool in = regions[i].area.contains({pose_.x_mm, pose_.y_mm});
        if (in && !entered_[i]) {
            entered_[i] = 1;
            entries_.push_back({i, regions[i].name, static_cast<double>(time_ns_) * 1e-9, pose_});
        }
        inside_[i] = in;
    }
}

// Before the step's motion: each wheel adds half its travel to the centre's, along the
// heading. While the centre heads into a wall the body touches, a wheel whose share heads
// that way is held (its speed drops to nothing and it turns no further); the other wheel,
// turning away, still moves the robot off the wall. Turning on the spot moves the centre
// nowhere and is never held.
void RobotModel::hold_at_walls_locked(double travel[2])
{
    for (Wheel &w : wheels_)
        w.held = false;
    if (world_ == nullptr)
        return;
    const double r = robot_radius_mm;
    const double ux = std::cos(pose_.heading_rad), uy = std::sin(pose_.heading_rad);
    const double centre = travel[0] + travel[1];
    const std::vector<Edge> &edges = world_->edges();
    look_around_locked();
    for (const std::size_t i : near_edges_) {
        const NearPoint p = nearest_point(edges[i].segment, {pose_.x_mm, pose_.y_mm});
        wall_before_[i] = p.distance_mm;
        wall_acted_[i] = 0;
        if (p.distance_mm > r + contact_tolerance_mm || p.distance_mm <= 0)
            continue;
        // Forward along the heading moves the centre this much away from the wall, per mm.
        const double away = (ux * (pose_.x_mm - p.at.x) + uy * (pose_.y_mm - p.at.y)) / p.distance_mm;
        if (centre * away >= 0)
            continue;
        for (int j = 0; j < 2; ++j) {
            if (travel[j] * away < 0) {
                travel[j] = 0;
                wheels_[j].speed = 0;
                wheels_[j].held = true;
                wall_acted_[i] = 1;
            }
        }
    }
}

// The edges near enough to matter: those within near_reach_mm of the body where they were
// last listed, listed again once the centre has moved near_reach_mm / 2 from there. An edge
// left out is then more than near_reach_mm / 2 off the body: it neither holds a wheel nor
// cuts a step back, and a contact with its surface has ended (the list is listed again after
// set_pose too, since that moves the centre).
void RobotModel::look_around_locked()
{
    const Point c{pose_.x_mm, pose_.y_mm};
    if (near_listed_ && std::hypot(c.x - near_at_.x, c.y - near_at_.y) <= near_reach_mm / 2)
        return;
    near_listed_ = true;
    near_at_ = c;
    near_edges_.clear();
    std::vector<char> near_surface(touching_.size(), 0);
    const std::vector<Edge> &edges = world_->edges();
    for (std::size_t i = 0; i < edges.size(); ++i)
        if (nearest_point(edges[i].segment, c).distance_mm <= robot_radius_mm + near_reach_mm) {
            near_edges_.push_back(i);
            near_surface[edges[i].surface] = 1;
        }
    for (std::size_t s = 0; s < touching_.size(); ++s)
        touching_[s] = touching_[s] && near_surface[s];
}

// After the step's motion: a body that came closer to a wall than its radius (or than it
// was, when placed overlapping) is put back along the wall's normal. Then the contacts, a
// surface's once all its edges have been looked at (they come one after another).
void RobotModel::keep_off_walls_locked()
{
    if (world_ == nullptr)
        return;
    const double r = robot_radius_mm;
    const std::vector<Edge> &edges = world_->edges();
    bool acted = false;
    double nearest = 0;
    for (std::size_t k = 0; k < near_edges_.size(); ++k) {
        const std::size_t i = near_edges_[k];
        const NearPoint p = nearest_point(edges[i].segment, {pose_.x_mm, pose_.y_mm});
        const double limit = std::min(wall_before_[i], r);
        double distance = p.distance_mm;
        if (distance < limit && distance > 0) {
            const double out = (limit - distance) / distance;
            pose_.x_mm += (pose_.x_mm - p.at.x) * out;
            pose_.y_mm += (pose_.y_mm - p.at.y) * out;
            distance = limit;
            wall_acted_[i] = 1;
        }
        const std::size_t s = edges[i].surface;
        const bool first = k == 0 || edges[near_edges_[k - 1]].surface != s;
        acted = (first ? false : acted) || wall_acted_[i];
        nearest = first ? distance : std::min(nearest, distance);
        if (k + 1 < near_edges_.size() && edges[near_edges_[k + 1]].surface == s)
            continue;
        if (acted && !touching_[s]) {
            touching_[s] = 1;
            collisions_.push_back(
                {static_cast<double>(time_ns_) * 1e-9, pose_, world_->surface(s).name, world_->text(s)});
        } else if (touching_[s] && nearest > r + contact_release_mm) {
            touching_[s] = 0;
        }
    }
}

bool RobotModel::at_rest_locked() const
{
    return std::all_of(std::begin(wheels_), std::end(wheels_),
                       [](const Wheel &w) { return w.speed == 0 && (w.command == 0 || w.stalled); });
}

template <class F>
auto RobotModel::at_now(F &&f)
{
    std::lock_guard lock(mu_);
    advance_locked(std::chrono::steady_clock::now());
    return f();
}

template <class F>
void RobotModel::command(F &&f)
{
    std::lock_guard lock(mu_);
    advance_locked(std::chrono::steady_clock::now());
    f();
    if (on_command_)
        on_command_();
}

RobotModel::Wheel &RobotModel::wheel(Side side)
{
    return wheels_[static_cast<int>(side)];
}

void RobotModel::set_speed(Side side, double pulses_per_s)
{
    command([&] { wheel(side).command = pulses_per_s; });
}

void RobotModel::set_speeds(double right, double left, double hand_right, double hand_left)
{
    command([&] {
        wheel(Side::right).command = right;
        wheel(Side::left).command = left;
        wheel(Side::right).hand_speed = hand_right;
        wheel(Side::left).hand_speed = hand_left;
    });
}

double RobotModel::commanded_speed(Side side)
{
    return at_now([&] { return wheel(side).command; });
}

void RobotModel::set_hand_speed(Side side, double pulses_per_s)
{
    command([&] { wheel(side).hand_speed = pulses_per_s; });
}

void RobotModel::turn_by_hand(Side side, double pulses)
{
    at_now([&] { wheel(side).pulses += pulses; });
}

void RobotModel::set_stalled(Side side, bool stalled)
{
    command([&] { wheel(side).stalled = stalled; });
}

void RobotModel::set_tau(double tau_s)
{
    at_now([&] { params_.tau_s = tau_s; });
}

void RobotModel::set_noise(double noise)
{
    at_now([&] { params_.noise = noise; });
}

double RobotModel::pulses(Side side)
{
    return at_now([&] { return wheel(side).pulses; });
}

double RobotModel::speed(Side side)
{
    return at_now([&] { return wheel(side).speed; });
}

Pose RobotModel::pose()
{
    return at_now([&] { return pose_; });
}

void RobotModel::set_pose(Pose pose)
{
    command([&] {
        pose_ = pose;
        track_regions_locked();
    });
}

double RobotModel::elapsed_s()
{
    std::lock_guard lock(mu_);
    if (params_.manual_time)
        return static_cast<double>(time_ns_) * 1e-9;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

bool RobotModel::held_by_wall(Side side)
{
    return at_now([&] { return wheel(side).held; });
}

std::vector<Collision> RobotModel::collisions()
{
    return at_now([&] { return collisions_; });
}

std::size_t RobotModel::collision_count()
{
    return at_now([&] { return collisions_.size(); });
}

double RobotModel::distance_mm()
{
    return at_now([&] { return distance_mm_; });
}

std::vector<RegionEntry> RobotModel::region_entries()
{
    return at_now([&] { return entries_; });
}

std::vector<std::size_t> RobotModel::regions_inside()
{
    return at_now([&] {
        std::vector<std::size_t> in;
        for (std::size_t i = 0; i < inside_.size(); ++i)
            if (inside_[i])
                in.push_back(i);
        return in;
    });
}

bool RobotModel::at_rest()
{
    return at_now([&] { return at_rest_locked(); });
}

void RobotModel::set_on_command(std::function<void()> on_command)
{
    std::lock_guard lock(mu_);
    on_command_ = std::move(on_command);
}

void RobotModel::advance(double seconds)
{
    std::lock_guard lock(mu_);
    if (seconds > 0)
        run_locked(std::llround(seconds * 1e9));
}

} // namespace sim
