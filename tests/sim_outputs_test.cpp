// robot_sim's outputs (sim/runner/output.hpp): in process, an Output with a FIFO whose reader
// reads, stalls or closes, a full device, a path it cannot open; as a process, robot_sim with
// its --trace, --bytes and --summary on FIFOs with and without readers, a full device, a
// file-size limit and a path it cannot write: it never hangs past a polite signal, never cuts
// an output without saying so, never dies of the limit and never leaves its directory.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sim/runner/exit_status.hpp"
#include "sim/runner/output.hpp"
#include "tests/support/program_runner.hpp"
#include "tests/support/running_sim.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ScratchDir;

const std::string robot_sim = std::string(ROBOT_BIN_DIR) + "/robot_sim";

std::string numbered_line(std::size_t i)
{
    return "line " + std::to_string(i) + " of the output, long enough to fill a pipe soon\n";
}

// Reads a FIFO to its end in a thread of its own, from when it is opened.
class FifoReader {
public:
    explicit FifoReader(const fs::path &fifo)
        : fifo_(fifo), thread_([this, fifo] {
              const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
              if (fd < 0)
                  return;
              char buf[65536];
              ssize_t n;
              while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
                  if (n > 0)
                      text_.append(buf, static_cast<std::size_t>(n));
              close(fd);
          })
    {
    }
    ~FifoReader() { join(); }
    // Waits for the end of the file (the writer closed it).
    const std::string &text()
    {
        join();
        return text_;
    }

private:
    void join()
    {
        if (!thread_.joinable())
            return;
        // A reader still waiting for a writer (one that never came) gets one that goes at once.
        const int w = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (w >= 0)
            close(w);
        thread_.join();
    }
    fs::path fifo_;
    std::string text_;
    std::thread thread_;
};

// Holds a FIFO open for reading and never reads.
class StalledReader {
public:
    explicit StalledReader(const fs::path &fifo) : fd_(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~StalledReader()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool is_open() const { return fd_ >= 0; }

private:
    int fd_;
};

fs::path make_fifo(const ScratchDir &dir, const std::string &name)
{
    const fs::path p = dir / name;
    EXPECT_EQ(mkfifo(p.c_str(), 0600), 0) << p;
    return p;
}

// --- an Output in process ---

TEST(Output, FifoWithAReaderGetsEveryLine)
{
    ScratchDir tmp("sim_outputs_test");
    const fs::path fifo = make_fifo(tmp, "out");
    FifoReader reader(fifo);
    sim::Output out("--trace", fifo.string(), {}, [] { return false; });
    std::string all;
    for (std::size_t i = 0; i < 20000; ++i) {
        all += numbered_line(i);
        ASSERT_TRUE(out.write(numbered_line(i)));
    }
    out.finish();
    EXPECT_TRUE(out.flush(10s));
    out.abandon();
    EXPECT_EQ(reader.text(), all);
    const sim::OutputReport r = out.report();
    EXPECT_EQ(r.bytes_written, all.size());
    EXPECT_EQ(r.lines_lost, 0u);
    EXPECT_EQ(r.error, "");
    EXPECT_FALSE(out.failed());
}

// A reader that holds the FIFO and never reads: writes never wait; beyond the buffer, lines are
// left out and counted; at the end, abandon() says how many were left out.
TEST(Output, StalledReaderNeverHoldsUpTheWriter)
{
    ScratchDir tmp("sim_outputs_test");
    const fs::path fifo = make_fifo(tmp, "out");
    StalledReader reader(fifo);
    ASSERT_TRUE(reader.is_open());
    sim::Output::Settings settings;
    settings.max_pending = 256 * 1024;
    sim::Output out("--bytes", fifo.string(), settings);
    std::size_t refused = 0;
    for (std::size_t i = 0; i < 50000; ++i)
        refused += !out.write(numbered_line(i));
    EXPECT_EQ(refused, 0u) << "lines over the buffer are counted, not refused";
    out.finish();
    EXPECT_FALSE(out.flush(100ms));
    EXPECT_FALSE(out.done());
    out.abandon();
    EXPECT_TRUE(out.done());
    const sim::OutputReport r = out.report();
    EXPECT_GT(r.lines_lost, 0u);
    EXPECT_LT(r.bytes_written, 50000 * numbered_line(0).size());
    EXPECT_NE(r.error.find("lines left out at the end of the run"), std::string::npos) << r.error;
    EXPECT_TRUE(out.failed());
}

// What the system refuses fails the output at once, says why, and later lines are counted.
TEST(Output, RefusedWritesFailTheOutput)
{
    ScratchDir tmp("sim_outputs_test");
    const fs::path fifo = make_fifo(tmp, "closed");
    sim::Output full("--trace", "/dev/full");
    std::optional<sim::Output> closed_fifo;
    {
        StalledReader reader(fifo);
        closed_fifo.emplace("--summary", fifo.string());
    } // the reader is gone: EPIPE
    const struct {
        const char *name;
        sim::Output &out;
        std::string why;
    } cases[] = {
        {"a full device", full, "No space left on device"},
        {"a FIFO whose reader closed it", *closed_fifo, "its reader closed it"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.out.write("first\n"));
        EXPECT_FALSE(c.out.flush(10s));
        EXPECT_TRUE(c.out.failed());
        EXPECT_FALSE(c.out.write("second\n"));
        c.out.finish();
        c.out.abandon();
        const sim::OutputReport r = c.out.report();
        EXPECT_EQ(r.error, c.why);
        EXPECT_EQ(r.lines_lost, 2u);
        EXPECT_EQ(r.bytes_written, 0u);
    }
}

TEST(Output, OpeningNamesWhatIsWrong)
{
    ScratchDir tmp("sim_outputs_test");
    testing_support::write_file(tmp / "file", "x");
    const fs::path fifo = make_fifo(tmp, "nobody");
    const struct {
        std::string path;
        std::string why;
    } cases[] = {
        {(tmp / "no" / "such").string(), "cannot write it: No such file or directory"},
        {(tmp / "file" / "under").string(), "cannot write it: Not a directory"},
        {tmp.str(), "cannot write it: Is a directory"},
        {fifo.string(), "no reader opened it"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        int tries = 0;
        try {
            sim::Output out("--bytes", c.path, {}, [&tries] { return ++tries > 3; });
            ADD_FAILURE() << "opened";
        } catch (const sim::OutputError &e) {
            EXPECT_EQ(std::string(e.what()), "--bytes " + c.path + ": " + c.why);
        }
    }
}

// A reader that comes while the FIFO is tried again is taken.
TEST(Output, ReaderThatComesLateIsWaitedFor)
{
    ScratchDir tmp("sim_outputs_test");
    const fs::path fifo = make_fifo(tmp, "late");
    std::atomic<int> tries{0};
    std::optional<FifoReader> reader;
    sim::Output out("--trace", fifo.string(), {}, [&] {
        if (++tries == 5)
            reader.emplace(fifo);
        return tries > 5000;
    });
    EXPECT_TRUE(out.write("hello\n"));
    out.finish();
    EXPECT_TRUE(out.flush(10s));
    out.abandon();
    EXPECT_EQ(reader->text(), "hello\n");
}

// --- robot_sim's outputs ---

class SimOutputs : public ::testing::Test {
protected:
    testing_support::ProgramOptions options(std::chrono::milliseconds timeout = 30s) const
    {
        testing_support::ProgramOptions o;
        o.env["TMPDIR"] = tmp_.str();
        o.timeout = timeout;
        return o;
    }
    // Whatever is in the scratch folder but the files the test made: a device directory left behind.
    std::vector<std::string> left_behind(const std::vector<std::string> &ours = {}) const
    {
        return testing_support::names_left(tmp_.path(), ours);
    }

    ScratchDir tmp_{"sim_outputs_test"};
};

// A command that has the ultrasonic unit answer 100000 requests (some 2.4 MB of byte log),
// reading every reply, then says "flooded" and does `then`.
std::vector<std::string> flood_command(const std::string &then = "")
{
    return {"--", "sh", "-c",
            "exec 3<>\"$ROBOT_DEV_DIR/ttyS0\"; head -c 200000 <&3 >/dev/null & replies=$!; "
            "head -c 100000 /dev/zero | tr '\\0' '\\1' >&3; wait $replies; echo flooded; " +
                then};
}

TEST_F(SimOutputs, EveryOutputOnAFifoWithAReader)
{
    const fs::path trace = make_fifo(tmp_, "trace"), bytes = make_fifo(tmp_, "bytes"),
                   summary = make_fifo(tmp_, "summary");
    FifoReader trace_reader(trace), bytes_reader(bytes), summary_reader(summary);
    std::vector<std::string> argv{robot_sim,      "--trace",   trace.string(),  "--bytes",
                                  bytes.string(), "--summary", summary.string()};
    const auto flood = flood_command();
    argv.insert(argv.end(), flood.begin(), flood.end());
    const auto run = testing_support::run_program(argv, options());
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(trace_reader.text().rfind("t,x_mm,y_mm,heading_deg,collision\n", 0), 0u);
    const std::string &log = bytes_reader.text();
    EXPECT_GE(std::count(log.begin(), log.end(), '>'), 100000) << "a reply line per request";
    EXPECT_EQ(log.find("lost"), std::string::npos);
    const auto s = nlohmann::json::parse(summary_reader.text(), nullptr, false);
    ASSERT_TRUE(s.is_object()) << summary_reader.text();
    ASSERT_EQ(s["outputs"].size(), 2u);
    for (const auto &o : s["outputs"]) {
        EXPECT_TRUE(o["error"].is_null()) << o;
        EXPECT_EQ(o["lines_lost"], 0) << o;
    }
    EXPECT_EQ(s["outputs"][1]["bytes_written"], log.size());
    EXPECT_EQ(left_behind({"trace", "bytes", "summary"}), std::vector<std::string>{});
}

// A byte log reader that never reads: the run goes on to its end, waits a bounded time for
// the reader, leaves the rest out and says so; the summary, on a file, says it too.
TEST_F(SimOutputs, FifoWhoseReaderStalls)
{
    const fs::path bytes = make_fifo(tmp_, "bytes");
    StalledReader reader(bytes);
    ASSERT_TRUE(reader.is_open());
    std::vector<std::string> argv{robot_sim, "--bytes", bytes.string(), "--summary",
                                  (tmp_ / "summary.json").string()};
    const auto flood = flood_command();
    argv.insert(argv.end(), flood.begin(), flood.end());
    const auto run = testing_support::run_program(argv, options());
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, sim::own_failure_exit_status) << run.err;
    EXPECT_NE(run.err.find("--bytes " + bytes.string() + ": "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("lines left out at the end of the run"), std::string::npos) << run.err;
    const auto s = nlohmann::json::parse(testing_support::read_file(tmp_ / "summary.json"), nullptr, false);
    ASSERT_TRUE(s.is_object());
    EXPECT_EQ(s["command"]["exit_code"], 0);
    EXPECT_GT(s["outputs"][0]["lines_lost"].get<long>(), 0);
    EXPECT_EQ(left_behind({"bytes", "summary.json"}), std::vector<std::string>{});
}

// While the byte log's reader stalls with the pipe full, a polite signal still reaches the
// command and ends the run, after the bounded wait for the reader.
TEST_F(SimOutputs, StalledReaderDoesNotHoldUpASignal)
{
    const fs::path bytes = make_fifo(tmp_, "bytes");
    StalledReader reader(bytes);
    ASSERT_TRUE(reader.is_open());
    std::vector<std::string> argv{robot_sim, "--bytes", bytes.string()};
    const auto flood = flood_command("while sleep 0.05; do :; done");
    argv.insert(argv.end(), flood.begin(), flood.end());
    const std::string err = (tmp_ / "err").string();
    testing_support::RunningSim running(argv, tmp_.str(), err);
    ASSERT_TRUE(running.wait_line("flooded", 30s));
    kill(running.pid(), SIGTERM);
    EXPECT_EQ(running.wait_exit(30s), sim::own_failure_exit_status);
    EXPECT_NE(testing_support::read_file(err).find("lines left out at the end of the run"), std::string::npos)
        << testing_support::read_file(err);
    EXPECT_EQ(left_behind({"bytes", "err"}), std::vector<std::string>{});
}

// A FIFO that no reader opens: robot_sim waits for one, and a polite signal ends the wait.
TEST_F(SimOutputs, SignalEndsTheWaitForAReader)
{
    const fs::path summary = make_fifo(tmp_, "summary");
    const std::string err = (tmp_ / "err").string();
    testing_support::RunningSim running({robot_sim, "--summary", summary.string(), "--", "true"}, tmp_.str(),
                                        err);
    for (int i = 0; i < 1000 && testing_support::read_file(err).find("waiting") == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(testing_support::read_file(err).find("--summary " + summary.string() + ": waiting up to"),
              std::string::npos);
    kill(running.pid(), SIGTERM);
    EXPECT_EQ(running.wait_exit(10s), 128 + SIGTERM);
    EXPECT_EQ(left_behind({"summary", "err"}), std::vector<std::string>{});
}

// A full disk (the full device) and a file-size limit: the write fails, robot_sim says so at
// once and goes on; the command runs to its end; robot_sim ends with its own status, not
// killed by SIGXFSZ, and takes its directory with it.
TEST_F(SimOutputs, FullDiskAndFileSizeLimit)
{
    constexpr long limit = 64 * 1024;
    const struct {
        const char *name;
        std::string bytes;
        long file_size_limit;
        std::string why;
    } cases[] = {
        {"full disk", "/dev/full", 0, "No space left on device"},
        {"file-size limit", (tmp_ / "bytes.log").string(), limit, "File too large"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ProgramOptions o = options();
        o.file_size_limit = c.file_size_limit;
        std::vector<std::string> argv{robot_sim, "--bytes", c.bytes, "--summary",
                                      (tmp_ / "summary.json").string()};
        const auto flood = flood_command("echo done");
        argv.insert(argv.end(), flood.begin(), flood.end());
        const auto run = testing_support::run_program(argv, o);
        ASSERT_TRUE(run.exited) << "ended by signal " << run.signal << ": " << run.err;
        EXPECT_EQ(run.status, sim::own_failure_exit_status) << run.err;
        EXPECT_EQ(run.out, "flooded\ndone\n");
        EXPECT_NE(run.err.find("robot_sim: --bytes " + c.bytes + ": cannot write it: " + c.why +
                               " (the run goes on without it)"),
                  std::string::npos)
            << run.err;
        const auto s =
            nlohmann::json::parse(testing_support::read_file(tmp_ / "summary.json"), nullptr, false);
        ASSERT_TRUE(s.is_object());
        EXPECT_EQ(s["outputs"][0]["error"], c.why);
        EXPECT_GT(s["outputs"][0]["lines_lost"].get<long>(), 0);
        EXPECT_EQ(s["exit_status"], sim::own_failure_exit_status);
        EXPECT_EQ(left_behind({"bytes.log", "summary.json"}), std::vector<std::string>{});
    }
    EXPECT_EQ(fs::file_size(tmp_ / "bytes.log"), static_cast<std::uintmax_t>(limit))
        << "written up to the limit";
}

// An output that cannot be opened is refused before anything is made.
TEST_F(SimOutputs, UnwritablePathIsRefusedFirst)
{
    testing_support::write_file(tmp_ / "file", "x");
    for (const std::string option : {"--trace", "--bytes", "--summary"}) {
        SCOPED_TRACE(option);
        const std::string path = (tmp_ / "file" / "out").string();
        const auto run =
            testing_support::run_program({robot_sim, option, path, "--", "sh", "-c", "echo ran"}, options());
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, sim::own_failure_exit_status);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(option + " " + path + ": cannot write it: Not a directory"), std::string::npos)
            << run.err;
        EXPECT_EQ(left_behind({"file"}), std::vector<std::string>{});
    }
    const auto same = testing_support::run_program({robot_sim, "--trace", (tmp_ / "out").string(), "--bytes",
                                                    (tmp_ / "." / "out").string(), "--", "true"},
                                                   options());
    EXPECT_EQ(same.status, sim::own_failure_exit_status);
    EXPECT_NE(same.err.find("the same file as --trace"), std::string::npos) << same.err;
}

} // namespace
