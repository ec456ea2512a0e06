#include "drive/drive_task.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

#include "drive/drive_packet.h"
#include "drive/drive_step.h"
#include "state/robot_state.h"
#include "state/shared_access.hpp"

namespace {

// Written by the task thread before it ends, completed by the dispatcher after the join.
drive_result last_result;

// Where a motion stands, as drive_cancel sees it: one value, so a cancel either falls inside
// a motion or before it, never in between. Read and written whole (shared_access.hpp).
enum : int { motion_idle = 0, motion_running = 1, motion_cancel = 2 };
int motion_state = motion_idle;

bool cancel_asked()
{
    return robot::load_shared(motion_state) == motion_cancel;
}

// Where the trace goes; nullptr: nowhere. Read and written whole (shared_access.hpp).
FILE *trace_file = stdout;

class MotorLock {
public:
    MotorLock() { pthread_mutex_lock(&mutex_motor); }
    ~MotorLock() { pthread_mutex_unlock(&mutex_motor); }
    MotorLock(const MotorLock &) = delete;
    MotorLock &operator=(const MotorLock &) = delete;
};

constexpr int left = 0, right = 1;
constexpr const char *side_name[2] = {"left", "right"};
constexpr const char *line_name[2] = {"fd1", "fd2"};

// How each driver has answered during the current motion. The dispatcher resets it before
// the start requests; the task thread writes it between its creation and its join; the
// dispatcher reads it after the join.
struct DriverLink {
    int failures;       // failed exchanges in a row
    int at_fault;       // 1 once the driver is taken as failed: its replies are no longer awaited
    long long waited_us; // spent waiting for its replies since the control pass began
    char what[drive_fault_text_cap];
};
DriverLink link[2];
int first_fault = -1; // the driver found at fault first, or -1

// The control pass under way, for the slow-driver test: when it began (the start speeds' group,
// then each pass's status requests), in microseconds of the monotonic clock; 0 outside the
// passes (the dispatcher's requests and the end sequence are not timed).
long long pass_began_us = 0;
// Set while the dispatcher runs a task: a task body started directly by a robot control
// program starts from fresh links instead.
bool dispatched = false;

void reset_links()
{
    std::memset(link, 0, sizeof link);
    first_fault = -1;
    pass_began_us = 0;
}

long long monotonic_us()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

bool any_fault()
{
    return link[left].at_fault || link[right].at_fault;
}

int line_of(int w)
{
    return w == left ? robot::load_shared(fd1) : robot::load_shared(fd2);
}

// The order of one group's requests: left before right, unless the left driver is at fault
// and the right one is not; the healthy driver is always told first.
void group_order(int order[2])
{
    const bool right_first = link[left].at_fault && !link[right].at_fault;
    order[0] = right_first ? right : left;
    order[1] = right_first ? left : right;
}

const char *request_name(int code)
{
    const char *name = motor_request_name(code);
    return name ? name : "unknown";
}

// Whether `ack` is the acknowledge of one of the five requests.
bool is_acknowledge(int ack)
{
    return (ack & motor_ack_bit) && motor_request_name(ack & ~motor_ack_bit) != nullptr;
}

// What went wrong in a failed exchange, e.g. "no reply to a status request (0x02)".
void describe(const motor_exchange &e, char *out, std::size_t cap)
{
    const char *req = request_name(e.code);
    const int expected = (e.code | motor_ack_bit) & 0xFF;
    if (!e.sent)
        std::snprintf(out, cap, "%s request (0x%02X) not sent: %s", req, e.code, std::strerror(e.err));
    else if (e.ack < 0 && e.waited_out)
        std::snprintf(out, cap, "no reply to a %s request (0x%02X)", req, e.code);
    else if (e.ack < 0 && e.err != EBADRQC)
        std::snprintf(out, cap, "reply to a %s request (0x%02X) not read: %s", req, e.code,
                      std::strerror(e.err));
    else if (e.ack < 0)
        std::snprintf(out, cap, "no reply to a %s request (0x%02X)", req, e.code);
    else if (e.ack != expected && is_acknowledge(e.ack))
        std::snprintf(out, cap,
                      "reply out of step: acknowledge 0x%02X (a %s request's) to a %s request (0x%02X)",
                      e.ack, request_name(e.ack & ~motor_ack_bit), req, e.code);
    else if (e.ack != expected)
        std::snprintf(out, cap, "wrong acknowledge 0x%02X to a %s request (0x%02X), expected 0x%02X", e.ack,
                      req, e.code, expected);
    else
        std::snprintf(out, cap, "short reply to a %s request (0x%02X): %u of %u bytes", req, e.code, e.got,
                      e.want);
}

// Puts driver w at fault for `what`, with the line on standard error (`tail` after it).
void put_at_fault(int w, const char *what, const char *tail)
{
    DriverLink &d = link[w];
    std::snprintf(d.what, sizeof d.what, "%s motor driver (%s): %s", side_name[w], line_name[w], what);
    d.at_fault = 1;
    if (first_fault < 0)
        first_fault = w;
    std::fprintf(stderr, "drive_task: %s%s; ending the motion\n", d.what, tail);
}

// A control pass comes every period: 130 ms of pause and the few ms its exchanges take. One
// that has taken more than twice that, more than a whole period of it waiting for replies,
// is a slow driver's doing: the wheels ran on that long on counts read at its start, and a
// wheel at the top speed covers 24 mm a period. Each driver waited for more than half a
// period of it (at least one was) is at fault.
constexpr long long slow_pass_us = 2LL * drive_period_us;
constexpr long long slow_wait_us = drive_period_us;

// The slow-driver test, at `now`; false when it put a driver at fault.
bool pass_in_time(long long now)
{
    if (pass_began_us == 0)
        return true;
    const long long took = now - pass_began_us;
    if (took <= slow_pass_us || link[left].waited_us + link[right].waited_us <= slow_wait_us)
        return true;
    for (int w : {left, right}) {
        if (link[w].at_fault || link[w].waited_us <= slow_wait_us / 2)
            continue;
        char what[drive_fault_text_cap - 32];
        std::snprintf(what, sizeof what,
                      "slow replies: a control pass took %d ms, %d ms of it waiting for this driver "
                      "(period %d ms)",
                      static_cast<int>(took / 1000), static_cast<int>(link[w].waited_us / 1000),
                      static_cast<int>(drive_period_ms));
        put_at_fault(w, what, "");
    }
    return false;
}

// A new control pass begins: the one before it is judged whole, then the clock starts again.
// False when the one before was too slow.
bool begin_pass()
{
    const long long now = monotonic_us();
    if (!pass_in_time(now))
        return false;
    pass_began_us = now;
    link[left].waited_us = link[right].waited_us = 0;
    return true;
}

// Judges the exchange just made with driver w, begun at `began` (monotonic_us). A failure
// puts the driver at fault at once when it waited out the line's read bound, else at the
// drive_fault_failures-th in a row; during the control passes, so does a pass made too slow
// by waiting for replies.
bool judge(int w, long long began)
{
    motor_exchange e{};
    motor_last_exchange(&e);
    DriverLink &d = link[w];
    const long long now = monotonic_us();
    d.waited_us += now - began;
    if (e.result == 0) {
        d.failures = 0;
        return pass_in_time(now);
    }
    ++d.failures;
    if (d.at_fault || (!e.waited_out && d.failures < drive_fault_failures))
        return false;
    // Room for the driver's name in front of it.
    char what[drive_fault_text_cap - 32];
    describe(e, what, sizeof what);
    char tail[48] = "";
    if (!e.waited_out)
        std::snprintf(tail, sizeof tail, ", %d exchanges in a row", d.failures);
    put_at_fault(w, what, tail);
    return false;
}

// What became of one request.
enum class Sent { ok, failed, posted };

// One control request to driver w; to a driver at fault it is posted, no reply awaited.
Sent send_speed(int w, int speed)
{
    if (link[w].at_fault) {
        unsigned char req[motor_control_len];
        motor_control_bytes(req, speed, drive_byte2, drive_byte3);
        motor_post_request(line_of(w), req, motor_control_len);
        return Sent::posted;
    }
    const long long began = monotonic_us();
    motor_send_control_packet(line_of(w), speed, drive_byte2, drive_byte3);
    return judge(w, began) ? Sent::ok : Sent::failed;
}

// One clear, start or stop request to driver w, posted likewise to a driver at fault.
Sent send_code(int w, unsigned char code)
{
    if (link[w].at_fault) {
        motor_post_request(line_of(w), &code, 1);
        return Sent::posted;
    }
    const int fd = line_of(w);
    const long long began = monotonic_us();
    if (code == motor_req_clear)
        motor_send_clear_packet(fd);
    else if (code == motor_req_start)
        motor_send_start_packet(fd);
    else
        motor_send_stop_packet(fd);
    return judge(w, began) ? Sent::ok : Sent::failed;
}

// The exchanges of one group, in order, until a driver is at fault; false then.
template <typename... Acts>
bool in_order(Acts... acts)
{
    return ((acts(), !any_fault()) && ...);
}

void write_text(const char *text, int len)
{
    FILE *const out = robot::load_shared(trace_file);
    if (len > 0 && out != nullptr) {
        std::fwrite(text, 1, static_cast<std::size_t>(len), out);
        std::fflush(out);
    }
}

void write_text(const char *text)
{
    write_text(text, static_cast<int>(std::strlen(text)));
}

// One line of the dispatcher's own trace.
void trace_line(const char *line)
{
    FILE *const out = robot::load_shared(trace_file);
    if (out != nullptr) {
        std::fputs(line, out);
        std::fputc('\n', out);
        std::fflush(out);
    }
}

// The step's lines with each group of speeds sent, under its own hold of the lock, where it
// falls among them; then the step's message. Stops where a driver is found at fault (false).
bool carry_out(const drive_step &s)
{
    int written = 0;
    for (int i = 0; i < s.groups; ++i) {
        const drive_group &g = s.group[i];
        write_text(s.text + written, g.text_at - written);
        written = g.text_at;
        MotorLock lock;
        if (!in_order(
                [&] {
                    if (g.has_left)
                        send_speed(left, g.left);
                },
                [&] {
                    if (g.has_right)
                        send_speed(right, g.right);
                }))
            return false;
    }
    write_text(s.text + written, s.text_len - written);
    if (s.note[0] != '\0')
        std::fputs(s.note, stderr);
    return true;
}

// One status exchange with driver w; a failed one leaves *count as it was.
void read_count(int w, int *count)
{
    unsigned char status_byte;
    unsigned short status_word;
    const long long began = monotonic_us();
    motor_recv_status_packet(line_of(w), &status_byte, &status_word, count);
    judge(w, began);
}

// One status exchange per driver; a failed one leaves that wheel's last good count. False
// when a driver is at fault (the right one is not asked once the left one is).
bool read_counts(int *count_l, int *count_r)
{
    MotorLock lock;
    return in_order([&] { read_count(left, count_l); }, [&] { read_count(right, count_r); });
}

// Once both wheels have been told speed 0, their counts are read again until two reads a
// period apart agree (the wheels have come to rest), at most this many times: the motion's
// verdict is taken from where the wheels stopped, not from where the last pass saw them.
constexpr int settle_reads = 4;

// Reads the counts of the drivers not at fault, healthy first, into counts (left, right).
void read_healthy_counts(int counts[2])
{
    MotorLock lock;
    int order[2];
    group_order(order);
    for (int w : order)
        if (!link[w].at_fault)
            read_count(w, &counts[w]);
}

// The end of every motion: speed 0 to both drivers, then speed 0 again (a rotation marks a
// failed one with "error"); the counts read until the wheels are at rest; the clear requests.
// No wheel is sent any other speed: a rotation's start speeds, which it used to hand the
// drivers once more before the clear, would set a wheel turning again, and with a slow driver
// the clear might come only after it has turned on for a while. counts holds the last counts
// read and gets the counts at rest; a motion that never started its wheels reads none.
void end_motion(const drive_motion &m, bool wheels_started, int counts[2])
{
    pass_began_us = 0;
    int order[2];
    for (int group = 0; group < 2; ++group) {
        MotorLock lock;
        group_order(order);
        for (int w : order)
            if (send_speed(w, 0) == Sent::failed && group == 1 && m.cmd == 'r')
                std::fputs("error", stderr);
    }
    int before[2] = {counts[0], counts[1]};
    for (int i = 0; wheels_started && i < settle_reads; ++i) {
        if (i > 0)
            usleep(drive_period_us);
        read_healthy_counts(counts);
        if (i > 0 && counts[0] == before[0] && counts[1] == before[1])
            break;
        before[0] = counts[0];
        before[1] = counts[1];
    }
    MotorLock lock;
    group_order(order);
    for (int w : order)
        send_code(w, motor_req_clear);
}

// The drivers found at fault so far, into the result.
void record_faults()
{
    last_result.fault = (link[left].at_fault ? 1 : 0) | (link[right].at_fault ? 2 : 0);
    std::snprintf(last_result.fault_text, sizeof last_result.fault_text, "%s",
                  first_fault >= 0 ? link[first_fault].what : "");
}

void refuse(char cmd, int amount, int duration, const char *why)
{
    std::fprintf(stderr, "drive_task: motion '%c' refused: %s\n", cmd, why);
    last_result = {};
    last_result.cmd = cmd;
    last_result.amount = amount;
    last_result.duration = duration;
    last_result.refused = 1;
}

long long monotonic_ms()
{
    return monotonic_us() / 1000;
}

// The one control loop of the three tasks: start, passes of the two phases, end.
[[noreturn]] void run_motion(char cmd, const void *pair)
{
    const int *args = static_cast<const int *>(pair);
    const int amount = args[0], duration = args[1];
    if (!dispatched)
        reset_links();
    drive_motion m;
    drive_step step;
    char why[drive_note_cap];
    if (drive_plan_check(cmd, amount, duration, why, sizeof why) != 0) {
        refuse(cmd, amount, duration, why);
        robot::store_shared(mtask_flag, 1);
        pthread_exit(nullptr);
    }
    drive_plan(&m, cmd, amount, duration, &step);
    write_text(step.text);
    // A driver may already have failed its start request, or the motion been cancelled
    // during the start requests: then no wheel is started.
    bool cancelled = cancel_asked();
    bool going = !any_fault() && !cancelled;
    const bool wheels_started = going;
    if (going) {
        MotorLock lock;
        pass_began_us = monotonic_us();
        going = in_order([] { send_code(left, motor_req_clear); }, [] { send_code(right, motor_req_clear); },
                         [&] { send_speed(left, step.group[0].left); },
                         [&] { send_speed(right, step.group[0].right); });
    }
    const long long t0 = monotonic_ms();
    if (going) {
        if (step.pause_before_tail)
            usleep(drive_period_us);
        write_text(step.tail);
    }

    int count_l = 0, count_r = 0;
    while (going && m.phase != drive_phase_over) {
        if (cancel_asked()) {
            cancelled = true;
            break;
        }
        const int phase = m.phase;
        if (!begin_pass() || !read_counts(&count_l, &count_r))
            break;
        drive_pass_at(&m, count_l, count_r, monotonic_ms() - t0, &step);
        if (!carry_out(step))
            break;
        if (m.phase == drive_phase_over)
            break;
        if (m.phase != phase) {
            drive_second_entry(&m, &step);
            if (!carry_out(step))
                break;
            continue;
        }
        usleep(drive_period_us);
    }
    int counts[2] = {count_l, count_r};
    end_motion(m, wheels_started, counts);
    last_result = {};
    last_result.cmd = cmd;
    last_result.amount = amount;
    last_result.duration = duration;
    last_result.vl = m.vl;
    last_result.vr = m.vr;
    last_result.count_l = counts[left];
    last_result.count_r = counts[right];
    last_result.xl = drive_mm(counts[left]);
    last_result.xr = drive_mm(counts[right]);
    last_result.target_l = m.target_l;
    last_result.target_r = m.target_r;
    last_result.band_mm = drive_end_band_mm(cmd);
    last_result.passes = m.passes;
    last_result.stopped_early = m.stopped_early || m.phase != drive_phase_over ? 1 : 0;
    last_result.cancelled = cancelled ? 1 : 0;
    record_faults();
    last_result.done = !last_result.stopped_early && !cancelled && last_result.fault == 0 &&
            drive_within_band(&m, counts[left], counts[right])
        ? 1
        : 0;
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

int drive_cancel(void)
{
    int expected = motion_running;
    std::atomic_ref<int> state(motion_state);
    return state.compare_exchange_strong(expected, motion_cancel) || expected == motion_cancel ? 1 : 0;
}

void drive_trace_to(FILE *f)
{
    robot::store_shared(trace_file, f);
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
    char why[drive_note_cap];
    if (body != nullptr && drive_plan_check(cmd, amount, duration, why, sizeof why) != 0) {
        refuse(cmd, amount, duration, why);
        return -1;
    }

    reset_links();
    // A cancel asked for before this point was meant for no motion: it is dropped here.
    robot::store_shared(motion_state, static_cast<int>(motion_running));
    robot::store_shared(mtask_flag, 0);
    int pair[2] = {amount, duration};
    {
        // Both drivers are enabled even when one fails: the task then ends at once and the
        // stop below disables the other again.
        MotorLock lock;
        send_code(left, motor_req_start);
        send_code(right, motor_req_start);
    }
    bool started = false;
    if (body == nullptr) {
        trace_line("command_errer");
    } else {
        if (cmd == 's')
            trace_line("t start");
        dispatched = true;
        if (pthread_create(&motor_task, &attr_motor, body, pair) != 0)
            trace_line("motor_task create error");
        else
            started = true;
    }
    if (started)
        pthread_join(motor_task, nullptr);
    dispatched = false;
    {
        MotorLock lock;
        int order[2];
        group_order(order);
        for (int w : order)
            send_code(w, motor_req_stop);
        group_order(order);
        for (int w : order)
            send_code(w, motor_req_clear);
    }
    if (started)
        record_faults();
    reset_links();
    robot::store_shared(motion_state, static_cast<int>(motion_idle));
    return started && last_result.cancelled ? 1 : 0;
}

} // extern "C"
