/*
 * Turns the command line of robot_sim into a RobotSimOptions and an action for the caller.
 * parse_sim_options cuts the command off at the first "--", lets CLI11 read what stands before it,
 * then has check_dir and check judge the values. Some values go straight into the options; others
 * wait in RawValues, mostly as text, until a check has parsed and bounded them. The checks share
 * one convention: an empty string means good, any other text is the complaint shown to the user,
 * and the first complaint ends the checking. The order inside check matters, because later checks
 * read what earlier ones stored.
 */
#include "sim/runner/options.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>

#include <arpa/inet.h>

#include "sensor_board/contact_sample.h"
#include "sim/runner/command.hpp"
#include "sim/world/course_file.hpp"

namespace sim {

namespace {

// "Usage: robot_sim [OPTIONS] [-- COMMAND [ARG...]]": the command form beside the options.
class UsageFormatter : public CLI::Formatter {
public:
    // CLI11 calls this while app.help() builds the help text; it replaces the stock usage line,
    // which has no place for a command after "--".
    std::string make_usage(const CLI::App *, std::string name) const override
    {
        return "Usage: " + name + " [OPTIONS] [-- COMMAND [ARG...]]\n";
    }
};

constexpr const char *description =
    "robot_sim: runs a program against the simulated robot.\n"
    "Starts every emulated device in a fresh directory and runs COMMAND with ROBOT_DEV_DIR set to\n"
    "it (and the stand-in tools first on PATH); ends with COMMAND's exit status (128 + signal\n"
    "number when it was killed) and removes the directory. Without a COMMAND it prints the\n"
    "directory and the variables to export and runs until interrupted. An interrupt is passed\n"
    "on to COMMAND; a second one kills it.";

// The help's lines are at most this long.
constexpr std::size_t help_width = 90;

// The fault knobs, from the table of devices: every device's, then each device's own.
std::string knobs_footer()
{
    // line_start is the index in text of the current line's first character, so end - line_start
    // is the width the line would have once the next name is on it. The opening words are 54
    // characters long, so a name of 7 letters brings the line to 54 + 1 + 7 = 62, still within 90.
    std::string text = "Fault knobs (--fault DEV:KNOB, repeatable), DEV one of";
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < std::size(device_table); ++i) {
        const std::string word(device_table[i].name);
        // The last name reserves one more character for the ":" appended after the loop, which is
        // not measured again.
        const std::size_t end = text.size() + 1 + word.size() + (i + 1 == std::size(device_table) ? 1 : 0);
        if (end - line_start > help_width) {
            text += "\n";
            line_start = text.size();
        } else {
            text += " ";
        }
        text += word;
    }
    text += ":\n"
            "  silent     answers nothing            missing   no link in the device directory\n"
            "  first=K    only the first K bytes of each reply\n"
            "  drop=I     leaves out reply byte I    delay=MS  waits MS ms before each reply";
    // Devices with the same own knobs share a line: "motor_l, motor_r: ...".
    for (std::size_t i = 0; i < std::size(device_table); ++i) {
        // Only neighbouring rows of the table are merged. A row whose predecessor has the same
        // help text was already named by the inner loop and is skipped. With help texts X, X, Y
        // the first row prints the first two names, the second prints nothing and the third gets
        // its own line; X, Y, X would give three lines, so equal rows have to stay together in the
        // table.
        const DeviceKind &kind = device_table[i];
        if (kind.own_knobs_help.empty() ||
            (i > 0 && device_table[i - 1].own_knobs_help == kind.own_knobs_help))
            continue;
        std::string names(kind.name);
        for (std::size_t j = i + 1;
             j < std::size(device_table) && device_table[j].own_knobs_help == kind.own_knobs_help; ++j)
            names += ", " + std::string(device_table[j].name);
        text += "\n  " + names + ": " + std::string(kind.own_knobs_help);
    }
    text += "\nDEV:KNOB@SECONDS switches it on at that simulated time: --fault motor_l:silent@12.5";
    // The numbers come from the constants that exit_status() returns, so the help follows them
    // when they change; the words beside them have to be kept in step by hand.
    text += "\n\nExit status: the command's own (128 + N when signal N ended it), unless robot_sim's:\n"
            "  " +
        std::to_string(divergence_exit_status) + " a replay diverged (--replay)\n  " +
        std::to_string(collision_exit_status) + " the robot hit something (--fail-on-collision)   " +
        std::to_string(time_limit_exit_status) +
        " time limit reached (--timeout)\n"
        "  " +
        std::to_string(own_failure_exit_status) +
        " robot_sim failed (a refused option, an output, the view's port)\n"
        "  " +
        std::to_string(cannot_run_exit_status) + " the command cannot be run   " +
        std::to_string(not_found_exit_status) + " the command was not found";
    return text;
}

// What the option said: "--speed 99999,1".
std::string named(const std::string &option, const std::string &value)
{
    // An empty value is shown as '' so that the message still shows that something was given:
    // "--dir ''".
    return option + " " + (value.empty() ? std::string("''") : value);
}

// Uses the stream's default format of six significant digits without trailing zeros: 60.0 reads
// "60" and 0.5 reads "0.5". It serves messages and help only, so the rounding does not touch a
// value in use.
std::string number_text(double v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

// A whole number from 0 to INT_MAX, nothing else in the text.
std::optional<int> whole_number(const std::string &text)
{
    // from_chars takes no leading space or "+", and reports a number too large for int in ec. It
    // stops quietly at the first foreign character, so "12x" is caught by comparing ptr with end.
    // It does accept a minus sign, hence the test for v < 0.
    int v = 0;
    const char *end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, v);
    if (text.empty() || r.ec != std::errc() || r.ptr != end || v < 0)
        return std::nullopt;
    return v;
}

// `count` finite numbers separated by commas, nothing else in the text.
std::optional<std::vector<double>> number_list(const std::string &text, std::size_t count)
{
    // Every number but the last ends at the next comma; the last one runs to the end of the text.
    // So for a count of 2, "1" fails because no comma is found, and "1,2,3" fails because the
    // second piece is "2,3", where from_chars stops at the comma. "1," leaves an empty last piece
    // and fails too.
    std::vector<double> out;
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t comma = i + 1 < count ? text.find(',', at) : text.size();
        if (comma == std::string::npos)
            return std::nullopt;
        const char *first = text.data() + at, *last = text.data() + comma;
        double v = 0;
        // from_chars also reads "inf" and "nan", which isfinite turns away; callers can therefore
        // compare the results with their limits without thinking of NaN.
        const auto r = std::from_chars(first, last, v);
        if (first == last || r.ec != std::errc() || r.ptr != last || !std::isfinite(v))
            return std::nullopt;
        out.push_back(v);
        at = comma + 1;
    }
    return out;
}

bool numeric_address(const std::string &text)
{
    // inet_pton writes the binary address here. The buffer has the size of an IPv6 address, the
    // larger of the two, so either call fits; the result is thrown away. Host names such as
    // "localhost" are not numeric and give false.
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

bool printable(const std::string &s)
{
    // Bytes from 0x80 up fail whether char is signed (they are negative, below 0x20) or unsigned
    // (they are not below 0x7f). An empty string passes, so check_chars tests for that itself.
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// What CLI11 has read, before it is checked and put into the options.
struct RawValues {
    // Set by parse_sim_options once CLI11 has parsed, and needed by check and check_replay. It
    // tells an option left out from one given with an empty or default value, which the value
    // alone cannot show.
    std::function<bool(const char *)> given; // whether the option was on the command line
    double tau_ms = 0, noise = 0;
    // Kept as text so that number_list can insist on the exact form and a message can repeat what
    // the user typed.
    std::string course, pose, hand, speed;
    std::vector<std::string> faults;
    std::vector<std::string> view_port; // none or one value
    std::string timeout;
    std::string sonar_spread, sonar_lost, compass_bias, compass_spread;
    std::string replay, replay_devices;
    std::string time_scale;
};

// DIR is a directory, or its parent is one (robot_sim makes DIR, never the folders above it).
std::string check_dir(const std::string &dir)
{
    namespace fs = std::filesystem;
    // An empty name has to be refused here: an empty string is also what stands for "no --dir",
    // and DeviceDir answers it with a fresh temporary directory.
    if (dir.empty())
        return named("--dir", dir) + ": an empty name";
    std::error_code ec;
    // With an error_code, a path that does not exist is an ordinary answer and not an exception.
    // Symbolic links are followed, so a link to a directory counts as one.
    const fs::file_status st = fs::status(dir, ec);
    if (fs::exists(st))
        return fs::is_directory(st) ? "" : named("--dir", dir) + ": not a directory";
    // parent_path() of "/tmp/robot/" is "/tmp/robot", the very directory that is still to be made.
    // Without its trailing slash the parent is "/tmp", as wanted. The size test leaves a lone "/"
    // standing.
    std::string trimmed = dir;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    fs::path parent = fs::path(trimmed).parent_path();
    // A bare name such as "robot" has an empty parent path, which stands for the working
    // directory.
    if (parent.empty())
        parent = ".";
    if (!fs::is_directory(parent, ec))
        return named("--dir", dir) + ": there is no folder " + parent.string() +
            " to make it in (robot_sim makes the directory, never the folders above it)";
    return "";
}

std::string check_pair(const std::string &option, const std::string &text, double limit_lo, double limit_hi,
                       double &r, double &l)
{
    // The text names the right wheel first, so the first number goes to r and the second to l.
    // Both limits are themselves allowed, and neither output is written unless both numbers pass.
    const auto v = number_list(text, 2);
    if (!v)
        return named(option, text) + ": takes R,L, two numbers (pulses per second)";
    for (double x : *v)
        if (x < limit_lo || x > limit_hi)
            return named(option, text) + ": each wheel's speed must lie within " + number_text(limit_lo) +
                " .. " + number_text(limit_hi) + " pulses per second";
    r = (*v)[0];
    l = (*v)[1];
    return "";
}

// One finite number within lo .. hi, nothing else in the text.
std::string check_number(const std::string &option, const std::string &text, double lo, double hi,
                         const std::string &what, double &out)
{
    // Text that is not a number and a number out of range get the same message. On failure out
    // keeps the value it had.
    const auto v = number_list(text, 1);
    if (!v || (*v)[0] < lo || (*v)[0] > hi)
        return named(option, text) + ": " + what + " must lie within " + number_text(lo) + " .. " +
            number_text(hi);
    out = (*v)[0];
    return "";
}

// A count of 0 means any length from one character up; any other count must be met exactly, so
// with a count of 8 the text "0000" is refused.
std::string check_chars(const std::string &option, const std::string &text, std::size_t count)
{
    if (!printable(text) || text.empty() || (count != 0 && text.size() != count))
        return named(option, text) + ": takes " +
            (count ? std::to_string(count) + " printable characters"
                   : std::string("at least one printable character"));
    return "";
}

// What --review does not go with: every option that starts or records something.
constexpr const char *review_refuses[] = {
    "--dir",          "--pace",        "--tau",          "--noise",          "--seed",
    "--sonar-spread", "--sonar-lost",  "--compass-bias", "--compass-spread", "--hand",
    "--speed",        "--fault",       "--irs-io",       "--irs-touch",      "--irs-code",
    "--trace",        "--summary",     "--bytes",        "--timeout",        "--fail-on-collision",
    "--view-linger",  "--print-course",  "--replay",       "--replay-devices"};

// --replay FILE [--replay-devices LIST]: the recording, read whole, with the devices it
// replays; none of them may take a fault knob (a replayed device answers as recorded).
std::string check_replay(const RawValues &raw, RobotSimOptions &o)
{
    if (!raw.given("--replay")) {
        if (raw.given("--replay-devices"))
            return named("--replay-devices", raw.replay_devices) +
                ": replays devices of a --replay FILE, and none was given";
        return "";
    }
    // Stays empty when --replay-devices is not given; by the option's help text, every device in
    // the log is then replayed.
    std::vector<std::string> devices;
    if (raw.given("--replay-devices")) {
        for (std::size_t at = 0;;) {
            // min() turns "no more commas" into the end of the text, so the last name is cut like
            // the others. In "motor_l,motor_r" the commas are found at 7 and then at 15, the
            // text's size, which ends the loop. A doubled or trailing comma yields an empty name
            // and is refused.
            const std::size_t comma = std::min(raw.replay_devices.find(',', at), raw.replay_devices.size());
            const std::string name = raw.replay_devices.substr(at, comma - at);
            if (name.empty())
                return named("--replay-devices", raw.replay_devices) +
                    ": takes device names separated by commas, e.g. motor_l,motor_r,ttyS0";
            devices.push_back(name);
            if (comma == raw.replay_devices.size())
                break;
            at = comma + 1;
        }
    }
    try {
        // The whole recording is read while the options are still being checked, so a bad file is
        // refused as an option. Only RecordingError becomes a message; any other exception passes
        // through to the caller.
        auto recording = std::make_shared<Recording>(read_recording(raw.replay, devices));
        o.sim.replay = std::move(recording);
    } catch (const RecordingError &e) {
        return named("--replay", raw.replay) + ": " + e.what();
    }
    // Needs o.sim.faults complete, so check must have stored every --fault before it calls this
    // function. A fault that is switched on later by @SECONDS is refused as well, since only the
    // device is compared.
    for (const DeviceFault &f : o.sim.faults)
        for (const std::string &device : o.sim.replay->devices)
            if (f.device == device)
                return "--fault " + f.device + ":" + std::string(knob_name(f.knob)) + ": " + f.device +
                    " is replayed (--replay): it answers as recorded (--replay-devices can leave it to the "
                    "model)";
    return "";
}

// Checks the values and puts them into the options: an empty text when all are good, else
// what is wrong with the first bad one.
std::string check(const RawValues &raw, RobotSimOptions &o)
{
    // The range is written as what must hold and then negated, because every comparison with NaN
    // is false: a NaN from the command line is refused, whereas "below min or above max" would let
    // it through.
    if (raw.given("--tau") && !(raw.tau_ms >= min_tau_ms && raw.tau_ms <= max_tau_ms))
        return named("--tau", number_text(raw.tau_ms)) + ": the wheel speed time constant must lie within " +
            number_text(min_tau_ms) + " .. " + number_text(max_tau_ms) + " ms";
    // The option is in milliseconds and the model takes seconds: 60 becomes 0.06. Without the
    // option the model keeps its own default.
    if (raw.given("--tau"))
        o.sim.model.tau_s = raw.tau_ms / 1000.0;
    if (raw.given("--noise") && !(std::isfinite(raw.noise) && raw.noise >= 0 && raw.noise <= max_noise))
        return named("--noise", number_text(raw.noise)) + ": the relative noise must lie within 0 .. " +
            number_text(max_noise);
    if (raw.given("--noise"))
        o.sim.model.noise = raw.noise;
    // A reference into the options, so check_number writes each accepted value straight to its
    // place.
    SensorNoise &sn = o.sim.sensor_noise;
    std::string bad;
    // Each term is true only when its option was given and its check left a complaint in bad. The
    // || stops at the first such term, so bad still holds that complaint when it is returned and
    // is not overwritten by a later check.
    if ((raw.given("--sonar-spread") &&
         !(bad = check_number("--sonar-spread", raw.sonar_spread, 0, max_sonar_spread_mm,
                              "the ultrasonic range's spread (mm)", sn.sonar_spread_mm))
              .empty()) ||
        (raw.given("--sonar-lost") &&
         !(bad =
               check_number("--sonar-lost", raw.sonar_lost, 0, 1, "the chance of a lost echo", sn.sonar_lost))
              .empty()) ||
        (raw.given("--compass-bias") &&
         !(bad = check_number("--compass-bias", raw.compass_bias, -180, 180, "the compass's bias (degrees)",
                              sn.compass_bias_deg))
              .empty()) ||
        (raw.given("--compass-spread") &&
         !(bad = check_number("--compass-spread", raw.compass_spread, 0, max_compass_spread_deg,
                              "the compass's spread (degrees)", sn.compass_spread_deg))
              .empty()))
        return bad;
    std::string why;
    // Must come before --pose, which is judged against the course loaded here.
    if (raw.given("--course")) {
        try {
            o.sim.course = read_course(raw.course);
        } catch (const CourseError &e) {
            return named("--course", raw.course) + ": " + e.what();
        }
    }
    if (raw.given("--pose")) {
        const auto v = number_list(raw.pose, 3);
        if (!v)
            return named("--pose", raw.pose) + ": takes X,Y,DEG, three numbers (mm, mm, degrees)";
        // The start is tested on the course that will be used: the one from --course, else the
        // default. placement_problem gets only the position, so the heading has a limit of its own
        // below.
        const Course &course = o.sim.course ? *o.sim.course : default_course();
        if (const std::string problem = placement_problem(course, {(*v)[0], (*v)[1]}); !problem.empty())
            return named("--pose", raw.pose) + ": " + problem;
        if (std::fabs((*v)[2]) > max_start_heading_deg)
            return named("--pose", raw.pose) + ": the heading must lie within -" +
                number_text(max_start_heading_deg) + " .. " + number_text(max_start_heading_deg) + " degrees";
        // The pose is stored with its heading in radians: 90 degrees becomes about 1.571. Without
        // --pose the model's start is left untouched.
        o.sim.model.start = Pose{(*v)[0], (*v)[1], (*v)[2] * M_PI / 180.0};
    }
    // The limits are symmetric because a wheel can be turned by hand in both directions; --speed
    // has its own lower and upper limit.
    if (raw.given("--hand") &&
        !(why = check_pair("--hand", raw.hand, -max_hand_speed, max_hand_speed, o.hand_r, o.hand_l)).empty())
        return why;
    if (raw.given("--speed") &&
        !(why = check_pair("--speed", raw.speed, min_wheel_speed, max_wheel_speed, o.speed_r, o.speed_l))
             .empty())
        return why;
    // Every --fault is kept, in the order given. This loop has to run before check_replay, which
    // looks for faults on replayed devices.
    for (const std::string &f : raw.faults) {
        const auto fault = parse_device_fault(f);
        if (!fault)
            return named("--fault", f) +
                ": takes DEV:KNOB[@SECONDS], a device, one of its fault knobs and when it is switched on";
        o.sim.faults.push_back(*fault);
    }
    if (!(why = check_replay(raw, o)).empty())
        return why;
    // CLI11 has already put these texts into the options. They are checked only when given, so the
    // defaults need not satisfy check_chars.
    if (raw.given("--irs-io") && !(why = check_chars("--irs-io", o.irs_io, contact_io_count)).empty())
        return why;
    if (raw.given("--irs-touch") &&
        !(why = check_chars("--irs-touch", o.irs_touch, contact_ts_count)).empty())
        return why;
    if (raw.given("--irs-code") && !(why = check_chars("--irs-code", o.irs_code, 0)).empty())
        return why;
    if (raw.given("--timeout")) {
        const auto v = number_list(raw.timeout, 1);
        // Zero is refused but any fraction above it is allowed, and the upper limit itself is
        // accepted.
        if (!v || !((*v)[0] > 0 && (*v)[0] <= max_time_limit_s))
            return named("--timeout", raw.timeout) +
                ": takes the simulated seconds the run may take, above 0, at most " +
                number_text(max_time_limit_s);
        o.time_limit_s = (*v)[0];
    }
    if (raw.given("--time-scale")) {
        const auto v = number_list(raw.time_scale, 1);
        // The lower limit is 1, so the clock can be sped up but not slowed down: 0.5 is refused.
        if (!v || !((*v)[0] >= 1 && (*v)[0] <= max_time_scale))
            return named("--time-scale", raw.time_scale) +
                ": takes how many times faster than real time the clock runs, 1 .. " +
                number_text(max_time_scale);
        o.time_scale = (*v)[0];
    }
    if (raw.given("--trace") && o.trace_file.empty())
        return named("--trace", o.trace_file) + ": an empty name";
    if (raw.given("--summary") && o.summary_file.empty())
        return named("--summary", o.summary_file) + ": an empty name";
    if (raw.given("--bytes") && o.sim.bytes_file.empty())
        return named("--bytes", o.sim.bytes_file) + ": an empty name";
    // Giving an address alone turns the view on, and so does --view-linger further down; --view is
    // needed only to choose a port or to use the view without other options.
    o.view = raw.given("--view") || raw.given("--view-bind");
    // "--view" without a port leaves an empty value.
    if (!raw.view_port.empty() && !raw.view_port.back().empty()) {
        // The port stays at its default unless a value was given. 0 and 65535 are both accepted,
        // 65536 and "80a" are not.
        const auto port = whole_number(raw.view_port.back());
        if (!port || *port > 65535)
            return named("--view", raw.view_port.back()) +
                ": takes a port number, 0 .. 65535 (0: any free port)";
        o.view_port = *port;
    }
    if (raw.given("--view-bind") && !numeric_address(o.view_bind))
        return named("--view-bind", o.view_bind) + ": takes a numeric IPv4 or IPv6 address, e.g. 127.0.0.1";
    o.view = o.view || o.view_linger;
    // Comes last, so a bad value in another option is reported before a clash with --review.
    if (raw.given("--review")) {
        if (!o.command.empty())
            return "--review shows recorded runs and runs no command (" + o.command[0] + ")";
        // given() asks CLI11 by name, and CLI11 throws for a name it does not know. Each name in
        // this list must therefore match an option added in parse_sim_options, and a renamed
        // option has to be changed in both places.
        for (const char *option : review_refuses)
            if (raw.given(option))
                return std::string("--review shows recorded runs: ") + option +
                    " starts or records something, and nothing runs";
        for (const std::string &f : o.review_files)
            if (f.empty())
                return named("--review", f) + ": an empty name";
    }
    return "";
}

} // namespace

std::optional<DeviceFault> parse_device_fault(const std::string &text)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    DeviceFault f;
    f.device = text.substr(0, colon);
    std::string knob = text.substr(colon + 1);
    // The time is cut off before "=" is looked for, so that "first=3@2" leaves "first=3" and the
    // value is not read as "3@2". Without "@", from_s keeps its default.
    if (const auto at = knob.find('@'); at != std::string::npos) {
        const auto from = number_list(knob.substr(at + 1), 1);
        if (!from || (*from)[0] < 0 || (*from)[0] > max_time_limit_s)
            return std::nullopt;
        f.from_s = (*from)[0];
        knob.resize(at);
    }
    const auto eq = knob.find('=');
    const std::string key = knob.substr(0, eq);
    // A knob without "=" gets 0 in place of a value. With "=", a text that is not a whole number
    // gives nullopt, and the loop below then matches nothing.
    const auto value = eq == std::string::npos ? std::optional<int>(0) : whole_number(knob.substr(eq + 1));
    bool known = false;
    // The name alone is not enough: a knob that takes a value must have "=", and one that takes
    // none must not. So "silent=1" and a plain "first" are both refused.
    for (const KnobName &k : knob_names)
        if (key == k.name && k.valued == (eq != std::string::npos) && value) {
            f.knob = k.knob;
            f.value = *value;
            known = true;
        }
    // A known knob must also be one this device has, since some knobs belong to single devices.
    if (!known || !has_knob(f.device, f.knob))
        return std::nullopt;
    return f;
}

std::string sim_usage_line()
{
    return "usage: robot_sim [OPTIONS] [-- COMMAND [ARG...]]  (robot_sim --help lists the options)";
}

ParsedSimOptions parse_sim_options(int argc, const char *const argv[])
{
    ParsedSimOptions out;
    RobotSimOptions &o = out.options;
    RawValues raw;
    static const char *const no_arguments[] = {"robot_sim", nullptr};
    // CLI11 expects a program name in argv[0]; an empty argument list is treated as robot_sim
    // called without options.
    if (argc < 1 || argv == nullptr) {
        argc = 1;
        argv = no_arguments;
    }

    // The command is everything after the first "--", untouched by the option parser.
    int ours = 1;
    // Stops at the index of the first "--", or at argc when there is none. For "robot_sim --pace
    // -- prog --help" ours is 2: CLI11 sees only the first two words, and "--help" goes to prog.
    while (ours < argc && std::string(argv[ours]) != "--")
        ++ours;
    for (int i = ours + 1; i < argc; ++i)
        o.command.emplace_back(argv[i]);

    // The app keeps references to o, raw, dir and print_course and fills them during parse(), so
    // all of them are declared to live at least that long.
    CLI::App app{description, "robot_sim"};
    app.formatter(std::make_shared<UsageFormatter>());
    app.footer(knobs_footer());
    app.get_formatter()->column_width(24);
    // With this policy a repeated option is no error and the last value wins, so a script's
    // defaults can be overridden by appending. --fault goes without it because its values are
    // collected.
    const auto last = CLI::MultiOptionPolicy::TakeLast;
    std::string dir;
    app.add_option("--dir", dir, "device directory (made if absent, kept afterwards)")
        ->type_name("DIR")
        ->multi_option_policy(last);
    // disable_flag_override refuses "--pace=false". A flag that is present is thus on, and given()
    // may take its presence as its value.
    app.add_flag("--pace", o.sim.paced, "send device bytes at their line's wire rate")
        ->disable_flag_override();
    app.add_option("--tau", raw.tau_ms,
                   "wheel speed time constant, " + number_text(min_tau_ms) + " .. " +
                       number_text(max_tau_ms) + " (default 60)")
        ->type_name("MS")
        ->multi_option_policy(last);
    app.add_option("--noise", raw.noise, "relative noise on wheel travel, 0 .. 1 (default 0)")
        ->type_name("X")
        ->multi_option_policy(last);
    app.add_option("--seed", o.sim.model.seed, "noise seed (default 1)")
        ->type_name("N")
        ->multi_option_policy(last);
    app.add_option("--sonar-spread", raw.sonar_spread,
                   "ultrasonic ranges off by a normal error of this spread, mm")
        ->type_name("MM")
        ->multi_option_policy(last);
    app.add_option("--sonar-lost", raw.sonar_lost,
                   "the chance, 0 .. 1, that an echo is lost (nothing in range)")
        ->type_name("P")
        ->multi_option_policy(last);
    app.add_option("--compass-bias", raw.compass_bias, "every compass heading off by this much, degrees")
        ->type_name("DEG")
        ->multi_option_policy(last);
    app.add_option("--compass-spread", raw.compass_spread,
                   "compass headings off by a normal error of this spread, degrees")
        ->type_name("DEG")
        ->multi_option_policy(last);
    app.add_option("--course", raw.course,
                   "the course file (TOML; default: the built-in courses/default.toml)")
        ->type_name("FILE")
        ->multi_option_policy(last);
    bool print_course = false;
    app.add_flag("--print-course", print_course,
                 "print the course as robot_sim reads it (one line per item) and end")
        ->disable_flag_override();
    app.add_option("--pose", raw.pose, "start pose in mm and degrees (default: the course's start)")
        ->type_name("X,Y,DEG")
        ->multi_option_policy(last);
    app.add_option("--hand", raw.hand, "turn the right and left wheel by hand, pulses per second")
        ->type_name("R,L")
        ->multi_option_policy(last);
    app.add_option("--speed", raw.speed, "wheels driven from the start, pulses per second (-128 .. 127)")
        ->type_name("R,L")
        ->multi_option_policy(last);
    app.add_option("--fault", raw.faults, "a fault knob on a device (below), from SECONDS on when given")
        ->type_name("DEV:KNOB[@SECONDS]");
    app.add_option("--timeout", raw.timeout,
                   "end the command after this many simulated seconds: status " +
                       std::to_string(time_limit_exit_status))
        ->type_name("SECONDS")
        ->multi_option_policy(last);
    app.add_option("--time-scale", raw.time_scale,
                   "run robot_sim and the command on one clock N times faster than real time (1 .. " +
                       number_text(max_time_scale) + ")")
        ->type_name("N")
        ->multi_option_policy(last);
    app.add_option("--irs-io", o.irs_io, "the sensor board's eight I/O input characters (default 00000000)")
        ->type_name("CHARS")
        ->multi_option_policy(last);
    app.add_option("--irs-touch", o.irs_touch,
                   "pin its four touch input characters (default: what the body touches)")
        ->type_name("CHARS")
        ->multi_option_policy(last);
    app.add_option("--irs-code", o.irs_code, "the codes irs_code answers, one per selector, repeating")
        ->type_name("CHARS")
        ->multi_option_policy(last);
    app.add_option("--trace", o.trace_file,
                   "the pose every 50 ms and each collision as CSV: t,x_mm,y_mm,heading_deg,collision")
        ->type_name("FILE")
        ->multi_option_policy(last);
    app.add_flag("--fail-on-collision", o.fail_on_collision,
                 "end with status " + std::to_string(collision_exit_status) +
                     " when the robot hit a wall or obstacle")
        ->disable_flag_override();
    app.add_option("--summary", o.summary_file, "write a JSON summary of the run here when it ends")
        ->type_name("FILE")
        ->multi_option_policy(last);
    app.add_option(
           "--replay", raw.replay,
           "answer from this byte log (a recording) instead of the model; a divergence stops the run: "
           "status " +
               std::to_string(divergence_exit_status))
        ->type_name("FILE")
        ->multi_option_policy(last);
    app.add_option("--replay-devices", raw.replay_devices,
                   "only these devices answer from it (default: every device in the log)")
        ->type_name("LIST")
        ->multi_option_policy(last);
    app.add_option("--bytes", o.sim.bytes_file,
                   "every device's bytes, one line per chunk: T_MS DEVICE </> HEX...")
        ->type_name("FILE")
        ->multi_option_policy(last);
    // expected(0, 1) makes the port optional; a bare --view leaves one empty string in the list,
    // which check reads as "keep the default port".
    app.add_option("--view", raw.view_port, "serve the live view on this port (default 8080; 0: any)")
        ->type_name("[PORT]")
        ->expected(0, 1);
    app.add_option("--view-bind", o.view_bind, "the view's address (default 127.0.0.1: this machine only)")
        ->type_name("ADDR")
        ->multi_option_policy(last);
    app.add_flag("--view-linger", o.view_linger,
                 "keep the view (and its history) up after the command ends, until interrupted")
        ->disable_flag_override();
    app.add_option("--review", o.review_files,
                   "show recorded runs in the view instead of running: byte logs, traces, or BYTES,TRACE")
        ->type_name("FILE...")
        ->expected(1, 64);

    try {
        // Passing ours as the argument count hides "--" and the command from CLI11. CallForHelp
        // derives from ParseError, so its handler has to come first or a request for help would
        // end as a refusal.
        app.parse(ours, argv);
    } catch (const CLI::CallForHelp &) {
        out.action = ParsedSimOptions::Action::help;
        out.text = app.help();
        return out;
    } catch (const CLI::ParseError &e) {
        out.action = ParsedSimOptions::Action::refuse;
        out.text = e.what();
        return out;
    }
    // Captures the app by reference, which holds because raw is used only within this function. It
    // must be set before check runs.
    raw.given = [&app](const char *option) { return app.count(option) > 0; };
    // A bad --dir is reported before anything else and spares the reading of course and recording
    // files.
    std::string why = app.count("--dir") ? check_dir(dir) : "";
    o.sim.dir = dir;
    if (why.empty())
        why = check(raw, o);
    // A refusal wins over --print-course, so the course is printed only when all the options are
    // good. When neither applies, the action keeps its default.
    if (!why.empty()) {
        out.action = ParsedSimOptions::Action::refuse;
        out.text = why;
    } else if (print_course) {
        out.action = ParsedSimOptions::Action::print_course;
        out.text = course_lines(o.sim.course ? *o.sim.course : default_course());
    }
    return out;
}

} // namespace sim
