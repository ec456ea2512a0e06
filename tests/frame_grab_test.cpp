// Frame capture: the capture tool's argument vector, the command-line limit, a failing or
// missing tool, waiting for the tool, and the simulator's stand-in tools.
//
// Built twice from this file: frame_grab_test checks the module (through sudo),
// frame_grab_direct_test (ROBOT_FRAME_GRAB_DIRECT) the seesaw detector's build.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "sim/simulator.hpp"
#include "tests/support/program_runner.hpp"
#include "vision/frame_grab.h"

namespace fs = std::filesystem;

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

std::string read_file(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const fs::path &p, const std::string &text)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A directory first on PATH with recording stand-ins: each records its arguments, one
// "[arg]" each, as a line of calls.log. The recording sudo then hands over to the
// simulator's stand-in sudo; the recording uvccapture behaves as the file "mode" says:
// "fail" exits 3 without writing, "slow" writes a part, waits 0.3 s, then writes the whole
// still; anything else writes the still at once.
class FrameGrabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/frame_grab_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        const char *path = std::getenv("PATH");
        old_path_ = path ? path : "/usr/bin:/bin";
        const std::string record = "{ printf '%s' \"$(basename \"$0\")\"; for a in \"$@\"; do printf ' [%s]' "
                                   "\"$a\"; done; printf '\\n'; } >> '" +
                                   (dir_ / "calls.log").string() + "'\n";
        script("sudo", record + "exec '" ROBOT_SIM_TOOLS_DIR "/sudo' \"$@\"\n");
        script("uvccapture", record + "mode=$(cat '" + (dir_ / "mode").string() +
                                 "' 2>/dev/null)\n"
                                 "[ \"$mode\" = fail ] && exit 3\n"
                                 "for a in \"$@\"; do case \"$a\" in -o*) out=\"${a#-o}\";; esac; done\n"
                                 "if [ \"$mode\" = slow ]; then printf part > \"$out\"; sleep 0.3; fi\n"
                                 "printf 'new still' > \"$out\"\n");
        set_path(dir_.string() + ":" + old_path_);
    }

    void TearDown() override
    {
        setenv("PATH", old_path_.c_str(), 1);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void script(const std::string &name, const std::string &body)
    {
        write_file(dir_ / name, "#!/bin/sh\n" + body);
        chmod((dir_ / name).c_str(), 0755);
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

    fs::path dir_;
    std::string old_path_;
};

TEST_F(FrameGrabTest, ToolGetsPathAndSizesAsSeparateArguments)
{
    set_mode("fail"); // record only
    const fs::path cwd = fs::current_path();
    fs::current_path(dir_);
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

// The simulator's stand-ins: uvccapture renders a still of the requested size as PNG content.
TEST_F(FrameGrabTest, StandInToolsWriteAPngStill)
{
    set_path(std::string(ROBOT_SIM_TOOLS_DIR) + ":" + old_path_);
    sim::Simulator robot;
    robot.export_env();
    const fs::path still = dir_ / "seesaw.jpg";
    frame_grab(still.c_str(), 160, 120);
    unsetenv("ROBOT_DEV_DIR");
    const std::string png = read_file(still);
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\xa0\0\0\0\x78", 8)); // 160 x 120
}

#ifndef ROBOT_FRAME_GRAB_DIRECT
TEST(SimStandInTools, SudoRunsItsArgumentsAndRefusesUnknownOptions)
{
    using testing_support::run_program;
    const std::string sudo = ROBOT_SIM_TOOLS_DIR "/sudo";
    auto ran = run_program({sudo, "-n", "--", "sh", "-c", "echo ran as $(id -u)"}, {});
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, "ran as " + std::to_string(getuid()) + "\n");

    auto refused = run_program({sudo, "-u", "root", "sh", "-c", "echo ran"}, {});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("-u"), std::string::npos);

    auto missing = run_program({sudo, "no-such-command-here"}, {});
    EXPECT_EQ(missing.status, 127);

    auto bad = run_program({ROBOT_SIM_TOOLS_DIR "/uvccapture", "-q", "80"}, {});
    EXPECT_EQ(bad.status, 1);
}

TEST(SimStandInTools, UvccaptureHonoursTheRequestedSize)
{
    const fs::path still = fs::temp_directory_path() / ("uvccapture_size_" + std::to_string(getpid()) + ".jpg");
    // Options given apart from their values are taken too.
    auto r = testing_support::run_program({ROBOT_SIM_TOOLS_DIR "/uvccapture", "-o", still.string(), "-x", "64",
                                           "-y48"},
                                          {});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string png = read_file(still);
    fs::remove(still);
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x40\0\0\0\x30", 8)); // 64 x 48
}
#endif

} // namespace
