// Byte log, at the desk: what one exchange (bytes/byte_exchanges.hpp) gave the program or told
// a device, in the program's own values, decoded by the modules' own decoders. robot_bytes'
// table of readings and robot_sim's review and live view are made from it.
//
//   uss[0..2]        channel 1..3: the value sonar_read gives the program: the unit's count
//                    + 20, 99999 nothing in range, -1 a reply that did not come whole
//   compass_tenths   the compass's heading in tenths of a degree (a readable reply)
//   heading          what the program keeps in retang: the calibrated whole degrees
//                    (heading_map), 9999 for a short or unreadable reply
//   wheel_*          the wheel board: a speed command's signed speed, a count query's counts
//   motor_speed[]    the speed of a motor driver's control request (0 motor_l, 1 motor_r)
//   motor_count[]    the pulse count of its status reply
//   motor_cleared[]  a clear request it acknowledged: its count starts again from 0
//   contacts         the sensor board's 12-byte sample, ir_code its code byte (as text)
//
//   for (const Exchange &e : exchanges_of(log.chunks))
//       if (const Reading r = reading_of(e); r.any()) ...
#pragma once

#include <optional>
#include <string>

#include "bytes/byte_exchanges.hpp"

namespace robot_bytes {

struct Reading {
    long long t_us = 0; // when the program had it: the reply's last byte, or the request
    std::optional<int> uss[3];
    std::optional<int> compass_tenths, heading;
    std::optional<int> wheel_count_r, wheel_count_l, wheel_speed_r, wheel_speed_l;
    std::optional<int> motor_speed[2], motor_count[2];
    bool motor_cleared[2] = {false, false};
    std::optional<std::string> contacts, ir_code; // the bytes as they came
    bool any() const;
};

Reading reading_of(const Exchange &e);

// The heading a program keeps in retang for a compass reading of `tenths`.
int program_heading(int tenths);

} // namespace robot_bytes
