/*
 * Supplies the functions that the rows of device_table point to: makers that build one emulator
 * each from its row, and setters that switch on the knobs only some devices have. A maker takes
 * the name and line speed from the row and the shared model and world from DeviceWorld, which
 * holds references, so both must outlive the devices that keep them.
 */
#include "sim/devices/device_table.hpp"

#include "sim/devices/compass_bridge.hpp"
#include "sim/devices/motor_driver.hpp"
#include "sim/devices/sensor_board.hpp"
#include "sim/devices/sonar_unit.hpp"
#include "sim/devices/wheel_board.hpp"

namespace sim {

std::unique_ptr<PtyDevice> make_wheel_board(const DeviceKind &kind, DeviceWorld world)
{
    return std::make_unique<WheelBoard>(std::string(kind.name), kind.baud, world.model);
}

std::unique_ptr<PtyDevice> make_motor_l(const DeviceKind &kind, DeviceWorld world)
{
    // The two motor makers differ only in the side, which the row has no field for.
    return std::make_unique<MotorDriver>(std::string(kind.name), kind.baud, world.model, Side::left);
}

std::unique_ptr<PtyDevice> make_motor_r(const DeviceKind &kind, DeviceWorld world)
{
    return std::make_unique<MotorDriver>(std::string(kind.name), kind.baud, world.model, Side::right);
}

std::unique_ptr<PtyDevice> make_sensor_inputs(const DeviceKind &kind, DeviceWorld world)
{
    return std::make_unique<SensorBoardInputs>(std::string(kind.name), kind.baud, world.model, world.world);
}

// The codes device uses neither model nor world; the unnamed parameter keeps the signature that
// DeviceKind::make requires.
std::unique_ptr<PtyDevice> make_sensor_codes(const DeviceKind &kind, DeviceWorld)
{
    return std::make_unique<SensorBoardCodes>(std::string(kind.name), kind.baud);
}

std::unique_ptr<PtyDevice> make_sonar_unit(const DeviceKind &kind, DeviceWorld world)
{
    return std::make_unique<SonarUnit>(std::string(kind.name), kind.baud, world.model, world.world);
}

std::unique_ptr<PtyDevice> make_compass_bridge(const DeviceKind &kind, DeviceWorld world)
{
    return std::make_unique<CompassBridge>(std::string(kind.name), kind.baud, world.model, world.world);
}

void set_motor_knob(PtyDevice &device, DeviceFault::Knob knob)
{
    // The cast is unchecked, so this setter may only stand in rows whose maker builds a
    // MotorDriver; with another device the behaviour is undefined.
    auto &motor = static_cast<MotorDriver &>(device);
    if (knob == DeviceFault::Knob::wrongack)
        motor.set_wrong_ack(true);
    else if (knob == DeviceFault::Knob::stall)
        motor.set_stalled(true);
}

void set_compass_knob(PtyDevice &device, DeviceFault::Knob knob)
{
    // As with the motors, only a row made by make_compass_bridge may use this setter. It only
    // switches knobs on, and other knobs fall through without effect.
    auto &compass = static_cast<CompassBridge &>(device);
    if (knob == DeviceFault::Knob::upper)
        compass.set_upper_case(true);
    else if (knob == DeviceFault::Knob::nonhex)
        compass.set_non_hex(true);
}

} // namespace sim
