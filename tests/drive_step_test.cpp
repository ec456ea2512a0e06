// The motion tasks' decisions, pass by pass, without any device.
#include "drive/drive_step.h"

#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "state/robot_geometry.h"

namespace {

// A pulse count that the tasks read as exactly `mm` millimetres (one pulse is 1.42 mm, so
// not every whole mm has one; the cases below use ones that do).
int count_for(int mm)
{
    const int guess = static_cast<int>(mm / robot_mm_per_pulse);
    for (int c = guess - 2; c <= guess + 2; ++c)
        if (drive_mm(c) == mm)
            return c;
    ADD_FAILURE() << "no pulse count gives " << mm << " mm";
    return guess;
}

struct Send {
    int left; // 999: nothing for that wheel in this group
    int right;
    bool operator==(const Send &) const = default;
};
constexpr int none = 999;

std::vector<Send> sends_of(const drive_step &s)
{
    std::vector<Send> out;
    for (int i = 0; i < s.groups; ++i)
        out.push_back(
            {s.group[i].has_left ? s.group[i].left : none, s.group[i].has_right ? s.group[i].right : none});
    return out;
}

void PrintTo(const Send &s, std::ostream *os)
{
    *os << "{" << s.left << ", " << s.right << "}";
}

drive_motion plan(char cmd, int amount, int duration, drive_step *start = nullptr)
{
    drive_motion m;
    drive_step s;
    EXPECT_EQ(drive_plan(&m, cmd, amount, duration, start ? start : &s), 0);
    return m;
}

TEST(DriveConversions, SpeedDistanceAndLimit)
{
    EXPECT_EQ(drive_speed(1000, 100), 702); // 100000 / 142.26 = 702.9
    EXPECT_EQ(drive_speed(1000, 500), 140);
    EXPECT_EQ(drive_speed(-1000, 500), -140);
    EXPECT_EQ(drive_mm(703), 1000); // 1000.09
    EXPECT_EQ(drive_mm(-1), -1);
    EXPECT_EQ(drive_mm(0), 0);
    for (auto [in, out] : {std::pair{127, 127}, {-127, -127}, {128, 127}, {-200, -127}, {130, 127}, {0, 0}})
        EXPECT_EQ(drive_limit(in), out) << in;
}

// Counts and amounts near the ends of the int range: held to the range, never wrapped.
TEST(DriveConversions, ExtremesAreHeldToTheRangeNotWrapped)
{
    struct Case {
        const char *what;
        int value;
        int expected;
    } mm_cases[] = {
        {"INT_MAX pulses", INT_MAX, INT_MAX},
        {"INT_MIN pulses", INT_MIN, -INT_MAX}, // held so that its magnitude is an int too
        {"INT_MAX - 1", INT_MAX - 1, INT_MAX},
        {"INT_MIN + 1", INT_MIN + 1, -INT_MAX},
        {"last count in range", 1509529814, 2147483646}, // x 1.4226175773 = 2147483646.9
        {"first count beyond", 1509529815, INT_MAX},     // 2147483648.3
        {"last negative count in range", -1509529814, -2147483646},
        {"first negative count beyond", -1509529815, -INT_MAX},
    };
    for (const Case &c : mm_cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(drive_mm(c.value), c.expected);
    }
    // 100 x 21474837 leaves the int range: the speed stays positive.
    EXPECT_EQ(drive_speed(21474837, 100), 15095298);
    EXPECT_EQ(drive_speed(-21474837, 100), -15095298);
    EXPECT_EQ(drive_speed(INT_MAX, 1), INT_MAX);
    EXPECT_EQ(drive_speed(INT_MIN, 1), INT_MIN);
    EXPECT_EQ(drive_speed(INT_MAX, INT_MAX), 70);
    EXPECT_EQ(drive_limit(INT_MAX), 127);
    EXPECT_EQ(drive_limit(INT_MIN), -127);
}

TEST(DrivePlan, StartSpeedsTargetsAndSense)
{
    struct Case {
        char cmd;
        int amount, duration;
        int vl, vr, sense, target_l, target_r;
    } cases[] = {
        {'s', 1000, 500, 127, 127, 1, 1000, 1000},       // 140 limited
        {'s', -1000, 500, -127, -127, -1, -1000, -1000}, // byte 0x81
        {'s', 0, 500, 15, 15, 1, 0, 0},                  // 0 becomes 15
        {'s', 20, 100, 15, 15, 1, 20, 20},               // 14 becomes 15
        {'s', -20, 100, -15, -15, -1, -20, -20},         // -14 becomes -15
        {'s', 22, 100, 15, 15, 1, 22, 22},               // 15 stays
        {'r', 90, 200, -83, 83, 1, -238, 238},
        {'r', -90, 200, 83, -83, -1, 238, -238},
        {'r', 360, 100, -127, 127, 1, -955, 955}, // -671 limited
        {'r', 1, 1000, 0, 0, 1, -2, 2},
        {'r', -1, 1000, 0, 0, 1, -2, 2}, // vl 0 counts as +1: turns left
        {'c', 90, 1000, 21, 55, 1, 311, 788},
        {'c', -90, 1000, 55, 21, 1, 788, 311},
        {'c', 90, 10, 50, 127, 1, 311, 788}, // scaled in proportion: 127 x 311/788
        {'c', -90, 10, 127, 50, 1, 788, 311},
        {'c', 0, 100, 0, 0, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(1, c.cmd) + " " + std::to_string(c.amount) + " " +
                     std::to_string(c.duration));
        drive_step start;
        const drive_motion m = plan(c.cmd, c.amount, c.duration, &start);
        EXPECT_EQ(m.vl, c.vl);
        EXPECT_EQ(m.vr, c.vr);
        EXPECT_EQ(m.sense, c.sense);
        EXPECT_EQ(m.target_l, c.target_l);
        EXPECT_EQ(m.target_r, c.target_r);
        EXPECT_EQ(sends_of(start), (std::vector<Send>{{c.vl, c.vr}}));
        EXPECT_EQ(m.phase, drive_phase_first);
    }
}

TEST(DrivePlan, StartLinesOfEachTask)
{
    drive_step s;
    plan('s', 1000, 500, &s);
    EXPECT_STREQ(s.text, "thread in\n");
    EXPECT_STREQ(s.tail, "end\n");
    EXPECT_EQ(s.pause_before_tail, 1);
    plan('r', -90, 200, &s);
    EXPECT_STREQ(s.text, "");
    EXPECT_STREQ(s.tail, "rotation distance [mm] = 238\n");
    EXPECT_EQ(s.pause_before_tail, 0);
    plan('c', 90, 1000, &s);
    EXPECT_STREQ(s.text, "thread in\ncr=350.000000, mr=152.000000, s_l=0.565714  s_r=1.434286\n");
    EXPECT_STREQ(s.tail, "end\n");
    plan('c', -90, 1000, &s);
    EXPECT_STREQ(s.text, "thread in\ncr=350.000000, mr=152.000000, s_l=1.434286  s_r=0.565714\n");
}

TEST(DrivePlan, RefusesWhatCannotBePlannedInRange)
{
    struct Case {
        char cmd;
        int amount, duration;
        const char *why;
    } cases[] = {
        {'s', 100, 0, "duration 0 is not above 0"},
        {'r', 90, -5, "duration -5 is not above 0"},
        {'c', 90, INT_MIN, "duration -2147483648 is not above 0"},
        {'x', 90, 100, "'x' is not a motion"},
        {'s', 100, 360001, "duration 360001 is beyond 360000 (an hour)"},
        {'s', 100, INT_MAX, "duration 2147483647 is beyond 360000 (an hour)"},
        {'s', 21474837, 100, "distance 21474837 mm is beyond 1000000 mm either way"},
        {'s', 1000001, 100, "distance 1000001 mm is beyond 1000000 mm either way"},
        {'s', -1000001, 100, "distance -1000001 mm is beyond 1000000 mm either way"},
        {'s', INT_MIN, 100, "distance -2147483648 mm is beyond 1000000 mm either way"},
        {'s', INT_MAX, 100, "distance 2147483647 mm is beyond 1000000 mm either way"},
        {'r', 14200000, 100, "angle 14200000 degrees is beyond 360000 degrees either way"},
        {'r', -360001, 100, "angle -360001 degrees is beyond 360000 degrees either way"},
        {'c', INT_MIN, 100, "angle -2147483648 degrees is beyond 360000 degrees either way"},
        {'c', 360001, 100, "angle 360001 degrees is beyond 360000 degrees either way"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(1, c.cmd) + " " + std::to_string(c.amount) + " " +
                     std::to_string(c.duration));
        drive_motion m;
        drive_step s;
        s.groups = 5;
        EXPECT_EQ(drive_plan(&m, c.cmd, c.amount, c.duration, &s), -1);
        EXPECT_EQ(s.groups, 0);
        char why[drive_note_cap] = "unset";
        EXPECT_EQ(drive_plan_check(c.cmd, c.amount, c.duration, why, sizeof why), -1);
        EXPECT_STREQ(why, c.why);
    }
}

// The largest motions that are planned: speeds at the limit with the sign of the amount.
TEST(DrivePlan, TheLargestMotionsPlanWithTheirSign)
{
    struct Case {
        char cmd;
        int amount, duration;
        int vl, vr, target_l, target_r;
    } cases[] = {
        {'s', 1000000, 1, 127, 127, 1000000, 1000000},
        {'s', -1000000, 1, -127, -127, -1000000, -1000000},
        {'s', 1000000, 360000, 127, 127, 1000000, 1000000}, // 195.3, limited
        {'s', 100000, 360000, 19, 19, 100000, 100000},
        {'r', 360000, 100, -127, 127, -955043, 955043}, // turns left
        {'r', -360000, 100, 127, -127, 955043, -955043},
        {'c', 360000, 100, 50, 127, 1244070, 3154158},
        {'c', -360000, 100, 127, 50, 3154158, 1244070},
        {'c', 3600, 360000, 2, 6, 12440, 31541},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(1, c.cmd) + " " + std::to_string(c.amount) + " " +
                     std::to_string(c.duration));
        EXPECT_EQ(drive_plan_check(c.cmd, c.amount, c.duration, nullptr, 0), 0);
        const drive_motion m = plan(c.cmd, c.amount, c.duration);
        EXPECT_EQ(m.vl, c.vl);
        EXPECT_EQ(m.vr, c.vr);
        EXPECT_EQ(m.target_l, c.target_l);
        EXPECT_EQ(m.target_r, c.target_r);
    }
}

// One pass of a motion in a given phase.
struct PassCase {
    const char *what;
    char cmd;
    int amount, duration;
    int phase;  // the phase the pass runs in
    int xl, xr; // distances, mm
    std::vector<Send> sends;
    int phase_after;
    std::vector<std::string> lines;  // lines the pass must write, in order (a subsequence)
    std::vector<std::string> absent; // lines it must not write
};

class DrivePass : public ::testing::TestWithParam<PassCase> {};

TEST_P(DrivePass, DecidesSpeedsAndLines)
{
    const PassCase &c = GetParam();
    drive_motion m = plan(c.cmd, c.amount, c.duration);
    m.phase = c.phase;
    drive_step s;
    drive_pass(&m, count_for(c.xl), count_for(c.xr), &s);
    EXPECT_EQ(sends_of(s), c.sends);
    EXPECT_EQ(m.phase, c.phase_after);
    const std::string text = s.text;
    std::size_t at = 0;
    for (const std::string &line : c.lines) {
        const std::size_t found = text.find(line + "\n", at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\nin:\n" << text;
        if (found != std::string::npos)
            at = found + line.size();
    }
    for (const std::string &line : c.absent)
        EXPECT_EQ(text.find(line), std::string::npos) << line;
    EXPECT_STREQ(s.note, "");
}

const PassCase pass_cases[] = {
    // Straight run, amount 2000, v = 127 (duration 500 gives 281, limited).
    {"straight_left_ahead",
     's',
     2000,
     500,
     1,
     1200,
     1185,
     {{124, 127}},
     1,
     {"vl = 127, vr = 127, xl = 1200, xr = 1185", "v_lm = 124, v_rm = 127 "},
     {}},
    {"straight_right_ahead_no_wrap",
     's',
     2000,
     500,
     1,
     1185,
     1200,
     {{127, 124}},
     1,
     {"v_lm = 127, v_rm = 124 "},
     {}},
    {"straight_within_10_sends_v", 's', 2000, 500, 1, 1200, 1192, {{127, 127}}, 1, {}, {"v_lm"}},
    {"straight_near_target_sends_nothing", 's', 2000, 3000, 1, 1951, 1960, {}, 2, {}, {"v_lm"}},
    {"straight_one_wheel_near_stays", 's', 2000, 3000, 1, 1951, 1946, {{46, 46}}, 1, {}, {"v_lm"}},
    // Second phase, amount 500.
    {"straight_left_near_only",
     's',
     500,
     500,
     2,
     485,
     470,
     {{5, none}},
     2,
     {"recv start", "end", "vl = 70, vr = 70, xl = 485, xr = 470", "roop end"},
     {}},
    {"straight_left_past_then_back",
     's',
     500,
     500,
     2,
     516,
     480,
     {{5, none}, {-7, none}},
     2,
     {"roop end"},
     {}},
    {"straight_both_past", 's', 500, 500, 2, 512, 517, {{5, 5}, {-7, -7}}, 2, {}, {}},
    {"straight_done",
     's',
     500,
     500,
     2,
     492,
     509,
     {},
     3,
     {"vl = 70, vr = 70, xl = 492, xr = 509"},
     {"roop end"}},
    {"straight_right_one_mm_out", 's', 500, 500, 2, 492, 510, {{5, 5}}, 2, {"roop end"}, {}},
    {"straight_backwards_near_and_past", 's', -500, 500, 2, -516, -480, {{-5, none}, {7, none}}, 2, {}, {}},
    // Rotation 90 deg: goal 238, vl -83, vr 83.
    {"rotate_sum_above_10",
     'r',
     90,
     200,
     1,
     -99,
     115,
     {{-86, 80}},
     1,
     {"vl = -83, vr = 83, xl = -99, xr = 115", "v_lm = -86, v_rm = 80 "},
     {}},
    {"rotate_sum_below_minus_10", 'r', 90, 200, 1, -115, 99, {{-80, 86}}, 1, {"v_lm = -80, v_rm = 86 "}, {}},
    {"rotate_centre_holds", 'r', 90, 200, 1, -105, 110, {{-83, 83}}, 1, {}, {"v_lm"}},
    {"rotate_limited_correction_no_wrap",
     'r',
     360,
     100,
     1,
     -500,
     520,
     {{-127, 124}},
     1,
     {"v_lm = -127, v_rm = 124 "},
     {}},
    {"rotate_into_second_phase", 'r', 90, 200, 1, -200, 200, {}, 2, {}, {}},
    {"rotate_done",
     'r',
     90,
     200,
     2,
     -229,
     247,
     {},
     3,
     {"recv start", "end", "vl = -83, vr = 83, xl = -229, xr = 247"},
     {"roop end"}},
    {"rotate_right_past_by_one", 'r', 90, 200, 2, -229, 248, {{-5, 5}}, 2, {"roop end"}, {}},
    {"rotate_right_too_far", 'r', 90, 200, 2, -229, 250, {{-5, 5}, {none, -7}}, 2, {}, {}},
    {"rotate_left_near_only", 'r', 90, 200, 2, -226, 200, {{-5, none}}, 2, {}, {}},
    // Arc 90 deg, duration 1000: dl 311, dr 788, vl 21, vr 55.
    // el = -151, er = -450: skew = -151 / 0.5657143 + 450 / 1.4342857 = 46.8.
    {"arc_skew_above_10",
     'c',
     90,
     1000,
     1,
     160,
     338,
     {{18, 58}},
     1,
     {"vl = 21, vr = 55, xl = 160, xr = 338", "ratio= 0", "first loop"},
     {}},
    {"arc_skew_below_minus_10", 'c', 90, 1000, 1, 101, 401, {{24, 52}}, 1, {"first loop"}, {}},
    {"arc_on_course", 'c', 90, 1000, 1, 101, 253, {{21, 55}}, 1, {"first loop"}, {}},
    {"arc_one_wheel_near_leaves", 'c', 90, 1000, 1, 220, 500, {{18, 58}}, 2, {"first loop"}, {}},
    {"arc_both_near_no_send", 'c', 90, 1000, 1, 220, 701, {}, 2, {}, {"first loop"}},
    {"arc_no_ratio_line_at_xr_0",
     'c',
     90,
     1000,
     1,
     0,
     0,
     {{21, 55}},
     1,
     {"vl = 21, vr = 55, xl = 0, xr = 0"},
     {"ratio="}},
    {"arc_second_within_49_and_29", 'c', 90, 1000, 2, 287, 728, {{5, 14}, {2, 7}}, 2, {"roop end"}, {}},
    {"arc_second_nothing", 'c', 90, 1000, 2, 200, 600, {}, 2, {"roop end"}, {}},
    {"arc_left_too_far", 'c', 90, 1000, 2, 332, 759, {{5, 14}, {2, 7}, {-3, -5}}, 2, {}, {}},
    {"arc_right_too_far_right_arc", 'c', -90, 1000, 2, 759, 332, {{14, 5}, {7, 2}, {-5, -3}}, 2, {}, {}},
    {"arc_done", 'c', 90, 1000, 2, 300, 800, {}, 3, {"vl = 21, vr = 55, xl = 300, xr = 800"}, {"roop end"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, DrivePass, ::testing::ValuesIn(pass_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// Counts from anywhere in the 32-bit range, in either phase of each task: every speed stays a
// signed byte, a wheel far past its target is a wheel past it (never wrapped into a band), so
// the motion ends at once, and the arc's ratio line is held to the int range rather than
// trapping.
TEST(DrivePass, ExtremeCountsGiveSpeedsInRangeAndSaneDecisions)
{
    struct Case {
        const char *what;
        char cmd;
        int amount;
        int phase;
        int count_l, count_r;
        std::vector<Send> sends;
        int phase_after;
        const char *line; // a line the pass must write
    } cases[] = {
        // Straight 2000 mm, v 127: a wheel far past ends the motion.
        {"straight_max_max", 's', 2000, 1, INT_MAX, INT_MAX, {}, 3,
         "vl = 127, vr = 127, xl = 2147483647, xr = 2147483647"},
        {"straight_max_min", 's', 2000, 1, INT_MAX, INT_MIN, {}, 3, "xl = 2147483647, xr = -2147483647"},
        {"straight_min_max", 's', 2000, 1, INT_MIN, INT_MAX, {}, 3, "xl = -2147483647, xr = 2147483647"},
        {"straight_second_both_far_past", 's', 2000, 2, INT_MAX - 1, INT_MIN + 1, {}, 3,
         "puls\tl = 2147483646, r = -2147483647"},
        // Both far behind, either way: trimmed toward each other within the byte range.
        {"straight_both_far_behind", 's', 2000, 1, -1000000020, -1000000000, {{127, 124}}, 1,
         "v_lm = 127, v_rm = 124 "},
        {"straight_back_both_far_behind", 's', -2000, 1, 1000000000, 1000000020, {{-124, -127}}, 1,
         "v_lm = -124, v_rm = -127 "},
        // Straight backwards: INT_MIN is far past -2000.
        {"straight_back_second", 's', -2000, 2, INT_MIN, INT_MAX, {}, 3, "recv start"},
        // Rotation 90 (left wheel backwards): INT_MAX on the left is far behind; INT_MIN on
        // the right too. xl + xr is formed in 64 bits.
        {"rotate_both_far_behind", 'r', 90, 1, INT_MAX, INT_MIN, {{-83, 83}}, 1,
         "vl = -83, vr = 83, xl = 2147483647, xr = -2147483647"},
        {"rotate_sum_far_above", 'r', 90, 1, INT_MAX, INT_MAX, {}, 3,
         "vl = -83, vr = 83, xl = 2147483647, xr = 2147483647"},
        {"rotate_second_both_past", 'r', 90, 2, INT_MIN, INT_MAX, {}, 3, "recv start"},
        // Arc 90, duration 1000: (-INT_MAX / -1) x 1.434286 / 0.565714 is beyond the int range.
        {"arc_ratio_held", 'c', 90, 1, INT_MIN, -1, {{24, 52}}, 1, "ratio= 2147483647"},
        {"arc_ratio_held_low", 'c', 90, 1, INT_MAX, -1, {}, 3, "ratio= -2147483648"}, // left far past
        {"arc_ratio_small", 'c', 90, 1, -1, INT_MIN, {{18, 58}}, 1, "ratio= 0"},       // right far behind
        {"arc_second_both_past", 'c', 90, 2, INT_MAX, INT_MIN, {}, 3,
         "vl = 21, vr = 55, xl = 2147483647, xr = -2147483647"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        drive_motion m = plan(c.cmd, c.amount, c.cmd == 's' ? 500 : c.cmd == 'r' ? 200 : 1000);
        m.phase = c.phase;
        drive_step s;
        drive_pass(&m, c.count_l, c.count_r, &s);
        EXPECT_EQ(sends_of(s), c.sends);
        EXPECT_EQ(m.phase, c.phase_after);
        EXPECT_EQ(m.stopped_early, c.phase_after == 3 ? 1 : 0);
        EXPECT_NE(std::string(s.text).find(std::string(c.line) + "\n"), std::string::npos) << s.text;
    }
}

// A pass that comes late can find a wheel beyond the first phase's window: past its target,
// it ends the first phase as surely as inside it; up to drive_overshoot_mm past, the second
// phase backs it off; beyond that the motion ends at once with a line that names the wheel.
TEST(DrivePass, AWheelPastItsTargetNeverDrivesOn)
{
    struct Case {
        const char *what;
        char cmd;
        int amount, duration;
        int phase;
        int xl, xr;
        int phase_after;
        const char *note; // "" or the start of the line for standard error
    } cases[] = {
        // Straight 2000: the window is 49 mm; 50 past is inside the bound, 51 past is not.
        {"straight_both_50_past", 's', 2001, 500, 1, 2051, 2051, 2, ""},
        {"straight_one_past_one_near", 's', 2000, 500, 1, 2030, 1960, 2, ""},
        {"straight_one_past_one_short", 's', 2000, 500, 1, 2030, 1900, 1, ""},
        {"straight_left_51_past", 's', 2000, 500, 1, 2051, 1990, 3,
         "drive_task: left motor driver (fd1): wheel 51 mm past its target, more than the 50 mm it may go"},
        {"straight_back_right_past", 's', -2000, 500, 1, -1990, -2061, 3,
         "drive_task: right motor driver (fd2): wheel 61 mm past its target"},
        {"straight_second_right_past", 's', 500, 500, 2, 500, 551, 3, "drive_task: right motor driver (fd2)"},
        {"straight_second_right_50_past_backs_off", 's', 500, 500, 2, 500, 550, 2, ""},
        // Rotation 90 left: targets -238 and +238.
        {"rotate_both_40_past", 'r', 90, 200, 1, -278, 278, 2, ""},
        {"rotate_left_past_bound", 'r', 90, 200, 1, -290, 200, 3, "drive_task: left motor driver (fd1): wheel 52"},
        {"rotate_right_turn_right_past", 'r', -90, 200, 1, 230, -300, 3,
         "drive_task: right motor driver (fd2): wheel 62"},
        // Arc 90 left: targets 311 and 788; either wheel near or past ends the first phase.
        {"arc_left_past_right_short", 'c', 90, 1000, 1, 340, 600, 2, ""},
        {"arc_right_past_bound", 'c', 90, 1000, 1, 300, 839, 3, "drive_task: right motor driver (fd2): wheel 51"},
        {"arc_second_left_past_bound", 'c', 90, 1000, 2, 362, 788, 3, "drive_task: left motor driver (fd1)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        drive_motion m = plan(c.cmd, c.amount, c.duration);
        m.phase = c.phase;
        drive_step s;
        drive_pass(&m, count_for(c.xl), count_for(c.xr), &s);
        EXPECT_EQ(m.phase, c.phase_after);
        EXPECT_EQ(std::string(s.note).rfind(c.note, 0), 0u) << s.note;
        if (c.phase_after == 3) {
            EXPECT_EQ(m.stopped_early, 1);
            EXPECT_TRUE(sends_of(s).empty());
        }
    }
}

// The end band: a 3-degree turn (7 mm per wheel) is inside it from the start.
TEST(DrivePass, EndBandOfEachMotion)
{
    EXPECT_EQ(drive_end_band_mm('s'), 9);
    EXPECT_EQ(drive_end_band_mm('r'), 9);
    EXPECT_EQ(drive_end_band_mm('c'), 19);
    drive_motion m = plan('r', 3, 100);
    EXPECT_EQ(m.target_r, 7);
    EXPECT_EQ(drive_within_band(&m, 0, 0), 1);
    drive_motion s = plan('s', 500, 500);
    EXPECT_EQ(drive_within_band(&s, count_for(492), count_for(509)), 1);
    EXPECT_EQ(drive_within_band(&s, count_for(492), count_for(510)), 0);
    drive_motion a = plan('c', 90, 1000);
    EXPECT_EQ(drive_within_band(&a, count_for(330), count_for(769)), 1);
    EXPECT_EQ(drive_within_band(&a, count_for(331), count_for(788)), 0);
}

TEST(DriveArc, RatioLineShowsTheValueTruncated)
{
    // (300 / 99 = 3) x 1.434286 / 0.565714 = 7.6, shown as 7
    drive_motion m = plan('c', 90, 1000);
    drive_step s;
    drive_pass(&m, count_for(300), count_for(99), &s);
    EXPECT_NE(std::string(s.text).find("ratio= 7\n"), std::string::npos) << s.text;
}

TEST(DriveSecondEntry, SpeedsOfEachTask)
{
    struct Case {
        char cmd;
        int amount;
        Send entry;
        const char *text;
    } cases[] = {
        {'s', 500, {10, 10}, ""},  {'s', -500, {-10, -10}, ""},         {'r', 90, {-10, 10}, ""},
        {'r', -90, {10, -10}, ""}, {'c', 90, {8, 21}, "second loop\n"}, {'c', 0, {21, 8}, "second loop\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(1, c.cmd) + std::to_string(c.amount));
        drive_motion m = plan(c.cmd, c.amount, 500);
        drive_step s;
        drive_second_entry(&m, &s);
        EXPECT_EQ(sends_of(s), (std::vector<Send>{c.entry}));
        EXPECT_STREQ(s.text, c.text);
    }
}

TEST(DriveTrace, StraightPassesWriteTheirLinesInOrder)
{
    drive_motion m = plan('s', 500, 500);
    drive_step s;
    drive_pass(&m, 71, 71, &s); // 101 mm
    EXPECT_STREQ(s.text, "puls\tl = 71, r = 71\nend\nvl = 70, vr = 70, xl = 101, xr = 101\n");
    m.phase = drive_phase_second;
    drive_pass(&m, 340, 341, &s); // 483 and 485 mm
    EXPECT_STREQ(s.text,
                 "recv start\npuls\tl = 340, r = 341\nend\npuls\tl = 340, r = 341\n"
                 "vl = 70, vr = 70, xl = 483, xr = 485\nroop end\n");
}

// A pass's speed requests go out where they fall among its lines: a correction before its
// "v_lm" line, the second phase's creep before "roop end".
TEST(DriveTrace, SpeedsGoOutWhereTheyFallAmongTheLines)
{
    struct Case {
        const char *what;
        int phase, xl, xr;
        const char *line_after;
    } cases[] = {
        {"correction", drive_phase_first, 1200, 1185, "v_lm = 124, v_rm = 127 \n"},
        {"creep", drive_phase_second, 1985, 1983, "roop end\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        drive_motion m = plan('s', 2000, 500);
        m.phase = c.phase;
        drive_step s;
        drive_pass(&m, count_for(c.xl), count_for(c.xr), &s);
        ASSERT_EQ(s.groups, 1);
        EXPECT_STREQ(s.text + s.group[0].text_at, c.line_after);
    }
}

TEST(DriveTrace, ArcAtZeroEndsOnItsFirstPassOfEachPhase)
{
    drive_motion m = plan('c', 0, 100);
    drive_step s;
    drive_pass(&m, 0, 0, &s);
    EXPECT_EQ(m.phase, drive_phase_second);
    EXPECT_EQ(s.groups, 0);
    drive_pass(&m, 13, 0, &s); // 18 mm: inside the 19 mm band
    EXPECT_EQ(m.phase, drive_phase_over);
}

// The stall window of a wheel is the time the slowest speed decided for it since its count
// last changed needs for drive_stall_pulses (4) pulses, within 500 .. 2080 ms:
//   127 -> 31 ms -> 500;  5 -> 800;  2 -> 2000;  0 -> 2080.
TEST(DriveWatch, AWheelStandingStillLongerThanItsWindowEndsTheMotion)
{
    struct Case {
        const char *what;
        char cmd;
        int amount, duration;
        int phase;
        long long window_ms;
    } cases[] = {
        {"straight_at_127", 's', 2000, 500, drive_phase_first, 500},
        {"straight_creep_5", 's', 500, 500, drive_phase_second, 800},
        {"arc_inner_wheel_2", 'c', 90, 1000, drive_phase_second, 2000},
        {"rotation_at_speed_0", 'r', 90, 100000, drive_phase_first, 2080},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        drive_motion m = plan(c.cmd, c.amount, c.duration);
        m.phase = c.phase;
        // The left wheel stands at 0 while the right one moves. Second phase: speeds in force
        // are the slowest of that phase (5 for the straight run; 2 = 5 x 0.5657 on the arc).
        if (c.phase == drive_phase_second) {
            m.speed[0] = c.cmd == 's' ? 5 : 2;
            m.speed[1] = c.cmd == 's' ? 5 : 7;
        }
        drive_step s;
        drive_pass_at(&m, 0, 0, 0, &s);
        drive_pass_at(&m, 0, 1, c.window_ms - 1, &s);
        EXPECT_EQ(m.stopped_early, 0) << s.note;
        drive_pass_at(&m, 0, 2, c.window_ms, &s);
        EXPECT_EQ(m.stopped_early, 1);
        EXPECT_EQ(m.phase, drive_phase_over);
        EXPECT_EQ(s.groups, 0);
        EXPECT_EQ(std::string(s.note),
                  "drive_task: left motor driver (fd1): pulse count stayed at 0 for " +
                      std::to_string(c.window_ms) + " ms; motion ended short of its target\n");
    }
}

// Progress is judged over elapsed time, not passes: passes that came slowly (each waited on a
// slow driver) end a stalled motion on the first pass past the window; quick passes do not
// end it early.
TEST(DriveWatch, ProgressIsJudgedOverElapsedTimeNotPasses)
{
    drive_motion slow = plan('s', 2000, 500);
    drive_step s;
    drive_pass_at(&slow, 0, 0, 0, &s);
    drive_pass_at(&slow, 0, 0, 900, &s);
    EXPECT_EQ(slow.passes, 2);
    EXPECT_EQ(slow.stopped_early, 1);

    drive_motion quick = plan('s', 2000, 500);
    for (long long t = 0; t < 500; t += 10) {
        drive_pass_at(&quick, 0, 0, t, &s);
        ASSERT_EQ(quick.stopped_early, 0) << t;
    }
    EXPECT_EQ(quick.passes, 50);

    // Creeping: one pulse every third nominal pass (390 ms) never trips the watch.
    drive_motion creep = plan('s', 500, 500);
    creep.phase = drive_phase_second;
    for (int pass = 0; pass < 200; ++pass) {
        const int c = 300 + pass / 3;
        drive_pass(&creep, c, c, &s);
        ASSERT_EQ(creep.stopped_early, 0) << pass;
        if (creep.phase == drive_phase_over)
            break;
    }
    EXPECT_EQ(creep.phase, drive_phase_over); // reached the band at 491 mm
}

TEST(DriveWatch, AMotionThatNeverSettlesEndsAtItsTimeLimit)
{
    // Wheels that keep moving but never both come inside the band. 500 mm at 70 pulses/s:
    // 5.02 s planned, so the limit is 3 x 5.02 + 30 = 45.06 s.
    drive_motion m = plan('s', 500, 500);
    EXPECT_EQ(m.time_limit_ms, 45062);
    m.phase = drive_phase_second;
    drive_step s;
    int pass = 0;
    while (m.phase != drive_phase_over && pass < 100000) {
        drive_pass(&m, 330 + pass % 2, 360 + pass % 2, &s);
        ++pass;
    }
    EXPECT_EQ(m.stopped_early, 1);
    EXPECT_EQ(m.elapsed_ms, 347 * 130LL); // the first nominal pass at or past 45062 ms
    EXPECT_NE(std::string(s.note).find("not done after 45110 ms (347 passes)"), std::string::npos) << s.note;
}

} // namespace
