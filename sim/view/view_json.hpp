// Simulated robot, live view: the JSON texts the view serves (sim/view/view.hpp), built from
// values already read, so that building them takes no lock of the simulator's.
//
//   course.json   {"source":FILE,"arena":[x0,y0,x1,y1],
//                  "surfaces":[{"kind":"wall"|"box"|"segment","name","text","points":[[x,y],...]},...]
//                  (a box's four corners, the last joined to the first),
//                  "seesaw":[[x,y] x 4]|null,"regions":[{"name","points":[[x,y] x 4]},...],
//                  "start":{"x","y","heading"},"north":DEG,
//                  "sonar":{"half_angle":DEG,"range":MM,"offset":N,"nothing":N,"failed":N,
//                  "sensors":[{"channel","angle"},...]} (a program reads a count as count +
//                  offset, nothing in range as "nothing", no whole reply as "failed"),"robot_radius",
//                  "wheel_offset","event_rate"}
//   a snapshot    "t" (model time, s), "log_ms" (byte log time, ms), "robot":{"x","y","heading"},
//                 "wheels":{"left"|"right":{"command","speed","count","board_speed"}},
//                 "drivers":{"motor_l"|"motor_r":{"enabled","speed","count","reported",
//                            "requests":[[t_ms,text],...]}},
//                 "sonar":[{"channel","angle"[,"t_ms","mm","reads"]},...] (mm: the unit's count, null:
//                 nothing in range or no whole reply; reads: what the program read, mm + 20,
//                 99999 nothing in range, -1 no whole reply),
//                 "compass":{"tenths","reads","t_ms"}|null (tenths: the compass's, null for a
//                 short or unreadable reply; reads: the program's retang, calibrated degrees or
//                 9999), "inputs":{"io","touch","code"},
//                 "tones":[[t_s,"FREQ MS"],...], "collisions":[{"t_s","wall","what","x","y",
//                 "robot":{"x","y","heading"}},...] ("wall": the surface's name, "what":
//                 "east wall", "box crate")
//   an exchange   [t_ms, device, "<" | ">", "hex bytes", size]
//
// Millimetres, degrees (counter-clockwise from +x, the compass's clockwise from north),
// pulses per second.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sim/devices/sonar_unit.hpp"
#include "sim/runner/byte_log.hpp"
#include "sim/view/view_readings.hpp"
#include "sim/world/robot_model.hpp"
#include "sim/world/world.hpp"

namespace sim {

struct ViewSnapshot {
    double t_s = 0;
    double log_ms = 0;
    Pose pose;
    struct Wheel {
        double command = 0, speed = 0, pulses = 0;
        int board_speed = 0; // the speed byte last set on the wheel board
        bool driver_enabled = false;
        int driver_speed = 0, driver_count = 0;
        std::optional<int32_t> reported; // the driver's last status reply
        std::deque<MotorRequestSeen> requests;
    } wheels[2]; // left, right
    std::optional<SonarAnswer> sonar[std::size(sonar_sensors)];
    std::optional<CompassAnswer> compass;
    std::string io, touch;
    char code = '0';
    struct Tone {
        double t_s;
        std::string line; // "FREQUENCY DURATION" as the stand-in beep logged it
    };
    std::vector<Tone> tones;
    struct Hit {
        Collision collision;
        double x, y; // the point of the surface touched
    };
    std::vector<Hit> collisions;
};

// The snapshot's fields, without the braces around them (the view adds its own).
std::string snapshot_fields(const ViewSnapshot &s);
std::string course_json(const World &world, const Pose &start, int event_rate);
std::string exchange_json(const ByteExchange &e);

// A number with the given decimals (null when not finite, the shortest exponent form when too
// wide for them: 1e+300), and a string, quoted and escaped. Always valid JSON.
void add_json_number(std::string &out, double v, int decimals);
void add_json_string(std::string &out, std::string_view text);

} // namespace sim
