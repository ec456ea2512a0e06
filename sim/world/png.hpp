// Simulated robot: a picture in 8-bit BGR (as the camera's stills are held) and its PNG
// file: 8-bit RGB, one IDAT of uncompressed deflate blocks, byte for byte the same for the
// same picture. Image loaders go by content, so the stand-in camera writes PNG whatever the
// file's name, and PNG keeps the seesaw's colour exact where JPEG would shift it.
//
//   sim::write_png("still.png", sim::render_still(course, pose, 160, 120));
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct Bgr {
    std::uint8_t b, g, r;
};

struct Still {
    int width = 0;
    int height = 0;
    std::vector<Bgr> pixels; // row by row, top row first
    const Bgr &at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

std::vector<std::uint8_t> encode_png(const Still &still);
// False when the file cannot be written whole.
bool write_png(const std::string &path, const Still &still);

} // namespace sim
