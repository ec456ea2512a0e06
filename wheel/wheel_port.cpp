#include "wheel/wheel_port.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "bytes/byte_record.h"
#include "line/device_path.h"
#include "line/line_util.h"
#include "state/robot_state.h"

// Build settings: the encoder monitor gives lolita 20 attempts and leaves the count in
// lolita_r / lolita_l; it and the wheel stop program send speed commands without caches.
#ifdef ROBOT_WHEELMON_BUILD
#define ROBOT_WHEEL_NO_CACHE 1
#endif

namespace {

constexpr char board_path[] = "/dev/velkS0";
#ifdef ROBOT_WHEELMON_BUILD
constexpr int query_attempts = 20;
#else
constexpr int query_attempts = 5;
#endif

[[noreturn]] void open_failed()
{
    const int err = errno;
    if (err == ENOENT)
        std::puts("no such file");
    else if (err == EACCES)
        std::puts("permission");
    else
        std::puts("other");
    std::fputs("fd1 open error\n", stderr);
    std::exit(-1);
}

int open_board()
{
    char buf[4096];
    int fd = open(robot_device_path(board_path, buf, sizeof buf), O_RDWR);
    if (fd < 0)
        open_failed();
    return fd;
}

char value_to_send(char dir, char speed)
{
    switch (dir) {
    case 'r':
        return static_cast<char>(-static_cast<signed char>(speed));
    case 'b':
        return 0;
    default:
        return speed;
    }
}

void set_speed(char command, char dir, char speed, [[maybe_unused]] int &speed_cache,
               [[maybe_unused]] char &dir_cache, [[maybe_unused]] char &dis_cache)
{
    const char value = value_to_send(dir, speed);
#ifndef ROBOT_WHEEL_NO_CACHE
    if (dir == dir_cache && static_cast<signed char>(value) == speed_cache)
        return;
    if (dir == 'f' || dir == 'r' || dir == 'b')
        dis_cache = dir;
#endif
    send_byte(command);
    send_byte(value);
#ifndef ROBOT_WHEEL_NO_CACHE
    speed_cache = static_cast<signed char>(value);
    dir_cache = dir;
#endif
}

// One query attempt: the command, then eight answer bytes. count is decoded again from the
// count bytes after each of them comes, those still to come taken as 0, so an attempt that
// times out leaves in count what it had gathered. False as soon as a byte does not come.
bool query_once(char command, int &count)
{
    send_byte(command);
    unsigned char bytes[wheel_count_len] = {};
    count = 0;
    for (int i = 0; i < wheel_answer_len; ++i) {
        read_byte();
        if (motor_read_err == 1)
            return false;
        if (i < wheel_count_len) {
            bytes[i] = static_cast<unsigned char>(motor_resp);
            count = encoder_count(bytes);
        }
    }
    return true;
}

} // namespace

extern "C" {

void send_byte(char byte)
{
    usleep(10);
    int fd = open_board();
    const ssize_t n = write(fd, &byte, 1);
    robot_bytes_note(bytes_wheel_board, robot_bytes_to_device, &byte, n);
    close(fd);
}

void motor_right(char dir, char speed)
{
    set_speed(wheel_cmd_speed_right, dir, speed, motor_speed_r, motor_dir_r, motor_dis_r);
}

void motor_left(char dir, char speed)
{
    set_speed(wheel_cmd_speed_left, dir, speed, motor_speed_l, motor_dir_l, motor_dis_l);
}

void read_byte(void)
{
    int fd = open_board();
    termios saved;
    set_serial_port(fd, &saved);
    motor_resp = get_serial_char_motor(fd);
    close_serial_port(fd, &saved);
}

#ifdef ROBOT_WHEELMON_BUILD
void lolita(char side)
{
    if (side != 'r' && side != 'l')
        return;
    const char command = side == 'r' ? wheel_cmd_read_right : wheel_cmd_read_left;
    int &count = side == 'r' ? lolita_r : lolita_l;
    for (int attempt = 0; attempt < query_attempts; ++attempt) {
        if (query_once(command, count))
            return;
        ++motor_err_cnt;
    }
}
#else
int lolita(char side)
{
    if (side != 'r' && side != 'l')
        return 0;
    const char command = side == 'r' ? wheel_cmd_read_right : wheel_cmd_read_left;
    for (int attempt = 0; attempt < query_attempts; ++attempt) {
        int count = 0;
        if (query_once(command, count))
            return count;
        ++motor_err_cnt;
    }
    return 0;
}
#endif

} // extern "C"
