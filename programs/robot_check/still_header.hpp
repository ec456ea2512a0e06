// The camera still as robot_check looks at it: which image format a file holds, the picture's
// size, and whether the file is whole. Bytes in, facts out: no file, no tool.
//
// JPEG: starts FF D8; segments FF xx, then (for all but the markers that stand alone) a
// big-endian length that counts itself; the frame header (any SOFn: C0..CF except C4, C8, CC)
// holds precision (1 byte), height (2), width (2), components (1). A whole file ends FF D9.
//
// PNG: the 8-byte signature 89 'P' 'N' 'G' 0D 0A 1A 0A, then the IHDR chunk: length 13,
// "IHDR", width (4, big-endian), height (4), ...; a whole file ends with the IEND chunk
// 00 00 00 00 'I' 'E' 'N' 'D' AE 42 60 82. The camera tool writes JPEG; a PNG is told apart
// only to name it in a failure.
#pragma once

#include <cstddef>
#include <span>

namespace robot_check {

enum class StillFormat { unknown, jpeg, png };

struct StillHeader {
    StillFormat format = StillFormat::unknown;
    int width = 0; // 0 when the header did not say (format unknown, or no frame header)
    int height = 0;
    bool complete = false; // the file ends as a whole file of its format does
};

// Reads the facts from a still file's bytes. Never reads outside `bytes`.
StillHeader read_still_header(std::span<const unsigned char> bytes);

const char *still_format_name(StillFormat f);

} // namespace robot_check
