// Stills for the seesaw detector's tests, built here pixel by pixel: the camera's size, the
// part the detector scans, colours at chosen places of its colour window, and the log line
// it writes for a pixel.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/scratch_dir.hpp"

// Checked builds: the image and window libraries are not built for the thread and leak
// checkers; their own threads, locks and lifetime allocations are left out of the reports.
#define SEESAW_TSAN_SUPP ROBOT_SOURCE_DIR "/tests/support/tsan.supp"
#define SEESAW_LSAN_SUPP ROBOT_SOURCE_DIR "/tests/support/gui_leaks.supp"

namespace testing_support {

constexpr int W = 160, H = 120;
constexpr int scanned = W * (H - H / 2); // columns 0..159, rows 60..119: 9600

// A still as the camera file: PNG content under the .jpg name keeps every pixel exact.
inline void write_still(const std::filesystem::path &p, const cv::Mat &bgr)
{
    std::vector<uchar> png;
    ASSERT_TRUE(cv::imencode(".png", bgr, png));
    write_file(p, std::string(png.begin(), png.end()));
}

inline cv::Mat uniform(cv::Vec3b bgr)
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
inline Found colour_with(int channel, int target)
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

// The detector's log line for the pixel at (x, y) of that HSV colour.
inline std::string log_line(int x, int y, cv::Vec3b hsv)
{
    return "[" + std::to_string(x) + "," + std::to_string(y) + "]=(" + std::to_string(hsv[0]) + "," +
        std::to_string(hsv[1]) + "," + std::to_string(hsv[2]) + ")";
}

} // namespace testing_support
