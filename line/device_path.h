/*
 * Where a device file lives. Every module that opens "/dev/NAME" opens
 * "$ROBOT_DEV_DIR/NAME" instead when that environment variable is set (the simulated
 * robot links its devices into such a directory), and "/dev/NAME" otherwise.
 */
#ifndef ROBOT_DEVICE_PATH_H
#define ROBOT_DEVICE_PATH_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Resolves dev_path ("/dev/NAME") into buf of len bytes and returns buf. A path that does
 * not start with "/dev/", or no ROBOT_DEV_DIR, gives dev_path unchanged. A result that does
 * not fit gives "" (so the open fails as for a missing device). */
const char *robot_device_path(const char *dev_path, char *buf, size_t len);

#ifdef __cplusplus
}
#endif

#endif
