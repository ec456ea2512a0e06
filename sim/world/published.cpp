/*
 * Hands the course and the pose to other processes through files. The course goes out as its own
 * text and comes back through read_course, so a reader makes the full checks again. A course that
 * cannot be written or read throws, while pose failures give false or the fallback.
 */
#include "sim/world/published.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "sim/world/course_file.hpp"

namespace sim {

void publish_course(const std::string &dir, const Course &course)
{
    const std::string path = dir + "/" + course_file_name;
    const std::string aside = path + ".tmp";
    FILE *f = std::fopen(aside.c_str(), "w");
    bool ok = f != nullptr && std::fwrite(course.text.data(), 1, course.text.size(), f) == course.text.size();
    // Saved before fclose, which may change errno.
    const int why = errno;
    // fclose stands first so that it runs even when ok is already false.
    if (f != nullptr)
        ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(aside.c_str(), path.c_str()) != 0) {
        std::remove(aside.c_str());
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(ok ? errno : why));
    }
}

Course published_course(const std::string &dir)
{
    return read_course(dir + "/" + course_file_name);
}

bool write_pose(const std::string &path, const Pose &pose)
{
    const std::string tmp = path + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr)
        return false;
    const bool ok = std::fprintf(f, "%.3f %.3f %.6f\n", pose.x_mm, pose.y_mm, pose.heading_rad) > 0;
    // Closing flushes the buffer, so a full disk may show only here, before the rename.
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
    // Fewer than three numbers gives the fallback whole, never a mix of the two poses.
    if (n != 3 || !std::isfinite(p.x_mm) || !std::isfinite(p.y_mm) || !std::isfinite(p.heading_rad))
        return fallback;
    return p;
}

} // namespace sim
