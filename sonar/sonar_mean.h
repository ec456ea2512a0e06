/*
 * Ultrasonic unit: several queries on one channel combined into one range value, and the
 * polling task that keeps the latest ranges of channels 1, 2 and 3 in `sensor`.
 * Range values as in sonar_read.h (-1 failed, 99999 nothing in range).
 *
 * Robot control program's build:
 *   sonar_mean(channel)        five queries in a row; the median of those that succeeded
 *                              (the nearer of the two middle ones when an even number
 *                              succeeded), -1 when none did.
 *   uss_thread                 cycles of channel 1, 10 ms, channel 2, 10 ms, channel 3, 10 ms.
 *
 * Test-program form (ROBOT_SONAR_WHEELMON_BUILD):
 *   sonar_mean(channel, count) mean of count queries without one smallest and one largest;
 *                              count 0 or less gives 0 and sends nothing, count 1 the single
 *                              sample, count 2 the mean of both (nothing is left to trim).
 *                              Division truncates toward zero.
 *   uss_thread                 cycles of channels 1, 2, 3 back to back, then 100 ms.
 *
 * uss_thread stores every result unchanged, -1 and 99999 included, each as one whole 32-bit
 * store, in sensor.uss1..uss3. At the end of every cycle, after its last pause, it reads
 * uss_stop (state/robot_state.h): at 1 it returns NULL, ending its thread, so a stop request
 * takes effect within one cycle; a task started with uss_stop already 1 makes one cycle.
 * It never clears uss_stop. Left at 0, the task runs until the process ends. Nothing else
 * may query the unit while it runs.
 */
#ifndef ROBOT_SONAR_MEAN_H
#define ROBOT_SONAR_MEAN_H

#ifdef __cplusplus
extern "C" {
#endif

/* Running sums of a trimmed mean: fed one sample at a time, no storage of the samples. */
struct sonar_tally {
    long long sum;
    int min;
    int max;
    int taken;
};

void sonar_tally_add(struct sonar_tally *t, int sample);
/* The trimmed mean of the samples added so far (taken >= 1). */
int sonar_tally_mean(const struct sonar_tally *t);

/* The median of the values of n (1 .. 5) range values that are not -1; -1 if all are. */
int sonar_median(const int *values, int n);

#ifdef ROBOT_SONAR_WHEELMON_BUILD
int sonar_mean(int channel, int count);
#else
int sonar_mean(int channel);
#endif

void *uss_thread(void *arg);

#ifdef __cplusplus
}
#endif

#endif
