// Stand-in for the camera tool uvccapture on the simulated robot: renders a still of the
// course as the robot's camera sees it from the robot's pose, and writes it to the output
// file.
//
//   uvccapture [-o FILE] [-x WIDTH] [-y HEIGHT]     (defaults snap.jpg, 320, 240)
//
// The course and the pose are what the simulator publishes in its device directory
// (sim/world/published.hpp): $ROBOT_DEV_DIR/course.toml and $ROBOT_DEV_DIR/pose. Without a
// course there (no simulator), the course file named by $ROBOT_COURSE, else the built-in
// course; without a pose, the course's start.
//
// The file holds PNG content whatever its name: image loaders go by content, and PNG keeps
// the seesaw's colour exact where JPEG would shift it. Exit status 0 when the still was
// written, 1 on a bad option, a course that cannot be read (the reason on standard error) or
// a file that cannot be written.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

#include "sim/world/camera.hpp"
#include "sim/world/course_file.hpp"
#include "sim/world/published.hpp"

namespace {

int size_arg(const char *s, const char *what)
{
    char *end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (end == s || *end != '\0' || v < 1 || v > 4096) {
        std::fprintf(stderr, "uvccapture: bad %s: %s\n", what, s);
        std::exit(1);
    }
    return static_cast<int>(v);
}

} // namespace

int main(int argc, char **argv)
{
    std::string out = "snap.jpg";
    int width = 320, height = 240;
    int opt;
    while ((opt = getopt(argc, argv, "o:x:y:")) != -1) {
        switch (opt) {
        case 'o':
            out = optarg;
            break;
        case 'x':
            width = size_arg(optarg, "width");
            break;
        case 'y':
            height = size_arg(optarg, "height");
            break;
        default:
            std::fprintf(stderr, "usage: uvccapture [-o FILE] [-x WIDTH] [-y HEIGHT]\n");
            return 1;
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "uvccapture: unexpected argument %s\n", argv[optind]);
        return 1;
    }

    const char *dir_env = std::getenv("ROBOT_DEV_DIR");
    const char *course_env = std::getenv("ROBOT_COURSE");
    const std::string dir = dir_env ? dir_env : "";
    std::optional<sim::World> world;
    try {
        if (!dir.empty() && access((dir + "/" + sim::course_file_name).c_str(), F_OK) == 0)
            world.emplace(sim::published_course(dir));
        else if (course_env && *course_env)
            world.emplace(sim::read_course(course_env));
        else
            world.emplace(sim::default_course());
    } catch (const sim::CourseError &e) {
        std::fprintf(stderr, "uvccapture: %s\n", e.what());
        return 1;
    }
    const sim::Pose start = world->course().start;
    const sim::Pose pose = dir.empty() ? start : sim::read_pose(dir + "/pose", start);
    const sim::Still still = sim::render_still(*world, pose, width, height);
    if (!sim::write_png(out, still)) {
        std::fprintf(stderr, "uvccapture: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
