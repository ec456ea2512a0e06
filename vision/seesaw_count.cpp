/*
 * Loads a still, checks its size and runs the detector's analysis on it with both logs discarded,
 * keeping only the match count of the unsmoothed picture. A load, size or /dev/null failure
 * returns -1 before the analysis starts, so 0 means that no pixel matched.
 */
#include "vision/seesaw_count.h"

#include <cstdio>
#include <opencv2/imgcodecs.hpp>

#include "vision/seesaw_scan.hpp"

extern "C" int seesaw_count(const char *still_path)
{
    cv::Mat still;
    try {
        still = cv::imread(still_path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    } catch (const cv::Exception &) {
        still.release();
    }
    if (still.empty()) {
        std::fprintf(stderr, "seesaw_count: cannot load %s\n", still_path);
        return -1;
    }
    // The masks are made at this fixed size but indexed by the still's own dimensions, so a larger
    // still would write outside them.
    if (still.cols != seesaw_still_width || still.rows != seesaw_still_height) {
        std::fprintf(stderr, "seesaw_count: %s is %d x %d, not %d x %d\n", still_path, still.cols, still.rows,
                     seesaw_still_width, seesaw_still_height);
        return -1;
    }
    // The analysis logs every pixel it examines; here the lines go nowhere.
    FILE *nowhere = std::fopen("/dev/null", "w");
    if (nowhere == nullptr) {
        std::fprintf(stderr, "seesaw_count: cannot open /dev/null for the analysis logs\n");
        return -1;
    }
    SeesawImages images = seesaw_make_images();
    const SeesawCounts counts = seesaw_analyse(still, images, nowhere, nowhere);
    std::fclose(nowhere);
    return counts.area;
}
