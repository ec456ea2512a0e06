#include "compass/compass_tracker.h"

#include <pthread.h>
#include <unistd.h>

#include "compass/compass_line.h"
#include "compass/compass_reply.h"
#include "state/robot_state.h"
#include "state/shared_access.hpp"

extern "C" {

void ds_track_start(struct ds_tracker *t, int heading)
{
    // The reference reading as if it had been the first update: difference e = -360,
    // published 0. The first real update is then unwrapped against it like any other, so
    // a robot that sits near the 0/360 seam starts near 0, not a whole turn off.
    t->base = heading;
    t->prev = -360;
    t->offset = 360;
    t->has_base = 1;
}

int ds_track_step(struct ds_tracker *t, int heading)
{
    if (!t->has_base)
        ds_track_start(t, heading);
    const int e = t->base - heading - 360;
    const int d = e - t->prev;
    if (d > 180)
        t->offset -= 360;
    else if (d < -180)
        t->offset += 360;
    t->prev = e;
    return t->offset + e;
}

void *ds_thread(void *)
{
    ini_ds();
    usleep(ds_pause_us);
    ds_get(); // the first reading after configuration is not used
    usleep(ds_pause_us);
    ds_tracker tracker{};
    const int reference = ds_get();
    if (reference != ds_bad_reply)
        ds_track_start(&tracker, reference);
    for (;;) {
        const int heading = ds_get();
        // A failed reading publishes nothing; without a reference the next good one is it.
        if (heading != ds_bad_reply)
            robot::store_shared(velks.ds_ang, ds_track_step(&tracker, heading));
        usleep(ds_pause_us);
        if (robot::load_shared(velks.ds_stop) == 1)
            break;
    }
    pthread_exit(nullptr);
}

} // extern "C"
