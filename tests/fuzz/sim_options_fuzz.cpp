// robot_sim's command line: the bytes split at NUL bytes are the arguments after the program
// name. Whatever they are, the parser answers run, help, print_course or refuse without
// throwing; a refusal, the help and the printed course carry a text; a run holds only values
// the options allow (a start where the robot can stand), and the command is exactly the
// arguments after the first "--". The bytes as one text are also a --fault value.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/runner/options.hpp"
#include "sim/world/course_file.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

constexpr std::size_t max_args = 64;

bool printable(const std::string &s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

void check_fault(const sim::DeviceFault &f)
{
    FUZZ_CHECK(sim::has_knob(f.device, f.knob));
    FUZZ_CHECK(f.value >= 0);
    FUZZ_CHECK(std::isfinite(f.from_s) && f.from_s >= 0 && f.from_s <= sim::max_time_limit_s);
}

void check_run(const sim::RobotSimOptions &o, const std::vector<std::string> &args)
{
    const auto dashes = std::find(args.begin(), args.end(), "--");
    const std::vector<std::string> command =
        dashes == args.end() ? std::vector<std::string>{} : std::vector<std::string>(dashes + 1, args.end());
    FUZZ_CHECK(o.command == command);

    const sim::RobotModel::Params &m = o.sim.model;
    FUZZ_CHECK(m.tau_s >= sim::min_tau_ms / 1000 && m.tau_s <= sim::max_tau_ms / 1000);
    FUZZ_CHECK(m.noise >= 0 && m.noise <= sim::max_noise);
    const sim::SensorNoise &n = o.sim.sensor_noise;
    FUZZ_CHECK(n.sonar_spread_mm >= 0 && n.sonar_spread_mm <= sim::max_sonar_spread_mm);
    FUZZ_CHECK(n.sonar_lost >= 0 && n.sonar_lost <= 1);
    FUZZ_CHECK(n.compass_bias_deg >= -180 && n.compass_bias_deg <= 180);
    FUZZ_CHECK(n.compass_spread_deg >= 0 && n.compass_spread_deg <= sim::max_compass_spread_deg);
    if (m.start) {
        FUZZ_CHECK(std::fabs(m.start->heading_rad) <= sim::max_start_heading_deg * M_PI / 180.0);
        const sim::Course &course = o.sim.course ? *o.sim.course : sim::default_course();
        FUZZ_CHECK(sim::placement_problem(course, {m.start->x_mm, m.start->y_mm}).empty());
    }
    for (const double hand : {o.hand_r, o.hand_l})
        FUZZ_CHECK(hand >= -sim::max_hand_speed && hand <= sim::max_hand_speed);
    for (const double speed : {o.speed_r, o.speed_l})
        FUZZ_CHECK(speed >= sim::min_wheel_speed && speed <= sim::max_wheel_speed);
    for (const sim::DeviceFault &f : o.sim.faults)
        check_fault(f);
    if (o.time_limit_s)
        FUZZ_CHECK(std::isfinite(*o.time_limit_s) && *o.time_limit_s > 0 &&
                   *o.time_limit_s <= sim::max_time_limit_s);
    FUZZ_CHECK(o.irs_io.empty() || (o.irs_io.size() == 8 && printable(o.irs_io)));
    FUZZ_CHECK(o.irs_touch.empty() || (o.irs_touch.size() == 4 && printable(o.irs_touch)));
    FUZZ_CHECK(printable(o.irs_code));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (const auto fault = sim::parse_device_fault(text)) {
        check_fault(*fault);
        FUZZ_CHECK(fault->device == text.substr(0, text.find(':')));
    }

    std::vector<std::string> args;
    std::size_t at = 0;
    while (at <= size && args.size() < max_args) {
        const std::size_t end = std::min(text.find('\0', at), size);
        args.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::vector<const char *> argv{"robot_sim"};
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);

    const sim::ParsedSimOptions p = sim::parse_sim_options(static_cast<int>(argv.size() - 1), argv.data());
    switch (p.action) {
    case sim::ParsedSimOptions::Action::run:
        check_run(p.options, args);
        break;
    case sim::ParsedSimOptions::Action::help:
    case sim::ParsedSimOptions::Action::print_course:
    case sim::ParsedSimOptions::Action::refuse:
        FUZZ_CHECK(!p.text.empty());
        break;
    }
    return 0;
}
