// Heading calibration: any int in retang. A heading 0 .. 359 becomes one 0 .. 359 at most 4
// below and 7 above it, never below the one before it and at most 2 above; anything else
// is left alone. The call always returns what retang held.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "compass/heading_map.h"
#include "state/robot_state.h"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

int mapped(int measured)
{
    retang = measured;
    FUZZ_CHECK(heading_map() == measured);
    return retang;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (size_t at = 0; at + sizeof(int) <= size; at += sizeof(int)) {
        int measured;
        std::memcpy(&measured, data + at, sizeof measured);
        const int corrected = mapped(measured);
        if (measured < 0 || measured >= 360) {
            FUZZ_CHECK(corrected == measured);
            continue;
        }
        FUZZ_CHECK(corrected >= 0 && corrected < 360);
        FUZZ_CHECK(corrected - measured >= -4 && corrected - measured <= 7);
        if (measured > 0) {
            const int step = corrected - mapped(measured - 1);
            FUZZ_CHECK(step >= 0 && step <= 2);
        }
    }
    return 0;
}
