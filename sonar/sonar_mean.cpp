#include "sonar/sonar_mean.h"

#include <unistd.h>

#include "sonar/sonar_read.h"
#include "state/robot_state.h"
#include "state/shared_access.hpp"

namespace {

constexpr int mean_samples = 5;
#ifdef ROBOT_SONAR_WHEELMON_BUILD
constexpr useconds_t cycle_pause_us = 100000;
#else
constexpr useconds_t channel_pause_us = 10000;
#endif

// The control program's stop request, seen once per cycle, after the cycle's last pause.
bool polling_asked_to_stop()
{
    return robot::load_shared(uss_stop) == 1;
}

} // namespace

extern "C" {

void sonar_tally_add(struct sonar_tally *t, int sample)
{
    if (t->taken == 0) {
        t->sum = sample;
        t->min = t->max = sample;
    } else {
        t->sum += sample;
        if (sample > t->max)
            t->max = sample;
        else if (sample < t->min)
            t->min = sample;
    }
    ++t->taken;
}

int sonar_tally_mean(const struct sonar_tally *t)
{
    // Two samples leave nothing once the smallest and largest are taken out: their mean.
    if (t->taken == 2)
        return static_cast<int>(t->sum / 2);
    // The sum is kept wide so that long runs of 99999 cannot overflow; the mean of what is
    // left lies between min and max and fits an int again.
    return static_cast<int>((t->sum - t->min - t->max) / (t->taken - 2));
}

int sonar_median(const int *values, int n)
{
    int ok[mean_samples];
    int count = 0;
    for (int i = 0; i < n && i < mean_samples; ++i) {
        if (values[i] == sonar_failed)
            continue;
        // Insertion into the sorted ones so far.
        int j = count++;
        for (; j > 0 && ok[j - 1] > values[i]; --j)
            ok[j] = ok[j - 1];
        ok[j] = values[i];
    }
    if (count == 0)
        return sonar_failed;
    return ok[(count - 1) / 2];
}

#ifdef ROBOT_SONAR_WHEELMON_BUILD

int sonar_mean(int channel, int count)
{
    if (count <= 0)
        return 0;
    sonar_tally tally{};
    sonar_tally_add(&tally, sonar_read(static_cast<unsigned int>(channel)));
    while (tally.taken < count) {
        usleep(0);
        sonar_tally_add(&tally, sonar_read(static_cast<unsigned int>(channel)));
    }
    usleep(0);
    return sonar_tally_mean(&tally);
}

void *uss_thread(void *)
{
    do {
        robot::store_shared(sensor.uss1, sonar_read(1));
        robot::store_shared(sensor.uss2, sonar_read(2));
        robot::store_shared(sensor.uss3, sonar_read(3));
        usleep(cycle_pause_us);
    } while (!polling_asked_to_stop());
    return nullptr;
}

#else

int sonar_mean(int channel)
{
    int values[mean_samples];
    for (int &v : values)
        v = sonar_read(static_cast<unsigned int>(channel));
    return sonar_median(values, mean_samples);
}

void *uss_thread(void *)
{
    do {
        robot::store_shared(sensor.uss1, sonar_read(1));
        usleep(channel_pause_us);
        robot::store_shared(sensor.uss2, sonar_read(2));
        usleep(channel_pause_us);
        robot::store_shared(sensor.uss3, sonar_read(3));
        usleep(channel_pause_us);
    } while (!polling_asked_to_stop());
    return nullptr;
}

#endif

} // extern "C"
