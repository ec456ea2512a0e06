// Checked builds: the image libraries behind the seesaw count are not built for the thread and
// leak checkers. A test that runs a program using them (example_control) leaves their own
// threads, locks and lifetime allocations out of the reports, as for the seesaw detector.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>

#include "tests/support/program_runner.hpp"

namespace testing_support {

inline void suppress_image_library_reports(ProgramOptions &o)
{
    for (auto [name, supp] : {std::pair{"TSAN_OPTIONS", "/tests/support/tsan.supp"},
                              std::pair{"LSAN_OPTIONS", "/tests/support/gui_leaks.supp"}}) {
        const char *given = std::getenv(name);
        o.env[name] = std::string(given ? given : "") + ":suppressions=" + ROBOT_SOURCE_DIR + supp;
    }
}

} // namespace testing_support
