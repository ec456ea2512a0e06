// Naming the errno value a failed motor driver exchange left behind, on standard error.
#include "drive/fault_text.h"

#include <gtest/gtest.h>

namespace {

TEST(FaultText, NamesTheErrnoValue)
{
    struct Case {
        int code;
        const char *text;
        int result;
    } cases[] = {
        {0, "OK\n", 0}, {22, "EINVAL\n", 1}, {56, "EBADRQC\n", 1}, {5, "EOTHER\n", 1}, {-1, "EOTHER\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        testing::internal::CaptureStderr();
        EXPECT_EQ(fault_text(c.code), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text);
    }
}

} // namespace
