// Cost of the seesaw detector's analysis of one still (smoothing, both HSV conversions, the
// scan with both masks and counts, both logs; no capture, no windows), side by side with a
// minimal reference doing the same work with the library's vectorised range test and one
// write per log. The still is the simulated camera's view from the start pose (the seesaw
// in the lower half). Both write their logs to temporary files, rewound every pass.
//
//   build/bin/seesaw_analysis_bench --benchmark_repetitions=10
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//   (one command line)
#include <algorithm>
#include <benchmark/benchmark.h>
#include <charconv>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <string_view>
#include <system_error>

#include "sim/world/camera.hpp"
#include "vision/seesaw_scan.hpp"

namespace {

cv::Mat camera_still()
{
    const sim::World world(sim::default_course());
    const sim::Still s =
        sim::render_still(world, world.course().start, seesaw_still_width, seesaw_still_height);
    cv::Mat m(s.height, s.width, CV_8UC3);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(s.at(x, y).b, s.at(x, y).g, s.at(x, y).r);
    return m;
}

// One "[x,y]=(h,s,v)\n" line of a log into line[0, size); its length, or 0 when it does not
// fit (five ints and their marks always fit the buffer below).
std::size_t format_pixel(char *line, std::size_t size, int x, int y, const cv::Vec3b &p)
{
    static constexpr std::string_view marks[] = {"[", ",", "]=(", ",", ","};
    const int fields[] = {x, y, p[0], p[1], p[2]};
    char *q = line;
    char *const end = line + size;
    for (int i = 0; i < 5; ++i) {
        if (static_cast<std::size_t>(end - q) < marks[i].size())
            return 0;
        q = std::copy(marks[i].begin(), marks[i].end(), q);
        const std::to_chars_result r = std::to_chars(q, end, fields[i]);
        if (r.ec != std::errc{})
            return 0;
        q = r.ptr;
    }
    if (end - q < 2)
        return 0;
    *q++ = ')';
    *q++ = '\n';
    return static_cast<std::size_t>(q - line);
}

void append_log(std::string &out, const cv::Mat &hsv, int y0)
{
    char line[80];
    for (int x = 0; x < hsv.cols; ++x)
        for (int y = y0; y < hsv.rows; ++y)
            out.append(line, format_pixel(line, sizeof line, x, y, hsv.at<cv::Vec3b>(y, x)));
}

void BM_SeesawAnalyse(benchmark::State &state)
{
    const cv::Mat still = camera_still();
    SeesawImages images = seesaw_make_images();
    FILE *info1 = std::tmpfile();
    FILE *info2 = std::tmpfile();
    SeesawCounts counts;
    for (auto _ : state) {
        std::rewind(info1);
        std::rewind(info2);
        counts = seesaw_analyse(still, images, info1, info2);
        benchmark::DoNotOptimize(counts);
    }
    state.counters["area"] = counts.area;
    state.counters["area2"] = counts.area2;
    std::fclose(info1);
    std::fclose(info2);
}
BENCHMARK(BM_SeesawAnalyse)->Unit(benchmark::kMicrosecond);

void BM_Reference(benchmark::State &state)
{
    const cv::Mat still = camera_still();
    cv::Mat smoothed, hsv, hsv_smooth;
    cv::Mat mask = cv::Mat::zeros(still.size(), CV_8UC1), mask_s = cv::Mat::zeros(still.size(), CV_8UC1);
    const cv::Scalar low(50, 120, 100), high(90, 170, 160);
    FILE *info1 = std::tmpfile();
    FILE *info2 = std::tmpfile();
    std::string log1, log2;
    int area = 0, area2 = 0;
    for (auto _ : state) {
        const int y0 = still.rows / 2;
        cv::GaussianBlur(still, smoothed, cv::Size(11, 11), 0, 0, cv::BORDER_REPLICATE);
        cv::cvtColor(still, hsv, cv::COLOR_BGR2HSV);
        cv::cvtColor(smoothed, hsv_smooth, cv::COLOR_BGR2HSV);
        cv::Mat lower = mask.rowRange(y0, mask.rows), lower_s = mask_s.rowRange(y0, mask_s.rows);
        cv::inRange(hsv.rowRange(y0, hsv.rows), low, high, lower);
        cv::inRange(hsv_smooth.rowRange(y0, hsv_smooth.rows), low, high, lower_s);
        area = cv::countNonZero(lower);
        area2 = cv::countNonZero(lower_s);
        log1.clear();
        log2.clear();
        append_log(log1, hsv, y0);
        append_log(log2, hsv_smooth, y0);
        std::rewind(info1);
        std::rewind(info2);
        std::fwrite(log1.data(), 1, log1.size(), info1);
        std::fwrite(log2.data(), 1, log2.size(), info2);
        std::fflush(info1);
        std::fflush(info2);
        benchmark::DoNotOptimize(area);
        benchmark::DoNotOptimize(area2);
    }
    state.counters["area"] = area;
    state.counters["area2"] = area2;
    std::fclose(info1);
    std::fclose(info2);
}
BENCHMARK(BM_Reference)->Unit(benchmark::kMicrosecond);

} // namespace

// The library's worker threads only add scheduling noise on images this small: both sides run
// in the calling thread.
int main(int argc, char **argv)
{
    cv::setNumThreads(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
