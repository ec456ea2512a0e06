// Tones and note files played through the simulator's stand-in tone command, which logs
// every tone it is run for as "FREQUENCY DURATION" in $ROBOT_DEV_DIR/tones.log.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "sound/tone.h"
#include "state/robot_state.h"
#include "tests/support/program_runner.hpp"
#include "tests/support/scratch_dir.hpp"

namespace fs = std::filesystem;

namespace {

class TonePlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *path = std::getenv("PATH");
        old_path_ = path ? path : "/usr/bin:/bin";
        setenv("PATH", (std::string(ROBOT_SIM_TOOLS_DIR) + ":" + old_path_).c_str(), 1);
        setenv("ROBOT_DEV_DIR", dir_.str().c_str(), 1);
        setenv("ROBOT_BEEP_MAX_MS", "0", 1);
        beep_speed = 0;
    }
    void TearDown() override
    {
        setenv("PATH", old_path_.c_str(), 1);
        unsetenv("ROBOT_DEV_DIR");
        unsetenv("ROBOT_BEEP_MAX_MS");
        beep_speed = 0;
    }

    std::string note_file(const std::string &content)
    {
        const fs::path path = dir_ / "notes.txt";
        testing_support::write_file(path, content);
        return path.string();
    }

    std::vector<std::string> tones() const
    {
        std::vector<std::string> lines;
        std::istringstream log(testing_support::read_file(dir_ / "tones.log"));
        for (std::string line; std::getline(log, line);)
            lines.push_back(line);
        return lines;
    }

    testing_support::ScratchDir dir_{"tone_play"};
    std::string old_path_;
};

using Tones = std::vector<std::string>;

} // namespace

TEST_F(TonePlayTest, NoteFilesPlayTheirPairsInOrder)
{
    struct Case {
        const char *name;
        std::string notes;
        int divisor;
        Tones played;
    };
    // A line of 120 characters is read as 99 characters, then 21: here the 99 zeros are a
    // length line (440 Hz, 0 ms) and the 21 that end in 5 the next note line (note 5,
    // 440 * 2^(-64/12) = 10.9 Hz), which pairs with 60 (600 ms) and leaves 10 unpaired.
    const Case cases[] = {
        {"one pair", "69\n50\n", 1, {"440 500"}},
        {"unpaired last line", "60\n20\n62\n", 1, {"261 200"}},
        {"divisor 3", "67\n10\n", 3, {"391 33"}},
        {"two pairs", "69\n50\n60\n7\n", 2, {"440 250", "261 35"}},
        {"carriage returns and comments", "60\r\n7 # short\r\n", 2, {"261 35"}},
        {"empty lines", "\n\n", 1, {"8 0"}},
        {"empty length line", "69\n\n", 1, {"440 0"}},
        {"long line", "69\n" + std::string(119, '0') + "5\n60\n10\n", 1, {"440 0", "10 600"}},
        {"empty file", "", 1, {}},
        {"last line without newline", "69\n50", 1, {"440 500"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ / "tones.log");
        music_start(note_file(c.notes).c_str(), c.divisor);
        EXPECT_EQ(tones(), c.played);
    }
}

TEST_F(TonePlayTest, MissingNoteFilePrintsTheMessageOnceAndPlaysNothing)
{
    const std::string message = "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA\x83\x49\x81\x5B\x83\x76"
                                "\x83\x93\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\n";
    ASSERT_EQ(message.size(), 29u);
    testing::internal::CaptureStdout();
    music_start((dir_ / "no such notes.txt").c_str(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), message);
    EXPECT_TRUE(tones().empty());
}

TEST_F(TonePlayTest, ZeroDivisorIsRefusedNotDividedBy)
{
    testing::internal::CaptureStderr();
    music_start(note_file("69\n50\n").c_str(), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("divisor 0"), std::string::npos);
    EXPECT_TRUE(tones().empty());

    testing::internal::CaptureStderr();
    beep(69, 50);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("beep_speed is 0"), std::string::npos);
    EXPECT_TRUE(tones().empty());
}

TEST_F(TonePlayTest, BeepTakesItsTempoFromBeepSpeed)
{
    beep_speed = 1;
    beep(69, 50);
    beep_speed = 2;
    beep(60.5f, 10); // 440 * 2^(-8.5/12) = 269.3 Hz
    EXPECT_EQ(tones(), (Tones{"440 500", "269 50"}));
}

TEST_F(TonePlayTest, MissingToneToolIsReportedAndPlayingGoesOn)
{
    // The tone tool is started with an argument vector; with PATH naming no tool the call
    // reports that it could not start it, and a note file goes on with its next pair.
    EXPECT_EQ(tone_play(440, 10), 0);
    EXPECT_EQ(tones(), (Tones{"440 10"}));

    if (testing_support::under_emulator())
        GTEST_SKIP() << "a user-mode emulator starts a program as a forked copy that then execs, so "
                        "a failed start shows as that copy's exit status 127, not as a start error";
    setenv("PATH", (dir_ / "no-tools").c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(tone_play(440, 10), -1);
    music_start(note_file("69\n1\n60\n1\n").c_str(), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    std::size_t count = 0;
    for (std::size_t at = 0; (at = err.find("cannot run the tone command", at)) != std::string::npos; ++at)
        ++count;
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(tones(), (Tones{"440 10"}));
}
