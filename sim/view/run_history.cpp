/*
 * Stores a run's series, exchanges and collisions within fixed limits on points and exchanges, and
 * cuts out the pieces the page asks for. add() keeps each series sorted by time and calls thin()
 * when it is full, while add_exchange() drops its oldest entry instead. Each of the add functions
 * also moves end_s_ forward. series_chunk() and exchanges_json() only read, and depend on the
 * order the add functions left behind.
 */
#include "sim/view/run_history.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "sim/runner/byte_log.hpp"
#include "sim/view/view_json.hpp"

namespace sim {

// series_chunk() sends the floats' memory as it stands, with no byte swapping.
static_assert(std::endian::native == std::endian::little,
              "the page reads the points as little-endian floats");

namespace {

// Every other point goes, the last stays.
void thin(RunHistory::Series &s)
{
    // A point takes one float for the time and one for each value: a pose has stride 4.
    const std::size_t stride = static_cast<std::size_t>(s.values + 1);
    const std::size_t n = s.points();
    std::vector<float> kept;
    kept.reserve((n / 2 + 1) * stride);
    for (std::size_t i = 0; i < n; i += 2)
        kept.insert(kept.end(), s.data.begin() + static_cast<std::ptrdiff_t>(i * stride),
                    s.data.begin() + static_cast<std::ptrdiff_t>((i + 1) * stride));
    // With an even count the last index is odd and the loop has passed it over. From 65536 points
    // the loop keeps 32768 and this adds one, 32769 in all; with an odd count the loop already
    // took the last.
    if (n % 2 == 0)
        kept.insert(kept.end(), s.data.end() - static_cast<std::ptrdiff_t>(stride), s.data.end());
    s.data = std::move(kept);
    // Indices a reader held before no longer fit the points, and the new epoch tells it so.
    ++s.epoch;
}

} // namespace

void RunHistory::add(std::string_view name, double t_s, std::span<const double> values)
{
    auto it = series_.find(name);
    if (it == series_.end()) {
        Series s;
        s.values = static_cast<int>(values.size());
        it = series_.emplace(std::string(name), std::move(s)).first;
    }
    Series &s = it->second;
    // The first point fixed the width; another one would shift all later points in the flat array.
    if (static_cast<std::size_t>(s.values) != values.size())
        return;
    const std::size_t stride = values.size() + 1;
    // Thinning comes before the insert, so a series never exceeds max_points.
    if (s.points() >= max_points)
        thin(s);
    std::vector<float> point;
    point.reserve(stride);
    point.push_back(static_cast<float>(t_s));
    for (double v : values)
        point.push_back(static_cast<float>(v));
    // Points come in time order but for a reply decoded after a later one of another
    // device: find its place from the end.
    std::size_t at = s.points();
    // Compares as floats, the form in which times are stored. Only later points are stepped over,
    // so equal times keep the order they came in; a point in time order stops at once and is
    // appended.
    while (at > 0 && s.data[(at - 1) * stride] > point[0])
        --at;
    s.data.insert(s.data.begin() + static_cast<std::ptrdiff_t>(at * stride), point.begin(), point.end());
    // Takes the maximum, as a late point must not move the end of the run back.
    end_s_ = std::max(end_s_, t_s);
}

void RunHistory::add_exchange(double t_ms, std::string_view device, bool to_device, const std::uint8_t *bytes,
                              std::size_t n)
{
    Exchange e;
    e.t_ms = t_ms;
    auto d = std::find(devices_.begin(), devices_.end(), device);
    if (d == devices_.end()) {
        // The index has to fit a uint8_t: 256 devices get 0 to 255, and chunks of any further
        // device are dropped.
        if (devices_.size() > 255)
            return;
        devices_.emplace_back(device);
        d = devices_.end() - 1;
    }
    e.device = static_cast<std::uint8_t>(d - devices_.begin());
    e.to_device = to_device;
    // Keeps the chunk's true length, capped at 65535, though at most exchange_bytes of its content
    // are stored: a chunk of 100 bytes has size 100 and 32 bytes.
    e.size = static_cast<std::uint16_t>(std::min<std::size_t>(n, 0xffff));
    std::memcpy(e.bytes.data(), bytes, std::min(n, exchange_bytes));
    if (exchanges_.size() >= max_exchanges)
        exchanges_.pop_front();
    exchanges_.push_back(e);
    end_s_ = std::max(end_s_, t_ms / 1000.0);
}

void RunHistory::add_collision(Collision c)
{
    end_s_ = std::max(end_s_, c.t_s);
    collisions_.push_back(std::move(c));
}

// The pointer leads into the map: later points may change what it shows, but adding other series
// does not move it.
const RunHistory::Series *RunHistory::find(std::string_view name) const
{
    const auto it = series_.find(name);
    return it == series_.end() ? nullptr : &it->second;
}

std::size_t RunHistory::memory_bytes() const
{
    std::size_t n = exchanges_.size() * sizeof(Exchange);
    // Counts capacity, not size, because a vector keeps room beyond its points.
    for (const auto &[name, s] : series_)
        n += s.data.capacity() * sizeof(float);
    return n;
}

const char *path_name(RunHistory::Path p)
{
    switch (p) {
    case RunHistory::Path::model:
        return "model";
    case RunHistory::Path::trace:
        return "trace";
    case RunHistory::Path::estimate:
        return "estimate";
    case RunHistory::Path::none:
        break;
    }
    return "none";
}

SeriesChunk series_chunk(const RunHistory::Series &s, std::size_t from, std::size_t limit)
{
    SeriesChunk c;
    c.total = s.points();
    // A start past the end is cut to total, giving an empty chunk instead of a read beyond the
    // data. The limit is then compared with what remains: from 90 of 100 with limit 50 gives 10.
    c.from = std::min(from, c.total);
    c.count = std::min(limit, c.total - c.from);
    c.epoch = s.epoch;
    c.values = s.values;
    const std::size_t stride = static_cast<std::size_t>(s.values + 1);
    c.body.assign(reinterpret_cast<const char *>(s.data.data() + c.from * stride),
                  c.count * stride * sizeof(float));
    return c;
}

std::string exchanges_json(const RunHistory &h, double t_ms, std::size_t limit)
{
    const auto &all = h.exchanges();
    // Finds the first exchange later than t_ms by binary search, which relies on exchanges being
    // added in time order; those at exactly t_ms are included.
    const auto end = std::upper_bound(all.begin(), all.end(), t_ms,
                                      [](double t, const RunHistory::Exchange &e) { return t < e.t_ms; });
    const std::size_t last = static_cast<std::size_t>(end - all.begin());
    // Takes the latest ones before that point: with last 10 and limit 4, indices 6 to 9. The test
    // keeps the unsigned subtraction from wrapping.
    const std::size_t first = last > limit ? last - limit : 0;
    std::string out = "{\"first_ms\":";
    if (all.empty())
        out += "null";
    else
        add_json_number(out, all.front().t_ms, 3);
    out += ",\"exchanges\":[";
    for (std::size_t i = first; i < last; ++i) {
        const RunHistory::Exchange &e = all[i];
        ByteExchange b;
        b.t_ms = e.t_ms;
        b.device = h.devices()[e.device];
        // The direction is named from the device's side: what the program wrote, the device
        // received.
        b.dir = e.to_device ? ByteDirection::received : ByteDirection::sent;
        b.size = e.size;
        // size may exceed what was stored, so the copy stops at the array's end while b.size still
        // reports the full length.
        b.bytes.assign(e.bytes.begin(),
                       e.bytes.begin() + std::min<std::size_t>(e.size, RunHistory::exchange_bytes));
        if (i != first)
            out.push_back(',');
        out += exchange_json(b);
    }
    out += "]}";
    return out;
}

} // namespace sim
