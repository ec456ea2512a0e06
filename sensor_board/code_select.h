/*
 * Sensor board code device "/dev/irs_code", opened read-write.
 *
 *   write  4 bytes  selector, an int in the machine's byte order (1: 01 00 00 00)
 *   read   1 byte   code character, printable
 *
 * The board answers a one-byte read with the code it holds; a read made before the
 * board has anything to give delivers nothing.
 */
#ifndef ROBOT_CODE_SELECT_H
#define ROBOT_CODE_SELECT_H

enum {
    code_selector = 1,
    code_selector_len = 4,
    code_initial = '0',
};

#endif
