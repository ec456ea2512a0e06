#include "drive/drive_task.h"

#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "drive/drive_packet.h"
#include "drive/drive_step.h"
#include "state/robot_state.h"
#include "state/shared_access.hpp"

namespace {

// Written by the task thread before it ends, read after the join.
drive_result last_result;

class MotorLock {
public:
    MotorLock() { pthread_mutex_lock(&mutex_motor); }
    ~MotorLock() { pthread_mutex_unlock(&mutex_motor); }
    MotorLock(const MotorLock &) = delete;
    MotorLock &operator=(const MotorLock &) = delete;
};

int line_left()
{
    return robot::load_shared(fd1);
}

int line_right()
{
    return robot::load_shared(fd2);
}

int send_speed(int fd, int speed)
{
    return motor_send_control_packet(fd, speed, drive_byte2, drive_byte3);
}

void write_text(const char *text, int len)
{
    if (len > 0) {
        std::fwrite(text, 1, static_cast<std::size_t>(len), stdout);
        std::fflush(stdout);
    }
}

void write_text(const char *text)
{
    write_text(text, static_cast<int>(std::strlen(text)));
}

// The step's lines with each group of speeds sent, under its own hold of the lock, where it
// falls among them; then the step's message.
void carry_out(const drive_step &s)
{
    int written = 0;
    for (int i = 0; i < s.groups; ++i) {
        const drive_group &g = s.group[i];
        write_text(s.text + written, g.text_at - written);
        written = g.text_at;
        MotorLock lock;
        if (g.has_left)
            send_speed(line_left(), g.left);
        if (g.has_right)
            send_speed(line_right(), g.right);
    }
    write_text(s.text + written, s.text_len - written);
    if (s.note[0] != '\0')
        std::fputs(s.note, stderr);
}

// One status exchange per driver; a failed one leaves that wheel's last good count.
void read_counts(int *count_l, int *count_r)
{
    unsigned char status_byte;
    unsigned short status_word;
    MotorLock lock;
    motor_recv_status_packet(line_left(), &status_byte, &status_word, count_l);
    motor_recv_status_packet(line_right(), &status_byte, &status_word, count_r);
}

void end_motion(const drive_motion &m)
{
    {
        MotorLock lock;
        send_speed(line_left(), 0);
        send_speed(line_right(), 0);
    }
    if (m.cmd == 'r') {
        // The rotation hands both drivers their start speeds again before the clear.
        {
            MotorLock lock;
            if (send_speed(line_left(), m.vl) != 0)
                std::fputs("error", stderr);
            if (send_speed(line_right(), m.vr) != 0)
                std::fputs("error", stderr);
        }
        MotorLock lock;
        motor_send_clear_packet(line_left());
        motor_send_clear_packet(line_right());
    } else {
        MotorLock lock;
        send_speed(line_left(), 0);
        send_speed(line_right(), 0);
        motor_send_clear_packet(line_left());
        motor_send_clear_packet(line_right());
    }
}

void refuse_duration(char cmd, int duration)
{
    std::fprintf(stderr, "drive_task: motion '%c' refused: duration %d is not above 0\n", cmd,
                 duration);
}

// The one control loop of the three tasks: start, passes of the two phases, end.
[[noreturn]] void run_motion(char cmd, const void *pair)
{
    const int *args = static_cast<const int *>(pair);
    const int amount = args[0], duration = args[1];
    drive_motion m;
    drive_step step;
    if (drive_plan(&m, cmd, amount, duration, &step) == 0) {
        write_text(step.text);
        {
            MotorLock lock;
            motor_send_clear_packet(line_left());
            motor_send_clear_packet(line_right());
            send_speed(line_left(), step.group[0].left);
            send_speed(line_right(), step.group[0].right);
        }
        if (step.pause_before_tail)
            usleep(drive_period_us);
        write_text(step.tail);

        int count_l = 0, count_r = 0;
        while (m.phase != drive_phase_over) {
            const int phase = m.phase;
            read_counts(&count_l, &count_r);
            drive_pass(&m, count_l, count_r, &step);
            carry_out(step);
            if (m.phase == drive_phase_over)
                break;
            if (m.phase != phase) {
                drive_second_entry(&m, &step);
                carry_out(step);
                continue;
            }
            usleep(drive_period_us);
        }
        last_result = {cmd, amount, duration, m.vl, m.vr, count_l, count_r, drive_mm(count_l),
                       drive_mm(count_r), m.target_l, m.target_r, m.passes, m.stopped_early};
        end_motion(m);
    } else {
        refuse_duration(cmd, duration);
    }
    robot::store_shared(mtask_flag, 1);
    pthread_exit(nullptr);
}

} // namespace

extern "C" {

void *drive_task_straight(void *pair)
{
    run_motion('s', pair);
}

void *drive_task_rotate(void *pair)
{
    run_motion('r', pair);
}

void *drive_task_circle(void *pair)
{
    run_motion('c', pair);
}

void drive_last_result(drive_result *out)
{
    *out = last_result;
}

int drive_task(char cmd, int amount, int duration)
{
    void *(*body)(void *) = nullptr;
    if (cmd == 's')
        body = drive_task_straight;
    else if (cmd == 'r')
        body = drive_task_rotate;
    else if (cmd == 'c')
        body = drive_task_circle;
    if (body != nullptr && duration <= 0) {
        refuse_duration(cmd, duration);
        return -1;
    }

    robot::store_shared(mtask_flag, 0);
    int pair[2] = {amount, duration};
    {
        MotorLock lock;
        motor_send_start_packet(line_left());
        motor_send_start_packet(line_right());
    }
    bool started = false;
    if (body == nullptr) {
        std::puts("command_errer");
    } else {
        if (cmd == 's')
            std::puts("t start");
        std::fflush(stdout);
        if (pthread_create(&motor_task, &attr_motor, body, pair) != 0)
            std::puts("motor_task create error");
        else
            started = true;
    }
    std::fflush(stdout);
    if (started)
        pthread_join(motor_task, nullptr);
    {
        MotorLock lock;
        motor_send_stop_packet(line_left());
        motor_send_stop_packet(line_right());
        motor_send_clear_packet(line_left());
        motor_send_clear_packet(line_right());
    }
    return 0;
}

} // extern "C"
