/*
 * Blurs the still, converts the raw and the blurred picture to HSV, and scans both lower halves in
 * one pass that fills two masks, two counts and two logs. The masks in SeesawImages must already
 * have the still's size, because the scan writes them without allocating. The globals seesaw and
 * smooth are overwritten at each pixel, so two scans at once would disturb each other.
 */
#include "vision/seesaw_scan.hpp"

#include <charconv>
#include <cstring>
#include <opencv2/imgproc.hpp>

cv::Scalar seesaw;
cv::Scalar smooth;

namespace {

constexpr int hue_low = 50, hue_high = 90;
constexpr int saturation_low = 120, saturation_high = 170;
constexpr int value_low = 100, value_high = 160;
constexpr int smoothing_aperture = 11;

// Log lines are gathered here and handed to the file in large pieces; the file receives the
// same bytes in the same order as with one write per line.
class LogBuffer {
public:
    explicit LogBuffer(FILE *file) : file_(file) {}
    // Hands over the tail of the log but leaves the file open for the caller to close.
    ~LogBuffer() { flush(); }
    LogBuffer(const LogBuffer &) = delete;
    LogBuffer &operator=(const LogBuffer &) = delete;

    void line(int x, int y, int h, int s, int v)
    {
        // The conversions below are not checked, so room is secured first. An int takes at most 11
        // characters, and 5 x 11 plus 9 marks is 64, within the 68 of max_line; the buffer is
        // emptied once used_ exceeds 65468.
        if (sizeof buf_ - used_ < max_line)
            flush();
        char *p = buf_ + used_;
        char *const end = buf_ + sizeof buf_;
        *p++ = '[';
        p = std::to_chars(p, end, x).ptr;
        *p++ = ',';
        p = std::to_chars(p, end, y).ptr;
        *p++ = ']';
        *p++ = '=';
        *p++ = '(';
        p = std::to_chars(p, end, h).ptr;
        *p++ = ',';
        p = std::to_chars(p, end, s).ptr;
        *p++ = ',';
        p = std::to_chars(p, end, v).ptr;
        *p++ = ')';
        *p++ = '\n';
        used_ = static_cast<size_t>(p - buf_);
    }

    void flush()
    {
        if (used_ > 0)
            std::fwrite(buf_, 1, used_, file_);
        used_ = 0;
        std::fflush(file_);
    }

private:
    static constexpr size_t max_line = 5 * 12 + 8; // five ints and the punctuation
    FILE *file_;
    char buf_[1 << 16];
    size_t used_ = 0;
};

} // namespace

SeesawImages seesaw_make_images()
{
    const cv::Size size(seesaw_still_width, seesaw_still_height);
    SeesawImages images;
    images.smoothed = cv::Mat::zeros(size, CV_8UC3);
    images.hsv = cv::Mat::zeros(size, CV_8UC3);
    images.hsv_smooth = cv::Mat::zeros(size, CV_8UC3);
    images.mask = cv::Mat::zeros(size, CV_8UC1);
    images.mask_s = cv::Mat::zeros(size, CV_8UC1);
    return images;
}

bool seesaw_colour_match(int hue, int saturation, int value)
{
    return hue >= hue_low && hue <= hue_high && saturation >= saturation_low &&
        saturation <= saturation_high && value >= value_low && value <= value_high;
}

SeesawCounts seesaw_scan(const cv::Mat &hsv, const cv::Mat &hsv_smooth, cv::Mat &mask, cv::Mat &mask_s,
                         FILE *info1, FILE *info2)
{
    LogBuffer log1(info1);
    LogBuffer log2(info2);
    SeesawCounts counts;
    const int width = hsv.cols, height = hsv.rows;
    for (int x = 0; x < width; ++x) {
        // Height 120 gives rows 60 to 119, hence 160 x 60 = 9600 pixels; with an odd height the
        // middle row is scanned too.
        for (int y = height / 2; y < height; ++y) {
            // Cleared before the test so that marks from an earlier still vanish when the images
            // are reused.
            mask.at<uchar>(y, x) = 0;
            const cv::Vec3b &p = hsv.at<cv::Vec3b>(y, x);
            seesaw = cv::Scalar(p[0], p[1], p[2]);
            const int h = static_cast<int>(seesaw[0]), s = static_cast<int>(seesaw[1]),
                      v = static_cast<int>(seesaw[2]);
            if (seesaw_colour_match(h, s, v)) {
                mask.at<uchar>(y, x) = 255;
                ++counts.area;
            }
            log1.line(x, y, h, s, v);

            mask_s.at<uchar>(y, x) = 0;
            const cv::Vec3b &q = hsv_smooth.at<cv::Vec3b>(y, x);
            smooth = cv::Scalar(q[0], q[1], q[2]);
            const int hs = static_cast<int>(smooth[0]), ss = static_cast<int>(smooth[1]),
                      vs = static_cast<int>(smooth[2]);
            if (seesaw_colour_match(hs, ss, vs)) {
                mask_s.at<uchar>(y, x) = 255;
                ++counts.area2;
            }
            log2.line(x, y, hs, ss, vs);
        }
    }
    // log1 and log2 are destroyed on return, which writes out their remaining lines before the
    // caller can close the files.
    return counts;
}

// The blur works on BGR values, before the conversion. Its sigma is passed as 0, so OpenCV derives
// it from the aperture: 0.3 x ((11 - 1) x 0.5 - 1) + 0.8 = 2.
SeesawCounts seesaw_analyse(const cv::Mat &still, SeesawImages &images, FILE *info1, FILE *info2)
{
    // The border is replicated: the default one would give other pixels near the edges.
    cv::GaussianBlur(still, images.smoothed, cv::Size(smoothing_aperture, smoothing_aperture), 0, 0,
                     cv::BORDER_REPLICATE);
    cv::cvtColor(still, images.hsv, cv::COLOR_BGR2HSV);
    cv::cvtColor(images.smoothed, images.hsv_smooth, cv::COLOR_BGR2HSV);
    return seesaw_scan(images.hsv, images.hsv_smooth, images.mask, images.mask_s, info1, info2);
}
