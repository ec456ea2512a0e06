/*
 * Runs one scenario as a robot_sim child process, judges what it left behind and can keep the
 * results. run_scenario builds the argument list, spawns the child with its output going to files,
 * waits up to a wall-clock limit, then reads those files back for judge. Children holds, under a
 * mutex, the pids a stop signal must reach: a pid is added once its child has started and removed
 * when the waiting is over. keep_artefacts needs a finished run: it copies the run's folder, then
 * adds the verdict, the path picture and a command line for running it again.
 */
#include "sim/scenarios/scenario_run.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "sim/runner/exec_prefix.hpp"
#include "sim/scenarios/path_picture.hpp"

extern char **environ;

namespace sim {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A kept folder holds this file: robot_scenarios replaces such a folder, and no other.
constexpr const char *keep_marker = ".robot_scenarios";
// After the guard's SIGTERM, robot_sim's group is killed this much later.
constexpr auto guard_kill_after = std::chrono::seconds(10);

// A file that cannot be opened reads as an empty string, so a run that wrote no summary reaches
// judge with empty text, not an error.
std::string read_whole(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Default stream format, six significant digits: 0.5 gives "0.5", 1234567 gives "1.23457e+06".
std::string number_text(double v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

// Waits up to `for_ms` for the child to end; its wait status then, else nullopt. `pidfd` is -1
// where the kernel has none: the child is then looked at every 20 ms.
std::optional<int> wait_child(pid_t pid, int pidfd, int for_ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(for_ms);
    for (;;) {
        int status = 0;
        // Looked at before the deadline is checked, so a child that ended during the last sleep
        // still gives its status.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return status;
        if (r < 0 && errno != EINTR)
            return 0; // not ours any more: nothing to wait for
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return std::nullopt;
        // A pidfd turns readable when its process ends, so poll returns at once then; otherwise
        // the loop looks again after a second at most.
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 20)));
        }
    }
}

// One number for both kinds of end, as shells do it: exit 3 gives 3, death by SIGKILL (9) gives
// 137.
int status_of(int wait_status)
{
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    return -1;
}

// Starts argv in `cwd`, in a process group of its own (so a stop signal reaches it only as the
// runner passes it on: once), with the signals the runner holds back let through again;
// standard input from /dev/null, output and error to the files.
pid_t spawn(const std::vector<std::string> &argv, const std::string &cwd, const std::string &out_file,
            const std::string &err_file, std::string &why)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // These actions run in the order added. The output files are opened before the change of
    // folder, so a relative path to them is taken from the runner's folder, not from `cwd`.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // Group 0 means a new group whose id is the child's own pid; the kill(-pid, ...) in
    // run_scenario relies on it.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // Returns the error number itself and does not report through errno, hence strerror(err).
    const int err = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
        why = "cannot start " + argv[0] + ": " + std::strerror(err);
        return -1;
    }
    return pid;
}

// The argument with `from` at its start replaced by `to`.
std::string moved(const std::string &arg, const std::string &from, const std::string &to)
{
    return arg.starts_with(from) ? to + arg.substr(from.size()) : arg;
}

} // namespace

// A child started while the runner is stopping is not missed: under the one lock, either
// signal_all finds its pid in the set, or this call finds stopping_ set and sends the SIGTERM
// itself.
void Children::add(pid_t pid)
{
    std::lock_guard lock(mu_);
    pids_.insert(pid);
    if (stopping_)
        kill(pid, SIGTERM);
}

void Children::remove(pid_t pid)
{
    std::lock_guard lock(mu_);
    pids_.erase(pid);
}

void Children::signal_all(int sig)
{
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (pid_t p : pids_)
        kill(p, sig);
}

bool Children::stopping()
{
    std::lock_guard lock(mu_);
    return stopping_;
}

std::vector<std::string> robot_sim_argv(const Scenario &s, const std::string &dir, const RunSettings &settings)
{
    std::vector<std::string> argv{settings.robot_sim, "--summary", dir + "/summary.json", "--trace",
                                  dir + "/trace.csv",  "--bytes",   dir + "/bytes.log"};
    argv.insert(argv.end(), s.sim_options.begin(), s.sim_options.end());
    if (settings.time_scale)
        argv.insert(argv.end(), {"--time-scale", number_text(*settings.time_scale)});
    // Ends robot_sim's own options, so that dashes in the command's arguments are not taken for
    // them.
    argv.push_back("--");
    argv.insert(argv.end(), s.command.begin(), s.command.end());
    return argv;
}

ScenarioRun run_scenario(const Scenario &s, const std::string &dir, const RunSettings &settings,
                         Children &children)
{
    ScenarioRun run;
    run.dir = dir;
    run.argv = robot_sim_argv(s, dir, settings);
    run.cwd = s.cwd.empty() ? dir + "/work" : s.cwd;
    std::error_code ec;
    // Makes one level only: the parent of `dir` must exist. A folder already there is no error.
    fs::create_directory(dir, ec);
    if (!ec && s.cwd.empty())
        fs::create_directory(run.cwd, ec);
    if (ec) {
        run.verdict = {Verdict::Outcome::error, {"cannot make the scenario's folder " + dir + ": " + ec.message()}, 0};
        return run;
    }
    // Only the spawned list goes through emulated_command; run.argv stays as built, and
    // keep_artefacts writes that one out.
    const auto host_argv = emulated_command(run.argv, std::getenv(exec_prefix_variable), std::getenv("PATH"));
    const auto started = Clock::now();
    std::string why;
    const pid_t pid = spawn(host_argv, run.cwd, dir + "/stdout.txt", dir + "/stderr.txt", why);
    if (pid < 0) {
        run.verdict = {Verdict::Outcome::error, {why}, 0};
        return run;
    }
    children.add(pid);
    // Gives -1 where the kernel lacks the call, which wait_child takes as its cue to look at
    // intervals.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const double scale = settings.time_scale.value_or(1.0);
    // The limit is in simulated seconds: 60 s at time scale 2 is 30 s of wall-clock time, plus
    // guard_s.
    const double allowed_s = s.time_limit_s / scale + guard_s;
    std::optional<int> status = wait_child(pid, pidfd, static_cast<int>(allowed_s * 1000));
    bool guarded = false;
    if (!status) {
        guarded = true;
        // To robot_sim alone at first, which leaves it time to end its command and write its
        // files.
        kill(pid, SIGTERM);
        status = wait_child(pid, pidfd, static_cast<int>(std::chrono::milliseconds(guard_kill_after).count()));
        if (!status) {
            // The negative pid addresses the whole group, so processes robot_sim started in it go
            // too.
            kill(-pid, SIGKILL);
            status = wait_child(pid, pidfd, 5000);
        }
    }
    if (pidfd >= 0)
        close(pidfd);
    children.remove(pid);
    run.wall_s = std::chrono::duration<double>(Clock::now() - started).count();

    run.output.robot_sim_status = status ? status_of(*status) : -1;
    run.output.summary = read_whole(dir + "/summary.json");
    run.output.out = read_whole(dir + "/stdout.txt");
    run.output.err = read_whole(dir + "/stderr.txt");
    run.verdict = judge(s.expect, run.output);
    // Comes after judge so that its findings stay in the list, behind the line that says why the
    // run was cut short.
    if (guarded) {
        run.verdict.outcome = Verdict::Outcome::error;
        run.verdict.from_the_run = true;
        run.verdict.failures.insert(run.verdict.failures.begin(),
                                    "robot_sim did not end within " + number_text(allowed_s) +
                                        " s of wall-clock time: ended by the runner");
    }
    return run;
}

// Quotes a word for a POSIX shell unless it has plain characters only. An empty word becomes '' so
// that it is not lost, and it's becomes 'it'\''s'.
std::string shell_word(const std::string &word)
{
    const bool plain = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                               "0123456789_-+=/.,:@%") == std::string::npos;
    if (plain)
        return word;
    std::string q = "'";
    for (char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

void drop_old_keep(const std::string &dest)
{
    std::error_code ec;
    if (fs::exists(fs::path(dest) / keep_marker, ec))
        fs::remove_all(dest, ec);
}

std::string fresh_keep(const std::string &dest)
{
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link at `dest` counts as being
    // there and is refused.
    if (fs::exists(fs::symlink_status(dest, ec))) {
        if (!fs::exists(fs::path(dest) / keep_marker, ec))
            return dest + " is there and is not a folder robot_scenarios kept (left as it is)";
        fs::remove_all(dest, ec);
        if (ec)
            return "cannot remove the earlier " + dest + ": " + ec.message();
    }
    fs::create_directories(dest, ec);
    if (ec)
        return "cannot make " + dest + ": " + ec.message();
    // Written before anything is copied in, so a folder left half filled by a failed copy can
    // still be replaced next time.
    std::ofstream(fs::path(dest) / keep_marker) << "kept by robot_scenarios: replaced on its next run\n";
    return "";
}

// Returns an empty string on success, else the reason. s.course must be set, as the picture is
// drawn on it.
std::string keep_artefacts(const Scenario &s, const ScenarioRun &run, const std::string &dest)
{
    if (std::string why = fresh_keep(dest); !why.empty())
        return why;
    std::error_code ec;
    // `dest` exists by now, so the contents of run.dir land directly in it; links are copied as
    // links, not followed.
    fs::copy(run.dir, dest, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec)
        return "cannot copy " + run.dir + " to " + dest + ": " + ec.message();

    std::string verdict;
    for (const std::string &f : run.verdict.failures)
        verdict += f + "\n";
    std::ofstream(fs::path(dest) / "verdict.txt") << verdict;
    std::ofstream(fs::path(dest) / "path.svg")
        << path_svg(*s.course, read_whole(fs::path(dest) / "trace.csv"), s.suite + "/" + s.name,
                    run.verdict.failures);
    // Paths inside the run's folder are turned to the kept copy: with run.dir /tmp/r and dest
    // /keep/a, /tmp/r/work becomes /keep/a/work. A cwd the scenario names elsewhere stays as it
    // is.
    std::string line = "cd " + shell_word(moved(run.cwd, run.dir, dest)) + " &&";
    for (const std::string &a : run.argv)
        line += " " + shell_word(moved(a, run.dir, dest));
    std::ofstream rerun(fs::path(dest) / "robot_sim.txt");
    rerun << "# " << s.file << ", scenario " << s.name << ": robot_sim as robot_scenarios ran it (it writes the\n"
          << "# summary, trace and byte log here again)\n"
          << line << "\n";
    if (!rerun)
        return "cannot write in " + dest;
    return "";
}

} // namespace sim
