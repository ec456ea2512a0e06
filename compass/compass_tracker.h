/*
 * Compass heading tracker: how far the robot has turned since the tracker started, as one
 * number of whole degrees that does not wrap at 0/360.
 *
 * ds_track_start and ds_track_step decide, without any line or clock, what one reading
 * publishes; ds_thread is the thread around them. It sets up the compass line (ini_ds),
 * throws away the first reading after configuration, takes the next as the reference, and
 * then, once per cycle of one reading and a 50 ms pause, publishes in velks.ds_ang the turn
 * since the reference (start heading minus present heading, continued past +-180 and +-360).
 * A failed reading (ds_bad_reply) publishes nothing that cycle (ds_read_ok and ds_fail_run,
 * set by ds_get, say so); a failed reference leaves the next good reading to be it. The thread ends with pthread_exit once it finds
 * velks.ds_stop at 1 after an update; it never changes ds_stop.
 */
#ifndef ROBOT_COMPASS_TRACKER_H
#define ROBOT_COMPASS_TRACKER_H

#ifdef __cplusplus
extern "C" {
#endif

/* The tracker's state: reference heading, last unwrapped difference, offset of whole turns.
 * A tracker cleared to zero has no reference yet. */
struct ds_tracker {
    int base;
    int prev;
    int offset;
    int has_base; /* 0: the next heading becomes the reference */
};

/* Takes heading as the reference: the turn is 0 there. */
void ds_track_start(struct ds_tracker *t, int heading);

/* One tracker update with a good heading; returns the value to publish: base - heading plus
 * the multiple of 360 that keeps it within 180 of the value before (of 0 at the first). A
 * tracker without a reference takes this heading as it. */
int ds_track_step(struct ds_tracker *t, int heading);

void *ds_thread(void *arg);

#ifdef __cplusplus
}
#endif

#endif
