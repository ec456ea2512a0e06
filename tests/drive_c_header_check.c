/* Compiled as C: a control program written in C includes the motion headers unchanged. */
#include "drive/drive_packet.h"
#include "drive/drive_step.h"
#include "drive/drive_task.h"
#include "drive/fault_text.h"

int drive_c_header_check(void)
{
    struct drive_result r;
    unsigned char b;
    unsigned short w;
    int count;
    drive_last_result(&r);
    return motor_recv_status_packet(1, &b, &w, &count) + fault_text(0) + drive_task('x', 0, 1) + r.passes;
}
