/*
 * Motor driver packets: one driver per wheel, each on an already open line (the left wheel's
 * on fd1, the right wheel's on fd2). Nothing here opens, configures or locks a line; callers
 * hold mutex_motor around every exchange.
 *
 * Every exchange is one request written in one write, then one reply read. The first reply
 * byte is the acknowledge: the request code with bit 7 set.
 *
 *   request   code  request bytes                      reply bytes  acknowledge
 *   clear     0x00  code                               1            0x80
 *   control   0x01  code, speed, byte2, byte3          1            0x81
 *   status    0x02  code                               8 (4)        0x82
 *   start     0x04  code                               1            0x84
 *   stop      0x08  code                               1            0x88
 *
 * Control: speed is a signed byte (two's complement), positive forward, 0 stands still; the
 * low 8 bits of each int argument are sent.
 *
 * Status reply, 8 bytes:               Status reply, 4 bytes (the build that the wheel board
 *   0     acknowledge 0x82             programs carry, ROBOT_STATUS4_BUILD):
 *   1     status byte                    0  acknowledge 0x82
 *   2..3  16-bit word, little-endian     1  first byte
 *   4..7  pulse count since the last     2  second byte
 *         clear, signed 32-bit, LE       3  third byte
 * (motor_status.h decodes the 8-byte reply.)
 *
 * Every exchange first drops whatever input is still pending on the line (a reply that came
 * after its exchange gave up, a stray byte), so a reply is only ever read after its own
 * request went out. Each reply is read whole: after the first bytes, the rest gets as long
 * again as the line's read bound (VTIME; 100 ms on a line without one) to come.
 *
 * Results: 0, or -1 with errno set. Besides what write and read leave: EINVAL for a bad
 * argument, EBADRQC for a wrong acknowledge or no reply byte, EBADMSG for a reply that
 * came shorter than asked for. The read waits as long as the line's settings say: give the
 * line a bounded read (VMIN 0, VTIME) if a silent driver must not hold the caller for ever.
 * On such a line the wait for the first reply byte is made here, VTIME tenths of a second
 * measured on the monotonic clock (line/line_wait.h), rather than by the terminal driver's
 * own timer; a signal does not cut it short.
 * Messages on standard error: perror "Send" and "errno : N" when the write fails, perror
 * "Recv" when the read fails or the reply is short, perror "ReqCode" for a wrong acknowledge
 * or no reply. motor_last_exchange tells the calling thread how its last exchange went, in
 * more detail than errno.
 */
#ifndef ROBOT_DRIVE_PACKET_H
#define ROBOT_DRIVE_PACKET_H

#include <stddef.h>

#include "drive/motor_status.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    motor_req_clear = 0x00,
    motor_req_control = 0x01,
    motor_req_status = 0x02,
    motor_req_start = 0x04,
    motor_req_stop = 0x08,
    motor_ack_bit = 0x80,
    motor_control_len = 4,
    motor_status4_len = 4,
};

/* The request's name in messages ("clear", "control", "status", "start", "stop"); NULL for a
 * code that is no request. */
static inline const char *motor_request_name(int code)
{
    switch (code) {
    case motor_req_clear:
        return "clear";
    case motor_req_control:
        return "control";
    case motor_req_status:
        return "status";
    case motor_req_start:
        return "start";
    case motor_req_stop:
        return "stop";
    default:
        return NULL;
    }
}

/* Drops pending input, writes req_len bytes of req, reads up to reply_len bytes into reply
 * and checks the acknowledge. Without a reply buffer, reply_len must be 0 or 1; then, and
 * with a reply length of 0, the one acknowledge byte is read into a buffer of the exchange's
 * own (reply is never written beyond reply_len bytes). A reply that has not come whole once
 * its rest has waited one more read bound fails: EBADRQC when its first byte is not the
 * acknowledge, else EBADMSG. */
int motor_request(int fd, const unsigned char *req, unsigned char *reply, int req_len, unsigned reply_len);

/* How the calling thread's last exchange (motor_request, or a motor_post_request) went. */
struct motor_exchange {
    int code;           /* request code, or -1 when the arguments were refused */
    int sent;           /* 1 once the request was written */
    int result;         /* as returned: 0 or -1 */
    int err;            /* errno after a failure, else 0 */
    unsigned got, want; /* reply bytes read, reply bytes expected (0, 0 for a post) */
    int ack;            /* the first reply byte, or -1 when none came */
    int waited_out;     /* 1 when the read bound ran out: no byte came, or not the whole reply */
};
void motor_last_exchange(struct motor_exchange *out);

/* For a driver that no longer answers: drops pending input and writes the request, without
 * waiting for a reply (a late one is dropped by the next exchange). 0, or -1 with errno set
 * and the "Send" lines as for motor_request; EINVAL when req_len < 1 or req is missing. */
int motor_post_request(int fd, const unsigned char *req, int req_len);

/* The four bytes of a control request: the code, then the low 8 bits of each argument. */
void motor_control_bytes(unsigned char req[4], int speed, int byte2, int byte3);

int motor_send_clear_packet(int fd);
int motor_send_start_packet(int fd);
int motor_send_stop_packet(int fd);
int motor_send_control_packet(int fd, int speed, int byte2, int byte3);

#ifdef ROBOT_STATUS4_BUILD
/* The outputs are written only when the exchange succeeded. */
int motor_recv_status_packet(int fd, unsigned char *first, unsigned char *second, unsigned char *third);
#else
/* The outputs are written only when the exchange succeeded. */
int motor_recv_status_packet(int fd, unsigned char *status_byte, unsigned short *status_word,
                             int *pulse_count);
#endif

#ifdef __cplusplus
}
#endif

#endif
