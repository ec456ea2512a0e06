// The live view's JSON (sim/view/view_json.hpp): the bytes fill a snapshot, an exchange and a
// course with any numbers (eight bytes of a double each: not a number, infinite, 1e300,
// denormal) and any text. Whatever they hold, every text the view serves parses as JSON; a
// number that is not finite reads back as null, any other as itself to its decimals; a text
// reads back as its bytes (each byte one character).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>
#include <string>

#include "sim/view/view_json.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

using nlohmann::json;

// ConsumeData copies fewer than eight bytes once the input runs short. The zeroed array keeps the
// rest defined, so an exhausted input gives 0.0. Copying raw bytes lets through bit patterns such
// as not a number and infinity.
double any_double(FuzzedDataProvider &in)
{
    std::uint8_t raw[sizeof(double)] = {};
    in.ConsumeData(raw, sizeof raw);
    double v;
    std::memcpy(&v, raw, sizeof v);
    return v;
}

// Up to 24 bytes of any value, NUL and bytes from 0x80 up included; empty once the input is used
// up.
std::string any_text(FuzzedDataProvider &in)
{
    return in.ConsumeRandomLengthString(24);
}

// The text as the view writes it: each byte the character of that code.
std::string as_characters(const std::string &bytes)
{
    std::string out;
    for (const char c : bytes) {
        // Unsigned first: where char is signed, a byte such as 0xE9 would be negative, pass the
        // test below 0x80 and go out unencoded.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            out.push_back(c);
        } else {
            // Two-byte UTF-8: 0xE9 gives 0xC3 (0xC0 with the top two bits, 3) and then 0xA9 (0x80
            // with the low six bits, 0x29).
            out.push_back(static_cast<char>(0xc0 | (u >> 6)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3f)));
        }
    }
    return out;
}

void check_number(const json &j, double v, int decimals)
{
    if (!std::isfinite(v)) {
        FUZZ_CHECK(j.is_null());
        // A null has no number to read: get<double> below would throw on it.
        return;
    }
    FUZZ_CHECK(j.is_number());
    const double back = j.get<double>();
    // Half a unit of the last decimal, so with one decimal 2.26 may read back as 2.3 (0.04 off,
    // 0.05 allowed). The last term grows with the value, for numbers like 1e300 whose neighbouring
    // doubles lie much further apart than that.
    FUZZ_CHECK(std::fabs(back - v) <= 0.5 * std::pow(10.0, -decimals) * (1 + 1e-9) + std::fabs(v) * 1e-15);
}

void check_text(const json &j, const std::string &bytes)
{
    FUZZ_CHECK(j.is_string() && j.get<std::string>() == as_characters(bytes));
}

void check_pose(const json &j, const sim::Pose &p)
{
    check_number(j.at("x"), p.x_mm, 1);
    check_number(j.at("y"), p.y_mm, 1);
    // A finite heading can overflow here: 1e307 * 180 is infinite, and check_number then expects
    // null.
    check_number(j.at("heading"), p.heading_rad * 180.0 / M_PI, 2);
}

json parsed(const std::string &text)
{
    // accept answers false for malformed text, invalid UTF-8 included, where parse would throw.
    FUZZ_CHECK(json::accept(text));
    return json::parse(text);
}

void check_snapshot(FuzzedDataProvider &in)
{
    sim::ViewSnapshot v;
    v.t_s = any_double(in);
    v.log_ms = any_double(in);
    // A braced list is evaluated left to right, so the same input bytes always land in the same
    // members.
    v.pose = {any_double(in), any_double(in), any_double(in)};
    for (sim::ViewSnapshot::Wheel &w : v.wheels) {
        w.command = any_double(in);
        w.speed = any_double(in);
        w.pulses = any_double(in);
        w.board_speed = in.ConsumeIntegral<int>();
        w.driver_enabled = in.ConsumeBool();
        w.driver_speed = in.ConsumeIntegral<int>();
        w.driver_count = in.ConsumeIntegral<int>();
        if (in.ConsumeBool())
            w.reported = in.ConsumeIntegral<std::int32_t>();
        if (in.ConsumeBool())
            w.requests.push_back({any_double(in), any_text(in)});
    }
    for (auto &sonar : v.sonar)
        if (in.ConsumeBool())
            sonar = sim::SonarAnswer{any_double(in),
                                     in.ConsumeBool() ? std::optional<int>(in.ConsumeIntegral<int>())
                                                      : std::nullopt};
    if (in.ConsumeBool())
        v.compass = sim::CompassAnswer{any_double(in), in.ConsumeIntegral<int>()};
    v.io = any_text(in);
    v.touch = any_text(in);
    v.code = in.ConsumeIntegral<char>();
    v.tones.push_back({any_double(in), any_text(in)});
    v.collisions.push_back(
        {sim::Collision{
             any_double(in), {any_double(in), any_double(in), any_double(in)}, any_text(in), any_text(in)},
         any_double(in), any_double(in)});

    // snapshot_fields gives the members without the enclosing braces, so they are added here to
    // make an object.
    const json j = parsed("{" + sim::snapshot_fields(v) + "}");
    check_number(j.at("t"), v.t_s, 3);
    check_number(j.at("log_ms"), v.log_ms, 1);
    check_pose(j.at("robot"), v.pose);
    // Only wheels[0] is compared value by value; what was filled in for the others has to parse.
    const json &left = j.at("wheels").at("left");
    check_number(left.at("command"), v.wheels[0].command, 1);
    check_number(left.at("speed"), v.wheels[0].speed, 1);
    // The count is cut, not rounded: 12.9 pulses must read 12, which is too far from 12.9 for the
    // half unit allowed at no decimals.
    check_number(left.at("count"), std::trunc(v.wheels[0].pulses), 0);
    check_text(j.at("inputs").at("io"), v.io);
    // Built with a length of one, so a NUL code is still expected as one character, not as an
    // empty text.
    check_text(j.at("inputs").at("code"), std::string(1, v.code));
    check_number(j.at("tones").at(0).at(0), v.tones[0].t_s, 2);
    check_text(j.at("tones").at(0).at(1), v.tones[0].line);
    const json &hit = j.at("collisions").at(0);
    check_number(hit.at("t_s"), v.collisions[0].collision.t_s, 3);
    check_text(hit.at("wall"), v.collisions[0].collision.wall);
    check_number(hit.at("x"), v.collisions[0].x, 1);
    check_pose(hit.at("robot"), v.collisions[0].collision.pose);
}

void check_exchange(FuzzedDataProvider &in)
{
    sim::ByteExchange e;
    e.t_ms = any_double(in);
    e.device = any_text(in);
    e.dir = in.ConsumeBool() ? sim::ByteDirection::sent : sim::ByteDirection::received;
    e.bytes =
        in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, sim::ByteLog::ring_bytes));
    // Drawn apart from the bytes above, so it seldom equals their number; the JSON must carry this
    // field, not a count of e.bytes.
    e.size = in.ConsumeIntegral<std::size_t>();
    const json j = parsed(sim::exchange_json(e));
    check_number(j.at(0), e.t_ms, 1);
    check_text(j.at(1), e.device);
    FUZZ_CHECK(j.at(4).get<std::size_t>() == e.size);
}

void check_course(FuzzedDataProvider &in)
{
    sim::Course c;
    c.source = any_text(in);
    c.arena = {any_double(in), any_double(in), any_double(in), any_double(in)};
    sim::Surface box{sim::Surface::Kind::box, any_text(in), {}};
    for (int i = 0; i < 4; ++i)
        box.points.push_back({any_double(in), any_double(in)});
    c.surfaces.push_back(box);
    if (in.ConsumeBool())
        c.seesaw =
            sim::Oblong{{any_double(in), any_double(in)}, any_double(in), any_double(in), any_double(in)};
    c.north_deg = any_double(in);
    c.sonar_half_angle_rad = any_double(in);
    c.sonar_range_mm = any_double(in);
    const sim::Pose start{any_double(in), any_double(in), any_double(in)};

    const json j = parsed(sim::course_json(sim::World(c), start, in.ConsumeIntegral<int>()));
    check_text(j.at("source"), c.source);
    check_number(j.at("arena").at(2), c.arena.x1, 1);
    check_text(j.at("surfaces").at(0).at("name"), box.name);
    // The last of the four points, its second coordinate: this holds only if the points keep their
    // order and none is dropped.
    check_number(j.at("surfaces").at(0).at("points").at(3).at(1), box.points[3].y, 1);
    check_pose(j.at("start"), start);
    check_number(j.at("north"), c.north_deg, 2);
    check_number(j.at("sonar").at("range"), c.sonar_range_mm, 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One provider feeds the three checks in turn, so each starts where the one before stopped. No
    // least size is needed: with the input used up, flags come out false, texts empty and integers
    // the lowest of their range.
    FuzzedDataProvider in(data, size);
    check_snapshot(in);
    check_exchange(in);
    check_course(in);
    return 0;
}
