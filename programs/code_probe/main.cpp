// Code probe: about five times a second writes the selector 1 to the sensor board's code
// device "/dev/irs_code" (see code_select.h), reads the code back on a fresh opening and
// prints the selector (plus one, as the board counts) and the code. Runs until killed or
// until the device cannot be opened (status 1, nothing on standard output).
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "line/device_path.h"
#include "programs/code_probe/code_select.h"

static_assert(sizeof(int) == code_selector_len, "the selector goes out as one int");

namespace {

// The board answers at once; a read that has waited this long takes nothing.
constexpr int code_wait_ms = 100;

// Reads one code byte into code, waiting at most code_wait_ms; leaves code as it was when
// nothing came.
void read_code(int fd, char &code)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, code_wait_ms) == 1) {
        [[maybe_unused]] const ssize_t r = read(fd, &code, 1);
    }
}

} // namespace

int main()
{
    char path_buf[256];
    const char *path = robot_device_path("/dev/irs_code", path_buf, sizeof path_buf);
    char code = code_initial;
    for (;;) {
        int irs_select = code_selector;
        const int fd = open(path, O_RDWR);
        if (fd < 0) {
            std::fputs("Error opening /dev/irs_code\n", stderr);
            return 1;
        }
        [[maybe_unused]] const ssize_t r = write(fd, &irs_select, sizeof irs_select);
        usleep(code_select_wait_us);
        read_code(fd, code);
        close(fd);

        // The board keeps the code for a reading on a new opening.
        const int again = open(path, O_RDWR);
        usleep(code_reopen_wait_us);
        if (again >= 0)
            read_code(again, code);
        std::printf("irs_select=%d irs_get_code=%c\n", irs_select + 1, code);
        std::fflush(stdout);
        if (again >= 0)
            close(again);
        usleep(code_pass_wait_us);
    }
}
