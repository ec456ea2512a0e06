// Code probe: about five times a second writes the selector 1 to the sensor board's code
// device "/dev/irs_code" (see code_select.h), reads the code back on a fresh opening and
// prints the selector (plus one, as the board counts) and the code. Runs until killed or
// until the device cannot be opened (status 1, nothing on standard output).
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "line/device_path.h"
#include "programs/code_probe/code_select.h"

static_assert(sizeof(int) == code_selector_len, "the selector goes out as one int");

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
        [[maybe_unused]] ssize_t r = write(fd, &irs_select, sizeof irs_select);
        usleep(code_select_wait_us);
        r = read(fd, &code, 1);
        close(fd);

        // The board keeps the code for a reading on a new opening.
        const int again = open(path, O_RDWR);
        usleep(code_reopen_wait_us);
        if (again >= 0)
            r = read(again, &code, 1);
        std::printf("irs_select=%d irs_get_code=%c\n", irs_select + 1, code);
        std::fflush(stdout);
        if (again >= 0)
            close(again);
        usleep(code_pass_wait_us);
    }
}
