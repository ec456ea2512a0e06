/*
 * Names the errno value a failed motor driver exchange left behind: writes "OK", "EINVAL",
 * "EBADRQC" or "EOTHER" as one line on standard error. Returns 0 for 0, else 1.
 */
#ifndef ROBOT_FAULT_TEXT_H
#define ROBOT_FAULT_TEXT_H

#ifdef __cplusplus
extern "C" {
#endif

int fault_text(int code);

#ifdef __cplusplus
}
#endif

#endif
