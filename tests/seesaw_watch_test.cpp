// Seesaw detector: the colour window and the scan (in process, on stills built here), then
// the program end to end: logs, counts, errors, the simulated camera, and a real window
// under a virtual X display.
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "programs/seesaw_watch/seesaw_scan.hpp"
#include "sim/simulator.hpp"
#include "tests/support/program_runner.hpp"

// Checked builds: the image and window libraries are not built for the thread and leak
// checkers; their own threads, locks and lifetime allocations are left out of the reports,
// in this process and in the detector runs below.
#define SEESAW_TSAN_SUPP ROBOT_SOURCE_DIR "/programs/seesaw_watch/tsan.supp"
#define SEESAW_LSAN_SUPP ROBOT_SOURCE_DIR "/programs/seesaw_watch/gui_leaks.supp"
extern "C" const char *__tsan_default_options()
{
    return "suppressions=" SEESAW_TSAN_SUPP;
}

namespace fs = std::filesystem;
using testing_support::lines_of;
using testing_support::ProgramOptions;
using testing_support::ProgramRun;
using testing_support::run_program;

namespace {

constexpr int W = 160, H = 120;
constexpr int scanned = W * (H - H / 2); // columns 0..159, rows 60..119: 9600

std::string read_file(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A still as the camera file: PNG content under the .jpg name keeps every pixel exact.
void write_still(const fs::path &p, const cv::Mat &bgr)
{
    std::vector<uchar> png;
    ASSERT_TRUE(cv::imencode(".png", bgr, png));
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(png.data()), static_cast<std::streamsize>(png.size()));
}

cv::Mat uniform(cv::Vec3b bgr)
{
    return cv::Mat(H, W, CV_8UC3, cv::Scalar(bgr[0], bgr[1], bgr[2]));
}

// A BGR colour whose 8-bit HSV conversion has channel `channel` equal to `target` and the
// other two within 12 of the middle of the colour window (70, 145, 130), found among all
// colours with channels up to 175; also gives the colour's exact HSV.
struct Found {
    cv::Vec3b bgr;
    cv::Vec3b hsv;
};
Found colour_with(int channel, int target)
{
    constexpr int n = 176;
    static const std::pair<cv::Mat, cv::Mat> all = [] {
        cv::Mat bgr(n * n, n, CV_8UC3);
        for (int b = 0; b < n; ++b)
            for (int g = 0; g < n; ++g)
                for (int r = 0; r < n; ++r)
                    bgr.at<cv::Vec3b>(b * n + g, r) = cv::Vec3b(b, g, r);
        cv::Mat hsv;
        cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
        return std::make_pair(bgr, hsv);
    }();
    constexpr int middle[3] = {70, 145, 130};
    for (int row = 0; row < all.second.rows; ++row) {
        for (int col = 0; col < n; ++col) {
            const cv::Vec3b hsv = all.second.at<cv::Vec3b>(row, col);
            bool ok = true;
            for (int c = 0; c < 3 && ok; ++c)
                ok = c == channel ? hsv[c] == target : std::abs(hsv[c] - middle[c]) <= 12;
            if (ok)
                return {all.first.at<cv::Vec3b>(row, col), hsv};
        }
    }
    ADD_FAILURE() << "no colour with channel " << channel << " = " << target;
    return {};
}

std::string log_line(int x, int y, cv::Vec3b hsv)
{
    return "[" + std::to_string(x) + "," + std::to_string(y) + "]=(" + std::to_string(hsv[0]) + "," +
           std::to_string(hsv[1]) + "," + std::to_string(hsv[2]) + ")";
}

// Runs the analysis in process with the logs in temporary files.
struct Analysis {
    SeesawCounts counts;
    SeesawImages images;
    std::vector<std::string> info1, info2;
};
Analysis analyse(const cv::Mat &still)
{
    Analysis a;
    a.images = seesaw_make_images();
    FILE *f1 = std::tmpfile();
    FILE *f2 = std::tmpfile();
    a.counts = seesaw_analyse(still, a.images, f1, f2);
    for (auto [f, out] : {std::pair{f1, &a.info1}, std::pair{f2, &a.info2}}) {
        std::rewind(f);
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
        *out = lines_of(text);
    }
    return a;
}

void add_checker_options(ProgramOptions &o)
{
    for (auto [name, supp] : {std::pair{"TSAN_OPTIONS", SEESAW_TSAN_SUPP}, std::pair{"LSAN_OPTIONS", SEESAW_LSAN_SUPP}}) {
        const char *given = std::getenv(name);
        o.env[name] = std::string(given ? given : "") + ":suppressions=" + supp;
    }
}

struct WindowCase {
    const char *name;
    int channel; // 0 hue, 1 saturation, 2 value
    int value;
    bool inside;
};

void PrintTo(const WindowCase &c, std::ostream *os)
{
    *os << c.name;
}

class ColourWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(ColourWindow, UniformStillCountsEverywhereOrNowhere)
{
    const WindowCase &c = GetParam();
    const Found colour = colour_with(c.channel, c.value);
    const Analysis a = analyse(uniform(colour.bgr));
    const int expected = c.inside ? scanned : 0;
    EXPECT_EQ(a.counts.area, expected);
    EXPECT_EQ(a.counts.area2, expected);
    // The masks: the lower half marked or not, the upper half never written.
    EXPECT_EQ(cv::countNonZero(a.images.mask.rowRange(H / 2, H)), expected);
    EXPECT_EQ(cv::countNonZero(a.images.mask_s.rowRange(H / 2, H)), expected);
    EXPECT_EQ(cv::countNonZero(a.images.mask.rowRange(0, H / 2)), 0);
    ASSERT_EQ(a.info1.size(), static_cast<size_t>(scanned));
    EXPECT_EQ(a.info1.front(), log_line(0, 60, colour.hsv));
    EXPECT_EQ(a.info2.back(), log_line(159, 119, colour.hsv));
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, ColourWindow,
    ::testing::Values(WindowCase{"middle", 0, 70, true}, WindowCase{"hue49", 0, 49, false},
                      WindowCase{"hue50", 0, 50, true}, WindowCase{"hue90", 0, 90, true},
                      WindowCase{"hue91", 0, 91, false}, WindowCase{"sat119", 1, 119, false},
                      WindowCase{"sat120", 1, 120, true}, WindowCase{"sat170", 1, 170, true},
                      WindowCase{"sat171", 1, 171, false}, WindowCase{"value99", 2, 99, false},
                      WindowCase{"value100", 2, 100, true}, WindowCase{"value160", 2, 160, true},
                      WindowCase{"value161", 2, 161, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SeesawScan, UpperHalfIsNeitherCountedNorLogged)
{
    // Seesaw colour in rows 0..59, grey below: grey has no saturation, so even the smoothed
    // rows next to the middle stay far outside the window.
    cv::Mat still = uniform(cv::Vec3b(110, 110, 110));
    still.rowRange(0, H / 2).setTo(cv::Scalar(81, 130, 56));
    const Analysis a = analyse(still);
    EXPECT_EQ(a.counts.area, 0);
    EXPECT_EQ(a.counts.area2, 0);
    ASSERT_EQ(a.info1.size(), static_cast<size_t>(scanned));
    ASSERT_EQ(a.info2.size(), static_cast<size_t>(scanned));
    // Column by column, rows 60..119 top to bottom.
    for (size_t i = 0; i < a.info1.size(); ++i) {
        const int x = static_cast<int>(i) / 60, y = 60 + static_cast<int>(i) % 60;
        const std::string at = "[" + std::to_string(x) + "," + std::to_string(y) + "]=";
        ASSERT_EQ(a.info1[i].rfind(at, 0), 0u) << a.info1[i];
        ASSERT_EQ(a.info2[i].rfind(at, 0), 0u) << a.info2[i];
    }
}

TEST(SeesawScan, SmoothingReplicatesTheBorder)
{
    // Grey still, column 0 at 200, the rest black. Smoothed (11 x 11, sigma 2), column 0 sees
    // itself and the 5 replicated columns beyond the edge at 200: about 200 x 0.6 = 120; a
    // mirrored border would give about 200 x 0.2 = 40.
    cv::Mat still = uniform(cv::Vec3b(0, 0, 0));
    still.col(0).setTo(cv::Scalar(200, 200, 200));
    double weights[11], total = 0;
    for (int k = -5; k <= 5; ++k)
        total += weights[k + 5] = std::exp(-k * k / 8.0);
    double expected = 0;
    for (int k = -5; k <= 0; ++k)
        expected += 200 * weights[k + 5] / total;
    const Analysis a = analyse(still);
    EXPECT_EQ(a.info1.front(), "[0,60]=(0,0,200)");
    int h = -1, s = -1, v = -1;
    ASSERT_EQ(std::sscanf(a.info2.front().c_str(), "[0,60]=(%d,%d,%d)", &h, &s, &v), 3) << a.info2.front();
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 0);
    EXPECT_NEAR(v, expected, 1.0);
}

// The program end to end in a scratch directory with image/ and a stand-in uvccapture
// that fails (so the still placed here is the one analysed), without a display.
class SeesawWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/seesaw_watch_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fs::create_directory(dir_ / "image");
        fs::create_directory(dir_ / "tools");
        std::ofstream(dir_ / "tools" / "uvccapture") << "#!/bin/sh\nexit 1\n";
        fs::permissions(dir_ / "tools" / "uvccapture", fs::perms::owner_all);
        const char *path = std::getenv("PATH");
        path_ = (dir_ / "tools").string() + ":" + (path ? path : "/usr/bin:/bin");
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    ProgramRun run(std::map<std::string, std::string> env = {})
    {
        ProgramOptions o;
        o.cwd = dir_.string();
        o.env = {{"PATH", path_}, {"DISPLAY", ""}};
        add_checker_options(o);
        for (auto &[k, v] : env)
            o.env[k] = v;
        o.timeout = std::chrono::seconds(20);
        return run_program({ROBOT_BIN_DIR "/seesaw_watch"}, o);
    }

    fs::path still() const { return dir_ / "image" / "seesaw.jpg"; }

    fs::path dir_;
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
        const cv::Mat shown = cv::imread((dir_ / "image" / (std::string(name) + ".png")).string(),
                                         cv::IMREAD_UNCHANGED);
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
        {"not an image", [&] { std::ofstream(still()) << "not a picture"; }, "./image/seesaw.jpg"},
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

// The simulated camera: the seesaw lies ahead of the start pose; facing away, it is gone.
TEST_F(SeesawWatchTest, SimulatedCameraSeesTheSeesawOnlyWhenFacingIt)
{
    sim::Simulator robot;
    path_ = std::string(ROBOT_SIM_TOOLS_DIR) + ":" + path_;
    const ProgramRun ahead = run({{"ROBOT_DEV_DIR", robot.dir()}});
    int area = -1, area2 = -1;
    ASSERT_EQ(std::sscanf(ahead.out.c_str(), "area=%d\narea2=%d\n", &area, &area2), 2) << ahead.err;
    EXPECT_GT(area, 100);
    EXPECT_GT(area2, 0);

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
    if (!have_tool("xvfb-run") || !have_tool("xdotool"))
        GTEST_SKIP() << "xvfb-run or xdotool not installed";
    const Found seesaw = colour_with(0, 70);
    write_still(still(), uniform(seesaw.bgr));
    std::ofstream(dir_ / "drive.sh") << "\"$1\" > out.txt 2> err.txt &\n"
                                        "pid=$!\n"
                                        "i=0\n"
                                        "while kill -0 $pid 2>/dev/null && [ $i -lt 150 ]; do\n"
                                        "  timeout 2 xdotool search --name '^mask$' windowfocus key Escape 2>/dev/null\n"
                                        "  sleep 0.1; i=$((i+1))\n"
                                        "done\n"
                                        "kill $pid 2>/dev/null\n"
                                        "wait $pid\n";
    ProgramOptions o;
    o.cwd = dir_.string();
    o.env = {{"PATH", path_}};
    add_checker_options(o);
    o.timeout = std::chrono::seconds(30);
    const ProgramRun r = run_program({"xvfb-run", "-a", "sh", "drive.sh", ROBOT_BIN_DIR "/seesaw_watch"}, o);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << read_file(dir_ / "err.txt");
    const std::string out = read_file(dir_ / "out.txt");
    EXPECT_EQ(out.rfind("area=9600\narea2=9600\n", 0), 0u) << out;
    EXPECT_EQ(read_file(dir_ / "err.txt").find("no display"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "image" / "mask.png")); // shown, not written
}

} // namespace
