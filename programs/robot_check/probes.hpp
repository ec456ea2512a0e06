// robot_check's probes: one bounded, harmless query of each of the robot's devices and a
// look for each external tool, every one giving one row of the device table.
//
// What each probe sends, and nothing else:
//   wheel board    "/dev/velkS0"     the encoder queries 4 (right) and 8 (left), the board's
//                                    byte protocol as the wheel module speaks it, each tried
//                                    as often as the robot's own query tries it (5)
//   motor drivers  --left/--right    one status request 0x02 each
//   ultrasonic     "/dev/ttyS0"      one range request on each of channels 1, 2, 3, asked
//                                    once more when its reply did not come
//   compass        "/dev/ttyS1"      one heading query; the configuration command only when
//                                    asked for (it sets the compass's operating mode)
//   contacts       "/dev/irs_ts_ws"  nothing: one sample is read
//   ir codes       "/dev/irs_code"   the selector 1, then the code is read twice, as
//                                    code_probe does
//   camera, tones                    nothing is run: the tools are looked for on PATH
// No probe ends the process: a device that cannot be opened is a row that failed.
#pragma once

#include <string>

namespace robot_check {

enum class Answer { yes, no, not_asked };

struct CheckRow {
    std::string name;   // one word: the table is read by scripts and tests too
    std::string where;  // the device path, or the tool's path (its name when not found)
    bool found = false; // the device file is there / the tool is on PATH and may be run
    Answer answered = Answer::no;
    std::string result; // a sample value, or what went wrong

    bool passed() const { return found && answered != Answer::no; }
};

CheckRow probe_wheel_board(const std::string &path);
CheckRow probe_motor_driver(const std::string &name, const std::string &path);
CheckRow probe_ultrasonic(const std::string &path);
CheckRow probe_compass(const std::string &path, bool configure);
CheckRow probe_contacts(const std::string &path);
CheckRow probe_ir_codes(const std::string &path);
// A tool is found when PATH holds an executable regular file of that name; it is not run.
CheckRow probe_tool(const std::string &name, const std::string &tool, const char *not_run);

} // namespace robot_check
