// Which commands go behind the emulator of a cross build (sim/runner/exec_prefix.*), and how the
// command line then reads. robot_sim stands for a program of this build.
#include "sim/runner/exec_prefix.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.hpp"

namespace {

using Argv = std::vector<std::string>;
using testing_support::ScratchDir;

const std::string robot_sim = std::string(ROBOT_BIN_DIR) + "/robot_sim";

// The start of an ELF program (identification, type, machine) for SPARC, runnable: no build of
// ours is for that processor.
void write_foreign_program(const std::filesystem::path &p)
{
    std::string head = {'\x7f', 'E', 'L', 'F', 1, 1, 1};
    head.resize(16, '\0');
    head += std::string{2, 0, 2, 0}; // executable, EM_SPARC
    testing_support::write_file(p, head);
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
}

TEST(EmulatedCommand, OnlyAProgramOfThisBuildGoesBehindThePrefix)
{
    ScratchDir dir("exec_prefix_test");
    const std::string script = (dir / "script").string();
    testing_support::write_script(script, "exit 0\n");
    const std::string foreign = (dir / "foreign").string();
    write_foreign_program(foreign);
    const std::string folder = dir.str();

    const struct {
        const char *name;
        Argv command;
        const char *prefix;
        const char *path;
        Argv expected;
    } cases[] = {
        {"no prefix", {robot_sim, "--help"}, nullptr, nullptr, {robot_sim, "--help"}},
        {"blank prefix", {robot_sim}, "  ", nullptr, {robot_sim}},
        {"program by path",
         {robot_sim, "--", "true"},
         "/usr/bin/emu",
         nullptr,
         {"/usr/bin/emu", robot_sim, "--", "true"}},
        {"prefix of several words", {robot_sim}, " emu  -L /x ", nullptr, {"emu", "-L", "/x", robot_sim}},
        {"program by name, first on PATH",
         {"robot_sim", "-h"},
         "emu",
         "/no/such/folder::" ROBOT_BIN_DIR,
         {"emu", robot_sim, "-h"}},
        {"script", {script, "a"}, "emu", nullptr, {script, "a"}},
        {"program of another processor", {"foreign"}, "emu", folder.c_str(), {"foreign"}},
        {"nothing of that name", {"no-such-program-here"}, "emu", folder.c_str(), {"no-such-program-here"}},
        {"folder", {folder}, "emu", nullptr, {folder}},
        {"empty command", {}, "emu", nullptr, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sim::emulated_command(c.command, c.prefix, c.path), c.expected);
    }
    EXPECT_TRUE(sim::built_for_this_processor(robot_sim));
    EXPECT_FALSE(sim::built_for_this_processor(foreign));
    EXPECT_FALSE(sim::built_for_this_processor(script));
}

} // namespace
