// Filling a drive_step (drive_step.h): its trace text and its groups of speeds. Shared by the
// planning (drive_plan.cpp) and the control passes (drive_step.cpp); not installed.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "drive/drive_step.h"

namespace drive_fill {

inline void clear_step(drive_step *s)
{
    s->text[0] = '\0';
    s->text_len = 0;
    s->tail[0] = '\0';
    s->tail_len = 0;
    s->pause_before_tail = 0;
    s->note[0] = '\0';
    s->groups = 0;
}

// Appends to one of the step's texts; a text that would overflow is cut at drive_text_cap - 1.
inline void append(char *buf, int *len, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
inline void append(char *buf, int *len, const char *fmt, ...)
{
    if (*len >= drive_text_cap - 1)
        return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + *len, static_cast<size_t>(drive_text_cap - *len), fmt, ap);
    va_end(ap);
    if (n > 0)
        *len = *len + n < drive_text_cap - 1 ? *len + n : drive_text_cap - 1;
}

// A group of speeds, sent once the text written so far has gone out.
inline void send_both(drive_step *s, int left, int right)
{
    if (s->groups >= drive_group_cap)
        return;
    s->group[s->groups++] = {1, 1, left, right, s->text_len};
}

inline void send_left(drive_step *s, int left)
{
    if (s->groups >= drive_group_cap)
        return;
    s->group[s->groups++] = {1, 0, left, 0, s->text_len};
}

inline void send_right(drive_step *s, int right)
{
    if (s->groups >= drive_group_cap)
        return;
    s->group[s->groups++] = {0, 1, 0, right, s->text_len};
}

} // namespace drive_fill

// A trace line in the step's text.
#define DRIVE_LINE(s, ...) drive_fill::append((s)->text, &(s)->text_len, __VA_ARGS__)
