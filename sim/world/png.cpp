/*
 * Builds a whole PNG file in memory from a picture. encode_png lays out the header, the RGB rows
 * and a zlib stream that stores them, and chunk frames each part with its length and checksum.
 * Output is only ever appended, so the order of the calls is the order of the bytes.
 */
#include "sim/world/png.hpp"

#include <algorithm>
#include <array>

namespace sim {

namespace {

// Inverting on entry and exit lets an earlier result be passed as crc to carry on over further
// bytes.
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

// Most significant byte first, as PNG wants: 640 becomes 0, 0, 2, 128.
void put32(std::vector<std::uint8_t> &out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void chunk(std::vector<std::uint8_t> &out, const char type[4], const std::vector<std::uint8_t> &data)
{
    put32(out, static_cast<std::uint32_t>(data.size()));
    // The length counts the data alone, but the checksum also covers the type, so it starts here.
    // An index stays good when insert reallocates; a pointer would not.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, crc32(out.data() + start, out.size() - start));
}

} // namespace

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
    // Runs once even with no pixel bytes, since the stream needs a final block. A 160 by 120
    // picture has 120 * 481 = 57720 bytes and fits in one.
    do {
        const size_t len = std::min<size_t>(65535, raw.size() - pos);
        const bool last = pos + len == raw.size();
        z.push_back(last ? 1 : 0);
        z.insert(z.end(),
                 {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                  static_cast<std::uint8_t>(~len), static_cast<std::uint8_t>(~len >> 8)});
        z.insert(z.end(), raw.begin() + static_cast<long>(pos), raw.begin() + static_cast<long>(pos + len));
        pos += len;
    } while (pos < raw.size());
    // Summed over the raw rows, not the stored blocks. Reducing at each byte keeps both sums
    // within 16 bits.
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

} // namespace sim
