#include "sim/world/camera.hpp"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr double camera_height_mm = 250.0;
constexpr double camera_tilt_rad = 5.0 * M_PI / 180.0;
constexpr double horizontal_fov_rad = 60.0 * M_PI / 180.0;
Bgr look(const World &world, const RayFan &fan, const Pose &pose, double yaw, double pitch)
{
    // yaw: left of the optical axis positive; pitch: above the horizon positive.
    const double theta = pose.heading_rad + yaw;
    const auto hit = fan.ray(theta);
    const double wall = hit ? hit->distance_mm : -1.0;
    // Horizontal distance to the first floor point along this ray.
    const double down = -pitch;
    if (down > 1e-9) {
        const double floor_dist = camera_height_mm / std::tan(down);
        if (wall < 0 || floor_dist < wall) {
            const double fx = pose.x_mm + floor_dist * std::cos(theta);
            const double fy = pose.y_mm + floor_dist * std::sin(theta);
            return world.floor_at({fx, fy}) == World::Floor::seesaw ? seesaw_bgr : floor_bgr;
        }
    }
    if (wall < 0)
        return sky_bgr;
    const double z = camera_height_mm + wall * std::tan(pitch);
    if (z > wall_height_mm)
        return sky_bgr;
    return world.surface(hit->surface).kind == Surface::Kind::box ? box_bgr : wall_bgr;
}

} // namespace

Still render_still(const World &world, const Pose &pose, int width, int height)
{
    Still s;
    s.width = width > 0 ? width : 0;
    s.height = height > 0 ? height : 0;
    s.pixels.resize(static_cast<size_t>(s.width) * s.height);
    const double focal_px = (s.width / 2.0) / std::tan(horizontal_fov_rad / 2.0);
    // Every pixel's ray leaves the camera within the picture's widest yaw, at a corner.
    const double lowest_fwd =
        focal_px * std::cos(camera_tilt_rad) - (s.height / 2.0) * std::sin(camera_tilt_rad);
    const double widest = std::min(std::atan2(s.width / 2.0, lowest_fwd) + 0.01, M_PI - 0.01);
    const RayFan fan(world, {pose.x_mm, pose.y_mm}, pose.heading_rad - widest, pose.heading_rad + widest,
                     std::max(16, 2 * s.width));
    for (int y = 0; y < s.height; ++y) {
        const double v = (s.height / 2.0) - (y + 0.5); // up from the optical centre
        for (int x = 0; x < s.width; ++x) {
            const double u = (s.width / 2.0) - (x + 0.5); // left of the optical centre
            // Camera frame: forward along the axis, tilted down; left; up.
            const double fwd = focal_px * std::cos(camera_tilt_rad) + v * std::sin(camera_tilt_rad);
            const double up = v * std::cos(camera_tilt_rad) - focal_px * std::sin(camera_tilt_rad);
            const double yaw = std::atan2(u, fwd);
            const double pitch = std::atan2(up, std::hypot(fwd, u));
            s.pixels[static_cast<size_t>(y) * s.width + x] = look(world, fan, pose, yaw, pitch);
        }
    }
    return s;
}

} // namespace sim
