// A course of fifty boxes for the benches: the built-in course's 4000 x 3000 mm arena with
// boxes of 120 x 120 mm, turned 30 degrees, on a grid 400 mm apart, leaving clear the ring
// that sim_drive_bench's robot drives (its centre on a circle of some 560 mm radius around
// 2000,2060, its body 200 mm around that). The robot starts at 2000,1500 facing east.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace bench {

inline std::string fifty_boxes_course()
{
    std::string text = "# Fifty boxes (bench/fifty_boxes.hpp).\n[arena]\nsize = [4000, 3000]\n\n"
                       "[start]\nat = [2000, 1500]\nheading = 0\n\n"
                       "[seesaw]\ncentre = [2700, 1500]\nsize = [600, 500]\n";
    int boxes = 0;
    for (int row = 0; row < 7; ++row)
        for (int column = 0; column < 10 && boxes < 50; ++column) {
            const int x = 200 + 400 * column, y = 250 + 400 * row;
            const double from_ring_centre = std::hypot(x - 2000, y - 2060);
            if (from_ring_centre >= 260 && from_ring_centre <= 860)
                continue;
            text += "\n[[box]]\ncentre = [" + std::to_string(x) + ", " + std::to_string(y) +
                "]\nsize = [120, 120]\nrotation = 30\n";
            ++boxes;
        }
    return text;
}

// A course's text in a temporary file, removed with the object.
class CourseFile {
public:
    CourseFile() = default;
    CourseFile(const CourseFile &) = delete;
    CourseFile &operator=(const CourseFile &) = delete;
    ~CourseFile()
    {
        if (!path_.empty())
            std::remove(path_.c_str());
    }
    // The file's path ("" when it cannot be written).
    std::string write(const std::string &text)
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/course.XXXXXX.toml";
        const int fd = mkstemps(pattern.data(), 5);
        if (fd < 0)
            return "";
        const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        path_ = pattern;
        return ok ? path_ : "";
    }

private:
    std::string path_;
};

} // namespace bench
