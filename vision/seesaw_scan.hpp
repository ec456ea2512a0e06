// Seesaw detector analysis: smooths the camera still, converts the still and the smoothed
// copy to HSV, and in the lower half of the picture marks and counts the pixels whose hue,
// saturation and value all lie in the seesaw's colour window (8-bit HSV scale, ends
// included): hue 50..90, saturation 120..170, value 100..160.
//
// Every examined pixel adds one line "[x,y]=(h,s,v)\n" to each log, the HSV still's to the
// first and the smoothed one's to the second: column by column from x = 0, within a column
// row by row from y = height / 2 down to the last row.
#pragma once

#include <cstdio>
#include <opencv2/core.hpp>

inline constexpr int seesaw_still_width = 160;
inline constexpr int seesaw_still_height = 120;

// The pixel last read from the HSV still and from the HSV smoothed still during a scan.
extern cv::Scalar seesaw;
extern cv::Scalar smooth;

struct SeesawImages {
    cv::Mat smoothed;   // 3 channels, BGR
    cv::Mat hsv;        // 3 channels, HSV
    cv::Mat hsv_smooth; // 3 channels, HSV
    cv::Mat mask;       // 1 channel; the upper half stays 0
    cv::Mat mask_s;     // 1 channel; the upper half stays 0
};

struct SeesawCounts {
    int area = 0;  // matching pixels of the HSV still
    int area2 = 0; // matching pixels of the HSV smoothed still
};

// The five working images, 160 x 120, cleared.
SeesawImages seesaw_make_images();

bool seesaw_colour_match(int hue, int saturation, int value);

// Smoothing (Gaussian 11 x 11, border replicated), conversion and scan of a 160 x 120 BGR
// still; the log lines go to info1 and info2 (both written through by the return).
SeesawCounts seesaw_analyse(const cv::Mat &still, SeesawImages &images, FILE *info1, FILE *info2);

// The scan alone, on HSV images of equal size.
SeesawCounts seesaw_scan(const cv::Mat &hsv, const cv::Mat &hsv_smooth, cv::Mat &mask, cv::Mat &mask_s,
                         FILE *info1, FILE *info2);
