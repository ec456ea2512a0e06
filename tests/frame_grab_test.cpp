// Frame capture: the capture tool's argument vector, the command-line limit, a failing or
// missing tool, waiting for the tool, and a still from the simulated camera.
//
// Built twice from this file: frame_grab_test checks the module (through sudo),
// frame_grab_direct_test (ROBOT_FRAME_GRAB_DIRECT) the seesaw detector's build.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "tests/support/scratch_dir.hpp"
#include "tests/support/sim_robot.hpp"
#include "vision/frame_grab.h"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

namespace {

// The two builds' cases carry different suite names.
#ifdef ROBOT_FRAME_GRAB_DIRECT
#define FrameGrabTest FrameGrabDirectTest
constexpr bool through_sudo = false;
constexpr size_t longest_path = 73; // "uvccapture -o" + path + " -x160 -y120\n" = 99
#else
constexpr bool through_sudo = true;
constexpr size_t longest_path = 68; // "sudo uvccapture -o" + path + " -x160 -y120\n" = 99
#endif

// A directory first on PATH with recording stand-ins: each records its arguments, one
// "[arg]" each, as a line of calls.log. The recording sudo then hands over to the
// simulator's stand-in sudo; the recording uvccapture behaves as the file "mode" says:
// "fail" exits 3 without writing, "slow" writes a part, waits 0.3 s, then writes the whole
// still; anything else writes the still at once.
class FrameGrabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *path = std::getenv("PATH");
        old_path_ = path ? path : "/usr/bin:/bin";
        const std::string record = "{ printf '%s' \"$(basename \"$0\")\"; for a in \"$@\"; do printf ' [%s]' "
                                   "\"$a\"; done; printf '\\n'; } >> '" +
            (dir_ / "calls.log").string() + "'\n";
        script("sudo", record + "exec '" ROBOT_SIM_TOOLS_DIR "/sudo' \"$@\"\n");
        script("uvccapture",
               record + "mode=$(cat '" + (dir_ / "mode").string() +
                   "' 2>/dev/null)\n"
                   "[ \"$mode\" = fail ] && exit 3\n"
                   "for a in \"$@\"; do case \"$a\" in -o*) out=\"${a#-o}\";; esac; done\n"
                   "if [ \"$mode\" = slow ]; then printf part > \"$out\"; sleep 0.3; fi\n"
                   "printf 'new still' > \"$out\"\n");
        set_path(dir_.str() + ":" + old_path_);
    }

    void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

    void script(const std::string &name, const std::string &body)
    {
        testing_support::write_script(dir_ / name, body);
    }
    static void set_path(const std::string &p) { setenv("PATH", p.c_str(), 1); }
    void set_mode(const std::string &m) { write_file(dir_ / "mode", m); }
    std::string calls() { return read_file(dir_ / "calls.log"); }

    // What the tool chain records for one capture.
    static std::string expected_calls(const std::string &path)
    {
        const std::string args = " [-o" + path + "] [-x160] [-y120]\n";
        return through_sudo ? "sudo [uvccapture]" + args + "uvccapture" + args : "uvccapture" + args;
    }

    testing_support::ScratchDir dir_{"frame_grab_test"};
    std::string old_path_;
};

TEST_F(FrameGrabTest, ToolGetsPathAndSizesAsSeparateArguments)
{
    set_mode("fail"); // record only
    const fs::path cwd = fs::current_path();
    fs::current_path(dir_.path());
    const std::string sneaky = "x;touch pwned;`touch y`$(id).jpg";
    for (const std::string &path : {std::string("./image/seesaw.jpg"), std::string("-n still.jpg"), sneaky}) {
        SCOPED_TRACE(path);
        fs::remove(dir_ / "calls.log");
        frame_grab(path.c_str(), 160, 120);
        EXPECT_EQ(calls(), expected_calls(path));
    }
    // A command interpreter would have run the embedded commands.
    EXPECT_FALSE(fs::exists(dir_ / "pwned"));
    EXPECT_FALSE(fs::exists(dir_ / "y"));
    fs::current_path(cwd);
}

TEST_F(FrameGrabTest, WritesTheStillAndWaitsForTheTool)
{
    const fs::path still = dir_ / "seesaw.jpg";
    write_file(still, "old still");
    set_mode("slow");
    frame_grab(still.c_str(), 160, 120);
    // The tool wrote a part, paused, then the whole still: only the whole one may be seen.
    EXPECT_EQ(read_file(still), "new still");
}

TEST_F(FrameGrabTest, FailingOrMissingToolLeavesTheEarlierStill)
{
    const fs::path still = dir_ / "seesaw.jpg";
    write_file(still, "old still");
    set_mode("fail");
    frame_grab(still.c_str(), 160, 120);
    EXPECT_EQ(read_file(still), "old still");
    EXPECT_EQ(calls(), expected_calls(still.string()));

    const fs::path empty = dir_ / "empty";
    fs::create_directory(empty);
    set_path(empty.string()); // neither sudo nor uvccapture to be found
    frame_grab(still.c_str(), 160, 120);
    EXPECT_EQ(read_file(still), "old still");
}

TEST_F(FrameGrabTest, PathBeyondTheCommandLineLimitIsRefused)
{
    set_mode("fail");
    // The longest path gives a 99-character command line, newline included; one more is refused.
    const std::string fits = "./" + std::string(longest_path - 2, 'a');
    frame_grab(fits.c_str(), 160, 120);
    EXPECT_EQ(calls(), expected_calls(fits));

    fs::remove(dir_ / "calls.log");
    const std::string too_long = fits + "a";
    testing::internal::CaptureStderr();
    frame_grab(too_long.c_str(), 160, 120);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(too_long), std::string::npos) << err;
    EXPECT_EQ(calls(), "");

    // Wider sizes take room from the path.
    frame_grab(fits.c_str(), 1600, 120);
    EXPECT_EQ(calls(), "");
}

// The simulator's stand-ins: uvccapture renders a still of the requested size as a JPEG.
TEST_F(FrameGrabTest, StandInToolsWriteAJpegStill)
{
    set_path(std::string(ROBOT_SIM_TOOLS_DIR) + ":" + old_path_);
    const testing_support::SimulatedRobot robot;
    const fs::path still = dir_ / "seesaw.jpg";
    frame_grab(still.c_str(), 160, 120);
    // Whole, with a baseline frame header (8 bits, 3 components) of 120 rows of 160.
    const std::string jpeg = read_file(still);
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg.substr(0, 2), "\xff\xd8");
    EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xff\xd9");
    EXPECT_NE(jpeg.find(std::string("\xff\xc0\0\x11\x08\0\x78\0\xa0\x03", 10)), std::string::npos);
}

} // namespace
