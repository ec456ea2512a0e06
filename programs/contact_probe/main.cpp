// Contact probe: once a second reads one sample of the sensor board's inputs from
// "/dev/irs_ts_ws" (see contact_sample.h) and prints the read's result, the eight I/O
// inputs and the four touch inputs. The reading runs in its own thread, created with
// round-robin real-time attributes at priority 21; the attributes inherit the creating
// thread's scheduling, so no privilege is needed. Runs until killed or until the device
// cannot be opened (status 1).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "bytes/byte_record.h"
#include "line/device_path.h"
#include "sensor_board/contact_sample.h"

namespace {

constexpr int reader_priority = 21;
constexpr useconds_t pass_pause_us = 1000000;
// The board hands out a sample at once; a board that has none for this long has failed
// this pass.
constexpr int sample_wait_ms = 500;
// Printed for inputs that a short or failed read did not deliver.
constexpr unsigned char not_read = '-';

unsigned char sample[contact_sample_len];

// One read of up to n bytes, waiting at most sample_wait_ms for the first: the number of
// bytes read, 0 when the wait ran out, -1 on a failed read.
ssize_t read_sample(int fd, unsigned char *buf, std::size_t n)
{
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, sample_wait_ms);
    if (ready < 0)
        return -1;
    if (ready == 0)
        return 0;
    return read(fd, buf, n);
}

} // namespace

extern "C" void *irs_ts_ws_read(void *arg)
{
    std::printf("uss_no =%d\n", *static_cast<const int *>(arg));
    char path_buf[256];
    const char *path = robot_device_path("/dev/irs_ts_ws", path_buf, sizeof path_buf);
    for (;;) {
        const int fd = open(path, O_RDONLY);
        if (fd < 0) {
            std::fputs("Error opening /dev/irs_ts\n", stderr);
            std::exit(1);
        }
        std::memset(sample, not_read, sizeof sample);
        const ssize_t got = read_sample(fd, sample, sizeof sample);
        robot_bytes_note(bytes_contacts, robot_bytes_from_device, sample, got);
        std::printf("ret = %d\n", static_cast<int>(got));
        for (int n = 1; n <= contact_io_count; ++n)
            std::printf(" I/O[%d] = %c\n", n, sample[contact_io_first + n - 1]);
        for (int n = 1; n <= contact_ts_count; ++n)
            std::printf(" TS[%d] = %c\n", n, sample[contact_ts_first + n - 1]);
        std::printf("\n");
        std::fflush(stdout);
        close(fd);
        usleep(pass_pause_us);
    }
}

int main()
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setschedpolicy(&attr, SCHED_RR);
    sched_param param{};
    param.sched_priority = reader_priority;
    pthread_attr_setschedparam(&attr, &param);

    int uss_no = 3;
    pthread_t reader;
    const int err = pthread_create(&reader, &attr, irs_ts_ws_read, &uss_no);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        std::fprintf(stderr, "contact_probe: cannot start the reading thread: %s\n", std::strerror(err));
        return 1;
    }
    pthread_join(reader, nullptr);
    return 0;
}
