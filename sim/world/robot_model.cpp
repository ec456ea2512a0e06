#include "sim/world/robot_model.hpp"

#include <algorithm>
#include <cmath>

#include "sim/world/world.hpp"

namespace sim {

namespace {
constexpr double max_step_s = 0.001;
// A wheel this close to its command has reached it: the first-order response would approach
// it for ever, and a robot that is still must be seen to be still (at_rest).
constexpr double settled_pulses_per_s = 1e-3;
} // namespace

RobotModel::RobotModel() : RobotModel(Params{}) {}

RobotModel::RobotModel(Params params, const World *world)
    : params_(params), world_(world), pose_(params.start.value_or(world ? world->course().start : Pose{})),
      start_(std::chrono::steady_clock::now()), last_(start_), rng_(params.seed)
{
    const std::size_t edges = world_ ? world_->edges().size() : 0;
    wall_before_.assign(edges, 0.0);
    wall_acted_.assign(edges, 0);
    touching_.assign(world_ ? world_->course().surfaces.size() : 0, 0);
}

void RobotModel::advance_locked(std::chrono::steady_clock::time_point now)
{
    if (params_.manual_time)
        return;
    const double left_s = std::chrono::duration<double>(now - last_).count();
    if (left_s <= 0)
        return;
    last_ = now;
    run_locked(left_s);
}

void RobotModel::run_locked(double seconds)
{
    if (at_rest_locked()) {
        // Nothing moves: only hand-turned wheels count on, at their steady speed.
        for (Wheel &w : wheels_) {
            w.pulses += w.stalled ? 0.0 : w.hand_speed * seconds;
            w.held = false;
        }
        time_s_ += seconds;
        return;
    }
    while (seconds > 0) {
        const double dt = std::min(seconds, max_step_s);
        seconds -= dt;
        step_locked(dt);
    }
}

void RobotModel::step_locked(double dt)
{
    const double k = params_.tau_s > 0 ? 1.0 - std::exp(-dt / params_.tau_s) : 1.0;
    double travel[2]; // pulses each wheel turns in this step
    for (int i = 0; i < 2; ++i) {
        Wheel &w = wheels_[i];
        if (w.stalled) {
            w.speed = 0;
        } else {
            w.speed += (w.command - w.speed) * k;
            if (std::fabs(w.command - w.speed) < settled_pulses_per_s)
                w.speed = w.command;
        }
        double step = w.speed * dt;
        if (params_.noise > 0 && step != 0)
            step *= 1.0 + params_.noise * gauss_(rng_);
        travel[i] = step;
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
    pose_.x_mm += dc * std::cos(mid);
    pose_.y_mm += dc * std::sin(mid);
    pose_.heading_rad += dth;
    time_s_ += dt;
    keep_off_walls_locked();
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
            collisions_.push_back({time_s_, pose_, world_->surface(s).name, world_->text(s)});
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
    command([&] { pose_ = pose; });
}

double RobotModel::elapsed_s()
{
    std::lock_guard lock(mu_);
    if (params_.manual_time)
        return time_s_;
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
        run_locked(seconds);
}

} // namespace sim
