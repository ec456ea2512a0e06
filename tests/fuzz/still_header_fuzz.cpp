// Camera still header: any bytes give a format, a size that is 0 or came from the bytes, and
// no read outside them (AddressSanitizer watches the copy).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "programs/robot_check/still_header.hpp"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly `size` bytes, so that a read past the end is caught.
    const std::vector<unsigned char> bytes(data, data + size);
    const robot_check::StillHeader h = robot_check::read_still_header(bytes);
    FUZZ_CHECK(h.width >= 0 && h.height >= 0);
    FUZZ_CHECK(h.width <= 0x7fffffff);
    if (h.format == robot_check::StillFormat::unknown)
        FUZZ_CHECK(h.width == 0 && h.height == 0 && !h.complete);
    if (h.format == robot_check::StillFormat::jpeg)
        FUZZ_CHECK(h.width <= 0xffff && h.height <= 0xffff);
    if (h.complete)
        FUZZ_CHECK(size >= 2);
    return 0;
}
