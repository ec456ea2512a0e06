/*
 * Draws what a camera at a given pose would see of the course, and stores stills and poses in
 * files. One ray per pixel is turned into a yaw and a pitch, and its colour is that of the first
 * thing it meets: floor, seesaw, wall or sky. The PNG is built in memory without a compression
 * library, then written in one go. The pose travels as one line of text that is replaced as a
 * whole.
 */
#include "sim/camera.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace sim {

namespace {

constexpr double camera_height_mm = 250.0;
constexpr double camera_tilt_rad = 5.0 * M_PI / 180.0;
constexpr double horizontal_fov_rad = 60.0 * M_PI / 180.0;
constexpr double wall_height_mm = 400.0;

bool inside(const Rect &r, double x, double y)
{
    return x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1;
}

// The nearer of floor and wall gives the colour; a negative wall distance counts as no wall in
// that direction.
Bgr look(const Course &course, const Pose &pose, double yaw, double pitch)
{
    // yaw: left of the optical axis positive; pitch: above the horizon positive.
    const double theta = pose.heading_rad + yaw;
    const double wall = ray_to_wall(course, pose.x_mm, pose.y_mm, theta);
    // Horizontal distance to the first floor point along this ray.
    const double down = -pitch;
    // Level and rising rays never meet the floor; the small margin also keeps the division by the
    // tangent away from zero.
    if (down > 1e-9) {
        const double floor_dist = camera_height_mm / std::tan(down);
        if (wall < 0 || floor_dist < wall) {
            const double fx = pose.x_mm + floor_dist * std::cos(theta);
            const double fy = pose.y_mm + floor_dist * std::sin(theta);
            return inside(course.seesaw, fx, fy) ? seesaw_bgr : floor_bgr;
        }
    }
    if (wall < 0)
        return sky_bgr;
    // Height at which the ray meets the wall: at 1000 mm, a pitch of 0.1 rad gives about 350 mm
    // (wall), 0.2 rad about 453 mm (sky).
    const double z = camera_height_mm + wall * std::tan(pitch);
    return z <= wall_height_mm ? wall_bgr : sky_bgr;
}

// The sum is inverted on entry and on return, so an earlier result passed as `crc` continues it
// over further bytes.
std::uint32_t crc32(const std::uint8_t *p, size_t n, std::uint32_t crc = 0)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < n; ++i)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void put32(std::vector<std::uint8_t> &out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void chunk(std::vector<std::uint8_t> &out, const char type[4], const std::vector<std::uint8_t> &data)
{
    put32(out, static_cast<std::uint32_t>(data.size()));
    // An index, not a pointer, since the inserts may move the buffer. The CRC covers type and data
    // but not the length.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, crc32(out.data() + start, out.size() - start));
}

} // namespace

Still render_still(const Course &course, const Pose &pose, int width, int height)
{
    Still s;
    s.width = width > 0 ? width : 0;
    s.height = height > 0 ? height : 0;
    s.pixels.resize(static_cast<size_t>(s.width) * s.height);
    // Pixels from the eye to the image plane: a width of 640 gives 320 / tan 30°, about 554.
    const double focal_px = (s.width / 2.0) / std::tan(horizontal_fov_rad / 2.0);
    for (int y = 0; y < s.height; ++y) {
        const double v = (s.height / 2.0) - (y + 0.5); // up from the optical centre
        for (int x = 0; x < s.width; ++x) {
            const double u = (s.width / 2.0) - (x + 0.5); // left of the optical centre
            // Camera frame: forward along the axis, tilted down; left; up.
            const double fwd = focal_px * std::cos(camera_tilt_rad) + v * std::sin(camera_tilt_rad);
            const double up = v * std::cos(camera_tilt_rad) - focal_px * std::sin(camera_tilt_rad);
            const double yaw = std::atan2(u, fwd);
            // Measured against the ray's horizontal length, `fwd` and `u` together, because `look`
            // works with horizontal distances along the ray.
            const double pitch = std::atan2(up, std::hypot(fwd, u));
            s.pixels[static_cast<size_t>(y) * s.width + x] = look(course, pose, yaw, pitch);
        }
    }
    return s;
}

std::vector<std::uint8_t> encode_png(const Still &still)
{
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    put32(ihdr, static_cast<std::uint32_t>(still.width));
    put32(ihdr, static_cast<std::uint32_t>(still.height));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, no filter, no interlace
    chunk(out, "IHDR", ihdr);

    // Scanlines: filter byte 0, then R, G, B per pixel.
    std::vector<std::uint8_t> raw;
    raw.reserve(static_cast<size_t>(still.height) * (1 + 3 * still.width));
    for (int y = 0; y < still.height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < still.width; ++x) {
            const Bgr &p = still.at(x, y);
            raw.insert(raw.end(), {p.r, p.g, p.b});
        }
    }
    // zlib stream of stored blocks (at most 65535 bytes each) and the Adler-32 sum.
    std::vector<std::uint8_t> z = {0x78, 0x01};
    size_t pos = 0;
    // Runs at least once, so even empty data gets the final block a deflate stream must have. A
    // 640 x 480 still has 922080 raw bytes: 14 full blocks and a last one of 4590.
    do {
        const size_t len = std::min<size_t>(65535, raw.size() - pos);
        const bool last = pos + len == raw.size();
        z.push_back(last ? 1 : 0);
        // Length and its complement go low byte first, unlike the big-endian numbers of PNG and
        // the Adler-32 sum.
        z.insert(z.end(),
                 {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                  static_cast<std::uint8_t>(~len), static_cast<std::uint8_t>(~len >> 8)});
        z.insert(z.end(), raw.begin() + static_cast<long>(pos), raw.begin() + static_cast<long>(pos + len));
        pos += len;
    } while (pos < raw.size());
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", {});
    return out;
}

bool write_png(const std::string &path, const Still &still)
{
    const std::vector<std::uint8_t> bytes = encode_png(still);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Flushing first lets a failed late write show in the result; a failed open gives false too.
    return static_cast<bool>(f.flush());
}

bool write_pose(const std::string &path, const Pose &pose)
{
    // Written beside the target and renamed over it, so a reader finds the old pose or the new
    // one, never half a line.
    const std::string tmp = path + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr)
        return false;
    const bool ok = std::fprintf(f, "%.3f %.3f %.6f\n", pose.x_mm, pose.y_mm, pose.heading_rad) > 0;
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
    // `%lf` also accepts "nan" and "inf", hence the finite checks. One bad value discards all
    // three.
    if (n != 3 || !std::isfinite(p.x_mm) || !std::isfinite(p.y_mm) || !std::isfinite(p.heading_rad))
        return fallback;
    return p;
}

} // namespace sim
