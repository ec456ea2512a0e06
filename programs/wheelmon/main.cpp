// Encoder monitor: reads both wheels' encoder counts over and over and prints one line per
// pass with the two counts and the failed query attempts so far. Runs until killed or until
// the wheel board cannot be opened.
#include <cstdio>

#include "state/robot_state.h"
#include "wheel/wheel_port.h"

int main()
{
    for (int pass = 1;; ++pass) {
        lolita('r');
        lolita('l');
        std::printf("time:%d right:%d left:%d err:%d\n", pass, lolita_r, lolita_l, motor_err_cnt);
    }
}
