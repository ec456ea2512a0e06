// The simulator's stand-in for the tone command: logs each tone, refuses bad arguments.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_runner.hpp"

namespace fs = std::filesystem;
using testing_support::run_program;

namespace {

class ToneToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tone_tool.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    testing_support::ProgramRun beep(std::vector<std::string> args)
    {
        args.insert(args.begin(), std::string(ROBOT_SIM_TOOLS_DIR) + "/beep");
        testing_support::ProgramOptions options;
        options.env = {{"ROBOT_DEV_DIR", dir_}, {"ROBOT_BEEP_MAX_MS", "0"}};
        return run_program(args, options);
    }

    std::string log() const
    {
        std::ifstream in(dir_ + "/tones.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir_;
};

} // namespace

TEST_F(ToneToolTest, AppendsOneLinePerTone)
{
    auto run = beep({"-f", "440", "-l", "500"});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    run = beep({"-l", "33", "-f", "391"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(log(), "440 500\n391 33\n");
}

TEST_F(ToneToolTest, BadArgumentsGiveStatusTwoAndNoTone)
{
    const std::vector<std::vector<std::string>> cases = {
        {},           {"-f", "440"},         {"-f", "440", "-l"},       {"-f", "x", "-l", "5"},
        {"-f", "440", "-l", "-5"}, {"-f", "1", "-f", "2", "-l", "3"}, {"-g", "1", "-l", "2"},
        {"-f", "440", "-l", "5;rm"},
    };
    for (const auto &args : cases) {
        std::string shown;
        for (const auto &a : args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const auto run = beep(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("usage: beep"), std::string::npos);
    }
    EXPECT_EQ(log(), "");
}
