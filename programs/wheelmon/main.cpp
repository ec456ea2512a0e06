// Encoder monitor: reads both wheels' encoder counts over and over and prints one line per
// pass with the two counts and the failed query attempts so far. Runs until stopped or until
// the wheel board cannot be opened.
//
// Standard output is line-buffered, so each line reaches a pipe or a file whole, as soon as
// its pass is over, not in blocks. SIGINT and SIGTERM end the monitor between passes: the
// pass under way finishes and prints its line (with a silent board that can take a few
// seconds), then the program ends with status 128 + the signal number (130, 143).
#include <csignal>
#include <cstdio>

#include "state/robot_state.h"
#include "wheel/wheel_port.h"

namespace {

volatile std::sig_atomic_t stop_signal = 0;

extern "C" void note_stop(int sig)
{
    stop_signal = sig;
}

// Restarting system calls keep an opening or a byte written to the board from failing
// when a stop arrives in the middle of it; the waits for answer bytes go on by themselves.
void catch_stop_signals()
{
    struct sigaction sa {};
    sa.sa_handler = note_stop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

} // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    catch_stop_signals();
    for (int pass = 1; stop_signal == 0; ++pass) {
        lolita('r');
        lolita('l');
        std::printf("time:%d right:%d left:%d err:%d\n", pass, lolita_r, lolita_l, motor_err_cnt);
    }
    std::fflush(stdout);
    return 128 + stop_signal;
}
