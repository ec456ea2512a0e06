// robot_check: asks every device of the robot once and prints a table of what answered.
//
//   robot_check [--left PATH] [--right PATH] [--no-configure-compass] [--take-still]
//               [--play-tone] [--help]
//
// One row per device: its name, its device path (or the tool's path), whether it is there,
// whether it answered, and a sample value or what went wrong. Standard output:
//
//   device       path          found  answered  result
//   wheel-board  /dev/velkS0   yes    yes       counts right 1234, left 1200
//   ...
//   9 devices, 0 failed
//
// Harmless on the robot: no wheel turns and no device is told anything beyond a query (see
// probes.hpp for the exact bytes), but for the compass bridge, which first gets the
// configuration command every control program sends at its start: after power-up the bridge
// answers only once configured. --no-configure-compass leaves it out. The camera and speaker
// tools are only looked for, unless --take-still (one still, checked) or --play-tone (one
// short tone) asks for them to be run. Nothing ends the check early: a device that cannot be
// opened is a row that failed. Every wait is bounded; a robot whose devices are all silent is
// done in about two seconds. Run it while no control program uses the devices: its
// queries would cross theirs.
//
// The motor driver lines default to /dev/motor_l and /dev/motor_r; every "/dev/NAME" is
// looked up in $ROBOT_DEV_DIR when it is set. What the modules and tools say on standard
// error along the way is held back: the rows say it.
//
// Exit status: the number of devices that failed (0: all answered), 64 for bad arguments;
// 0 after --help.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "line/device_path.h"
#include "programs/robot_check/probes.hpp"
#include "state/robot_state.h"

namespace {

using robot_check::Answer;
using robot_check::CheckRow;

constexpr int bad_arguments_status = 64;

constexpr char usage_text[] =
    "usage: robot_check [--left PATH] [--right PATH] [--no-configure-compass] [--take-still]\n"
    "                   [--play-tone] [--help]\n"
    "  asks every device of the robot once and prints a table: device, path, found, answered,\n"
    "  a sample value or what went wrong; exit status the number of devices that failed\n"
    "  --left PATH, --right PATH  the motor driver lines (/dev/motor_l, /dev/motor_r); each\n"
    "                             must be a terminal, else nothing is sent on it\n"
    "  --no-configure-compass     only query the compass bridge; by default it first gets the\n"
    "                             configuration every control program sends at its start\n"
    "                             (--configure-compass, the default, is taken too)\n"
    "  --take-still               take one still with uvccapture and check it (160 x 120)\n"
    "  --play-tone                play one short tone with beep\n"
    "  --help                     this text\n";

[[noreturn]] void usage(const std::string &why)
{
    std::fprintf(stderr, "robot_check: %s\n", why.c_str());
    std::fputs(usage_text, stderr);
    std::exit(bad_arguments_status);
}

std::string device_path(const char *dev_path)
{
    char buf[4096];
    return robot_device_path(dev_path, buf, sizeof buf);
}

const char *yes_no(bool b)
{
    return b ? "yes" : "no";
}

const char *answer_text(Answer a)
{
    switch (a) {
    case Answer::yes:
        return "yes";
    case Answer::no:
        return "no";
    case Answer::not_asked:
        break;
    }
    return "-";
}

// The rows in columns as wide as their widest entry.
void print_table(const std::vector<CheckRow> &rows)
{
    std::size_t name_w = 6, where_w = 4; // "device", "path"
    for (const CheckRow &r : rows) {
        name_w = std::max(name_w, r.name.size());
        where_w = std::max(where_w, r.where.size());
    }
    const int nw = static_cast<int>(name_w), ww = static_cast<int>(where_w);
    std::printf("%-*s  %-*s  %-5s  %-8s  %s\n", nw, "device", ww, "path", "found", "answered", "result");
    for (const CheckRow &r : rows)
        std::printf("%-*s  %-*s  %-5s  %-8s  %s\n", nw, r.name.c_str(), ww, r.where.c_str(), yes_no(r.found),
                    answer_text(r.answered), r.result.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    std::string left = device_path("/dev/motor_l");
    std::string right = device_path("/dev/motor_r");
    bool configure_compass = true;
    bool take_still = false;
    bool play_tone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--left" || a == "--right") {
            if (i + 1 >= argc)
                usage("missing path after " + a);
            (a == "--left" ? left : right) = argv[++i];
        } else if (a == "--configure-compass" || a == "--no-configure-compass") {
            configure_compass = a == "--configure-compass";
        } else if (a == "--take-still") {
            take_still = true;
        } else if (a == "--play-tone") {
            play_tone = true;
        } else if (a == "--help") {
            std::fputs(usage_text, stdout);
            return 0;
        } else {
            usage("unknown argument '" + a + "'");
        }
    }

    std::vector<CheckRow> rows;
    rows.push_back(robot_check::probe_wheel_board(device_path("/dev/velkS0")));
    rows.push_back(robot_check::probe_motor_driver("motor-left", left, fd1));
    rows.push_back(robot_check::probe_motor_driver("motor-right", right, fd2));
    rows.push_back(robot_check::probe_ultrasonic(device_path("/dev/ttyS0")));
    rows.push_back(robot_check::probe_compass(device_path("/dev/ttyS1"), configure_compass));
    rows.push_back(robot_check::probe_contacts(device_path("/dev/irs_ts_ws")));
    rows.push_back(robot_check::probe_ir_codes(device_path("/dev/irs_code")));
    rows.push_back(robot_check::probe_camera(take_still));
    rows.push_back(robot_check::probe_speaker(play_tone));

    print_table(rows);
    int failed = 0;
    for (const CheckRow &r : rows)
        failed += r.passed() ? 0 : 1;
    std::printf("%d devices, %d failed\n", static_cast<int>(rows.size()), failed);
    return failed;
}
