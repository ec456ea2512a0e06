// Stand-in for the camera tool uvccapture on the simulated robot: renders a still of the
// course as the robot's camera sees it from the pose the simulator publishes in
// $ROBOT_DEV_DIR/pose (the start pose when there is none), and writes it to the output file.
//
//   uvccapture [-o FILE] [-x WIDTH] [-y HEIGHT]     (defaults snap.jpg, 320, 240)
//
// The file holds PNG content whatever its name: image loaders go by content, and PNG keeps
// the seesaw's colour exact where JPEG would shift it. Exit status 0 when the still was
// written, 1 on a bad option or a file that cannot be written.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "sim/world/camera.hpp"
#include "sim/world/pose_file.hpp"
#include "sim/world/course.hpp"
#include "sim/world/robot_model.hpp"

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

    const sim::Pose start = sim::RobotModel::Params{}.start;
    const char *dir = std::getenv("ROBOT_DEV_DIR");
    const sim::Pose pose = dir && *dir ? sim::read_pose(std::string(dir) + "/pose", start) : start;
    const sim::Still still = sim::render_still(sim::default_course(), pose, width, height);
    if (!sim::write_png(out, still)) {
        std::fprintf(stderr, "uvccapture: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
