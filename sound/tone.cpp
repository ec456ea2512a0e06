/*
 * Turns notes into audible tones by running an external command once per tone. Both beep and
 * music_start convert their values with the tone_values.h functions and hand the results to
 * tone_play, which blocks until the command ends, so tones never overlap within one calling
 * thread. The shared beep_speed affects only beep; music_start gets its divisor from the caller.
 */
#include "sound/tone.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

#include "sound/tone_values.h"
#include "state/robot_state.h"
#include "state/shared_access.hpp"

extern char **environ;

namespace {

// "The file cannot be opened", in Shift-JIS.
constexpr unsigned char cannot_open_message[] = {0x83, 0x74, 0x83, 0x40, 0x83, 0x43, 0x83, 0x8B, 0x82, 0xAA,
                                                 0x83, 0x49, 0x81, 0x5B, 0x83, 0x76, 0x83, 0x93, 0x82, 0xC5,
                                                 0x82, 0xAB, 0x82, 0xDC, 0x82, 0xB9, 0x82, 0xF1, '\n'};

// A note file is read in pieces of at most 99 characters.
constexpr int note_line_buffer = 100;

} // namespace

extern "C" int tone_play(int frequency, int duration)
{
    // The argument vector needs char pointers that are not const, which string literals do not
    // give in C++, hence local arrays.
    char tool[] = "beep";
    char f_opt[] = "-f";
    char l_opt[] = "-l";
    // The longest int, -2147483648, takes 11 characters and a terminator, so 16 bytes never
    // truncate.
    char f_value[16];
    char l_value[16];
    std::snprintf(f_value, sizeof f_value, "%d", frequency);
    std::snprintf(l_value, sizeof l_value, "%d", duration);
    char *const argv[] = {tool, f_opt, f_value, l_opt, l_value, nullptr};

    pid_t pid;
    const int err = posix_spawnp(&pid, tool, nullptr, nullptr, argv, environ);
    if (err != 0) {
        std::fprintf(stderr, "beep: cannot run the tone command: %s\n", std::strerror(err));
        return -1;
    }
    int status = 0;
    // A signal can interrupt the wait; waiting again keeps the child from staying unreaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // Raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS.
    return status;
}

extern "C" void beep(float note, int length)
{
    const int divisor = robot::load_shared(beep_speed);
    if (divisor == 0) {
        std::fputs("beep: beep_speed is 0, tone not played\n", stderr);
        return;
    }
    tone_play(tone_frequency(note), tone_duration(length, divisor));
}

extern "C" void music_start(const char *path, int divisor)
{
    if (divisor == 0) {
        std::fprintf(stderr, "music_start: tempo divisor 0 for %s, nothing played\n", path ? path : "(none)");
        return;
    }
    // The "e" mode closes the file on exec, so tone commands do not inherit it.
    FILE *notes = path ? std::fopen(path, "re") : nullptr;
    if (notes == nullptr) {
        std::fwrite(cannot_open_message, 1, sizeof cannot_open_message, stdout);
        std::fflush(stdout);
        return;
    }
    char line[note_line_buffer];
    bool length_line = false;
    int note = 0;
    // Lines "69" and "50" with divisor 1 play 440 Hz for 500 ms.
    while (std::fgets(line, sizeof line, notes) != nullptr) {
        if (length_line)
            tone_play(tone_frequency(note), tone_duration(note_line_value(line), divisor));
        else
            note = note_line_value(line);
        length_line = !length_line;
    }
    std::fclose(notes);
}
