/*
 * Turns the TOML text of a course file into a Course, or throws a CourseError at the first fault
 * found. A path goes through a size-limited read and then the same parser that takes text held in
 * memory. A Reader lives for one parse and gathers the names given so far, so that a second use of
 * a name can be refused with the line of the first. The arena is read first and the start last,
 * because the checks between and after them lean on what is already in the Course. The finished
 * Course can be tested for a robot position and written out as plain lines.
 */
#include "sim/world/course_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>

#include "sim/world/toml_number.hpp"
#include "state/robot_geometry.h"

namespace sim {

namespace {

// The reply's two bytes carry a count below 0xFF00 (a high byte of 0xFF says "nothing").
constexpr double max_sonar_range_mm = 65000;
constexpr double max_sonar_half_angle_deg = 45;
// A body this much closer to a surface than its radius overlaps it; less only touches.
constexpr double overlap_tolerance_mm = 1e-6;

// As robot_sim's --pose turns degrees into radians, to the last bit.
double radians(double degrees)
{
    return degrees * M_PI / 180.0;
}

// A stream's default format keeps six significant digits and drops trailing zeros: 65000 gives
// "65000", where std::to_string would give "65000.000000".
std::string number_text(double v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

// For a floor of 4000 x 3000 mm at the origin: "x 0 .. 4000, y 0 .. 3000 mm".
std::string arena_text(const Rect &r)
{
    return "x " + number_text(r.x0) + " .. " + number_text(r.x1) + ", y " + number_text(r.y0) + " .. " +
        number_text(r.y1) + " mm";
}

// Spells out the ASCII ranges, so the locale has no say. No space can get into a name, which keeps
// the name a single word in the lines course_lines writes.
bool good_name(std::string_view name)
{
    return !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
            c == '-';
    });
}

// Reads one course file's tables into a Course, throwing at the first fault. Each check
// names the place in the file: the value at fault, or the table a missing value belongs in.
class Reader {
public:
    explicit Reader(std::string source) : source_(std::move(source)) {}

    Course read(std::string_view text)
    {
        constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
        // Line and column numbers count from after the mark, while c.text below keeps the text as
        // given, mark included.
        const std::string_view body = text.starts_with(byte_order_mark) ? text.substr(3) : text;
        // Runs before the TOML parser, so that such a character gets this message whatever the
        // parser would make of it.
        if (const auto at = non_ascii_outside_comments(body))
            throw CourseError(
                source_, at->first, at->second,
                "a character beyond ASCII outside a comment (a course file is ASCII but for its comments)");
        toml::table root;
        try {
            root = toml::parse(body, source_);
        } catch (const toml::parse_error &e) {
            throw CourseError(source_, e.source().begin.line, e.source().begin.column,
                              "not TOML: " + std::string(e.description()));
        }
        Course c;
        c.source = source_;
        c.text = std::string(text);
        // Unknown tables are refused before any table is read, so a misspelt optional one is
        // reported instead of being passed over.
        only_keys(root, "the file",
                  {"arena", "start", "seesaw", "box", "segment", "region", "compass", "sonar"});
        // The arena must come first: inside_arena measures the boxes, segments, seesaw and regions
        // against c.arena, and the walls claim their names before the others.
        read_arena(c, required_table(root, "arena", "the arena's walls"));
        for_each_table(root, "box", [&](const toml::table &t, std::size_t n) { read_box(c, t, n); });
        for_each_table(root, "segment", [&](const toml::table &t, std::size_t n) { read_segment(c, t, n); });
        if (const toml::table *t = optional_table(root, "seesaw"))
            read_seesaw(c, *t);
        // Regions follow the seesaw, which claims the name "seesaw": on a course that has one, a
        // region of that name is refused as taken.
        for_each_table(root, "region", [&](const toml::table &t, std::size_t n) { read_region(c, t, n); });
        if (const toml::table *t = optional_table(root, "compass")) {
            only_keys(*t, "[compass]", {"north"});
            // Stays in degrees, unlike the headings and rotations, which are stored in radians.
            c.north_deg = angle(*t, "north", "[compass]", 90);
        }
        if (const toml::table *t = optional_table(root, "sonar"))
            read_sonar(c, *t);
        // The start comes last because placement_problem needs the arena and all the surfaces in
        // place. A start read earlier would be tested against an incomplete course.
        read_start(c, required_table(root, "start", "where the robot starts"));
        return c;
    }

private:
    // Throws with the position of the node at fault; the return type [[noreturn]] void lets
    // callers use a pointer after the check that guards it.
    [[noreturn]] void fail(const toml::node &at, const std::string &why) const
    {
        throw CourseError(source_, at.source().begin.line, at.source().begin.column, why);
    }

    // Refuses a table holding a key that is not in `known`, pointing at the key itself and listing
    // the known ones, as in "(known: half_angle, range)" for [sonar].
    void only_keys(const toml::table &t, const std::string &where,
                   std::initializer_list<std::string_view> known)
    {
        for (const auto &[key, value] : t) {
            if (std::find(known.begin(), known.end(), key.str()) != known.end())
                continue;
            std::string list;
            for (std::string_view k : known)
                list += (list.empty() ? "" : ", ") + std::string(k);
            throw CourseError(source_, key.source().begin.line, key.source().begin.column,
                              where + ": unknown key '" + std::string(key.str()) + "' (known: " + list + ")");
        }
    }

    const toml::table &required_table(const toml::table &root, const char *key, const char *what)
    {
        const toml::table *t = optional_table(root, key);
        if (t == nullptr)
            throw CourseError(source_, 0, 0,
                              std::string("no [") + key + "] table: " + what + " must be given");
        return *t;
    }

    // A null result means just that the key is absent. A key of another type throws, so callers
    // need no second check.
    const toml::table *optional_table(const toml::table &root, const char *key)
    {
        const toml::node *n = root.get(key);
        if (n == nullptr)
            return nullptr;
        if (!n->is_table())
            fail(*n, std::string("'") + key + "' must be a table, [" + key + "]");
        return n->as_table();
    }

    // [[key]]: each table, numbered from 1.
    template <class F>
    void for_each_table(const toml::table &root, const char *key, F &&f)
    {
        const toml::node *n = root.get(key);
        if (n == nullptr)
            return;
        const toml::array *list = n->as_array();
        // The test looks at the elements, so an inline array of tables passes as well as [[key]]
        // headings.
        if (list == nullptr || !list->is_array_of_tables())
            fail(*n, std::string("'") + key + "' must be tables, each under [[" + key + "]]");
        std::size_t i = 0;
        // The number counts the tables in file order, named or not; it goes into messages and into
        // default names such as box2.
        for (const toml::node &item : *list)
            f(*item.as_table(), ++i);
    }

    // An absent key has no position of its own, so the error points at the table it belongs in.
    const toml::node &required(const toml::table &t, const char *key, const std::string &where)
    {
        const toml::node *n = t.get(key);
        if (n == nullptr)
            fail(t, where + ": no '" + key + "' given");
        return *n;
    }

    double number(const toml::node &n, const std::string &what)
    {
        const std::optional<double> read = toml_number(n);
        if (!read)
            fail(n, what + toml_not_a_number(n));
        const double v = *read;
        // NaN compares false with everything and would slip past the range test, hence isfinite.
        // The limit itself is allowed. Angles pass through here too, in degrees, under the same
        // bound.
        if (!std::isfinite(v) || std::fabs(v) > max_coordinate_mm)
            fail(n,
                 what + ": must be a finite number within -" + number_text(max_coordinate_mm) + " .. " +
                     number_text(max_coordinate_mm));
        return v;
    }

    double positive(const toml::node &n, const std::string &what)
    {
        const double v = number(n, what);
        if (v <= 0)
            fail(n, what + ": must be above 0 (is " + number_text(v) + ")");
        return v;
    }

    // Returns degrees as the file has them; callers that store radians convert. An absent key
    // gives `fallback` unchecked.
    double angle(const toml::table &t, const char *key, const std::string &where, double fallback)
    {
        const toml::node *n = t.get(key);
        return n ? number(*n, where + " " + key) : fallback;
    }

    // [x, y]
    Point point(const toml::node &n, const std::string &what)
    {
        const toml::array *a = n.as_array();
        if (a == nullptr || a->size() != 2)
            fail(n, what + ": takes [x, y], two numbers in mm");
        // The size test above makes both elements exist. Braces evaluate left to right, so a bad x
        // is reported before a bad y.
        return {number(*a->get(0), what + " x"), number(*a->get(1), what + " y")};
    }

    // [along x, along y], both above 0
    std::pair<double, double> size(const toml::node &n, const std::string &what)
    {
        const toml::array *a = n.as_array();
        if (a == nullptr || a->size() != 2)
            fail(n, what + ": takes [x, y], two sizes in mm");
        return {positive(*a->get(0), what + " x"), positive(*a->get(1), what + " y")};
    }

    // The name of a surface, or `fallback` when the table gives none; unique in the course.
    std::string name(const toml::table &t, const std::string &where, const std::string &fallback)
    {
        const toml::node *n = t.get("name");
        std::string text = fallback;
        const toml::node *at = n ? n : &t;
        if (n != nullptr) {
            if (!n->is_string())
                fail(*n, where + " name: must be text in quotes");
            text = n->as_string()->get();
            if (!good_name(text))
                fail(*n, where + " name: 1 to 32 letters, digits, '_' or '-'");
        }
        // Surfaces and regions share one map, and emplace keeps the first entry, so it->second is
        // the line of the earlier owner. A default name can clash as well: if the first box is
        // named box2, an unnamed second box is refused, at its table's position.
        const auto [it, fresh] = names_.emplace(text, at->source().begin.line);
        if (!fresh)
            fail(*at, where + ": the name '" + text + "' is taken (line " + std::to_string(it->second) + ")");
        return text;
    }

    void read_arena(Course &c, const toml::table &t)
    {
        only_keys(t, "[arena]", {"size", "wall"});
        const toml::node *size_node = t.get("size");
        const toml::node *walls = t.get("wall");
        // Equal answers mean that both were given or neither was; either way the arena is not
        // determined.
        if ((size_node == nullptr) == (walls == nullptr))
            fail(t, "[arena]: give either its size or its walls ([[arena.wall]]), one of the two");
        if (size_node != nullptr) {
            const auto [w, h] = size(*size_node, "[arena] size");
            const Point sw{0, 0}, se{w, 0}, ne{w, h}, nw{0, h};
            // The four names are claimed at the line of the size, so a box called north is refused
            // later. Nothing has claimed a name yet, so emplace cannot fail here.
            for (const char *n : {"south", "east", "north", "west"})
                names_.emplace(n, size_node->source().begin.line);
            // The walls run counter-clockwise, each starting where the one before ends: for a size
            // of [4000, 3000] south goes from (0, 0) to (4000, 0) and east on to (4000, 3000).
            c.surfaces = {{Surface::Kind::wall, "south", {sw, se}},
                          {Surface::Kind::wall, "east", {se, ne}},
                          {Surface::Kind::wall, "north", {ne, nw}},
                          {Surface::Kind::wall, "west", {nw, sw}}};
            c.arena = {0, 0, w, h};
            return;
        }
        const toml::array *list = walls->as_array();
        if (list == nullptr || !list->is_array_of_tables() || list->empty())
            fail(*walls, "[arena] wall: each wall under [[arena.wall]], with its points");
        // Starts inside out, so the first point sets all four sides: (500, 200) gives 500, 200,
        // 500, 200, and each further point can only widen the rectangle.
        Rect r{INFINITY, INFINITY, -INFINITY, -INFINITY};
        std::size_t i = 0;
        for (const toml::node &item : *list) {
            const toml::table &w = *item.as_table();
            const std::string where = "[[arena.wall]] " + std::to_string(++i);
            only_keys(w, where, {"name", "points"});
            // The default name follows the position in the list: an unnamed second wall is wall2
            // even when the first has a name of its own.
            Surface s{Surface::Kind::wall, name(w, where, "wall" + std::to_string(i)), {}};
            s.points = polyline(required(w, "points", where), where + " points");
            for (const Point &p : s.points)
                r = {std::min(r.x0, p.x), std::min(r.y0, p.y), std::max(r.x1, p.x), std::max(r.y1, p.y)};
            c.surfaces.push_back(std::move(s));
        }
        // Judges the extent of the points: walls that all lie on x = 500 give x0 = x1 and are
        // refused.
        if (!(r.x1 > r.x0 && r.y1 > r.y0))
            fail(*walls, "[arena]: the walls enclose no floor (they lie on one line)");
        c.arena = r;
    }

    // [[x, y], [x, y], ...]: at least two points, no two alike in a row.
    std::vector<Point> polyline(const toml::node &n, const std::string &what)
    {
        const toml::array *a = n.as_array();
        if (a == nullptr || a->size() < 2)
            fail(n, what + ": takes [[x, y], [x, y], ...], at least two points");
        std::vector<Point> points;
        for (const toml::node &p : *a) {
            points.push_back(point(p, what));
            // Compares only with the point just before, so a polyline may return to its first
            // point to close a loop. The size test comes first because size() - 2 would wrap
            // around for a single point.
            if (points.size() > 1 && points.back().x == points[points.size() - 2].x &&
                points.back().y == points[points.size() - 2].y)
                fail(p, what + ": the same point twice in a row");
        }
        return points;
    }

    // Testing the points is enough for the whole shape: the arena is an upright rectangle, and a
    // straight edge between two points inside it stays inside.
    void inside_arena(const Course &c, const toml::node &at, const std::string &what,
                      std::span<const Point> points)
    {
        for (const Point &p : points)
            if (!c.arena.contains(p))
                fail(at, what + " reaches outside the arena (" + arena_text(c.arena) + ")");
    }

    // Reads the shape that boxes, the seesaw and regions share. Centre and size must be given; the
    // rotation defaults to 0 degrees and is stored in radians.
    Oblong oblong(const toml::table &t, const std::string &where)
    {
        Oblong o;
        o.centre = point(required(t, "centre", where), where + " centre");
        std::tie(o.length, o.width) = size(required(t, "size", where), where + " size");
        o.rotation_rad = radians(angle(t, "rotation", where, 0));
        return o;
    }

    // The name is settled before the corners are tested, as surface_text puts it into the message.
    // The box joins the course only once it has passed.
    void read_box(Course &c, const toml::table &t, std::size_t n)
    {
        const std::string where = "[[box]] " + std::to_string(n);
        only_keys(t, where, {"name", "centre", "size", "rotation"});
        Surface s{Surface::Kind::box, name(t, where, "box" + std::to_string(n)), {}};
        const auto corners = oblong(t, where).corners();
        s.points.assign(corners.begin(), corners.end());
        inside_arena(c, t, surface_text(s), s.points);
        c.surfaces.push_back(std::move(s));
    }

    void read_segment(Course &c, const toml::table &t, std::size_t n)
    {
        const std::string where = "[[segment]] " + std::to_string(n);
        only_keys(t, where, {"name", "from", "to"});
        Surface s{Surface::Kind::segment, name(t, where, "segment" + std::to_string(n)), {}};
        // Kept for the check below, which points at the second end when both ends are equal. Being
        // fetched first, it is also the one reported when both are missing.
        const toml::node &to = required(t, "to", where);
        s.points = {point(required(t, "from", where), where + " from"), point(to, where + " to")};
        if (s.points[0].x == s.points[1].x && s.points[0].y == s.points[1].y)
            fail(to, where + ": from and to are the same point");
        inside_arena(c, t, surface_text(s), s.points);
        c.surfaces.push_back(std::move(s));
    }

    // The board goes into c.seesaw and not into c.surfaces, so placement_problem does not count it
    // and the robot may start on it.
    void read_seesaw(Course &c, const toml::table &t)
    {
        only_keys(t, "[seesaw]", {"centre", "size", "rotation"});
        c.seesaw = oblong(t, "[seesaw]");
        const auto corners = c.seesaw->corners();
        inside_arena(c, t, "the seesaw", corners);
        // The run summary calls it a region of this name.
        names_.emplace("seesaw", t.source().begin.line);
    }

    // Like the seesaw, a region is no surface: it must lie inside the arena, but may overlap
    // boxes, the start or other regions.
    void read_region(Course &c, const toml::table &t, std::size_t n)
    {
        const std::string where = "[[region]] " + std::to_string(n);
        only_keys(t, where, {"name", "centre", "size", "rotation"});
        Region r{name(t, where, "region" + std::to_string(n)), oblong(t, where)};
        const auto corners = r.area.corners();
        inside_arena(c, t, "region " + r.name, corners);
        c.regions.push_back(std::move(r));
    }

    // Each key is optional by itself: one left out keeps the default the Course was built with, 15
    // degrees or 3000 mm. A half-angle of 0 is allowed, a range of 0 is not.
    void read_sonar(Course &c, const toml::table &t)
    {
        only_keys(t, "[sonar]", {"half_angle", "range"});
        if (const toml::node *n = t.get("half_angle")) {
            const double h = number(*n, "[sonar] half_angle");
            if (h < 0 || h > max_sonar_half_angle_deg)
                fail(*n,
                     "[sonar] half_angle: must lie within 0 .. " + number_text(max_sonar_half_angle_deg) +
                         " degrees (0: a ray)");
            c.sonar_half_angle_rad = radians(h);
        }
        if (const toml::node *n = t.get("range")) {
            c.sonar_range_mm = positive(*n, "[sonar] range");
            // The value is already stored here, but fail throws and the Course is dropped with it.
            if (c.sonar_range_mm > max_sonar_range_mm)
                fail(*n,
                     "[sonar] range: at most " + number_text(max_sonar_range_mm) +
                         " mm (what the unit's two-byte reply carries)");
        }
    }

    // The heading has no default, unlike a rotation. It is read before the placement is judged, so
    // a faulty heading is reported ahead of a blocked position.
    void read_start(Course &c, const toml::table &t)
    {
        only_keys(t, "[start]", {"at", "heading"});
        const toml::node &at = required(t, "at", "[start]");
        const Point p = point(at, "[start] at");
        const double heading = number(required(t, "heading", "[start]"), "[start] heading");
        if (const std::string why = placement_problem(c, p); !why.empty())
            fail(at, "[start] at: " + why);
        c.start = {p.x, p.y, radians(heading)};
    }

    const std::string source_;
    // Filled by name(), read_arena and read_seesaw, and not cleared, so a Reader serves for one
    // file.
    std::map<std::string, unsigned> names_; // and the line each was given on
};

} // namespace

// Walks the bytes with just enough TOML to tell comments from strings, and returns the line and
// column of the first byte of 0x80 or above outside a comment. Both count from 1, and the column
// counts bytes. Text that is not valid TOML is walked all the same.
std::optional<std::pair<unsigned, unsigned>> non_ascii_outside_comments(std::string_view text)
{
    enum class In { code, comment, basic, literal, basic_lines, literal_lines } in = In::code;
    unsigned line = 1, column = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        ++column;
        // Handled ahead of the states, so lines are counted inside multi-line strings too, and
        // those stay open across the break.
        if (c == '\n') {
            ++line;
            column = 0;
            if (in == In::comment || in == In::basic || in == In::literal)
                in = In::code; // a one-line string ends here at the latest (the reader says why)
            continue;
        }
        // The cast matters where char is signed: such bytes would be negative there and never
        // reach 0x80.
        if (static_cast<unsigned char>(c) >= 0x80 && in != In::comment)
            return std::pair{line, column};
        const std::string_view rest = text.substr(i);
        switch (in) {
        case In::code:
            // Only a '#' met in this state opens a comment; in name = "a#b" it is part of the
            // string. The triple quotes are tried before the single ones, or """ would read as an
            // empty string followed by a new opening quote.
            if (c == '#') {
                in = In::comment;
            } else if (rest.starts_with("\"\"\"")) {
                in = In::basic_lines;
                // Skips the second and third quote; the loop's own ++i moves past the first. Left
                // in place, they would be taken for the contents or the end of the string.
                i += 2, column += 2;
            } else if (rest.starts_with("'''")) {
                in = In::literal_lines;
                i += 2, column += 2;
            } else if (c == '"') {
                in = In::basic;
            } else if (c == '\'') {
                in = In::literal;
            }
            break;
        case In::basic:
        case In::basic_lines:
            // An escaped newline is not skipped, so the branch above still counts the line, and
            // neither is an escaped byte beyond ASCII, so the test above still finds it.
            if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n' &&
                static_cast<unsigned char>(text[i + 1]) < 0x80) {
                ++i, ++column; // the escaped character: a quote here ends no string
            } else if (in == In::basic ? c == '"' : rest.starts_with("\"\"\"")) {
                if (in == In::basic_lines)
                    i += 2, column += 2;
                in = In::code;
            }
            break;
        // A backslash has no meaning in literal strings, so the next quote ends one even after a
        // backslash.
        case In::literal:
            if (c == '\'')
                in = In::code;
            break;
        case In::literal_lines:
            if (rest.starts_with("'''")) {
                i += 2, column += 2;
                in = In::code;
            }
            break;
        case In::comment:
            break;
        }
    }
    return std::nullopt;
}

CourseError::CourseError(const std::string &file, unsigned line, unsigned column, const std::string &why)
    : std::runtime_error(file + (line ? ":" + std::to_string(line) + ":" + std::to_string(column) : "") +
                         ": " + why),
      line_(line), why_(why)
{
}

Course read_course(const std::string &path)
{
    std::string why;
    const std::string text = read_small_file(path, max_course_bytes, why);
    // `why` tells failure from an empty file. An empty file gives empty text and no reason, goes
    // on to the parser, and is refused there for want of an [arena].
    if (!why.empty())
        throw CourseError(path, 0, 0, why);
    return parse_course(text, path);
}

// Returns the whole content with `why` empty, or an empty string with the reason in `why`; it does
// not throw on a failed read. A file of exactly max_bytes is accepted.
std::string read_small_file(const std::string &path, std::size_t max_bytes, std::string &why)
{
    why.clear();
    // Without O_NONBLOCK, opening a named pipe that has no writer would hang here, before the type
    // check below could refuse it.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = std::string("cannot read it: ") + std::strerror(errno);
        return "";
    }
    struct stat st {};
    // Asks about the open descriptor, not the path, so the file checked is the file read even if
    // the path is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        why = "not a regular file";
        return "";
    }
    std::string text;
    char buf[8192];
    ssize_t n;
    // Stops soon after the limit is passed, so a huge file is not read whole: the text grows by at
    // most one buffer beyond max_bytes.
    while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() <= max_bytes)
        text.append(buf, static_cast<std::size_t>(n));
    // close may overwrite errno, so the value left by read is saved first.
    const int read_errno = errno;
    close(fd);
    if (n < 0)
        why = std::string("cannot read it: ") + std::strerror(read_errno);
    else if (text.size() > max_bytes)
        why = "larger than " + std::to_string(max_bytes) + " bytes";
    return why.empty() ? text : "";
}

// A fresh Reader for each text, so names from one course do not clash with those of another.
Course parse_course(std::string_view text, const std::string &source)
{
    return Reader(source).read(text);
}

// Tells why the robot cannot stand with its centre at `p`, or returns an empty string when it can.
// Surfaces are tried in course order, and the first in the way is the one named.
std::string placement_problem(const Course &course, Point p)
{
    if (!course.arena.contains(p))
        return "the robot would stand outside the arena (" + arena_text(course.arena) + ")";
    for (const Surface &s : course.surfaces) {
        const std::string what = (s.kind == Surface::Kind::wall ? "the " : "") + surface_text(s);
        // Distance to the edges alone would miss a centre deep inside a large box, farther than
        // the robot's radius from all four sides.
        if (s.kind == Surface::Kind::box && inside_polygon(s.points, p))
            return "the robot would stand inside " + what;
        // A box has as many edges as corners, the last leading back to the first: with four
        // points, i = 3 joins points 3 and (3 + 1) % 4 = 0. A wall or segment has one edge fewer
        // than points and needs at least one point, or size() - 1 would wrap around.
        const std::size_t edges = s.kind == Surface::Kind::box ? s.points.size() : s.points.size() - 1;
        for (std::size_t i = 0; i < edges; ++i) {
            const Segment e{s.points[i], s.points[(i + 1) % s.points.size()]};
            // A body that just touches a surface is allowed; the tolerance keeps rounding in the
            // distance from turning a touch into an overlap.
            if (nearest_point(e, p).distance_mm < robot_radius_mm - overlap_tolerance_mm)
                return "the robot's body (" + number_text(robot_radius_mm) +
                    " mm around its centre) would overlap " + what;
        }
    }
    return "";
}

// Writes one item per line, a keyword and then its values separated by spaces, with lengths in mm
// and angles turned back into degrees. A course with the default beam gives "sonar 15 3000".
std::string course_lines(const Course &c)
{
    std::ostringstream out;
    // The default of six digits would write 12345.67 as 12345.7.
    out.precision(10);
    const auto points = [&out](std::span<const Point> ps) {
        for (const Point &p : ps)
            out << ' ' << p.x << ' ' << p.y;
        out << '\n';
    };
    out << "source " << c.source << '\n';
    out << "arena " << c.arena.x0 << ' ' << c.arena.y0 << ' ' << c.arena.x1 << ' ' << c.arena.y1 << '\n';
    out << "start " << c.start.x_mm << ' ' << c.start.y_mm << ' ' << c.start.heading_rad * 180.0 / M_PI
        << '\n';
    out << "north " << c.north_deg << '\n';
    out << "sonar " << c.sonar_half_angle_rad * 180.0 / M_PI << ' ' << c.sonar_range_mm << '\n';
    // Indexed by the value of Surface::Kind, so the order must match the enum's; a new kind needs
    // its word here.
    static constexpr const char *kinds[] = {"wall", "box", "segment"};
    for (const Surface &s : c.surfaces) {
        out << kinds[static_cast<int>(s.kind)] << ' ' << s.name;
        points(s.points);
    }
    // The line is left out when the course has no seesaw. Otherwise it carries the four corners,
    // eight numbers with the rotation already worked in, as the region lines do after the name.
    if (c.seesaw) {
        out << "seesaw";
        points(c.seesaw->corners());
    }
    for (const Region &r : c.regions) {
        out << "region " << r.name;
        points(r.area.corners());
    }
    return out.str();
}

} // namespace sim
