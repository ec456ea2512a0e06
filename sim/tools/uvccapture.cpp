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
// The file is a baseline JPEG whatever its name, as the camera tool writes it, at quality 95
// with full colour resolution (no chroma subsampling): the board's colour stays inside the
// seesaw detector's window but for a few pixels at its edges. Exit status 0 when the still
// was written, 1 on a bad option, a course that cannot be read (the reason on standard
// error) or a file that cannot be written.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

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

constexpr int jpeg_quality = 95;

// The still as a JPEG file's bytes (libjpeg, from memory to memory).
std::vector<unsigned char> encode_jpeg(const sim::Still &still)
{
    static_assert(sizeof(sim::Bgr) == 3, "pixels lie B, G, R one after another");
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err); // a failure (no memory) ends the tool with libjpeg's message
    jpeg_create_compress(&c);
    unsigned char *buf = nullptr;
    unsigned long len = 0;
    jpeg_mem_dest(&c, &buf, &len);
    c.image_width = static_cast<JDIMENSION>(still.width);
    c.image_height = static_cast<JDIMENSION>(still.height);
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, jpeg_quality, TRUE);
    c.comp_info[0].h_samp_factor = 1; // luma at the chroma's resolution: 4:4:4
    c.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        const sim::Bgr *row = &still.pixels[static_cast<std::size_t>(c.next_scanline) * still.width];
        JSAMPROW rows[1] = {const_cast<JSAMPLE *>(reinterpret_cast<const JSAMPLE *>(row))};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<unsigned char> bytes(buf, buf + len);
    jpeg_destroy_compress(&c);
    std::free(buf);
    return bytes;
}

// False when the file cannot be written whole.
bool write_jpeg(const std::string &path, const sim::Still &still)
{
    const std::vector<unsigned char> bytes = encode_jpeg(still);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f.flush());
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
    if (!write_jpeg(out, still)) {
        std::fprintf(stderr, "uvccapture: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
