/*
 * Runs a program as a child process and collects its standard output and error until it ends,
 * times out or has printed enough lines. Command, environment and program path are worked out
 * before the fork, so the child has only to set up its descriptors, directory and limits and then
 * exec. The parent alternates between checking for the child's exit and polling the two streams,
 * and finally turns the wait status into the result. Under an emulator, the exec prefix is also
 * handed down in the environment.
 */
#include "tests/support/program_runner.hpp"

#include <algorithm>
#include <map>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "sim/runner/exec_prefix.hpp"

namespace testing_support {

namespace {

// Counts line ends, so a last line still being written does not count towards stop_after_lines.
int count_lines(const std::string &s)
{
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// The file execvp would run for `name` with this PATH ("" when the name is empty; the name
// itself when it holds a slash or no directory of PATH has it, so that exec fails as it would).
std::string find_program(const std::string &name, const std::string &path)
{
    if (name.empty() || name.find('/') != std::string::npos)
        return name;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find(':', start);
        std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty PATH entry means the current directory: ":/bin" tries "./name" before
        // "/bin/name".
        if (dir.empty())
            dir = ".";
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            return name;
        start = end + 1;
    }
}

} // namespace

ProgramRun run_program(const std::vector<std::string> &argv, const ProgramOptions &options)
{
    ProgramRun run;
    int out_read = -1, out_write = -1, err_pipe[2];
    if (options.stdout_tty) {
        termios raw{};
        // Raw mode keeps the terminal from turning each newline into a carriage return and
        // newline.
        cfmakeraw(&raw);
        if (openpty(&out_read, &out_write, nullptr, &raw, nullptr) != 0)
            return run;
    } else {
        int p[2];
        if (pipe(p) != 0)
            return run;
        out_read = p[0];
        out_write = p[1];
    }
    if (pipe(err_pipe) != 0)
        return run;

    const auto path = options.env.find("PATH");
    const std::vector<std::string> command =
        host_command(argv, path != options.env.end() ? path->second.c_str() : std::getenv("PATH"));
    // These pointers refer to the strings in command, which must stay unchanged until the exec.
    std::vector<char *> args;
    for (const auto &a : command)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    // The child's environment and program path are made here, before the fork: the test
    // process has threads (the simulated devices), and a child that allocated between fork
    // and exec could wait for ever on a lock one of them held at the fork.
    std::map<std::string, std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        const char *eq = std::strchr(*e, '=');
        if (eq != nullptr)
            env[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
    }
    // Applied after the inherited variables, so a value from the options replaces the inherited
    // one.
    for (const auto &[k, v] : options.env)
        env[k] = v;
    if (under_emulator())
        env[sim::exec_prefix_variable] = exec_prefix;
    std::vector<std::string> env_lines;
    for (const auto &[k, v] : env)
        env_lines.push_back(k + "=" + v);
    // Pointers are taken only once env_lines is full, because growing the vector could move the
    // strings.
    std::vector<char *> envp;
    for (auto &l : env_lines)
        envp.push_back(l.data());
    envp.push_back(nullptr);
    // If PATH is unset, env["PATH"] adds an empty entry to the map, but the child does not get it,
    // as envp is already built.
    const std::string program = find_program(command.empty() ? "" : command[0], env["PATH"]);

    const pid_t pid = fork();
    if (pid == 0) {
        // A process group of its own lets the parent's kill(-pid) reach processes the child starts
        // as well.
        setpgid(0, 0);
        dup2(out_write, STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, STDIN_FILENO);
        // Drops the descriptors inherited from the test process, including the spare copies of the
        // pipe ends, which would otherwise stay open in the new program.
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        // A failed set-up step shows as exit status 126 and a failed exec as 127. _exit skips the
        // exit handlers and stdio buffers copied from the test process.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(126);
        if (options.file_size_limit > 0) {
            const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                               static_cast<rlim_t>(options.file_size_limit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
        }
        execve(program.c_str(), args.data(), envp.data());
        _exit(127);
    }
    // The parent must give up its write ends, or reading would not reach end of file after the
    // child has gone.
    close(out_write);
    close(err_pipe[1]);
    const int err_read = err_pipe[0];

    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    bool out_open = true, err_open = true, killed = false;
    int status = 0;
    bool reaped = false;
    char buf[4096];
    while (out_open || err_open || !reaped) {
        if (!reaped) {
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                reaped = true;
                // A terminal's reader sees EIO, not end of file, once the child is gone;
                // take what is left and stop reading.
                if (options.stdout_tty) {
                    // Non-blocking, so that the loop below ends when the terminal is empty instead
                    // of waiting for more.
                    fcntl(out_read, F_SETFL, O_NONBLOCK);
                    ssize_t n;
                    while ((n = read(out_read, buf, sizeof buf)) > 0)
                        run.out.append(buf, static_cast<std::size_t>(n));
                    out_open = false;
                }
            }
        }
        const bool over = std::chrono::steady_clock::now() >= deadline;
        const bool enough = options.stop_after_lines > 0 && count_lines(run.out) >= options.stop_after_lines;
        if (!reaped && !killed && (over || enough)) {
            // The group may not exist yet if the child has not reached setpgid, so the child is
            // also killed by its own pid.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            killed = true;
        }
        // A process that left the group can hold a stream open after the kill. Reading is given up
        // 5 s after the deadline, so at 25 s for a 20 s timeout, even if the line limit caused the
        // kill earlier.
        if (killed && over && std::chrono::steady_clock::now() >= deadline + std::chrono::seconds(5))
            break;
        pollfd p[2];
        int np = 0;
        if (out_open)
            p[np++] = {out_read, POLLIN, 0};
        if (err_open)
            p[np++] = {err_read, POLLIN, 0};
        if (np == 0) {
            if (!reaped)
                usleep(2000);
            continue;
        }
        // The 20 ms limit brings the loop back to check for exit and deadline while the program is
        // silent.
        if (poll(p, static_cast<nfds_t>(np), 20) <= 0)
            continue;
        for (int i = 0; i < np; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(p[i].fd, buf, sizeof buf);
            // The stream is told by descriptor, not by index, because stderr moves to slot 0 once
            // stdout has closed.
            std::string &into = p[i].fd == out_read ? run.out : run.err;
            if (n > 0) {
                into.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                (p[i].fd == out_read ? out_open : err_open) = false;
            }
        }
    }
    close(out_read);
    close(err_read);
    if (!reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // exited means the program ended by itself, by exit or by its own signal. After a kill from
    // here it stays false, while signal still records SIGKILL.
    if (WIFEXITED(status) && !killed) {
        run.exited = true;
        run.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
        run.exited = !killed;
    }
    return run;
}

std::vector<std::string> host_command(const std::vector<std::string> &argv, const char *path)
{
    return sim::emulated_command(argv, exec_prefix, path);
}

void set_exec_prefix_env()
{
    if (under_emulator())
        setenv(sim::exec_prefix_variable, exec_prefix, 1);
}

// "a\r\nb" gives "a" and "b": a carriage return is dropped only before a newline. Empty lines are
// kept, and a closing newline adds no extra line.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::string cur;
    for (char c : text) {
        if (c == '\n') {
            if (!cur.empty() && cur.back() == '\r')
                cur.pop_back();
            lines.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        lines.push_back(cur);
    return lines;
}

} // namespace testing_support
