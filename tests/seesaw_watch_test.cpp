// seesaw_watch end to end, on stills built here: logs, counts, errors, a failed capture, the
// simulated camera, and a real window under a virtual X display. The analysis itself is
// tested in process in seesaw_scan_test.cpp.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulator.hpp"
#include "sim/world/camera.hpp"
#include "vision/seesaw_scan.hpp"
#include "tests/support/program_runner.hpp"
#include "tests/support/scratch_dir.hpp"
#include "tests/support/seesaw_stills.hpp"

// The checkers' suppressions (tests/support/seesaw_stills.hpp) hold in this process and in
// the detector runs below.
extern "C" const char *__tsan_default_options()
{
    return "suppressions=" SEESAW_TSAN_SUPP;
}

namespace fs = std::filesystem;
using testing_support::colour_with;
using testing_support::Found;
using testing_support::H;
using testing_support::lines_of;
using testing_support::log_line;
using testing_support::ProgramOptions;
using testing_support::ProgramRun;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::scanned;
using testing_support::ScratchDir;
using testing_support::uniform;
using testing_support::W;
using testing_support::write_file;
using testing_support::write_script;
using testing_support::write_still;

namespace {

void add_checker_options(ProgramOptions &o)
{
    for (auto [name, supp] :
         {std::pair{"TSAN_OPTIONS", SEESAW_TSAN_SUPP}, std::pair{"LSAN_OPTIONS", SEESAW_LSAN_SUPP}}) {
        const char *given = std::getenv(name);
        o.env[name] = std::string(given ? given : "") + ":suppressions=" + supp;
    }
}

// The program end to end in a scratch directory with image/ and a stand-in uvccapture
// that fails (so the still placed here is the one analysed), without a display.
class SeesawWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(dir_ / "image");
        fs::create_directory(dir_ / "tools");
        write_script(dir_ / "tools" / "uvccapture", "exit 1\n");
        const char *path = std::getenv("PATH");
        path_ = (dir_ / "tools").string() + ":" + (path ? path : "/usr/bin:/bin");
    }

    ProgramRun run(std::map<std::string, std::string> env = {})
    {
        ProgramOptions o;
        o.cwd = dir_.str();
        o.env = {{"PATH", path_}, {"DISPLAY", ""}};
        add_checker_options(o);
        for (auto &[k, v] : env)
            o.env[k] = v;
        o.timeout = std::chrono::seconds(20);
        return run_program({ROBOT_BIN_DIR "/seesaw_watch"}, o);
    }

    fs::path still() const { return dir_ / "image" / "seesaw.jpg"; }

    ScratchDir dir_{"seesaw_watch_test"};
    std::string path_;
};

TEST_F(SeesawWatchTest, HeadlessRunPrintsCountsAndAppendsToBothLogs)
{
    const Found seesaw = colour_with(0, 70);
    write_still(still(), uniform(seesaw.bgr));
    const ProgramRun first = run();
    ASSERT_TRUE(first.exited);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "area=9600\narea2=9600\ndetect seesaw!!!\n");
    EXPECT_NE(first.err.find("no display"), std::string::npos) << first.err;
    for (const char *name : {"seesaw", "smooth", "mask", "mask_s"}) {
        const cv::Mat shown =
            cv::imread((dir_ / "image" / (std::string(name) + ".png")).string(), cv::IMREAD_UNCHANGED);
        EXPECT_EQ(shown.size(), cv::Size(W, H)) << name;
    }
    const std::string info1_first = read_file(dir_ / "info1.txt");
    const std::string info2_first = read_file(dir_ / "info2.txt");

    // A second run with a grey still adds its lines after the first run's.
    write_still(still(), uniform(cv::Vec3b(110, 110, 110)));
    const ProgramRun second = run();
    EXPECT_EQ(second.out, "area=0\narea2=0\ndetect seesaw!!!\n");
    for (auto [file, before] : {std::pair{"info1.txt", &info1_first}, std::pair{"info2.txt", &info2_first}}) {
        SCOPED_TRACE(file);
        const std::string text = read_file(dir_ / file);
        ASSERT_EQ(text.rfind(*before, 0), 0u);
        const std::vector<std::string> lines = lines_of(text);
        ASSERT_EQ(lines.size(), 2u * scanned);
        EXPECT_EQ(lines[0], log_line(0, 60, seesaw.hsv));
        EXPECT_EQ(lines[1], log_line(0, 61, seesaw.hsv));
        EXPECT_EQ(lines[2], log_line(0, 62, seesaw.hsv));
        EXPECT_EQ(lines[scanned - 1], log_line(159, 119, seesaw.hsv));
        EXPECT_EQ(lines[scanned], "[0,60]=(0,0,110)");
        EXPECT_EQ(lines.back(), "[159,119]=(0,0,110)");
    }
}

TEST_F(SeesawWatchTest, UnusableStillOrLogEndsWithAMessage)
{
    struct Case {
        const char *name;
        std::function<void()> prepare;
        const char *message;
    };
    const Case cases[] = {
        {"no still", [] {}, "./image/seesaw.jpg"},
        {"not an image", [&] { write_file(still(), "not a picture"); }, "./image/seesaw.jpg"},
        {"wrong size", [&] { write_still(still(), cv::Mat(80, 100, CV_8UC3, cv::Scalar(1, 2, 3))); },
         "100 x 80"},
        {"log not writable",
         [&] {
             write_still(still(), uniform(cv::Vec3b(110, 110, 110)));
             fs::remove(dir_ / "info2.txt");
             fs::create_directory(dir_ / "info2.txt");
         },
         "./info2.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(still());
        c.prepare();
        const ProgramRun r = run();
        ASSERT_TRUE(r.exited);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.out.find("area"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// A capture tool that is missing or fails leaves the earlier still, which is analysed as
// before, with a warning that names the tool and its status; a working tool gives none.
TEST_F(SeesawWatchTest, FailedCaptureWarnsThatTheStillIsOld)
{
    struct Case {
        const char *name;
        const char *tool;    // body of the uvccapture script; nullptr: none on PATH
        const char *warning; // "" for none
    };
    const Case cases[] = {
        {"tool missing", nullptr, "seesaw_watch: capture tool uvccapture not found (status 127)"},
        {"tool fails", "exit 3\n", "seesaw_watch: capture tool uvccapture failed with status 3"},
        {"tool works", "for a in \"$@\"; do case \"$a\" in -o*) cp new.png \"${a#-o}\";; esac; done\n", ""},
    };
    const Found seesaw = colour_with(0, 70);
    write_still(dir_ / "new.png", uniform(seesaw.bgr));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path tools = dir_ / c.name;
        fs::create_directory(tools);
        if (c.tool != nullptr)
            write_script(tools / "uvccapture", c.tool);
        write_still(still(), uniform(cv::Vec3b(110, 110, 110))); // the earlier still: grey
        const ProgramRun r = run({{"PATH", tools.string() + ":/usr/bin:/bin"}});
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0) << r.err;
        if (*c.warning == '\0') {
            EXPECT_EQ(r.err.find("uvccapture"), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "area=9600\narea2=9600\ndetect seesaw!!!\n");
            continue;
        }
        EXPECT_NE(r.err.find(std::string(c.warning) +
                             "; no new still: ./image/seesaw.jpg, if there is one, is old\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "area=0\narea2=0\ndetect seesaw!!!\n"); // the grey still, as it was
    }
}

// The simulated camera: the seesaw lies ahead of the start pose; facing away, it is gone. Its
// still is a JPEG, through which the board keeps its colour: both counts are within 5 % of
// those of the picture as rendered, before compression.
TEST_F(SeesawWatchTest, SimulatedCameraSeesTheSeesawOnlyWhenFacingIt)
{
    sim::Simulator robot;
    path_ = std::string(ROBOT_SIM_TOOLS_DIR) + ":" + path_;
    const ProgramRun ahead = run({{"ROBOT_DEV_DIR", robot.dir()}});
    int area = -1, area2 = -1;
    ASSERT_EQ(std::sscanf(ahead.out.c_str(), "area=%d\narea2=%d\n", &area, &area2), 2) << ahead.err;
    const cv::Mat jpeg = cv::imread(still().string(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(testing_support::read_file(still()).substr(0, 2), "\xff\xd8"); // JPEG whatever loads it
    EXPECT_EQ(jpeg.size(), cv::Size(W, H));

    sim::Still rendered = sim::render_still(robot.world(), robot.model().pose(), W, H);
    SeesawImages images = seesaw_make_images();
    std::FILE *sink = std::fopen("/dev/null", "w");
    ASSERT_NE(sink, nullptr);
    const SeesawCounts exact =
        seesaw_analyse(cv::Mat(H, W, CV_8UC3, rendered.pixels.data()), images, sink, sink);
    std::fclose(sink);
    EXPECT_GT(exact.area, 100);
    EXPECT_GT(exact.area2, 50);
    EXPECT_NEAR(area, exact.area, exact.area * 0.05);
    EXPECT_NEAR(area2, exact.area2, exact.area2 * 0.05);

    sim::Pose away = robot.model().pose();
    away.heading_rad = M_PI;
    robot.model().set_pose(away);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the pose file follows in 20 ms
    const ProgramRun behind = run({{"ROBOT_DEV_DIR", robot.dir()}});
    EXPECT_EQ(behind.out, "area=0\narea2=0\ndetect seesaw!!!\n") << behind.err;
}

bool have_tool(const char *name)
{
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// A real window on a virtual display, ended with a key: the window manager is missing, so
// the key goes to the focused "mask" window, again and again until the program ends (a key
// can be taken by the short first wait).
TEST_F(SeesawWatchTest, WindowsUnderXvfbEndWithAKey)
{
    if (!have_tool("Xvfb") || !have_tool("xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool not installed";
    const Found seesaw = colour_with(0, 70);
    write_still(still(), uniform(seesaw.bgr));
    // The display server picks a free display itself and names it once it is ready, so
    // runs side by side never share one.
    write_file(dir_ / "drive.sh",
               "Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3> display.txt 2> xvfb.txt &\n"
               "server=$!\n"
               "i=0\n"
               "while [ ! -s display.txt ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
               "[ -s display.txt ] || { cat xvfb.txt > err.txt; kill $server; wait $server; exit 3; }\n"
               "DISPLAY=:$(cat display.txt); export DISPLAY\n"
               "\"$1\" > out.txt 2> err.txt &\n"
               "pid=$!\n"
               "i=0\n"
               "while kill -0 $pid 2>/dev/null && [ $i -lt 150 ]; do\n"
               "  timeout 2 xdotool search --name '^mask$' windowfocus key Escape 2>/dev/null\n"
               "  sleep 0.1; i=$((i+1))\n"
               "done\n"
               "kill $pid 2>/dev/null\n"
               "wait $pid\n"
               "status=$?\n"
               "kill $server; wait $server\n"
               "exit $status\n");
    ProgramOptions o;
    o.cwd = dir_.str();
    // The window library makes a runtime folder where XDG_RUNTIME_DIR says, or in the
    // temporary folder: inside the scratch directory it goes with it.
    o.env = {{"PATH", path_}, {"XDG_RUNTIME_DIR", dir_.str()}};
    add_checker_options(o);
    o.timeout = std::chrono::seconds(30);
    const ProgramRun r = run_program({"sh", "drive.sh", ROBOT_BIN_DIR "/seesaw_watch"}, o);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << read_file(dir_ / "err.txt");
    const std::string out = read_file(dir_ / "out.txt");
    EXPECT_EQ(out.rfind("area=9600\narea2=9600\n", 0), 0u) << out;
    EXPECT_EQ(read_file(dir_ / "err.txt").find("no display"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "image" / "mask.png")); // shown, not written
}

} // namespace
