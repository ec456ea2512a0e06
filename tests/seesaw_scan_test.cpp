// The seesaw detector's analysis in process, on stills built here: the colour window's
// edges, the scanned lower half and its log order, and the smoothing at the border.
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/program_runner.hpp"
#include "tests/support/seesaw_stills.hpp"
#include "vision/seesaw_scan.hpp"

extern "C" const char *__tsan_default_options()
{
    return "suppressions=" SEESAW_TSAN_SUPP;
}

namespace {

using testing_support::colour_with;
using testing_support::Found;
using testing_support::H;
using testing_support::lines_of;
using testing_support::log_line;
using testing_support::scanned;
using testing_support::uniform;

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

} // namespace
