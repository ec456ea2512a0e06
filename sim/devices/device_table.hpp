// Simulated robot: the table of emulated devices. One row per device: its name in the
// device directory, its line speed, the fault knobs it takes beyond every device's, and how
// it is made and its own knobs set. Adding a device is its emulator (devices/NAME.hpp, on
// PtyDevice) and one row here; the simulator, robot_sim's --fault and --help and the byte log
// follow the table.
//
// Every device takes the knobs silent, missing, first=K, drop=I and delay=MS (PtyDevice);
// the motor drivers take wrongack and stall, the compass bridge upper and nonhex.
//
//   for (const sim::DeviceKind &kind : sim::device_table) std::printf("%s\n", kind.name.data());
//   if (sim::has_knob("ttyS1", sim::DeviceFault::Knob::upper)) ...
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace sim {

class PtyDevice;
class RobotModel;
class World;

// A fault knob set on one device, from the start or from a later moment of model time
// (robot_sim's --fault DEV:KNOB[@SECONDS]).
struct DeviceFault {
    enum class Knob {
        silent,   // answers nothing
        missing,  // no link in the device directory
        first,    // answers only the first `value` bytes of each reply
        drop,     // leaves out reply byte `value`
        delay,    // waits `value` ms before each reply
        wrongack, // motor driver: acknowledge without its bit 7
        stall,    // motor driver: its wheel does not turn
        upper,    // compass bridge: hex letters in upper case
        nonhex,   // compass bridge: a non-hex digit in each reply
    };
    std::string device;
    Knob knob = Knob::silent;
    int value = 0;
    double from_s = 0; // model time it is switched on at; 0: from the start
};

// The knobs by the names robot_sim's --fault gives them; `valued` ones take "=N".
struct KnobName {
    std::string_view name;
    DeviceFault::Knob knob;
    bool valued;
};
inline constexpr KnobName knob_names[] = {
    {"silent", DeviceFault::Knob::silent, false}, {"missing", DeviceFault::Knob::missing, false},
    {"first", DeviceFault::Knob::first, true},    {"drop", DeviceFault::Knob::drop, true},
    {"delay", DeviceFault::Knob::delay, true},    {"wrongack", DeviceFault::Knob::wrongack, false},
    {"stall", DeviceFault::Knob::stall, false},   {"upper", DeviceFault::Knob::upper, false},
    {"nonhex", DeviceFault::Knob::nonhex, false},
};

// A knob's name ("silent", "first", ...).
constexpr std::string_view knob_name(DeviceFault::Knob knob)
{
    for (const KnobName &k : knob_names)
        if (k.knob == knob)
            return k.name;
    return "";
}

// Whether a knob takes "=N".
constexpr bool knob_valued(DeviceFault::Knob knob)
{
    for (const KnobName &k : knob_names)
        if (k.knob == knob)
            return k.valued;
    return false;
}

// The knobs every device takes.
inline constexpr bool common_knob(DeviceFault::Knob knob)
{
    return knob <= DeviceFault::Knob::delay;
}

constexpr unsigned knob_bit(DeviceFault::Knob knob)
{
    return 1u << static_cast<unsigned>(knob);
}

// What the emulators are built on.
struct DeviceWorld {
    RobotModel &model;
    const World &world;
};

struct DeviceKind {
    std::string_view name;           // in the device directory
    int baud;                        // line speed (pacing: 10 bits a byte)
    unsigned own_knobs;              // knob_bit()s beyond the common ones
    std::string_view own_knobs_help; // for robot_sim --help
    std::unique_ptr<PtyDevice> (*make)(const DeviceKind &kind, DeviceWorld world);
    void (*set_own_knob)(PtyDevice &device, DeviceFault::Knob knob); // nullptr: none
};

// The makers and knob setters of the rows (devices/device_table.cpp).
std::unique_ptr<PtyDevice> make_wheel_board(const DeviceKind &, DeviceWorld);
std::unique_ptr<PtyDevice> make_motor_l(const DeviceKind &, DeviceWorld);
std::unique_ptr<PtyDevice> make_motor_r(const DeviceKind &, DeviceWorld);
std::unique_ptr<PtyDevice> make_sensor_inputs(const DeviceKind &, DeviceWorld);
std::unique_ptr<PtyDevice> make_sensor_codes(const DeviceKind &, DeviceWorld);
std::unique_ptr<PtyDevice> make_sonar_unit(const DeviceKind &, DeviceWorld);
std::unique_ptr<PtyDevice> make_compass_bridge(const DeviceKind &, DeviceWorld);
void set_motor_knob(PtyDevice &, DeviceFault::Knob);
void set_compass_knob(PtyDevice &, DeviceFault::Knob);

inline constexpr unsigned motor_knobs =
    knob_bit(DeviceFault::Knob::wrongack) | knob_bit(DeviceFault::Knob::stall);
inline constexpr unsigned compass_knobs =
    knob_bit(DeviceFault::Knob::upper) | knob_bit(DeviceFault::Knob::nonhex);
inline constexpr std::string_view motor_knobs_help =
    "wrongack (acknowledge without bit 7), stall (the wheel does not turn)";

// In the order the simulator starts them.
inline constexpr DeviceKind device_table[] = {
    {"velkS0", 9600, 0, "", make_wheel_board, nullptr},
    {"motor_l", 38400, motor_knobs, motor_knobs_help, make_motor_l, set_motor_knob},
    {"motor_r", 38400, motor_knobs, motor_knobs_help, make_motor_r, set_motor_knob},
    {"irs_ts_ws", 9600, 0, "", make_sensor_inputs, nullptr},
    {"irs_code", 9600, 0, "", make_sensor_codes, nullptr},
    {"ttyS0", 9600, 0, "", make_sonar_unit, nullptr},
    {"ttyS1", 19200, compass_knobs,
     "upper (hex digits in upper case), nonhex (a non-hex digit in each reply)", make_compass_bridge,
     set_compass_knob},
};

// The devices' names, in the table's order.
inline constexpr auto device_names = [] {
    std::array<std::string_view, std::size(device_table)> names{};
    for (std::size_t i = 0; i < names.size(); ++i)
        names[i] = device_table[i].name;
    return names;
}();

// The row of a device; nullptr when there is none of that name.
constexpr const DeviceKind *device_kind(std::string_view name)
{
    for (const DeviceKind &kind : device_table)
        if (kind.name == name)
            return &kind;
    return nullptr;
}

// Whether a device has a knob: every device the common ones, the motor drivers wrongack and
// stall, the compass bridge (ttyS1) upper and nonhex.
constexpr bool has_knob(std::string_view device, DeviceFault::Knob knob)
{
    const DeviceKind *kind = device_kind(device);
    return kind != nullptr && (common_knob(knob) || (kind->own_knobs & knob_bit(knob)) != 0);
}

} // namespace sim
