/*
 * Turns the TOML text of a scenario file into Scenario values: the options for robot_sim, the
 * command to run and the expectations to judge it by. read_scenarios loads the file and
 * parse_scenarios gives its text to a Reader made for that one text. The Reader parses it into
 * root_, then builds the scenarios one after another with own_ set to the table of the one in
 * hand, and the lookups try own_ before root_. Within a scenario the course is read first, because
 * the pose and the expected names are checked against it. The first fault throws a ScenarioError,
 * so a caller gets either all scenarios of the file or none.
 */
#include "sim/scenarios/scenario_file.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>

#include "sim/runner/options.hpp"
#include "sim/world/course_file.hpp"
#include "sim/world/toml_number.hpp"

namespace sim {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_name_length = 64;

// The robot_sim options the runner gives itself: the outputs it reads and keeps, the device
// directory (each run has its own), and those the file has keys for.
constexpr std::string_view owned_options[] = {
    "--summary", "--trace",        "--bytes",        "--dir",          "--timeout",      "--course",
    "--pose",    "--seed",         "--noise",        "--sonar-spread", "--sonar-lost",   "--compass-bias",
    "--compass-spread", "--fault", "--time-scale",   "--print-course", "--help",         "-h",
    "--",
};

// The noise table's keys and the robot_sim options they become.
struct NoiseKey {
    const char *key;
    const char *option;
};
// The order here is the order in which the options reach robot_sim. The keys are listed again in
// read_noise's call of checked_table, and one added only here would be refused there as unknown.
constexpr NoiseKey noise_keys[] = {
    {"wheel", "--noise"},
    {"sonar_spread", "--sonar-spread"},
    {"sonar_lost", "--sonar-lost"},
    {"compass_bias", "--compass-bias"},
    {"compass_spread", "--compass-spread"},
};

// A number as robot_sim reads it back, to the last bit.
std::string number_text(double v)
{
    // to_chars gives the shortest text that reads back as the same double, whatever the locale:
    // 20.0 becomes "20" and 0.1 stays "0.1". That form fits easily in 64 bytes, so the error code
    // is not looked at.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

bool name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
        c == '.';
}

// A name is also a folder's name among the kept artefacts: never "." or "..".
bool good_name(std::string_view name)
{
    // The ban on a leading '.' also keeps names apart from the runner's ".at-1x" scratch folder,
    // which lies beside the scenarios' own folders. '/' is not a name character, so a name is a
    // single path component.
    return !name.empty() && name.size() <= max_name_length && name.front() != '.' &&
        std::all_of(name.begin(), name.end(), name_char);
}

// The file's name as a suite's name: without folder and ".toml", each character a name may
// not hold made '_', so that it names a folder of kept artefacts and nothing else.
std::string suite_name(const std::string &source)
{
    std::string s = fs::path(source).filename().string();
    // A file called just ".toml" is too short to lose its ending; it keeps its name and gets a '_'
    // in front below. "my run.toml" becomes "my_run".
    if (s.size() > 5 && s.ends_with(".toml"))
        s.resize(s.size() - 5);
    for (char &c : s)
        if (!name_char(c))
            c = '_';
    if (s.empty() || s.front() == '.')
        s.insert(0, "_");
    // Cut last, since the '_' put in front may have made the name one longer. Different files can
    // end up with the same suite name; read_all in the runner refuses that.
    if (s.size() > max_name_length)
        s.resize(max_name_length);
    return s;
}

std::string list_text(const std::vector<std::string> &items)
{
    std::string s;
    for (const std::string &i : items)
        s += (s.empty() ? "" : ", ") + i;
    return s.empty() ? "none" : s;
}

bool executable_file(const fs::path &p)
{
    struct stat st {};
    // stat follows links, so a link to a program counts. The regular file test is needed because
    // folders usually carry the execute permission too.
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

// Reads one scenario file's tables, throwing at the first fault. A key is looked for in the
// scenario's own table first, then at the top of the file.
class Reader {
public:
    // base_ is built from source_, not from the parameter that has been moved from, which works
    // because source_ is declared before it. A relative source is resolved against the working
    // folder at this moment.
    Reader(std::string source, const ScenarioContext &context)
        : source_(std::move(source)), context_(context),
          base_(fs::absolute(fs::path(source_)).parent_path())
    {
    }

    std::vector<Scenario> read(std::string_view file_text)
    {
        constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
        // The mark's bytes are beyond ASCII, which the check below exists to refuse, so it is cut
        // off first.
        const std::string_view body =
            file_text.starts_with(byte_order_mark) ? file_text.substr(byte_order_mark.size()) : file_text;
        if (const auto at = non_ascii_outside_comments(body))
            throw ScenarioError(source_, at->first, at->second,
                                "a character beyond ASCII outside a comment (a scenario file is ASCII but for its "
                                "comments)");
        try {
            // root_ owns all nodes that the rest of the class points to, own_ included, so it must
            // not change after this.
            root_ = toml::parse(body, source_);
        } catch (const toml::parse_error &e) {
            throw ScenarioError(source_, e.source().begin.line, e.source().begin.column,
                                "not TOML: " + std::string(e.description()));
        }
        // All these keys but 'scenario' may stand at the top as defaults for every [[scenario]].
        // 'name' is absent because it belongs to one table only.
        only_keys(root_, "the file",
                  {"course", "pose", "seed", "noise", "faults", "command", "time_limit", "cwd", "robot_sim_args",
                   "expect", "scenario"});
        std::vector<Scenario> out;
        const toml::node *list = root_.get("scenario");
        if (list == nullptr) {
            // Without any [[scenario]] the whole file is one scenario, named after the file like
            // its suite. The null table makes the lookups go to root_ alone.
            out.push_back(scenario(nullptr, "the file", suite_name(source_), 1));
            return out;
        }
        const toml::array *tables = list->as_array();
        // Refuses a single [scenario] table, a plain value and an empty list alike. Once this has
        // passed, as_table on each item below cannot give null.
        if (tables == nullptr || !tables->is_array_of_tables() || tables->empty())
            fail(*list, "'scenario' must be tables, each under [[scenario]]");
        // Each name with the line of the table that took it first, for the message about a second
        // one.
        std::map<std::string, unsigned> names;
        std::size_t n = 0;
        for (const toml::node &item : *tables) {
            const toml::table &t = *item.as_table();
            const std::string where = "[[scenario]] " + std::to_string(++n);
            only_keys(t, where,
                      {"name", "course", "pose", "seed", "noise", "faults", "command", "time_limit", "cwd",
                       "robot_sim_args", "expect"});
            const toml::node &name_node = required_own(t, "name", where);
            const std::string name = text(name_node, where + " name");
            if (!good_name(name))
                fail(name_node,
                     where + " name: 1 to " + std::to_string(max_name_length) +
                         " letters, digits, '_', '-' or '.', not starting with '.'");
            const unsigned line = t.source().begin.line;
            // When the name is already there, emplace leaves the map alone and returns the earlier
            // entry, so it->second is the line of the first holder.
            if (const auto [it, fresh] = names.emplace(name, line); !fresh)
                fail(name_node,
                     where + ": the name '" + name + "' is taken (line " + std::to_string(it->second) + ")");
            // From here messages name the scenario by its name rather than by its number in the
            // file.
            out.push_back(scenario(&t, "scenario " + name, name, line));
        }
        return out;
    }

private:
    // Must not return: callers go on to use the value they have just tested, without an else.
    [[noreturn]] void fail(const toml::node &at, const std::string &why) const
    {
        throw ScenarioError(source_, at.source().begin.line, at.source().begin.column, why);
    }

    // A value missing from the scenario: at its [[scenario]] table, or the file as a whole.
    [[noreturn]] void fail_missing(const std::string &why) const
    {
        if (own_ != nullptr)
            fail(*own_, why);
        throw ScenarioError(source_, 0, 0, why);
    }

    // Refuses unknown keys, so that a misspelt one is not silently ignored. The position reported
    // is the key's, not its value's, and the message lists the known keys in the order given.
    void only_keys(const toml::table &t, const std::string &where, std::initializer_list<std::string_view> known)
    {
        for (const auto &[key, value] : t) {
            if (std::find(known.begin(), known.end(), key.str()) != known.end())
                continue;
            std::string list;
            for (std::string_view k : known)
                list += (list.empty() ? "" : ", ") + std::string(k);
            throw ScenarioError(source_, key.source().begin.line, key.source().begin.column,
                                where + ": unknown key '" + std::string(key.str()) + "' (known: " + list + ")");
        }
    }

    const toml::node &required_own(const toml::table &t, const char *key, const std::string &where)
    {
        // Looks in this table alone, with no fallback to the top of the file.
        const toml::node *n = t.get(key);
        if (n == nullptr)
            fail(t, where + ": no '" + key + "' given");
        return *n;
    }

    // The scenario's own value for key, else the file's; null when neither gives one.
    const toml::node *value(const char *key) const
    {
        // The value found is taken whole: a scenario's own list replaces the file's list and is
        // not added to it.
        if (own_ != nullptr)
            if (const toml::node *n = own_->get(key))
                return n;
        return root_.get(key);
    }

    // A key of the table `table` (noise, expect), from the scenario's own table, else the file's.
    const toml::node *sub_value(const char *table, const char *key) const
    {
        // Falls back key by key, not table by table. With wheel = 0.1 and sonar_lost = 0.2 at the
        // top and only wheel = 0 in the scenario's noise, wheel is 0 and sonar_lost remains 0.2.
        for (const toml::table *t : std::initializer_list<const toml::table *>{own_, &root_}) {
            if (t == nullptr)
                continue;
            // Something that is not a table is passed over without a word here, so checked_table
            // has to run first to refuse it.
            if (const toml::node *sub = t->get(table); sub != nullptr && sub->is_table())
                if (const toml::node *n = sub->as_table()->get(key))
                    return n;
        }
        return nullptr;
    }

    // The table `key` wherever it is given: a table, with none but the known keys.
    void checked_table(const char *key, std::initializer_list<std::string_view> known)
    {
        // Both places are checked even when the scenario's own table gives every key, so a fault
        // in the file's table is not hidden by it.
        for (const toml::table *t : std::initializer_list<const toml::table *>{own_, &root_}) {
            if (t == nullptr)
                continue;
            if (const toml::node *n = t->get(key)) {
                if (!n->is_table())
                    fail(*n, std::string("'") + key + "' must be a table: [" + key + "] or " + key + " = { ... }");
                only_keys(*n->as_table(), std::string("[") + key + "]", known);
            }
        }
    }

    std::string text(const toml::node &n, const std::string &what)
    {
        if (!n.is_string())
            fail(n, what + ": must be text in quotes");
        return n.as_string()->get();
    }

    double number(const toml::node &n, const std::string &what)
    {
        // The reason why a node is not a number comes from toml_not_a_number and is joined on as
        // it is.
        const std::optional<double> read = toml_number(n);
        if (!read)
            fail(n, what + toml_not_a_number(n));
        const double v = *read;
        // TOML has inf and nan as number literals; they stop here, before any range check or
        // option text is made from them.
        if (!std::isfinite(v))
            fail(n, what + ": must be a finite number");
        return v;
    }

    long long integer(const toml::node &n, const std::string &what, long long lo, long long hi)
    {
        // A float such as 20.0 is refused too, since only a TOML integer gives a non-null pointer.
        // Both bounds are inclusive, and callers choose them so that their casts to int lose
        // nothing.
        const auto *i = n.as_integer();
        if (i == nullptr)
            fail(n, what + ": must be a whole number" + (n.is_string() ? " (a number in quotes is text)" : ""));
        if (i->get() < lo || i->get() > hi)
            fail(n, what + ": must lie within " + std::to_string(lo) + " .. " + std::to_string(hi));
        return i->get();
    }

    bool boolean(const toml::node &n, const std::string &what)
    {
        if (!n.is_boolean())
            fail(n, what + ": must be true or false");
        return n.as_boolean()->get();
    }

    std::vector<std::string> texts(const toml::node &n, const std::string &what, bool allow_empty_list)
    {
        const toml::array *a = n.as_array();
        // A single text without brackets is refused as well. Where an empty list is allowed, it
        // lets a scenario switch off what the top of the file gives: faults = [] runs it without
        // the file's faults.
        if (a == nullptr || (!allow_empty_list && a->empty()))
            fail(n, what + ": takes a list of texts, [\"...\", ...]");
        std::vector<std::string> out;
        for (const toml::node &item : *a) {
            out.push_back(text(item, what));
            if (out.back().empty())
                fail(item, what + ": an empty text");
        }
        return out;
    }

    // A path of the file, from the file's folder unless absolute.
    fs::path file_path(const std::string &p) const
    {
        // Joining with an absolute p yields p itself. The path is normalised by its text only, so
        // links are not resolved and nothing has to exist yet.
        fs::path out = (base_ / p).lexically_normal();
        // The root "/" has no file name either, but no relative part, so it is left as it is.
        if (out.has_relative_path() && !out.has_filename()) // "dir/": "dir"
            out = out.parent_path();
        return out;
    }

    // robot_sim's own check of some options: its refusal, in its own words, at `at`.
    void robot_sim_accepts(const toml::node &at, const std::string &what, const std::vector<std::string> &options)
    {
        // Holds pointers into the caller's strings, which only need to last until the parse below
        // returns.
        std::vector<const char *> argv{"robot_sim"};
        for (const std::string &o : options)
            argv.push_back(o.c_str());
        // Completes the command line with a program, so that the options are judged as part of a
        // full run. It is only parsed here; nothing is started.
        argv.push_back("--");
        argv.push_back("true");
        const ParsedSimOptions p = parse_sim_options(static_cast<int>(argv.size()), argv.data());
        if (p.action == ParsedSimOptions::Action::refuse)
            fail(at, what + ": robot_sim refuses it: " + p.text);
        if (p.action != ParsedSimOptions::Action::run)
            fail(at, what + ": asks robot_sim for something other than a run");
    }

    // Sets s.course in both branches, which read_pose and read_expect rely on. Only a course from
    // a file adds a --course option.
    void read_course(Scenario &s, const std::string &where)
    {
        const toml::node *n = value("course");
        if (n == nullptr) {
            // Built at the first use and then shared by all scenarios without a course, across
            // files too; it is const, so sharing it is harmless.
            static const auto built_in = std::make_shared<const Course>(default_course());
            s.course = built_in;
            return;
        }
        const fs::path p = file_path(text(*n, where + " course"));
        s.course_file = p.string();
        // Keyed by the normalised path, so "a.toml" and "./a.toml" share one entry. The reference
        // is to the map's own slot, and filling it below is what stores the course for the next
        // scenario.
        auto &cached = courses_[s.course_file];
        if (!cached) {
            try {
                // The sim:: is needed because this method's own name hides the free function.
                cached = std::make_shared<const Course>(sim::read_course(s.course_file));
            } catch (const CourseError &e) {
                fail(*n, where + " course: " + e.what());
            }
        }
        s.course = cached;
        s.sim_options.insert(s.sim_options.end(), {"--course", s.course_file});
    }

    void read_pose(Scenario &s, const std::string &where)
    {
        const toml::node *n = value("pose");
        if (n == nullptr)
            return;
        const toml::array *a = n->as_array();
        // Must be a list of exactly three, which makes the three get calls below valid.
        if (a == nullptr || a->size() != 3)
            fail(*n, where + " pose: takes [x, y, heading], mm, mm and degrees");
        const double x = number(*a->get(0), where + " pose x");
        const double y = number(*a->get(1), where + " pose y");
        const double h = number(*a->get(2), where + " pose heading");
        // Tested against this scenario's course, so a pose from the top of the file is checked
        // anew for each scenario and may suit one course and not another. The heading has no part
        // in it and need only be finite.
        if (const std::string why = placement_problem(*s.course, {x, y}); !why.empty())
            fail(*n, where + " pose: " + why);
        // One option with one joined text: [500, 300, 90] becomes --pose and "500,300,90".
        s.sim_options.insert(s.sim_options.end(),
                             {"--pose", number_text(x) + "," + number_text(y) + "," + number_text(h)});
    }

    void read_noise(Scenario &s, const std::string &where)
    {
        checked_table("noise", {"wheel", "sonar_spread", "sonar_lost", "compass_bias", "compass_spread"});
        for (const NoiseKey &k : noise_keys) {
            const toml::node *n = sub_value("noise", k.key);
            if (n == nullptr)
                continue;
            const std::vector<std::string> option{k.option, number_text(number(*n, where + " noise." + k.key))};
            // Each option is tried by itself, so that a refusal points at the line of the value
            // that caused it.
            robot_sim_accepts(*n, where + " noise." + k.key, option);
            s.sim_options.insert(s.sim_options.end(), option.begin(), option.end());
        }
    }

    void read_command(Scenario &s, const std::string &where)
    {
        const toml::node *n = value("command");
        if (n == nullptr)
            fail_missing(where + ": no 'command' given (in its table or at the top of the file)");
        // An empty list is not allowed here, so front() below has a program to return.
        s.command = texts(*n, where + " command", false);
        const std::string program = s.command.front();
        fs::path p;
        // A bare name is looked for in bin_dir alone, not along PATH; anything with a '/' is taken
        // from the scenario file's folder, unless absolute.
        if (program.find('/') == std::string::npos) {
            p = fs::path(context_.bin_dir) / program;
            if (!executable_file(p))
                fail(*n,
                     where + " command: no program " + program + " in " + context_.bin_dir +
                         " (a program named without '/' is taken from robot_scenarios --bin; a path with '/' "
                         "from the scenario file's folder)");
        } else {
            p = file_path(program);
            if (!executable_file(p))
                fail(*n, where + " command: " + p.string() + " is not a program that can be run");
        }
        // Only the program is replaced by the path found; its arguments stay as written, even when
        // they look like paths.
        s.command.front() = p.string();
    }

    void read_cwd(Scenario &s, const std::string &where)
    {
        const toml::node *n = value("cwd");
        if (n == nullptr)
            return;
        const fs::path p = file_path(text(*n, where + " cwd"));
        std::error_code ec;
        // With the error code given, a path that is missing or cannot be looked at counts as no
        // folder instead of throwing.
        if (!fs::is_directory(p, ec))
            fail(*n, where + " cwd: " + p.string() + " is not a folder");
        s.cwd = p.string();
    }

    void read_robot_sim_args(Scenario &s, const std::string &where)
    {
        const toml::node *n = value("robot_sim_args");
        if (n == nullptr)
            return;
        const std::vector<std::string> args = texts(*n, where + " robot_sim_args", true);
        // Every text is compared, also one meant as the value of the option before it. As "--" is
        // among the owned options, these arguments cannot end the option list early.
        for (const std::string &a : args)
            if (runner_owned_option(a))
                fail(*n,
                     where + " robot_sim_args: " + a +
                         " is the runner's own (it gives the outputs, the device directory and what the file "
                         "has keys for)");
        // The list is tried as a whole, unlike noise and faults, because an option and its value
        // may be two separate texts.
        robot_sim_accepts(*n, where + " robot_sim_args", args);
        s.sim_options.insert(s.sim_options.end(), args.begin(), args.end());
    }

    // A name the course has among `known`, or the refusal naming those it has.
    void known_name(const toml::node &at, const std::string &what, const std::string &name,
                    const std::vector<std::string> &known, const char *kind)
    {
        // Turns a misspelt name into a refusal before the run, where it would otherwise be an
        // expectation about something the course does not have.
        if (std::find(known.begin(), known.end(), name) == known.end())
            fail(at, what + ": the course has no " + kind + " '" + name + "' (it has: " + list_text(known) + ")");
    }

    // Fills s.expect from the keys given; a key found neither in the scenario nor at the top
    // leaves the value that Expectations starts with.
    void read_expect(Scenario &s, const std::string &where)
    {
        checked_table("expect", {"status", "ended_by", "max_collisions", "allow_collisions", "reach", "avoid",
                                 "stopped", "stdout", "stderr"});
        Expectations &e = s.expect;
        const std::string w = where + " expect.";
        std::vector<std::string> regions, surfaces;
        // The seesaw is no entry of regions, but reach and avoid may name it like one when the
        // course has it.
        if (s.course->seesaw)
            regions.push_back("seesaw");
        for (const Region &r : s.course->regions)
            regions.push_back(r.name);
        // Walls and obstacles go by the text surface_text gives, so allow_collisions must use
        // exactly those names.
        for (const Surface &f : s.course->surfaces)
            surfaces.push_back(surface_text(f));

        if (const toml::node *n = sub_value("expect", "ended_by")) {
            const std::string v = text(*n, w + "ended_by");
            if (v != "command" && v != "time_limit")
                fail(*n, w + "ended_by: \"command\" (it ends on its own) or \"time_limit\" (it is still running then)");
            e.ended_by = v == "command" ? Expectations::End::command : Expectations::End::time_limit;
        }
        if (const toml::node *n = sub_value("expect", "status")) {
            // Drops the starting value first, so that the statuses given replace it rather than
            // join it.
            e.status.clear();
            // A single status and a list both end up as a list: 3 gives {3}, and [0, 3] gives {0,
            // 3}.
            if (const toml::array *a = n->as_array()) {
                if (a->empty())
                    fail(*n, w + "status: takes a status or a list of them, 0 .. 255");
                for (const toml::node &item : *a)
                    e.status.push_back(static_cast<int>(integer(item, w + "status", 0, 255)));
            } else {
                e.status.push_back(static_cast<int>(integer(*n, w + "status", 0, 255)));
            }
        }
        if (const toml::node *n = sub_value("expect", "max_collisions"))
            e.max_collisions = static_cast<int>(integer(*n, w + "max_collisions", 0, INT_MAX));
        if (const toml::node *n = sub_value("expect", "allow_collisions")) {
            e.allowed_collisions = texts(*n, w + "allow_collisions", true);
            for (const std::string &a : e.allowed_collisions)
                known_name(*n, w + "allow_collisions", a, surfaces, "wall or obstacle");
        }
        if (const toml::node *n = sub_value("expect", "reach")) {
            if (!n->is_table())
                fail(*n, w + "reach: takes a table of regions and seconds, { seesaw = 20 }");
            // The reach table is itself one key of expect, so a scenario's own reach replaces the
            // file's whole and regions from the two are not merged.
            for (const auto &[key, v] : *n->as_table()) {
                const std::string region(key.str());
                known_name(v, w + "reach", region, regions, "region");
                const double within = number(v, w + "reach." + region);
                // Zero is refused and max_time_limit_s itself allowed. Writing the range as a
                // negated test would turn away a nan as well.
                if (!(within > 0 && within <= max_time_limit_s))
                    fail(v, w + "reach." + region + ": takes simulated seconds, above 0, at most " +
                                number_text(max_time_limit_s));
                e.reach.emplace_back(region, within);
            }
        }
        if (const toml::node *n = sub_value("expect", "avoid")) {
            e.avoid = texts(*n, w + "avoid", true);
            for (const std::string &r : e.avoid)
                known_name(*n, w + "avoid", r, regions, "region");
        }
        if (const toml::node *n = sub_value("expect", "stopped"))
            e.stopped = boolean(*n, w + "stopped");
        if (const toml::node *n = sub_value("expect", "stdout"))
            e.stdout_texts = texts(*n, w + "stdout", true);
        if (const toml::node *n = sub_value("expect", "stderr"))
            e.stderr_texts = texts(*n, w + "stderr", true);
    }

    // One scenario: `own` its [[scenario]] table, null for a file that is one scenario.
    Scenario scenario(const toml::table *own, const std::string &where, const std::string &name, unsigned line)
    {
        // Must come before any read below, since the lookups and fail_missing all go by it. It
        // stays set until the next scenario.
        own_ = own;
        Scenario s;
        s.file = source_;
        s.suite = suite_name(source_);
        s.name = name;
        s.line = line;
        // The course goes first because the pose is placed on it and the expectations are checked
        // against its names.
        read_course(s, where);
        read_pose(s, where);
        // The range is that of an unsigned int, both ends included.
        if (const toml::node *n = value("seed"))
            s.sim_options.insert(s.sim_options.end(),
                                 {"--seed", std::to_string(integer(*n, where + " seed", 0, UINT_MAX))});
        read_noise(s, where);
        if (const toml::node *n = value("faults")) {
            // Each fault gets a --fault of its own and is tried alone, so two faults add four
            // texts to the options. They keep the order of the list.
            for (const std::string &f : texts(*n, where + " faults", true)) {
                robot_sim_accepts(*n, where + " faults", {"--fault", f});
                s.sim_options.insert(s.sim_options.end(), {"--fault", f});
            }
        }
        const toml::node *limit = value("time_limit");
        // A time limit has no default: a scenario without one, here or at the top of the file, is
        // refused.
        if (limit == nullptr)
            fail_missing(where + ": no 'time_limit' given (in its table or at the top of the file)");
        s.time_limit_s = number(*limit, where + " time_limit");
        if (!(s.time_limit_s > 0 && s.time_limit_s <= max_time_limit_s))
            fail(*limit, where + " time_limit: takes simulated seconds, above 0, at most " +
                             number_text(max_time_limit_s));
        s.sim_options.insert(s.sim_options.end(), {"--timeout", number_text(s.time_limit_s)});
        // Added after everything the reader itself gives, so the file's extra arguments stand last
        // among the options.
        read_robot_sim_args(s, where);
        read_command(s, where);
        read_cwd(s, where);
        read_expect(s, where);
        return s;
    }

    const std::string source_;
    // Held by reference only, so the caller's context has to outlive the Reader; in
    // parse_scenarios both last for the one call.
    const ScenarioContext &context_;
    const fs::path base_;
    toml::table root_;
    // Points into root_, or is null for a file that is one scenario.
    const toml::table *own_ = nullptr;
    std::map<std::string, std::shared_ptr<const Course>> courses_; // each course read once per file
};

} // namespace

// With a line the text reads "a.toml:3:1: why", without one "a.toml: why". The bare reason and the
// line are kept apart as well, for callers that want them without the file's name.
ScenarioError::ScenarioError(const std::string &file, unsigned line, unsigned column, const std::string &why)
    : std::runtime_error(file + (line ? ":" + std::to_string(line) + ":" + std::to_string(column) : "") + ": " +
                         why),
      line_(line), why_(why)
{
}

std::vector<Scenario> read_scenarios(const std::string &path, const ScenarioContext &context)
{
    std::string why;
    // A failure to read comes back in why, not as an exception. An empty file that reads well goes
    // on to the parser and is refused there for want of a time_limit.
    const std::string text = read_small_file(path, max_scenario_bytes, why);
    if (!why.empty())
        throw ScenarioError(path, 0, 0, why);
    return parse_scenarios(text, path, context);
}

std::vector<Scenario> parse_scenarios(std::string_view text, const std::string &source, const ScenarioContext &context)
{
    // A new Reader for each text, so no scenario state and no cached course file passes from one
    // file to the next.
    return Reader(source, context).read(text);
}

bool runner_owned_option(std::string_view arg)
{
    // Cuts off a value joined with '=': "--trace=out.csv" is compared as "--trace". Without an '='
    // find gives npos and the whole text is compared.
    const std::string_view option = arg.substr(0, arg.find('='));
    return std::find(std::begin(owned_options), std::end(owned_options), option) != std::end(owned_options);
}

} // namespace sim
