// The still header reader of robot_check: format, size and wholeness from a file's bytes.
#include "programs/robot_check/still_header.hpp"

#include <gtest/gtest.h>
#include <string>

using robot_check::read_still_header;
using robot_check::StillFormat;

namespace {

// The high byte comes first, and each byte is masked before the cast, so 160 becomes 00 a0 and
// 60000 becomes ea 60.
std::string be16(int v)
{
    return {static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)};
}

// Splits the value into two halves for be16, high half first: 0x80000000 gives 0x8000 and 0, so
// the bytes 80 00 00 00.
std::string be32(long v)
{
    return be16(static_cast<int>(v >> 16)) + be16(static_cast<int>(v & 0xffff));
}

// A segment: FF, the marker, the length (counting itself), the body.
std::string segment(unsigned char marker, const std::string &body)
{
    // The 2 added to the body size is the length field itself, so the 14-byte JFIF body is written
    // with length 16.
    return std::string("\xff") + static_cast<char>(marker) + be16(static_cast<int>(body.size()) + 2) + body;
}

// A frame header body: precision 8, height, width, three components.
std::string frame(int width, int height)
{
    // Height goes before width here, the reverse of the parameters and of the PNG header. The
    // explicit 10 is needed because the component bytes hold a zero, at which a plain C string
    // would end.
    return std::string("\x08", 1) + be16(height) + be16(width) +
        std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
}

const std::string soi = "\xff\xd8", eoi = "\xff\xd9";
const std::string app0 = segment(0xe0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
// The last two bytes stand for picture data: they follow the segment and are not counted in its
// length.
const std::string scan =
    segment(0xda, std::string("\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00", 10)) + "\x12\x34";
const std::string png_sig("\x89PNG\r\n\x1a\n", 8);
const std::string png_end = std::string(4, '\0') + "IEND\xae\x42\x60\x82";

std::string png(long width, long height, int ihdr_len = 13)
{
    // ihdr_len changes only the length written. The body stays 13 bytes (4 + 4 + 5), so the case
    // with 12 differs from a good header in that field alone.
    return png_sig + be32(ihdr_len) + "IHDR" + be32(width) + be32(height) + std::string("\x08\x02\0\0\0", 5) +
        std::string(4, '\x11') /* CRC, not checked */;
}

struct Case {
    const char *name;
    std::string bytes;
    StillFormat format;
    int width, height;
    bool complete;
};

} // namespace

TEST(StillHeader, FormatSizeAndWholeness)
{
    // Size and wholeness are expected independently: a file with its end in place is complete even
    // when no size can be read, and then both width and height are 0. The cut at 6 bytes leaves
    // the marker, length, precision and half of the height. The width 0x80000000 is one above the
    // largest signed 32-bit value, and it voids the good height of 120 too.
    const Case cases[] = {
        {"jpeg", soi + app0 + segment(0xc0, frame(160, 120)) + scan + eoi, StillFormat::jpeg, 160, 120, true},
        {"jpeg progressive, tables first",
         soi + segment(0xdb, std::string(65, '\x01')) + segment(0xc4, std::string(30, '\x02')) +
             segment(0xc2, frame(320, 240)) + scan + eoi,
         StillFormat::jpeg, 320, 240, true},
        {"jpeg with fill bytes and a restart marker",
         soi + "\xff\xff" + app0 + "\xff\xd0" + segment(0xc0, frame(160, 120)) + scan + eoi,
         StillFormat::jpeg, 160, 120, true},
        {"jpeg cut after the frame header", soi + app0 + segment(0xc0, frame(160, 120)) + scan,
         StillFormat::jpeg, 160, 120, false},
        {"jpeg cut inside the frame header", soi + app0 + segment(0xc0, frame(160, 120)).substr(0, 6),
         StillFormat::jpeg, 0, 0, false},
        {"jpeg scan before any frame header", soi + app0 + scan + eoi, StillFormat::jpeg, 0, 0, true},
        {"jpeg segment length below 2", soi + "\xff\xe1" + be16(1) + segment(0xc0, frame(160, 120)) + eoi,
         StillFormat::jpeg, 0, 0, true},
        {"jpeg segment running past the end", soi + "\xff\xe1" + be16(60000) + eoi, StillFormat::jpeg, 0, 0,
         true},
        {"jpeg start alone", soi, StillFormat::jpeg, 0, 0, false},
        {"png", png(160, 120) + png_end, StillFormat::png, 160, 120, true},
        {"png without its end", png(160, 120), StillFormat::png, 160, 120, false},
        {"png header of the wrong length", png(160, 120, 12) + png_end, StillFormat::png, 0, 0, true},
        {"png size beyond its range", png(0x80000000L, 120) + png_end, StillFormat::png, 0, 0, true},
        {"png signature alone", png_sig, StillFormat::png, 0, 0, false},
        {"text", "no picture here", StillFormat::unknown, 0, 0, false},
        {"empty", "", StillFormat::unknown, 0, 0, false},
        {"one byte", "\xff", StillFormat::unknown, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The size is taken from the string, not from a terminator, since most of these files
        // contain zero bytes.
        const auto *data = reinterpret_cast<const unsigned char *>(c.bytes.data());
        const robot_check::StillHeader h = read_still_header({data, c.bytes.size()});
        EXPECT_EQ(h.format, c.format);
        EXPECT_EQ(h.width, c.width);
        EXPECT_EQ(h.height, c.height);
        EXPECT_EQ(h.complete, c.complete);
    }
}
