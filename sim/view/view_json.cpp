/*
 * Turns values already read into JSON text by appending to one growing string, with no tree of
 * values in between. Doubles go through add_json_number and text of unknown content through
 * add_json_string, which between them keep the output valid; integers go through std::to_string.
 * snapshot_fields, course_json and exchange_json lay down keys, commas and brackets by hand, so a
 * bracket and its close, often in separate literals, have to be changed together. No state is kept
 * between calls.
 */
#include "sim/view/view_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <span>

#include "bytes/byte_exchanges.hpp"
#include "sonar/sonar_read.h"
#include "state/robot_geometry.h"

namespace sim {

namespace {

// Pose holds the heading in radians and the JSON gives degrees: pi/2 comes out as 90.00. Positions
// keep one decimal, the heading two.
void add_pose(std::string &s, const Pose &p)
{
    s += "{\"x\":";
    add_json_number(s, p.x_mm, 1);
    s += ",\"y\":";
    add_json_number(s, p.y_mm, 1);
    s += ",\"heading\":";
    add_json_number(s, p.heading_rad * 180.0 / M_PI, 2);
    s.push_back('}');
}

// An empty optional becomes the bare word null, so a reader can tell no value from a count of 0.
template <class T>
std::string optional_text(const std::optional<T> &v)
{
    return v ? std::to_string(*v) : std::string("null");
}

} // namespace

// Appends to what out already holds. std::to_chars writes a point as the decimal mark whatever the
// locale, which JSON needs.
void add_json_number(std::string &out, double v, int decimals)
{
    // JSON has no spelling for NaN or infinity.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // Fixed decimals for every value a course or a run has; a value too wide for them (an
    // overflow, 1e300) in its shortest exponent form, which always fits: never a failed
    // conversion's buffer.
    char buf[64];
    // With 1 decimal, 12.34 gives 12.3. For 1e300 the fixed form needs over 300 digits, so this
    // call reports an error and the scientific one below writes 1e+300.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc())
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    if (r.ec != std::errc()) {
        out += "null";
        return;
    }
    // std::to_chars adds no terminating zero, so the text's end has to come from r.ptr.
    out.append(buf, r.ptr);
}

void add_json_string(std::string &out, std::string_view text)
{
    out.push_back('"');
    for (char c : text) {
        // Plain char may be signed: without the cast byte 0xc3 could be negative, and the format
        // below would print more than four hex digits.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u < 0x20 || u >= 0x7f) {
            // Room for the six characters of the escape and the terminating zero, since u is at
            // most 0xff.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

std::string exchange_json(const ByteExchange &e)
{
    std::string out = "[";
    add_json_number(out, e.t_ms, 1);
    out.push_back(',');
    add_json_string(out, e.device);
    out += e.dir == ByteDirection::received ? ",\"<\"," : ",\">\",";
    add_json_string(out, robot_bytes::hex(e.bytes));
    // The size comes from the exchange's own field and is not counted from the bytes written as
    // hex.
    out += "," + std::to_string(e.size) + "]";
    return out;
}

namespace {

// One [time, "text"] pair, after a comma unless it is the list's first.
void add_timed_text(std::string &s, bool first, double t, int decimals, std::string_view text)
{
    s += first ? "[" : ",[";
    add_json_number(s, t, decimals);
    s.push_back(',');
    add_json_string(s, text);
    s.push_back(']');
}

} // namespace

// The text starts at the key "t" and ends without a comma, so a caller joining further fields has
// to add the comma itself.
std::string snapshot_fields(const ViewSnapshot &v)
{
    std::string s;
    s.reserve(4096);
    s += "\"t\":";
    add_json_number(s, v.t_s, 3);
    s += ",\"log_ms\":";
    add_json_number(s, v.log_ms, 1);
    s += ",\"robot\":";
    add_pose(s, v.pose);
    s += ",\"wheels\":{";
    for (int i = 0; i < 2; ++i) {
        const ViewSnapshot::Wheel &w = v.wheels[i];
        // The comma between the wheels is part of the second literal; index 0 is the left wheel,
        // as in ViewSnapshot.
        s += i == 0 ? "\"left\":{\"command\":" : ",\"right\":{\"command\":";
        add_json_number(s, w.command, 1);
        s += ",\"speed\":";
        add_json_number(s, w.speed, 1);
        s += ",\"count\":";
        // Cuts towards zero where formatting alone would round: 12.7 gives 12, not 13. Adding 0.0
        // turns the -0.0 that trunc makes of -0.4 into plain 0, which would otherwise print as -0.
        add_json_number(s, std::trunc(w.pulses) + 0.0, 0); // no cast: one beyond long long is undefined
        s += ",\"board_speed\":" + std::to_string(w.board_speed) + "}";
    }
    s += "},\"drivers\":{";
    for (int i = 0; i < 2; ++i) {
        const ViewSnapshot::Wheel &w = v.wheels[i];
        s += i == 0 ? "\"motor_l\":{" : ",\"motor_r\":{";
        s += std::string("\"enabled\":") + (w.driver_enabled ? "true" : "false");
        s += ",\"speed\":" + std::to_string(w.driver_speed);
        s += ",\"count\":" + std::to_string(w.driver_count);
        s += ",\"reported\":" + optional_text(w.reported);
        s += ",\"requests\":[";
        for (std::size_t k = 0; k < w.requests.size(); ++k)
            add_timed_text(s, k == 0, w.requests[k].t_ms, 1, w.requests[k].text);
        s += "]}";
    }
    s += "},\"sonar\":[";
    // Each sensor gets an entry even before it has answered; v.sonar is indexed like
    // sonar_sensors, so i serves both.
    for (std::size_t i = 0; i < std::size(sonar_sensors); ++i) {
        s += i ? ",{" : "{";
        s += "\"channel\":" + std::to_string(sonar_sensors[i].channel) +
            ",\"angle\":" + std::to_string(sonar_sensors[i].angle_deg);
        // Before a first answer the keys t_ms, mm and reads are absent. After one, mm may still be
        // null, and reads then tells which case it was.
        if (const auto &a = v.sonar[i]) {
            s += ",\"t_ms\":";
            add_json_number(s, a->t_ms, 1);
            s += ",\"mm\":" + optional_text(a->mm) + ",\"reads\":" + std::to_string(a->reads);
        }
        s.push_back('}');
    }
    s += "],\"compass\":";
    if (v.compass) {
        s += "{\"tenths\":" + optional_text(v.compass->tenths) +
            ",\"reads\":" + std::to_string(v.compass->reads) + ",\"t_ms\":";
        add_json_number(s, v.compass->t_ms, 1);
        s.push_back('}');
    } else {
        s += "null";
    }
    s += ",\"inputs\":{\"io\":";
    add_json_string(s, v.io);
    s += ",\"touch\":";
    add_json_string(s, v.touch);
    s += ",\"code\":";
    // A single char has no terminating zero after it, so the view is given its length.
    add_json_string(s, std::string_view(&v.code, 1));
    s += "},\"tones\":[";
    // Tone times are in seconds with two decimals, unlike the motor requests above, whose times
    // are in milliseconds.
    for (std::size_t i = 0; i < v.tones.size(); ++i)
        add_timed_text(s, i == 0, v.tones[i].t_s, 2, v.tones[i].line);
    s += "],\"collisions\":[";
    for (std::size_t i = 0; i < v.collisions.size(); ++i) {
        const ViewSnapshot::Hit &h = v.collisions[i];
        s += i ? ",{\"t_s\":" : "{\"t_s\":";
        add_json_number(s, h.collision.t_s, 3);
        s += ",\"wall\":";
        add_json_string(s, h.collision.wall);
        s += ",\"what\":";
        add_json_string(s, h.collision.what);
        s += ",\"x\":";
        // The point of the surface touched, apart from the robot's pose below, which is the one
        // stored with the collision.
        add_json_number(s, h.x, 1);
        s += ",\"y\":";
        add_json_number(s, h.y, 1);
        s += ",\"robot\":";
        add_pose(s, h.collision.pose);
        s.push_back('}');
    }
    s += "]";
    return s;
}

// Returns a whole object, braces included, unlike snapshot_fields.
std::string course_json(const World &world, const Pose &start, int event_rate)
{
    const Course &course = world.course();
    // Takes a span so that a surface's points and the corners of an area share one writer; no
    // points give [].
    const auto add_points = [](std::string &out, std::span<const Point> points) {
        out.push_back('[');
        for (std::size_t i = 0; i < points.size(); ++i) {
            out += i ? ",[" : "[";
            add_json_number(out, points[i].x, 1);
            out.push_back(',');
            add_json_number(out, points[i].y, 1);
            out.push_back(']');
        }
        out.push_back(']');
    };
    // Indexed by the numeric value of a surface's kind, so the order must match that enum, and a
    // new kind needs its word here.
    static constexpr const char *kinds[] = {"wall", "box", "segment"};
    std::string s = "{\"source\":";
    add_json_string(s, course.source);
    s += ",\"arena\":[";
    add_json_number(s, course.arena.x0, 1);
    s.push_back(',');
    add_json_number(s, course.arena.y0, 1);
    s.push_back(',');
    add_json_number(s, course.arena.x1, 1);
    s.push_back(',');
    add_json_number(s, course.arena.y1, 1);
    s += "],\"surfaces\":[";
    for (std::size_t i = 0; i < course.surfaces.size(); ++i) {
        const Surface &f = course.surfaces[i];
        s += i ? ",{\"kind\":\"" : "{\"kind\":\"";
        s += kinds[static_cast<int>(f.kind)];
        s += "\",\"name\":";
        add_json_string(s, f.name);
        s += ",\"text\":";
        // World is asked by the surface's index in the course, so i must stay the position in
        // course.surfaces.
        add_json_string(s, world.text(i));
        s += ",\"points\":";
        add_points(s, f.points);
        s.push_back('}');
    }
    s += "],\"seesaw\":";
    if (course.seesaw) {
        const auto corners = course.seesaw->corners();
        add_points(s, corners);
    } else {
        s += "null";
    }
    s += ",\"regions\":[";
    for (std::size_t i = 0; i < course.regions.size(); ++i) {
        s += i ? ",{\"name\":" : "{\"name\":";
        add_json_string(s, course.regions[i].name);
        s += ",\"points\":";
        const auto corners = course.regions[i].area.corners();
        add_points(s, corners);
        s.push_back('}');
    }
    s += "],\"start\":";
    add_pose(s, start);
    s += ",\"north\":";
    add_json_number(s, course.north_deg, 2);
    s += ",\"sonar\":{\"half_angle\":";
    add_json_number(s, course.sonar_half_angle_rad * 180.0 / M_PI, 2);
    s += ",\"range\":";
    add_json_number(s, course.sonar_range_mm, 1);
    // The constants ExchangeReadings::take_reading uses to get from a value read back to the
    // unit's count, sent so a reader of the JSON can do the same.
    s += ",\"offset\":" + std::to_string(sonar_range_offset) +
        ",\"nothing\":" + std::to_string(sonar_no_range) + ",\"failed\":" + std::to_string(sonar_failed) +
        ",\"sensors\":[";
    for (std::size_t i = 0; i < std::size(sonar_sensors); ++i)
        s += (i ? ",{\"channel\":" : "{\"channel\":") + std::to_string(sonar_sensors[i].channel) +
            ",\"angle\":" + std::to_string(sonar_sensors[i].angle_deg) + "}";
    s += "]";
    s += "},\"robot_radius\":";
    add_json_number(s, robot_radius_mm, 1);
    s += ",\"wheel_offset\":" + std::to_string(robot_wheel_offset_mm);
    s += ",\"event_rate\":" + std::to_string(event_rate) + "}";
    return s;
}

} // namespace sim
