// Simulated robot: a picture in 8-bit BGR (as the camera's stills are held) and its PNG
// form, for the live view: 8-bit RGB, one IDAT of uncompressed deflate blocks, byte for byte
// the same for the same picture. (The stand-in camera tool writes its stills as JPEG.)
//
//   const std::vector<std::uint8_t> png = sim::encode_png(sim::render_still(world, pose, 160, 120));
#pragma once

#include <cstddef>
#include <cstdint>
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

} // namespace sim
