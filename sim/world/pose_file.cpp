/*
 * Carries a pose between processes as three printed numbers. Neither function says why it failed:
 * the writer returns false and the reader hands back the caller's fallback.
 */
#include "sim/world/pose_file.hpp"

#include <cmath>
#include <cstdio>

namespace sim {

bool write_pose(const std::string &path, const Pose &pose)
{
    const std::string tmp = path + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr)
        return false;
    const bool ok = std::fprintf(f, "%.3f %.3f %.6f\n", pose.x_mm, pose.y_mm, pose.heading_rad) > 0;
    // fclose comes first so that the file is closed even after a failed print.
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

Pose read_pose(const std::string &path, const Pose &fallback)
{
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
        return fallback;
    Pose p;
    const int n = std::fscanf(f, "%lf %lf %lf", &p.x_mm, &p.y_mm, &p.heading_rad);
    std::fclose(f);
    // fscanf also accepts nan and inf, so reading three numbers is not enough.
    if (n != 3 || !std::isfinite(p.x_mm) || !std::isfinite(p.y_mm) || !std::isfinite(p.heading_rad))
        return fallback;
    return p;
}

} // namespace sim
