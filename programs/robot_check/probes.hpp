// robot_check's probes: one bounded, harmless query of each of the robot's devices and a
// look for each external tool, every one giving one row of the device table.
//
// What each probe sends, and nothing else:
//   wheel board    "/dev/velkS0"     the encoder queries 4 (right) and 8 (left), the board's
//                                    byte protocol as the wheel module speaks it, each tried
//                                    as often as the robot's own query tries it (5)
//   motor drivers  --left/--right    one status request 0x02 each, only on a terminal: a
//                                    path that is not one is refused with nothing written
//   ultrasonic     "/dev/ttyS0"      one range request on each of channels 1, 2, 3, asked
//                                    once more when its reply did not come
//   compass        "/dev/ttyS1"      the configuration command every control program sends
//                                    at its start (unless told not to), then one heading query
//   contacts       "/dev/irs_ts_ws"  nothing: one sample is read
//   ir codes       "/dev/irs_code"   the selector 1, then the code is read twice, as
//                                    code_probe does
//   camera         uvccapture        looked for on PATH; run for one still only when asked
//   speaker        beep              looked for on PATH; run for one tone only when asked
// No probe ends the process: a device that cannot be opened is a row that failed. What the
// modules and tools would print on standard error is held back: the row says it.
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
// handle: fd1 for the left driver, fd2 for the right; the line is held there for its
// exchange, as a control program holds it, so that a recording (ROBOT_BYTES) names it
// motor_l or motor_r.
CheckRow probe_motor_driver(const std::string &name, const std::string &path, int &handle);
CheckRow probe_ultrasonic(const std::string &path);
// configure: send the configuration command before the query.
CheckRow probe_compass(const std::string &path, bool configure);
CheckRow probe_contacts(const std::string &path);
CheckRow probe_ir_codes(const std::string &path);
// A tool is found when PATH holds an executable regular file of that name. The camera takes
// one still of still_width x still_height into a scratch folder (removed afterwards) only with
// take_still, and passes when it is a whole JPEG of that size; the speaker plays
// one short tone only with play_tone, and passes when the tool ends with status 0. Else the
// tool is not run, and the row says so.
CheckRow probe_camera(bool take_still);
CheckRow probe_speaker(bool play_tone);

// The still the robot's camera takes for the seesaw detector.
inline constexpr int still_width = 160;
inline constexpr int still_height = 120;
// The tone of --play-tone.
inline constexpr int check_tone_hz = 440;
inline constexpr int check_tone_ms = 200;

} // namespace robot_check
