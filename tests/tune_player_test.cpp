// The playlist player: reading the list, the pid file, and whole runs of tune_player in a
// scratch tree (work/, bgm/, music/, dev/) with the stand-in tone command logging tones.
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "programs/tune_player/playlist.h"
#include "tests/support/program_runner.hpp"
#include "tests/support/scratch_dir.hpp"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::run_program;

namespace {

using Rows = std::vector<std::pair<std::string, int>>;

// Parses the text with playlist_read and copies the reported rows into pairs, so that a case
// compares a whole list in one expectation. A stream that could not be opened counts as -1 rows
// and so comes back as an empty Rows, just like a list without rows.
Rows read_list(const std::string &text)
{
    // fmemopen takes a non-const buffer even for mode "r"; a read-only stream does not write to
    // it, so the cast leaves the text as it was. A C library may refuse a size of 0, and the empty
    // list then takes the null branch below.
    FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    // One object serves all calls, so rows of an earlier case may still lie in it; only the first
    // n rows belong to this text.
    static playlist list;
    const int n = f ? playlist_read(f, &list) : -1;
    if (f)
        std::fclose(f);
    Rows rows;
    for (int i = 0; i < n; ++i)
        rows.emplace_back(list.rows[i].path, list.rows[i].divisor);
    return rows;
}

} // namespace

// The first line is dropped as a header whatever it holds, which is why a text without a newline
// gives no rows. A row counts only with its own newline: "x.txt,7" at the very end is left out.
// With two commas the path is the field just before the divisor.
TEST(PlaylistRead, RowsAsTheListHoldsThem)
{
    struct Case {
        const char *name;
        std::string text;
        Rows rows;
    };
    // The two lengths on either side of the path limit: 126 characters are read and the row after
    // them too, while 127 end the list there, so "a,1" stays and "b,6" is not reached.
    const std::string p126(126, 'p'), p127(127, 'q');
    std::string many = "file,tempo\n";
    // 130 rows are three more than the 127 expected. The divisor repeats the row number, so a
    // skipped or doubled row shows in the comparison.
    for (int i = 1; i <= 130; ++i)
        many += "r" + std::to_string(i) + "," + std::to_string(i) + "\n";
    Rows first127;
    for (int i = 1; i <= 127; ++i)
        first127.emplace_back("r" + std::to_string(i), i);

    const Case cases[] = {
        {"two rows",
         "file,tempo\n../music/a.txt,1\n../music/b.txt,2\n",
         {{"../music/a.txt", 1}, {"../music/b.txt", 2}}},
        {"two commas", "h\na.txt,b.txt,3\n", {{"b.txt", 3}}},
        {"path kept as it stands, carriage return after the divisor",
         "h\r\n a b.txt , 4\r\n",
         {{" a b.txt ", 4}}},
        {"last line without newline", "h\na.txt,1\nx.txt,7", {{"a.txt", 1}}},
        {"no newline at all", "a.txt,1", {}},
        {"header only", "file,tempo\n", {}},
        {"empty list", "", {}},
        {"row without comma", "h\n7\n", {{"", 7}}},
        {"divisor not a number", "h\na.txt,x\n", {{"a.txt", 0}}},
        {"path of 126 characters", "h\n" + p126 + ",5\nb,6\n", {{p126, 5}, {"b", 6}}},
        {"path of 127 characters ends the list", "h\na,1\n" + p127 + ",5\nb,6\n", {{"a", 1}}},
        {"divisor field of 127 characters", "h\na,1\nb," + std::string(127, '1') + "\n", {{"a", 1}}},
        {"long header", std::string(500, 'h') + "\na,2\n", {{"a", 2}}},
        {"reading stops after 127 rows", many, first127},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_list(c.text), c.rows);
    }
}

// The player runs with work/ as its directory, so its relative paths ../bgm/pid.txt and
// ../music/list.csv land inside this test's own tree.
class TunePlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *d : {"work", "bgm", "music", "dev"})
            fs::create_directory(root_ + "/" + d);
        // The row argument counts from 1 after the header: rows 1 and 2 can play, row 3 names a
        // file that is not created, and row 4 has a good note file but divisor 0.
        write("music/list.csv",
              "file,tempo\n../music/a.txt,1\n../music/b.txt,2\n"
              "../music/missing.txt,1\n../music/a.txt,0\n");
        // Note files alternate a note line and a length line. The 62 has no length after it, and
        // the tests expect no tone for it.
        write("music/a.txt", "60\n20\n62\n");
        write("music/b.txt", "69\n50\n67\n10\n");
    }
    void write(const std::string &rel, const std::string &text)
    {
        testing_support::write_file(root_ + "/" + rel, text);
    }

    testing_support::ProgramRun player(std::vector<std::string> args)
    {
        args.insert(args.begin(), std::string(ROBOT_BIN_DIR) + "/tune_player");
        testing_support::ProgramOptions options;
        options.cwd = root_ + "/work";
        // The tools directory comes first in PATH, so its commands are found before system ones of
        // the same name. The device directory is the one tones() reads the log from.
        options.env = {{"ROBOT_DEV_DIR", root_ + "/dev"},
                       {"ROBOT_BEEP_MAX_MS", "0"},
                       {"PATH", std::string(ROBOT_SIM_TOOLS_DIR) + ":/usr/bin:/bin"}};
        return run_program(args, options);
    }

    std::string tones() const { return read_file(root_ + "/dev/tones.log"); }
    std::string pid_file() const { return root_ + "/bgm/pid.txt"; }

    // The order of these two members matters: root_ is initialised from scratch_, so scratch_ has
    // to be declared first.
    const testing_support::ScratchDir scratch_{"tune_player"};
    const std::string root_ = scratch_.str();
};

TEST_F(TunePlayerTest, PlaysTheChosenRowWithItsDivisor)
{
    // Row 2 is b.txt with divisor 2: note 69 is 440 Hz for 50 * 10 / 2 = 250 ms, note 67 is 391 Hz
    // for 10 * 10 / 2 = 50 ms.
    auto run = player({"2"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(tones(), "440 250\n391 50\n");

    // The log grows over the runs of a test, so the first two lines are expected again. Row 1 adds
    // 60 as 261 Hz for 20 * 10 / 1 = 200 ms.
    run = player({"1"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(tones(), "440 250\n391 50\n261 200\n");
}

TEST_F(TunePlayerTest, PidFileHoldsThePrintedPidWithoutNewlineAndBits777)
{
    // The old content is longer than a pid, so a write without truncation would leave a tail. The
    // file also exists already with mode 0600, so a mode given only at creation would not make it
    // 0777.
    write("bgm/pid.txt", "a much longer old content\n");
    chmod(pid_file().c_str(), 0600);
    const auto run = player({"0"});
    EXPECT_EQ(run.status, 0);
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back(), '\n');
    const std::string pid = run.out.substr(0, run.out.size() - 1);
    EXPECT_GT(std::stoi(pid), 0);
    EXPECT_EQ(read_file(pid_file()), pid);
    struct stat st {};
    ASSERT_EQ(stat(pid_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    EXPECT_EQ(tones(), "");
}

TEST_F(TunePlayerTest, RowsThatPlayNothing)
{
    struct Case {
        const char *arg;
        int status;
        const char *err; // part of the message, "" for none
    };
    // Arguments that give no row number above 0 end quietly with status 0. Row 5 lies past the
    // four rows and is an error, while row 4 is found and only reported for its divisor.
    const Case cases[] = {
        {"0", 0, ""},          {"-3", 0, ""}, {"abc", 0, ""}, {"5", 1, "row 5 was not read in full"},
        {"4", 0, "divisor 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arg);
        // Removed so that the pid compared below can only come from this run.
        fs::remove(pid_file());
        const auto run = player({c.arg});
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, c.status);
        // find("") gives 0, so a case with an empty err passes whatever stands on stderr.
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_EQ(run.out, read_file(pid_file()) + "\n");
    }
    EXPECT_EQ(tones(), "");
}

TEST_F(TunePlayerTest, MissingNoteFilePrintsTheMessageAfterThePid)
{
    const auto run = player({"3"});
    EXPECT_EQ(run.status, 0);
    // The message is compared byte for byte, so the encoding of this source file has no part in
    // it.
    EXPECT_EQ(run.out,
              read_file(pid_file()) + "\n" +
                  "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA\x83\x49\x81\x5B\x83\x76"
                  "\x83\x93\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\n");
    EXPECT_EQ(tones(), "");
}

TEST_F(TunePlayerTest, SymbolicLinkInPlaceOfThePidFileIsRefused)
{
    write("target.txt", "keep me");
    const std::string target = root_ + "/target.txt";
    chmod(target.c_str(), 0600);
    fs::create_symlink(target, pid_file());
    // Row 1 would sound a tone, so the empty log at the end shows that the run stopped at the pid
    // file.
    const auto run = player({"1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("../bgm/pid.txt"), std::string::npos);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_file(target), "keep me");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(tones(), "");
}

// Whatever stands in place of the pid file other than a regular file of its own is refused
// before anything is emptied, written or made writable for everyone, and the player does not
// wait for a FIFO's reader.
TEST_F(TunePlayerTest, PidFileThatIsNotARegularFileOfItsOwnIsRefusedUntouched)
{
    struct Case {
        const char *name;
        bool fifo;         // the pid file is a FIFO (the target); else target.txt is a file
        bool reader;       // a reader holds the FIFO open during the run
        const char *place; // how target.txt stands in place of the pid file: "hard", "symlink"
    };
    const Case cases[] = {
        {"FIFO without a reader", true, false, ""},
        {"FIFO with a reader", true, true, ""},
        {"hard link to another file", false, false, "hard"},
        {"symbolic link to another file", false, false, "symlink"},
        {"symbolic link to a missing file", false, false, "dangling"},
    };
    const std::string target = root_ + "/target.txt";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // fs::remove takes away a symbolic link itself, not what it points to, and a missing file
        // is no error; so both names are cleared whatever the case before left.
        fs::remove(pid_file());
        fs::remove(target);
        int reader = -1;
        std::string watched = target; // the file that must stay as it was
        if (c.fifo) {
            ASSERT_EQ(mkfifo(pid_file().c_str(), 0600), 0);
            watched = pid_file();
            if (c.reader) {
                // O_NONBLOCK lets the open return at once although no writer is there; without it
                // the test would wait here before the player starts.
                reader = open(pid_file().c_str(), O_RDONLY | O_NONBLOCK);
                ASSERT_GE(reader, 0);
            }
        } else if (std::string(c.place) == "dangling") {
            fs::create_symlink(target, pid_file());
        } else {
            write("target.txt", "keep me");
            chmod(target.c_str(), 0600);
            if (std::string(c.place) == "hard")
                fs::create_hard_link(target, pid_file());
            else
                fs::create_symlink(target, pid_file());
        }

        const auto run = player({"1"}); // bounded: a player still waiting is killed
        EXPECT_TRUE(run.exited) << "the player did not end on its own";
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("../bgm/pid.txt"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");

        if (std::string(c.place) == "dangling") {
            // Opening with creation through a dangling link would make the target. There is no
            // file to check further, hence the continue.
            EXPECT_FALSE(fs::exists(target)) << "created through the link";
            continue;
        }
        struct stat st {};
        ASSERT_EQ(stat(watched.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        if (c.fifo) {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
            if (reader >= 0) {
                char byte;
                // With the player gone there is no writer left, so read gives 0 for an empty FIFO;
                // a byte written during the run would give 1.
                EXPECT_EQ(read(reader, &byte, 1), 0) << "something was written into the FIFO";
                close(reader);
            }
        } else {
            EXPECT_EQ(read_file(target), "keep me");
        }
    }
    EXPECT_EQ(tones(), "");
}

TEST_F(TunePlayerTest, RefusesWhatItCannotWorkWith)
{
    // No row argument: nothing is touched.
    auto run = player({});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("usage"), std::string::npos);
    EXPECT_FALSE(fs::exists(pid_file()));

    // No list file.
    fs::remove(root_ + "/music/list.csv");
    run = player({"1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("../music/list.csv"), std::string::npos);

    // No directory for the pid file.
    fs::remove_all(root_ + "/bgm");
    // The list is still missing as well, yet the message has to name the pid file: that one is
    // dealt with before the list is opened.
    run = player({"1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("../bgm/pid.txt"), std::string::npos);
    EXPECT_EQ(tones(), "");
}
