// Course files (sim/world/course_file.*): the shipped courses read, each kind of bad input is
// refused with its line and reason, and robot_sim refuses a bad course before it makes
// anything (no device directory, no trace, status 125).
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "sim/runner/exit_status.hpp"
#include "sim/world/course_file.hpp"
#include "state/robot_geometry.h"
#include "tests/support/program_runner.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::ScratchDir;

// A good course; the cases below each put one fault into it. Line numbers are the file's.
const std::string arena = "[arena]\nsize = [4000, 3000]\n";            // lines 1-2
// The start is 1000 mm from the nearest wall, the west one, so the robot's 200 mm body fits.
const std::string start = "[start]\nat = [1000, 1500]\nheading = 0\n"; // lines 3-5
const std::string good = arena + start + "[seesaw]\ncentre = [2700, 1500]\nsize = [600, 500]\n";

TEST(CourseFile, TheShippedCoursesRead)
{
    const sim::Course &built_in = sim::default_course();
    EXPECT_EQ(built_in.source, "courses/default.toml");
    // ASSERT, since the next check indexes the list. A sized arena alone gives four surfaces, its
    // walls.
    ASSERT_EQ(built_in.surfaces.size(), 4u);
    EXPECT_EQ(built_in.surfaces[1].name, "east");
    EXPECT_DOUBLE_EQ(built_in.arena.x1, 4000);
    EXPECT_DOUBLE_EQ(built_in.start.x_mm, 1000);
    ASSERT_TRUE(built_in.seesaw);
    // The edges belong to the seesaw: 2700 - 300 = 2400 and 1500 - 250 = 1250 is its corner, while
    // x = 2399 is 1 mm outside.
    EXPECT_TRUE(built_in.seesaw->contains({2400, 1250}));
    EXPECT_FALSE(built_in.seesaw->contains({2399, 1500}));
    EXPECT_EQ(built_in.sonar_half_angle_rad, 0) << "the built-in course measures along each axis";

    // The file in courses/ is the one built in.
    EXPECT_EQ(sim::read_course(ROBOT_SOURCE_DIR "/courses/default.toml").text, built_in.text);

    const sim::Course team = sim::read_course(ROBOT_SOURCE_DIR "/courses/team_box.toml");
    EXPECT_DOUBLE_EQ(team.arena.x1, 3600);
    EXPECT_DOUBLE_EQ(team.arena.y1, 2400);
    // The four walls come first, so the course's one box is at index 4.
    ASSERT_EQ(team.surfaces.size(), 5u);
    const sim::Surface &box = team.surfaces[4];
    EXPECT_EQ(box.kind, sim::Surface::Kind::box);
    EXPECT_EQ(sim::surface_text(box), "box middle");
    ASSERT_EQ(box.points.size(), 4u);
    EXPECT_DOUBLE_EQ(box.points[0].x, 1600); // 400 x 400 around (1800, 1200)
    EXPECT_DOUBLE_EQ(box.points[2].y, 1400);
    // The course keeps the angle in radians; it is turned back to degrees here, hence the small
    // tolerance.
    EXPECT_NEAR(team.sonar_half_angle_rad * 180 / M_PI, 15, 1e-12);
}

TEST(CourseFile, OptionalPartsTakeTheirDefaultsAndNamesFollowTheFile)
{
    const sim::Course c =
        sim::parse_course(arena + start +
                              "[[box]]\ncentre = [3000, 600]\nsize = [200, 100]\nrotation = 90\n"
                              "[[box]]\nname = \"crate\"\ncentre = [3000, 2400]\nsize = [200, 200]\n"
                              "[[segment]]\nfrom = [2000, 0]\nto = [2000, 500]\n",
                          "named.toml");
    // Four walls, two boxes and one segment. The walls take indexes 0 to 3, then the others
    // follow.
    ASSERT_EQ(c.surfaces.size(), 7u);
    // A box without a name gets its kind and number, and surface_text then puts the kind in front
    // of the name.
    EXPECT_EQ(c.surfaces[4].name, "box1");
    EXPECT_EQ(c.surfaces[5].name, "crate");
    EXPECT_EQ(c.surfaces[6].name, "segment1");
    EXPECT_EQ(sim::surface_text(c.surfaces[6]), "segment segment1");
    // Turned 90 degrees, the 200 x 100 box stands 100 wide along x and 200 along y.
    EXPECT_NEAR(c.surfaces[4].points[0].x, 3050, 1e-9);
    // The corner at (-100, -50) from the centre turns to (50, -100), and around (3000, 600) that
    // is (3050, 500).
    EXPECT_NEAR(c.surfaces[4].points[0].y, 500, 1e-9);
    // The seesaw is optional: without its table the course simply has none, and that is no error.
    EXPECT_FALSE(c.seesaw);
    EXPECT_DOUBLE_EQ(c.north_deg, 90);
    EXPECT_NEAR(c.sonar_half_angle_rad * 180 / M_PI, sim::default_sonar_half_angle_deg, 1e-12);
    EXPECT_DOUBLE_EQ(c.sonar_range_mm, sim::default_sonar_range_mm);
}

// Comments may hold any text; a byte order mark before the first line is passed over.
TEST(CourseFile, CommentsMayHoldAnyText)
{
    // A hex escape takes in every hex digit that follows it. Here '#' ends the last one; a text
    // starting with a digit or a letter from a to f would need a split literal.
    const sim::Course c = sim::parse_course(
        "\xEF\xBB\xBF# Parcours de l'équipe, 障害物\n" + good +
            "[[box]] # Kiste für die Mitte\nname = \"kiste\"\ncentre = [2000, 500]\nsize = [100, 100]\n",
        "comments.toml");
    // Four walls and the box: the table after the commented lines was still read, and so was the
    // one with a comment behind its heading.
    ASSERT_EQ(c.surfaces.size(), 5u);
    EXPECT_EQ(c.surfaces[4].name, "kiste");
}

TEST(CourseFile, AnArenaOfPolylineWalls)
{
    // Each polyline is one surface however many stretches it has, so two walls of three points
    // make two surfaces. An unnamed wall is numbered like an unnamed box.
    const sim::Course c =
        sim::parse_course("[[arena.wall]]\npoints = [[0, 0], [3000, 0], [3000, 2000]]\n"
                          "[[arena.wall]]\nname = \"back\"\npoints = [[3000, 2000], [0, 2000], [0, 0]]\n" +
                              start,
                          "walls.toml");
    ASSERT_EQ(c.surfaces.size(), 2u);
    EXPECT_EQ(c.surfaces[0].name, "wall1");
    EXPECT_EQ(sim::surface_text(c.surfaces[1]), "back wall");
    // No size is given here; the arena's far corner comes from the largest x and y among the wall
    // points.
    EXPECT_DOUBLE_EQ(c.arena.x1, 3000);
    EXPECT_DOUBLE_EQ(c.arena.y1, 2000);
}

// One faulty course and the refusal expected for it.
struct BadCourse {
    const char *name;
    // A std::string, because most cases join the shared pieces above with their own lines.
    std::string text;
    unsigned line; // 0: the file as a whole
    // Part of the reason is enough: it is searched for within CourseError::why().
    const char *reason;
};

// A missing key is reported at the heading of its table, a bad value at its own line, and a shape
// reaching outside the arena at its table's heading. A start that collides with something is
// reported at its 'at' line, not at the obstacle. A missing table has no line, so it gives 0.
TEST(CourseFile, EachFaultIsRefusedWithItsLineAndReason)
{
    // Some cases sit just past a limit. The crate at x 3950 reaches 4050, beyond 4000. The box at
    // 3900 would just fit with its 100 mm half width, but turned by 45 degrees it reaches about
    // 4041. A start at y 2900 needs 3100 of 3000. The crate at 1250 begins at x 1150, 150 mm from
    // the robot's centre and within its 200 mm. The pen's sides are 500 mm away, so distance to
    // them would not reveal that the robot stands inside.
    const BadCourse cases[] = {
        {"not_toml", "[arena\nsize = [4000, 3000]\n" + start, 1, "not TOML"},
        {"typo_in_a_key", arena + start + "[seesaw]\ncentre = [2700, 1500]\nsise = [600, 500]\n", 8,
         "[seesaw]: unknown key 'sise'"},
        {"typo_in_a_table", good + "[[boxes]]\ncentre = [1, 1]\n", 9, "unknown key 'boxes'"},
        {"no_arena", start, 0, "no [arena] table"},
        {"no_start", arena, 0, "no [start] table"},
        {"start_without_heading", arena + "[start]\nat = [1000, 1500]\n", 3, "[start]: no 'heading' given"},
        {"box_without_size", good + "[[box]]\ncentre = [2000, 500]\n", 9, "[[box]] 1: no 'size' given"},
        {"zero_arena", "[arena]\nsize = [0, 3000]\n" + start, 2, "[arena] size x: must be above 0"},
        {"negative_box", good + "[[box]]\ncentre = [2000, 500]\nsize = [-400, 400]\n", 11,
         "[[box]] 1 size x: must be above 0"},
        {"number_in_quotes", arena + "[start]\nat = [1000, 1500]\nheading = \"0\"\n", 5,
         "[start] heading: must be a number (a number in quotes is text)"},
        {"not_finite", arena + "[start]\nat = [1000, 1500]\nheading = nan\n", 5, "must be a finite number"},
        {"too_far", arena + "[start]\nat = [1e9, 1500]\nheading = 0\n", 4, "must be a finite number within"},
        {"point_of_one_number", arena + "[start]\nat = [1000]\nheading = 0\n", 4, "takes [x, y]"},
        {"seesaw_outside", arena + start + "[seesaw]\ncentre = [3900, 1500]\nsize = [600, 500]\n", 6,
         "the seesaw reaches outside the arena (x 0 .. 4000, y 0 .. 3000 mm)"},
        {"box_outside", good + "[[box]]\nname = \"crate\"\ncentre = [3950, 500]\nsize = [200, 200]\n", 9,
         "box crate reaches outside the arena"},
        {"turned_box_outside", good + "[[box]]\ncentre = [3900, 500]\nsize = [200, 200]\nrotation = 45\n", 9,
         "box box1 reaches outside the arena"},
        {"segment_outside", good + "[[segment]]\nfrom = [100, 100]\nto = [100, -100]\n", 9,
         "segment segment1 reaches outside the arena"},
        {"start_on_a_wall", arena + "[start]\nat = [1000, 2900]\nheading = 0\n", 4,
         "[start] at: the robot's body (200 mm around its centre) would overlap the north wall"},
        {"start_against_a_box",
         good + "[[box]]\nname = \"crate\"\ncentre = [1250, 1500]\nsize = [200, 200]\n", 4,
         "would overlap box crate"},
        {"start_inside_a_box", good + "[[box]]\nname = \"pen\"\ncentre = [1000, 1500]\nsize = [1000, 1000]\n",
         4, "would stand inside box pen"},
        {"start_outside", arena + "[start]\nat = [5000, 1500]\nheading = 0\n", 4,
         "would stand outside the arena"},
        {"name_taken", good + "[[box]]\nname = \"east\"\ncentre = [2000, 500]\nsize = [100, 100]\n", 10,
         "the name 'east' is taken (line 2)"},
        {"name_with_a_space", good + "[[box]]\nname = \"big box\"\ncentre = [2000, 500]\nsize = [100, 100]\n",
         10, "name: 1 to 32 letters, digits, '_' or '-'"},
        {"segment_of_no_length", good + "[[segment]]\nfrom = [100, 100]\nto = [100, 100]\n", 11,
         "from and to are the same point"},
        {"arena_twice", "[arena]\nsize = [4000, 3000]\n[[arena.wall]]\npoints = [[0, 0], [1, 1]]\n" + start,
         1, "either its size or its walls"},
        {"wall_of_one_point", "[[arena.wall]]\npoints = [[0, 0]]\n" + start, 2, "at least two points"},
        {"box_not_a_table_list", "box = 3\n" + good, 1, "'box' must be tables"},
        {"beam_too_wide", good + "[sonar]\nhalf_angle = 60\n", 10,
         "[sonar] half_angle: must lie within 0 .. 45"},
        {"range_beyond_the_reply", good + "[sonar]\nrange = 70000\n", 10, "at most 65000 mm"},
        {"beyond_ascii_in_a_key", arena + "[start]\nat = [1000, 1500]\nheadïng = 0\n", 5,
         "a character beyond ASCII outside a comment"},
        {"beyond_ascii_after_a_hash_in_a_string", good + "[[box]]\nname = \"a#é\"\ncentre = [2000, 500]\n",
         10, "a character beyond ASCII outside a comment"},
        {"beyond_ascii_in_a_name",
         good + "[[box]]\nname = \"kiste-ü\"\ncentre = [2000, 500]\nsize = [100, 100]\n", 10,
         "a character beyond ASCII outside a comment"},
    };
    for (const BadCourse &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            sim::parse_course(c.text, "bad.toml");
            // Reached only if parse_course returns, that is, if it accepted the faulty course. The
            // loop then goes on with the next case.
            ADD_FAILURE() << "taken";
        } catch (const sim::CourseError &e) {
            EXPECT_EQ(e.line(), c.line) << e.what();
            EXPECT_NE(e.why().find(c.reason), std::string::npos) << e.what();
            // The full message starts with the source name and the line, as in "bad.toml:8:", or
            // with "bad.toml: " when the line is 0.
            const std::string at =
                "bad.toml" + (c.line ? ":" + std::to_string(c.line) + ":" : std::string(": "));
            // rfind with position 0 can match only at the start, so this checks for a prefix.
            EXPECT_EQ(std::string(e.what()).rfind(at, 0), 0u) << e.what();
        }
    }
}

TEST(CourseFile, OnlyARegularFileOfSensibleSizeIsRead)
{
    ScratchDir tmp("course_file_test");
    // One byte over the limit, and all '#', which would be a valid comment: only the size can get
    // this file refused.
    testing_support::write_file(tmp / "huge.toml", std::string(sim::max_course_bytes + 1, '#'));
    // /dev/zero can be opened but has no end, so a reader that went on until the end of the file
    // would never return. The kind of file has to be checked first.
    const struct {
        fs::path path;
        const char *reason;
    } cases[] = {
        {tmp / "absent.toml", "cannot read it: No such file or directory"},
        {tmp.path(), "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {tmp / "huge.toml", "larger than"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.string());
        try {
            sim::read_course(c.path.string());
            ADD_FAILURE() << "taken";
        } catch (const sim::CourseError &e) {
            // These refusals concern the file as a whole, so no line is given.
            EXPECT_EQ(e.line(), 0u);
            EXPECT_NE(e.why().find(c.reason), std::string::npos) << e.what();
        }
    }
}

// robot_sim with a bad course: status 125 (its own failure), the file and line named, and nothing made: no device
// directory under its temporary folder, no trace, no byte log.
TEST(CourseFile, RobotSimRefusesABadCourseBeforeMakingAnything)
{
    // The same directory serves as TMPDIR and holds the trace and byte log paths, so whatever
    // robot_sim makes there shows up in the count below.
    ScratchDir tmp("course_file_test");
    testing_support::write_file(tmp / "bad.toml", arena + "[start]\nat = [1000, 2900]\nheading = 0\n");
    testing_support::ProgramOptions o;
    o.env["TMPDIR"] = tmp.path().string();
    // The command after "--" would exit with 0, so the status checked next can only be robot_sim's
    // own.
    const auto run = testing_support::run_program(
        {ROBOT_BIN_DIR "/robot_sim", "--course", (tmp / "bad.toml").string(), "--trace",
         (tmp / "trace.csv").string(), "--bytes", (tmp / "bytes.log").string(), "--", "true"},
        o);
    EXPECT_EQ(run.status, sim::own_failure_exit_status);
    EXPECT_NE(run.err.find("bad.toml:4:"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("would overlap the north wall"), std::string::npos) << run.err;
    // Counts every entry but the course itself; a directory counts as one, whatever it holds.
    std::size_t left = 0;
    for (const auto &entry : fs::directory_iterator(tmp.path()))
        left += entry.path().filename() != "bad.toml";
    EXPECT_EQ(left, 0u) << "robot_sim left something behind";
}

} // namespace
