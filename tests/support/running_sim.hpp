// A program (robot_sim, in the tests) started in its own process group with standard output
// on a pipe, for tests that signal it while it runs or read its output as it comes; killed
// with its group, at the latest, when the object goes. Every wait is bounded.
//
//   testing_support::RunningSim sim({robot_sim, "--", "sleep", "5"}, tmp.str());
//   ASSERT_TRUE(sim.wait_line("ready", 10s));
//   kill(sim.pid(), SIGTERM);
//   EXPECT_EQ(sim.wait_exit(10s), 143);
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/program_runner.hpp"

namespace testing_support {

class RunningSim {
public:
    // TMPDIR is `tmpdir` in its environment; standard error goes to `err_file` when given.
    RunningSim(const std::vector<std::string> &argv, const std::string &tmpdir,
               const std::string &err_file = "")
    {
        const auto command = testing_support::host_command(argv, std::getenv("PATH"));
        std::vector<char *> args;
        for (const auto &a : command)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        int p[2];
        if (pipe(p) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            dup2(p[1], STDOUT_FILENO);
            if (!err_file.empty()) {
                const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (err >= 0)
                    dup2(err, STDERR_FILENO);
            }
            close(p[0]);
            close(p[1]);
            setenv("TMPDIR", tmpdir.c_str(), 1);
            testing_support::set_exec_prefix_env();
            execv(args[0], args.data());
            _exit(127);
        }
        close(p[1]);
        out_ = p[0];
    }
    ~RunningSim()
    {
        if (pid_ > 0 && !reaped_) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }
    RunningSim(const RunningSim &) = delete;
    RunningSim &operator=(const RunningSim &) = delete;

    pid_t pid() const { return pid_; }

    // Reads standard output until a line equal to `line` has come; false at the deadline.
    bool wait_line(const std::string &line, std::chrono::milliseconds within)
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            for (const auto &l : lines_of(text_.substr(seen_)))
                if (l == line) {
                    seen_ = text_.find(line + "\n", seen_) + line.size() + 1;
                    return true;
                }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= std::chrono::milliseconds(0))
                return false;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buf[256];
            const ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0)
                return false;
            text_.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Waits (bounded) for the end; its exit status, or -1.
    int wait_exit(std::chrono::milliseconds within)
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

    bool still_running() { return !reaped_ && waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    std::string text_;
    std::size_t seen_ = 0;
};

} // namespace testing_support
