/*
 * Corrects the shared heading in place by table lookup, with a range check that keeps the index
 * inside the table.
 */
#include "compass/heading_map.h"

#include "compass/heading_calib.hpp"
#include "state/robot_state.h"
#include "state/shared_access.hpp"

extern "C" int heading_map(void)
{
    const int measured = robot::load_shared(retang);
    if (measured >= 0 && measured < 360)
        robot::store_shared(retang, compass::heading_calib[static_cast<std::size_t>(measured)]);
    return measured;
}
