/*
 * The byte log: every chunk of bytes that went between a program and one of the robot's
 * devices, one line per chunk. The modules write it on the robot when ROBOT_BYTES names a
 * file (bytes/byte_record.h), the simulated robot writes it with --bytes, and robot_bytes
 * reads either. Format version 1:
 *
 *   # robot-bytes 1 program=example_control start=2025-03-14T09:26:53.589Z
 *   T_MS DEVICE DIR HEX...
 *   1523.407 motor_l < 01 7f 00 00
 *   1524.112 motor_l > 81
 *   # 12 lines lost
 *
 *   header  the first line: "# robot-bytes", the format version, then key=value words:
 *           program  the program that wrote the log (robot_sim for the simulator's own)
 *           start    the wall-clock time (UTC, ISO 8601, milliseconds) at T_MS 0
 *           Readers take unknown keys without complaint; a log without the header (written
 *           before it existed) is read as version 1.
 *   T_MS    milliseconds since the log started, three decimals, from a monotonic clock;
 *           never decreasing from one line to the next
 *   DEVICE  the device's name: velkS0 (wheel board), motor_l / motor_r (the motor driver
 *           lines fd1 / fd2), ttyS0 (ultrasonic unit), ttyS1 (compass bridge), irs_ts_ws and
 *           irs_code (sensor board). A motor driver line that was neither fd1 nor fd2 when
 *           it was used is motor_fdN, N its descriptor.
 *   DIR     "<" bytes the program wrote to the device, ">" bytes the device sent that the
 *           program read
 *   HEX     the bytes, two lower-case hex digits each, separated by single spaces
 *
 * A line "# N lines lost" stands where N lines were left out because the file fell behind;
 * any other line starting with "#" is a comment. A chunk is what one read or write moved:
 * the two ends of a line may cut the same bytes into different chunks, so logs written at the
 * two ends compare as byte streams per device and direction.
 *
 * The functions here turn one line into text and back: no file, no clock, no allocation.
 */
#ifndef ROBOT_BYTE_LOG_FORMAT_H
#define ROBOT_BYTE_LOG_FORMAT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ROBOT_BYTES_HEADER_START "# robot-bytes "

enum {
    robot_bytes_version = 1,
    robot_bytes_to_device = '<',   /* the program wrote these bytes */
    robot_bytes_from_device = '>', /* the device sent these bytes */
    robot_bytes_name_len = 24,     /* room for a device name with its terminator */
    robot_bytes_program_len = 64,  /* room for a program name with its terminator */
    robot_bytes_start_len = 32,    /* room for the start time with its terminator */
    /* The longest header robot_bytes_format_header writes, with its line end and terminator. */
    robot_bytes_header_len = 160,
};

/* The devices, in the order of their names above. */
enum robot_bytes_device {
    bytes_wheel_board,
    bytes_motor_left,
    bytes_motor_right,
    bytes_ultrasonic,
    bytes_compass,
    bytes_contacts,
    bytes_codes,
    bytes_device_count,
};

/* The device's name in the log ("velkS0", ...); NULL for a number that is no device. */
const char *robot_bytes_device_name(int device);

/* The device a name stands for, or -1 (motor_fdN is no device of the table). */
int robot_bytes_device_of(const char *name);

/* Writes one chunk's line, with its line end, into out (of out_len bytes) and returns its
 * length; -1 when it does not fit (out then holds nothing usable). t_us: microseconds since
 * the log started, shown as T_MS with three decimals. */
int robot_bytes_format_line(char *out, size_t out_len, long long t_us, const char *device, char dir,
                            const unsigned char *bytes, size_t n);

/* Writes the header line, with its line end, into out and returns its length (-1 when it does
 * not fit). Characters of `program` other than letters, digits, '.', '_', '-' become '_'; the
 * name is cut at robot_bytes_program_len - 1. wall_s and wall_ms: the wall-clock time at T_MS
 * 0, in seconds since 1970 (UTC) and milliseconds. */
int robot_bytes_format_header(char *out, size_t out_len, const char *program, long long wall_s, int wall_ms);

/* What a line of the log is. */
enum robot_bytes_kind {
    bytes_chunk,   /* a chunk: t_us, device, dir, the bytes */
    bytes_header,  /* the header: version, program, start */
    bytes_lost,    /* "# N lines lost": lost */
    bytes_comment, /* another line starting with '#', or an empty line */
};

struct robot_bytes_line {
    int kind;
    long long t_us;
    char device[robot_bytes_name_len];
    char dir;
    size_t n; /* bytes of the chunk, as many as the line holds */
    unsigned long lost;
    int version;
    char program[robot_bytes_program_len];
    char start[robot_bytes_start_len];
};

/* Why a line was refused. */
enum robot_bytes_error {
    bytes_ok,
    bytes_bad_time,      /* T_MS is not a number with three decimals */
    bytes_bad_device,    /* no device name, or one too long or not printable */
    bytes_bad_direction, /* DIR is neither "<" nor ">" */
    bytes_bad_hex,       /* a byte is not two lower-case hex digits */
    bytes_no_bytes,      /* a chunk line without bytes */
    bytes_too_many,      /* more bytes than the caller's buffer holds */
    bytes_bad_header,    /* "# robot-bytes" without a version number */
    bytes_bad_lost,      /* "# ... lines lost" without a count */
};

/* The text of an error ("T_MS is not a number with three decimals", ...). */
const char *robot_bytes_error_text(int error);

/* Reads one line of len characters (its line end may be left on) into *out, the chunk's bytes
 * into bytes (room for cap). Returns bytes_ok or the error. */
int robot_bytes_parse_line(const char *line, size_t len, struct robot_bytes_line *out, unsigned char *bytes,
                           size_t cap);

#ifdef __cplusplus
}
#endif

#endif
