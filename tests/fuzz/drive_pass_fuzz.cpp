// Motion decisions over a whole motion, as the task's loop makes them: the plan from any
// letter, amount and duration, then one control pass per pair of pulse counts from the
// fuzzer's bytes (the second phase's entry where the pass asks for it), then the last counts
// again and again until the motion ends. Every step's speeds stay within a signed byte, its
// texts are terminated within their room, and a motion whose counts no longer change ends
// within the progress watch's passes.
//
//   byte  0     letter: 's', 'r', 'c' by its value mod 3, another letter when above 0xF0;
//               bit 7 set: counts are whole ints, else each pass adds a 16-bit step
//   1 .. 4      amount, int
//   5 .. 8      duration, int
//   then        per pass: left, right (4 bytes each as whole ints, 2 bytes each as steps)
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "drive/drive_step.h"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

constexpr size_t head_len = 9;

void check_text(const char *text, int len)
{
    FUZZ_CHECK(len >= 0 && len < drive_text_cap);
    FUZZ_CHECK(text[len] == '\0' && std::strlen(text) == static_cast<size_t>(len));
}

void check_step(const drive_step &s)
{
    check_text(s.text, s.text_len);
    check_text(s.tail, s.tail_len);
    FUZZ_CHECK(std::memchr(s.note, '\0', sizeof s.note) != nullptr);
    FUZZ_CHECK(s.groups >= 0 && s.groups <= drive_group_cap);
    int text_at = 0;
    for (int i = 0; i < s.groups; ++i) {
        const drive_group &g = s.group[i];
        FUZZ_CHECK(g.has_left == 0 || g.has_left == 1);
        FUZZ_CHECK(g.has_right == 0 || g.has_right == 1);
        FUZZ_CHECK(g.has_left || g.has_right);
        if (g.has_left)
            FUZZ_CHECK(g.left >= -128 && g.left <= 127);
        if (g.has_right)
            FUZZ_CHECK(g.right >= -128 && g.right <= 127);
        FUZZ_CHECK(g.text_at >= text_at && g.text_at <= s.text_len);
        text_at = g.text_at;
    }
}

int read_int(const uint8_t *p)
{
    int v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

int read_step(const uint8_t *p)
{
    int16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

drive_motion motion;
drive_step step;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < head_len)
        return 0;
    constexpr char letters[] = {'s', 'r', 'c'};
    const char cmd = data[0] > 0xF0 ? static_cast<char>(data[0] & 0x7F) : letters[data[0] % 3];
    const bool whole_counts = (data[0] & 0x80) != 0;
    const int amount = read_int(data + 1);
    const int duration = read_int(data + 5);

    const int planned = drive_plan(&motion, cmd, amount, duration, &step);
    // A plan runs only for a known letter, a positive duration and an amount within the
    // documented limits; whatever drive_plan_check refuses, drive_plan refuses too.
    const bool valid = drive_plan_check(cmd, amount, duration, nullptr, 0) == 0;
    FUZZ_CHECK(!valid || (duration > 0 && (cmd == 's' || cmd == 'r' || cmd == 'c')));
    FUZZ_CHECK(planned == (valid ? 0 : -1));
    check_step(step);
    if (!valid)
        return 0;
    FUZZ_CHECK(step.groups == 1 && step.group[0].has_left && step.group[0].has_right);
    FUZZ_CHECK(motion.phase == drive_phase_first && motion.passes == 0);

    const size_t pass_len = whole_counts ? 8 : 4;
    int count_l = 0, count_r = 0;
    int passes_since_change = 0;
    size_t at = head_len;
    while (motion.phase != drive_phase_over) {
        if (at + pass_len <= size) {
            if (whole_counts) {
                count_l = read_int(data + at);
                count_r = read_int(data + at + 4);
            } else {
                count_l += read_step(data + at);
                count_r += read_step(data + at + 2);
            }
            at += pass_len;
        } else {
            ++passes_since_change;
            // Counts that stay put end the motion through the progress watch.
            FUZZ_CHECK(passes_since_change <= drive_stall_passes + 3);
        }
        const int phase = motion.phase;
        const int passes = motion.passes;
        drive_pass(&motion, count_l, count_r, &step);
        check_step(step);
        FUZZ_CHECK(motion.passes == passes + 1);
        FUZZ_CHECK(motion.phase >= phase && motion.phase <= drive_phase_over);
        if (motion.phase == drive_phase_second && phase == drive_phase_first) {
            drive_second_entry(&motion, &step);
            check_step(step);
        }
    }
    // An ended motion makes no further decisions.
    drive_pass(&motion, count_l, count_r, &step);
    FUZZ_CHECK(step.groups == 0 && motion.phase == drive_phase_over);
    return 0;
}
