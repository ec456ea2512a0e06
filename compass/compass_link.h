/*
 * The robot's compass: everything a control program needs of it in one include.
 *
 *   compass/compass_line.h     the line "/dev/ttyS1", its commands, ini_ds and ds_get
 *   compass/compass_reply.h    the six-byte heading reply and its decoding
 *   compass/compass_tracker.h  the heading tracker ds_thread and its update step
 */
#ifndef ROBOT_COMPASS_LINK_H
#define ROBOT_COMPASS_LINK_H

#include "compass/compass_line.h"
#include "compass/compass_reply.h"
#include "compass/compass_tracker.h"

#endif
