// Note file lines: the bytes are a note file, read in pieces of at most 99 characters as the
// player reads it, note line then length line. Each piece's value is its leading decimal
// integer held within the int range (as strtoll, clamped, reads it); a note gives a frequency
// of 0 Hz or more that never falls as the note rises, and a length gives length * 10 / divisor.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sound/tone_values.h"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

int clamped_strtol(const char *text)
{
    const long long v = std::strtoll(text, nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

void check_note(int note)
{
    const int hz = tone_frequency(note);
    FUZZ_CHECK(hz >= 0);
    if (note < INT_MAX)
        FUZZ_CHECK(tone_frequency(note + 1) >= hz);
    if (note >= 0 && note <= 127) // the MIDI range: 8.18 Hz .. 12543.85 Hz
        FUZZ_CHECK(hz >= 8 && hz <= 12543);
    if (note == 69)
        FUZZ_CHECK(hz == 440);
}

void check_length(int length, int divisor)
{
    const int ms = tone_duration(length, divisor);
    if (divisor == 0) {
        FUZZ_CHECK(ms == 0);
        return;
    }
    const long long exact = static_cast<long long>(length) * 10 / divisor;
    FUZZ_CHECK(ms == (exact > INT_MAX ? INT_MAX : exact < INT_MIN ? INT_MIN : exact));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<char> text(data, data + size);
    FILE *notes = fmemopen(text.data(), text.size(), "r");
    FUZZ_CHECK(notes != nullptr);

    constexpr int divisors[] = {1, 3, -7, 1000, INT_MAX, INT_MIN, -1, 0};
    char line[100];
    bool length_line = false;
    int note = 0;
    int pieces = 0;
    while (std::fgets(line, sizeof line, notes) != nullptr) {
        const int value = note_line_value(line);
        FUZZ_CHECK(value == clamped_strtol(line));
        if (length_line) {
            check_length(value, divisors[pieces % (sizeof divisors / sizeof divisors[0])]);
            check_length(value, note);
        } else {
            note = value;
            check_note(note);
        }
        length_line = !length_line;
        ++pieces;
    }
    std::fclose(notes);
    FUZZ_CHECK(note_line_value(nullptr) == 0);
    return 0;
}
