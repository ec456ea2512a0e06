// Whether robot_sim can run on a faster clock (--time-scale) in this build, for tests that
// skip where it cannot: the clock library for this build's processor must be installed, and
// a build with the address or thread sanitizer refuses the clock.
//
//   if (const std::string why = testing_support::no_faster_clock(); !why.empty())
//       GTEST_SKIP() << why;
#pragma once

#include <filesystem>
#include <string>

#include "sim/runner/scaled_clock.hpp"

namespace testing_support {

// Why robot_sim cannot run on a faster clock in this build; empty when it can.
inline std::string no_faster_clock()
{
    if (!std::filesystem::exists(sim::clock_library()))
        return "no clock library for this build's processor: " + sim::clock_library();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return "the scaled clock is refused in a build with the address or thread sanitizer";
#else
    return "";
#endif
}

} // namespace testing_support
