/*
 * Finds a still's format, its size and whether it is whole from the raw bytes, without decoding
 * the picture. The leading bytes choose the JPEG or the PNG reader, which fills in the caller's
 * StillHeader. Wholeness is judged by the last bytes alone, so a file may count as complete while
 * its size could not be read, or the reverse.
 */
#include "programs/robot_check/still_header.hpp"

#include <algorithm>
#include <array>

namespace robot_check {

namespace {

constexpr std::array<unsigned char, 8> png_signature = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
constexpr std::array<unsigned char, 12> png_end = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
constexpr unsigned char marker = 0xff;
constexpr unsigned char jpeg_start = 0xd8;
constexpr unsigned char jpeg_end = 0xd9;
constexpr unsigned char jpeg_scan = 0xda;

// Big-endian: bytes 0x00 0xa0 give 160. Nothing is checked here, so the caller must make sure that
// at + 1 lies inside the span.
unsigned be16(std::span<const unsigned char> b, std::size_t at)
{
    return (unsigned{b[at]} << 8) | b[at + 1];
}

unsigned long be32(std::span<const unsigned char> b, std::size_t at)
{
    return (static_cast<unsigned long>(be16(b, at)) << 16) | be16(b, at + 2);
}

bool ends_with(std::span<const unsigned char> b, std::span<const unsigned char> tail)
{
    // The size test comes first because stepping back from the end of a shorter span would leave
    // it.
    return b.size() >= tail.size() && std::equal(tail.begin(), tail.end(), b.end() - tail.size());
}

// A frame header: SOF0..SOF15 but for DHT (C4), JPG (C8) and DAC (CC).
bool frame_marker(unsigned char m)
{
    return m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc;
}

// Markers without a length: TEM (01) and the restart markers RST0..RST7 (D0..D7).
bool lone_marker(unsigned char m)
{
    return m == 0x01 || (m >= 0xd0 && m <= 0xd7);
}

void read_jpeg(std::span<const unsigned char> b, StillHeader &h)
{
    static constexpr unsigned char end[] = {marker, jpeg_end};
    h.complete = ends_with(b, end);
    // The caller has already matched the two start bytes. From here each pass begins where a
    // marker should stand.
    std::size_t at = 2;
    while (at + 1 < b.size()) {
        if (b[at] != marker)
            return; // not a segment: the header is damaged
        const unsigned char m = b[at + 1];
        if (m == marker) { // fill byte before a marker
            ++at;
            continue;
        }
        // Now at the length field, or at the next marker when this one carries no length.
        at += 2;
        if (lone_marker(m))
            continue;
        if (m == jpeg_end || m == jpeg_scan || at + 2 > b.size())
            return; // the picture data begins (or the file ends) without a frame header
        const unsigned len = be16(b, at);
        if (frame_marker(m)) {
            // len(2) precision(1) height(2) width(2) components(1)
            if (len < 8 || at + 7 > b.size())
                return;
            h.height = static_cast<int>(be16(b, at + 3));
            h.width = static_cast<int>(be16(b, at + 5));
            return;
        }
        // A length below 2 cannot cover its own field, and 0 would have the length bytes read as a
        // marker.
        if (len < 2)
            return;
        // With a marker at 2 and length 16, at goes from 4 to 20, the next marker. A length past
        // the end just ends the loop.
        at += len;
    }
}

void read_png(std::span<const unsigned char> b, StillHeader &h)
{
    h.complete = b.size() >= png_signature.size() + png_end.size() && ends_with(b, png_end);
    // signature(8) length(4) "IHDR"(4) width(4) height(4)
    constexpr std::size_t ihdr = png_signature.size();
    // The size test guards the reads after it: width and height take bytes 16 to 23, so 24 are
    // needed.
    if (b.size() < ihdr + 16 || be32(b, ihdr) != 13 || b[ihdr + 4] != 'I' || b[ihdr + 5] != 'H' ||
        b[ihdr + 6] != 'D' || b[ihdr + 7] != 'R')
        return;
    const unsigned long w = be32(b, ihdr + 8), hgt = be32(b, ihdr + 12);
    // PNG sizes go up to 2^31 - 1.
    constexpr unsigned long png_max = 0x7fffffffUL;
    // This limit also keeps both casts to int in range.
    if (w > png_max || hgt > png_max)
        return;
    h.width = static_cast<int>(w);
    h.height = static_cast<int>(hgt);
}

} // namespace

StillHeader read_still_header(std::span<const unsigned char> bytes)
{
    StillHeader h;
    if (bytes.size() >= 2 && bytes[0] == marker && bytes[1] == jpeg_start) {
        h.format = StillFormat::jpeg;
        read_jpeg(bytes, h);
    } else if (bytes.size() >= png_signature.size() &&
               std::equal(png_signature.begin(), png_signature.end(), bytes.begin())) {
        h.format = StillFormat::png;
        read_png(bytes, h);
    }
    // Bytes that match neither signature, or none at all, give the header as it was
    // default-initialized.
    return h;
}

const char *still_format_name(StillFormat f)
{
    switch (f) {
    case StillFormat::jpeg:
        return "JPEG";
    case StillFormat::png:
        return "PNG";
    case StillFormat::unknown:
        break;
    }
    return "unknown";
}

} // namespace robot_check
