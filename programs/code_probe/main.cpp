// Code probe: about five times a second writes the selector 1 to the sensor board's code
// device "/dev/irs_code" (see code_select.h), reads the code back on a fresh opening and
// prints the selector (plus one, as the board counts) and the code. Runs until killed or
// until the device cannot be opened (status 1, nothing on standard output). When the board
// stops answering, the lines go on with the earlier code and a note on standard error says
// so, once for the whole silence.
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "bytes/byte_record.h"
#include "line/device_path.h"
#include "sensor_board/code_select.h"

static_assert(sizeof(int) == code_selector_len, "the selector goes out as one int");

namespace {

// Pauses of one pass: after the selector, after the second opening, and between passes.
constexpr useconds_t code_select_wait_us = 10000;
constexpr useconds_t code_reopen_wait_us = 100000;
constexpr useconds_t code_pass_wait_us = 100000;

// The board answers at once; a read that has waited this long takes nothing.
constexpr int code_wait_ms = 100;

// Reads one code byte into code, waiting at most code_wait_ms; leaves code as it was when
// nothing came. True when a byte came.
bool read_code(int fd, char &code)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, code_wait_ms) != 1 || read(fd, &code, 1) != 1)
        return false;
    robot_bytes_note(bytes_codes, robot_bytes_from_device, &code, 1);
    return true;
}

// A pass in which neither read brought a byte prints the code it already had, which looks
// like a fresh one: say so once when the board falls silent, and once when it answers again.
void report_silence(bool answered, bool &silent)
{
    if (!answered && !silent)
        std::fputs("code_probe: no code from /dev/irs_code; the lines repeat the earlier code "
                   "until it answers again\n",
                   stderr);
    else if (answered && silent)
        std::fputs("code_probe: /dev/irs_code answers again\n", stderr);
    silent = !answered;
}

} // namespace

int main()
{
    char path_buf[256];
    const char *path = robot_device_path("/dev/irs_code", path_buf, sizeof path_buf);
    char code = code_initial;
    bool silent = false;
    for (;;) {
        int irs_select = code_selector;
        const int fd = open(path, O_RDWR);
        if (fd < 0) {
            std::fputs("Error opening /dev/irs_code\n", stderr);
            return 1;
        }
        const ssize_t r = write(fd, &irs_select, sizeof irs_select);
        robot_bytes_note(bytes_codes, robot_bytes_to_device, &irs_select, r);
        usleep(code_select_wait_us);
        bool answered = read_code(fd, code);
        close(fd);

        // The board keeps the code for a reading on a new opening.
        const int again = open(path, O_RDWR);
        usleep(code_reopen_wait_us);
        if (again >= 0 && read_code(again, code))
            answered = true;
        report_silence(answered, silent);
        std::printf("irs_select=%d irs_get_code=%c\n", irs_select + 1, code);
        std::fflush(stdout);
        if (again >= 0)
            close(again);
        usleep(code_pass_wait_us);
    }
}
