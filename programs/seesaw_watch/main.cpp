// Seesaw detector: takes one still with the camera, counts the seesaw-coloured pixels in its
// lower half (as taken and after smoothing), logs every examined pixel's HSV values to
// ./info1.txt and ./info2.txt (appended), prints the two counts and shows the still, the
// smoothed still and both masks until a key is pressed.
//
// Works in the current directory: the still is ./image/seesaw.jpg. Without a display the four
// images are written beside the still as PNG files (seesaw, smooth, mask, mask_s) instead of
// being shown, and the program ends without waiting for a key.
//
// When the capture tool is missing or fails, a warning on standard error names it and its
// status, and the run goes on with the still an earlier capture left (if any).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>

#include "programs/seesaw_watch/display.hpp"
#include "vision/frame_grab.h"
#include "vision/seesaw_scan.hpp"

namespace {

constexpr char still_path[] = "./image/seesaw.jpg";
constexpr char info1_path[] = "./info1.txt";
constexpr char info2_path[] = "./info2.txt";
constexpr int key_esc = 27;
constexpr int first_key_wait_ms = 10;

struct View {
    const char *window;
    const char *png; // where the image goes when there is no display
};
constexpr View views[] = {
    {"seesaw", "./image/seesaw.png"},
    {"smooth", "./image/smooth.png"},
    {"mask", "./image/mask.png"},
    {"mask_s", "./image/mask_s.png"},
};

FILE *open_log(const char *path)
{
    FILE *f = std::fopen(path, "a");
    if (f == nullptr)
        std::fprintf(stderr, "seesaw_watch: cannot open %s: %s\n", path, std::strerror(errno));
    return f;
}

bool close_log(FILE *f, const char *path)
{
    const bool ok = std::ferror(f) == 0;
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "seesaw_watch: cannot write %s\n", path);
        return false;
    }
    return true;
}

// Takes the still. A capture that fails leaves the still of an earlier run in place (if
// there is one), and the run goes on with it: say so, or an old picture passes for a new one.
void capture_still()
{
    const int status = frame_grab_checked(still_path, seesaw_still_width, seesaw_still_height);
    if (status == 0)
        return;
    char cause[64];
    if (status == 127)
        std::snprintf(cause, sizeof cause, "not found (status 127)");
    else if (status == 126)
        std::snprintf(cause, sizeof cause, "could not be started (status 126)");
    else if (status < 0)
        std::snprintf(cause, sizeof cause, "gave no status");
    else
        std::snprintf(cause, sizeof cause, "failed with status %d", status);
    std::fprintf(stderr,
                 "seesaw_watch: capture tool uvccapture %s; no new still: %s, if there is one, is old\n",
                 cause, still_path);
}

int run(FILE *info1, FILE *info2)
{
    SeesawImages images = seesaw_make_images();

    const bool windows = display_available();
    if (windows) {
        for (const View &v : views)
            cv::namedWindow(v.window, cv::WINDOW_AUTOSIZE);
    } else {
        std::fprintf(stderr, "seesaw_watch: no display; the images are written beside %s\n", still_path);
    }

    capture_still();

    const cv::Mat still = cv::imread(still_path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    if (still.empty()) {
        std::fprintf(stderr, "seesaw_watch: cannot load %s\n", still_path);
        return 1;
    }
    if (still.cols != seesaw_still_width || still.rows != seesaw_still_height) {
        std::fprintf(stderr, "seesaw_watch: %s is %d x %d, not %d x %d\n", still_path, still.cols, still.rows,
                     seesaw_still_width, seesaw_still_height);
        return 1;
    }

    const SeesawCounts counts = seesaw_analyse(still, images, info1, info2);
    std::printf("area=%d\n", counts.area);
    std::printf("area2=%d\n", counts.area2);

    const cv::Mat *shown[] = {&still, &images.smoothed, &images.mask, &images.mask_s};
    if (!windows) {
        int status = 0;
        for (int i = 0; i < 4; ++i) {
            bool written = false;
            try {
                written = cv::imwrite(views[i].png, *shown[i]);
            } catch (const cv::Exception &) {
            }
            if (!written) {
                std::fprintf(stderr, "seesaw_watch: cannot write %s\n", views[i].png);
                status = 1;
            }
        }
        std::printf("detect seesaw!!!\n");
        return status;
    }

    for (int i = 0; i < 4; ++i)
        cv::imshow(views[i].window, *shown[i]);
    if (cv::waitKey(first_key_wait_ms) != key_esc) {
        std::printf("detect seesaw!!!\n");
        std::fflush(stdout);
        cv::waitKey(0);
    }
    for (const View &v : views)
        cv::destroyWindow(v.window);
    return 0;
}

} // namespace

int main()
{
    FILE *info1 = open_log(info1_path);
    if (info1 == nullptr)
        return 1;
    FILE *info2 = open_log(info2_path);
    if (info2 == nullptr) {
        std::fclose(info1);
        return 1;
    }
    int status = run(info1, info2);
    if (!close_log(info1, info1_path))
        status = 1;
    if (!close_log(info2, info2_path))
        status = 1;
    return status;
}
