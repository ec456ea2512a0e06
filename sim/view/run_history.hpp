// Simulated robot, view: the history of a run over time, for the page's time slider and plots.
// The live view keeps one for the run under way (sim/view/view.hpp); the review of recorded
// runs makes one per recording (sim/view/review.hpp). Both serve them alike
// (sim/view/view_http.hpp).
//
// A history is a set of named series, each a list of points in time order: the time (s since
// the run started) and a fixed number of values. The names the page knows:
//
//   pose              x_mm, y_mm, heading_deg (counter-clockwise from +x): the robot's
//                     path, from the model (live), the trace, or estimated from the motor
//                     drivers' pulse counts (RunHistory::Path says which)
//   uss1 uss2 uss3    the ultrasonic range as a program reads it: the unit's count + 20,
//                     99999 nothing in range, -1 a query that got no whole reply
//   retang            the compass heading as a program keeps it: calibrated whole degrees,
//                     9999 for a short or unreadable reply
//   motor_l.speed motor_r.speed    the speed sent to a motor driver (control request)
//   motor_l.count motor_r.count    the pulse count of a driver's status reply
//   velkS0.speed_l velkS0.speed_r  the speed byte sent to the wheel board
//   velkS0.count_l velkS0.count_r  the encoder count the wheel board answered
//   wheel_l.pps wheel_r.pps        each wheel's speed, pulses per second: the model's (live)
//                                  or from successive pulse counts (a recording)
//
// Bounded: a series holds at most max_points points. When it is full every other point is
// dropped (the last is kept) and its epoch goes up, so a series of any length keeps between
// max_points / 2 and max_points points spread over the whole run; a reader that sees a new
// epoch takes the series again from its start. The exchanges (each chunk of bytes a device
// received or sent) are kept up to max_exchanges (48 bytes each: 12 MiB at most; some 18
// minutes of example_control's 240 chunks a second), the oldest going first.
//
// Not thread-safe: the owner locks around it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class RunHistory {
public:
    static constexpr std::size_t max_points = std::size_t{1} << 16;
    static constexpr std::size_t max_exchanges = std::size_t{1} << 18;
    static constexpr std::size_t exchange_bytes = 32; // bytes kept of each chunk

    enum class Path { none, model, trace, estimate };

    struct Series {
        int values = 1;          // values per point, after the time
        std::vector<float> data; // t, v1 .. vN, t, v1 .. vN, ...
        std::uint64_t epoch = 1;
        std::size_t points() const { return data.size() / static_cast<std::size_t>(values + 1); }
    };

    struct Exchange {
        double t_ms = 0;
        std::uint8_t device = 0; // index into devices()
        bool to_device = true;   // "<": the program wrote it
        std::uint16_t size = 0;  // bytes in the chunk
        std::array<std::uint8_t, exchange_bytes> bytes{};
    };

    struct Collision {
        double t_s = 0, x = 0, y = 0;
        std::string what; // "east wall", "box middle"
    };

    // Adds a point at time t_s (s) to a series, made with values.size() values at its first
    // point; a point with another number of values is ignored. A point earlier than the
    // series' last goes into its place.
    void add(std::string_view series, double t_s, std::span<const double> values);
    void add(std::string_view series, double t_s, std::initializer_list<double> values)
    {
        add(series, t_s, std::span<const double>(values.begin(), values.size()));
    }
    // Adds a chunk of bytes; at most max_exchanges are kept.
    void add_exchange(double t_ms, std::string_view device, bool to_device, const std::uint8_t *bytes,
                      std::size_t n);
    void add_collision(Collision c);

    const std::map<std::string, Series, std::less<>> &series() const { return series_; }
    const Series *find(std::string_view name) const;
    const std::deque<Exchange> &exchanges() const { return exchanges_; }
    const std::vector<std::string> &devices() const { return devices_; }
    const std::vector<Collision> &collisions() const { return collisions_; }
    // Time of the last point of any series or exchange, s.
    double end_s() const { return end_s_; }
    // Bytes the history holds in its points and exchanges.
    std::size_t memory_bytes() const;

    Path path = Path::none;

private:
    std::map<std::string, Series, std::less<>> series_;
    std::deque<Exchange> exchanges_;
    std::vector<std::string> devices_;
    std::vector<Collision> collisions_;
    double end_s_ = 0;
};

const char *path_name(RunHistory::Path p);

// What the page gets of a history (sim/view/view_http.hpp):
//
//   series_chunk   the points from index `from` on, at most `limit`, as little-endian 32-bit
//                  floats (t, v1 .. vN per point); total and epoch say how many the series
//                  holds and which thinning they belong to
//   exchanges_json up to `limit` exchanges at or before t_ms, oldest first, each as
//                  [t_ms, device, "<" | ">", "hex bytes", size] (sim/view/view_json.hpp), in
//                  {"first_ms":T|null,"exchanges":[...]} (first_ms: the oldest one kept)
struct SeriesChunk {
    std::size_t from = 0, count = 0, total = 0;
    std::uint64_t epoch = 0;
    int values = 0;
    std::string body; // the floats' bytes
};
SeriesChunk series_chunk(const RunHistory::Series &s, std::size_t from, std::size_t limit);
std::string exchanges_json(const RunHistory &h, double t_ms, std::size_t limit);

} // namespace sim
