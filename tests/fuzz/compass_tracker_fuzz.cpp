// Heading tracker: a run of compass readings, each two bytes of tenths (any 16-bit value, as
// a reply may carry), turned into a corrected heading as ds_get does and fed to the tracker's
// update. Each published turn is the reference minus the heading plus a whole number of turns;
// between two headings of 0 .. 359 it moves by at most 180 (from 0 at the first update).
#include <cstddef>
#include <cstdint>

#include "compass/compass_reply.h"
#include "compass/compass_tracker.h"
#include "compass/heading_map.h"
#include "state/robot_state.h"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

int corrected_heading(int tenths)
{
    retang = ds_tenths_to_degrees(tenths);
    heading_map();
    return retang;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ds_tracker tracker{};
    int base = 0;
    int last_turn = 0;
    int last_heading = 0;
    for (size_t at = 0; at + 2 <= size; at += 2) {
        const int heading = corrected_heading(data[at] << 8 | data[at + 1]);
        FUZZ_CHECK(heading >= 0 && heading <= 6554);
        if (at == 0) {
            // The reference: taken before the first update, or by the first update itself.
            if (data[0] & 1)
                ds_track_start(&tracker, heading);
            base = last_heading = heading;
        }
        const int turn = ds_track_step(&tracker, heading);
        if (at == 0)
            FUZZ_CHECK(turn == 0);
        FUZZ_CHECK(((turn - (base - heading)) % 360 + 360) % 360 == 0);
        if (heading < 360 && last_heading < 360)
            FUZZ_CHECK(turn - last_turn >= -180 && turn - last_turn <= 180);
        last_turn = turn;
        last_heading = heading;
    }
    return 0;
}
