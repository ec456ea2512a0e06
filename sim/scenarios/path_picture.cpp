/*
 * Draws a scenario's run as one SVG text, built up by appending elements in painting order, so
 * whatever is added later covers what came before. read_trace turns the CSV into points, whose
 * extent together with the arena fixes the bounds of a Picture. Course coordinates for the drawing
 * go through that Picture, which shifts them past the margin and the text lines and turns y over,
 * because SVG counts y downwards. The bounds must therefore be final before the Picture is made
 * and the first element is written.
 */
#include "sim/scenarios/path_picture.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <span>

#include "sim/scenarios/junit.hpp"
#include "state/robot_geometry.h"

namespace sim {

namespace {

// The picture is drawn in millimetres of the course: a margin around it, the title and notes
// above, the scale bar below; shown at a quarter of that in pixels.
constexpr double margin = 150;
constexpr double font = 90;
constexpr double line_height = 130;
constexpr double scale_bar_height = 400;

// One row of the trace without its time. Pose rows and collision rows share this type, and an
// empty hit is what tells them apart.
struct TracePoint {
    Point at;
    double heading_deg = 0;
    std::string hit; // the surface met; empty on a pose row
};

// The trace's rows; the header, comments ("# N lines lost") and anything that does not read
// are left out.
std::vector<TracePoint> read_trace(std::string_view csv)
{
    std::vector<TracePoint> out;
    while (!csv.empty()) {
        // Without a final newline, find gives npos: substr then takes the whole rest and csv
        // becomes empty, so the last line is still read and the loop ends.
        const std::size_t nl = csv.find('\n');
        std::string_view line = csv.substr(0, nl);
        csv = nl == std::string_view::npos ? std::string_view() : csv.substr(nl + 1);
        std::string_view field[5];
        std::size_t n = 0;
        while (n < 5) {
            const std::size_t comma = line.find(',');
            field[n++] = line.substr(0, comma);
            if (comma == std::string_view::npos)
                break;
            line.remove_prefix(comma + 1);
        }
        // Time, x, y and heading are the least a row needs. A comment without commas gives one
        // field and is dropped here; the header has enough fields but fails as a number below.
        if (n < 4)
            continue;
        double v[3] = {};
        bool good = true;
        for (int k = 0; k < 3; ++k) {
            const std::string_view f = field[k + 1];
            // from_chars reads a double without regard to the locale. The finite check is needed
            // because it also accepts "inf" and "nan", which would spoil the picture's bounds.
            const auto r = std::from_chars(f.data(), f.data() + f.size(), v[k]);
            good = good && r.ec == std::errc() && std::isfinite(v[k]);
        }
        if (good)
            out.push_back({{v[0], v[1]}, v[2], n == 5 ? std::string(field[4]) : std::string()});
    }
    return out;
}

// Maps course millimetres to SVG units, one to one. With bounds from x 0 to y 2000 at the top and
// one text line, top_ is 150 + 130 = 280: the course's y 2000 lands at 280 and y 0 at 2280.
class Picture {
public:
    Picture(const Rect &bounds, std::size_t text_lines) : b_(bounds), top_(margin + line_height * text_lines) {}

    double x(double mm) const { return mm - b_.x0 + margin; }
    double y(double mm) const { return b_.y1 - mm + top_; }
    double width() const { return b_.x1 - b_.x0 + 2 * margin; }
    double height() const { return top_ + (b_.y1 - b_.y0) + margin + scale_bar_height; }
    double bottom() const { return top_ + (b_.y1 - b_.y0) + margin; }

    std::string points(std::span<const Point> ps) const
    {
        std::string s;
        char buf[64];
        for (const Point &p : ps) {
            std::snprintf(buf, sizeof buf, "%.1f,%.1f ", x(p.x), y(p.y));
            s += buf;
        }
        return s;
    }

private:
    Rect b_;
    double top_;
};

// Every conversion in fmt must be a floating one, four at most, since only doubles are passed;
// surplus arguments are ignored by snprintf, which is why some callers pass a plain 0. Text beyond
// 255 characters would be cut, so names and titles are appended outside it.
std::string format(const char *fmt, double a, double b, double c = 0, double d = 0)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, a, b, c, d);
    return buf;
}

// The mean of the corners, not the centre of the area: a corner listed twice counts twice. With no
// points the loop never divides, and the default Point is returned.
Point middle(std::span<const Point> ps)
{
    Point m;
    for (const Point &p : ps) {
        m.x += p.x / static_cast<double>(ps.size());
        m.y += p.y / static_cast<double>(ps.size());
    }
    return m;
}

std::string label(const Picture &pic, Point at, const std::string &text, const char *colour)
{
    // SVG places text by its baseline, so it is lowered by a third of the font size, 30 units, to
    // sit about centred on the point.
    return format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\"", pic.x(at.x), pic.y(at.y) + font / 3) +
        " fill=\"" + colour + "\">" + xml_text(text) + "</text>\n";
}

std::string cross(const Picture &pic, Point at)
{
    const double r = 45;
    // Starts 45 up and left of the point, strokes to the lower right, jumps 90 up to the upper
    // right and strokes to the lower left, so both strokes cross at the point itself.
    return format("<path d=\"M %.1f %.1f l 90 90 m 0 -90 l -90 90\" stroke=\"#e00000\" stroke-width=\"16\"/>\n",
                  pic.x(at.x) - r, pic.y(at.y) - r);
}

} // namespace

std::string path_svg(const Course &course, std::string_view trace_csv, const std::string &title,
                     const std::vector<std::string> &notes)
{
    const std::vector<TracePoint> trace = read_trace(trace_csv);
    Rect b = course.arena;
    // Collision points widen the bounds as well as poses, so a trace that leaves the arena still
    // lies inside the picture.
    for (const TracePoint &p : trace)
        b = {std::min(b.x0, p.at.x), std::min(b.y0, p.at.y), std::max(b.x1, p.at.x), std::max(b.y1, p.at.y)};
    const Picture pic(b, 1 + notes.size());

    // The background's "100%" is appended as plain text, because inside format a percent sign
    // would start a conversion.
    std::string svg = format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                             "viewBox=\"0 0 %.0f %.0f\"",
                             pic.width() / 4, pic.height() / 4, pic.width(), pic.height()) +
        format(" font-family=\"sans-serif\" font-size=\"%.0f\">\n", font, 0) +
        "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += format("<text x=\"%.0f\" y=\"%.0f\" font-size=\"%.0f\">", margin, margin + font, font * 1.2) +
        xml_text(title) + "</text>\n";
    // Baselines follow the title's at 240 in steps of 130: the first note is at 370, the second at
    // 500. The Picture was given 1 + notes.size() lines, which keeps the course below them.
    for (std::size_t i = 0; i < notes.size(); ++i)
        svg += format("<text x=\"%.0f\" y=\"%.0f\" fill=\"#c00000\">", margin,
                      margin + font + line_height * static_cast<double>(i + 1)) +
            xml_text(notes[i]) + "</text>\n";

    // The floor, the seesaw and the regions on it, the boxes, then the walls and segments.
    const Rect &a = course.arena;
    // An SVG rect starts at its upper left corner, which is x0 and y1 here because y is turned
    // over.
    svg += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#f2f2ee\"/>\n", pic.x(a.x0),
                  pic.y(a.y1), a.x1 - a.x0, a.y1 - a.y0);
    if (course.seesaw) {
        const auto corners = course.seesaw->corners();
        svg += "<polygon points=\"" + pic.points(corners) + "\" fill=\"#388251\" fill-opacity=\"0.35\"/>\n";
        svg += label(pic, middle(corners), "seesaw", "#1d4a2c");
    }
    for (const Region &r : course.regions) {
        const auto corners = r.area.corners();
        svg += "<polygon points=\"" + pic.points(corners) +
            "\" fill=\"#3a6ea5\" fill-opacity=\"0.12\" stroke=\"#3a6ea5\" stroke-width=\"8\" "
            "stroke-dasharray=\"30,20\"/>\n";
        svg += label(pic, middle(corners), r.name, "#3a6ea5");
    }
    for (const Surface &s : course.surfaces)
        if (s.kind == Surface::Kind::box) {
            svg += "<polygon points=\"" + pic.points(s.points) +
                "\" fill=\"#8c552d\" stroke=\"#333333\" stroke-width=\"8\"/>\n";
            svg += label(pic, middle(s.points), s.name, "white");
        }
    for (const Surface &s : course.surfaces)
        if (s.kind != Surface::Kind::box)
            svg += "<polyline points=\"" + pic.points(s.points) + "\" fill=\"none\" stroke=\"#333333\"" +
                format(" stroke-width=\"%.0f\" stroke-linecap=\"square\"/>\n",
                       s.kind == Surface::Kind::wall ? 24 : 16, 0);

    // The path, its collisions, the start and the end pose.
    std::vector<Point> path;
    // Points into trace, which stays unchanged until the function returns. It is null exactly when
    // path is empty.
    const TracePoint *last = nullptr;
    for (const TracePoint &p : trace)
        if (p.hit.empty()) {
            path.push_back(p.at);
            last = &p;
        }
    if (!path.empty())
        svg += "<polyline points=\"" + pic.points(path) +
            "\" fill=\"none\" stroke=\"#1f77b4\" stroke-width=\"10\" stroke-linejoin=\"round\"/>\n";
    for (const TracePoint &p : trace)
        if (!p.hit.empty())
            svg += cross(pic, p.at);
    const Pose &start = course.start;
    // With no pose row to start from, the dot falls back to the course's own start.
    const Point first = path.empty() ? Point{start.x_mm, start.y_mm} : path.front();
    svg += format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"30\" fill=\"black\"/>\n", pic.x(first.x), pic.y(first.y));
    if (last != nullptr) {
        // The robot's body where it ended, and its heading.
        const double h = last->heading_deg * M_PI / 180.0;
        svg += format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\" fill=\"none\" stroke=\"black\" stroke-width=\"8\"/>\n",
                      pic.x(last->at.x), pic.y(last->at.y), robot_radius_mm);
        // The sine is negated because SVG's y grows downwards: at heading 90 the line runs
        // straight up from the centre by the robot's radius.
        svg += format("<path d=\"M %.1f %.1f l %.1f %.1f\" stroke=\"black\" stroke-width=\"8\"/>\n", pic.x(last->at.x),
                      pic.y(last->at.y), robot_radius_mm * std::cos(h), -robot_radius_mm * std::sin(h));
    }

    // Scale bar and legend: 1000 mm in ticks of 250 mm, under the course's left end.
    const double bx = margin, by = pic.bottom() + 60;
    svg += format("<path d=\"M %.1f %.1f h 1000\" stroke=\"black\" stroke-width=\"10\"/>\n", bx, by);
    // Ticks 0, 2 and 4 are 50 long and the two between them 25; negative lengths point up from the
    // bar.
    for (int k = 0; k <= 4; ++k)
        svg += format("<path d=\"M %.1f %.1f v %.0f\" stroke=\"black\" stroke-width=\"8\"/>\n", bx + 250 * k, by,
                      k % 2 ? -25.0 : -50.0);
    svg += format("<text x=\"%.1f\" y=\"%.1f\">0</text>", bx, by + font + 10) +
        format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">1000 mm</text>\n", bx + 1000, by + font + 10);
    svg += format("<text x=\"%.1f\" y=\"%.1f\">", bx, by + 2.4 * font) +
        "the path of the robot's centre from its start (dot); its body and heading at the end; collisions (red "
        "crosses)</text>\n";
    return svg + "</svg>\n";
}

} // namespace sim
