// Runs each case of a bench in a child process of its own, at most `jobs` at once. A child
// runs run_one on its case and writes the Outcome back through a pipe; the parent looks at
// its children every 50 ms, and kills one still going after `deadline` and marks it hung
// (its outcome stays as it was). Returns false when a pipe cannot be made.
#pragma once

#include <chrono>
#include <csignal>
#include <cstddef>
#include <sys/wait.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

template <class Outcome, class Run, class F>
bool run_in_children(const std::vector<Run> &runs, std::size_t jobs, std::chrono::milliseconds deadline,
                     F run_one, std::vector<Outcome> &outcomes, std::vector<int> &hung)
{
    static_assert(std::is_trivially_copyable_v<Outcome>, "an Outcome goes through a pipe as bytes");
    struct Child {
        pid_t pid;
        int fd;
        std::size_t index;
        std::chrono::steady_clock::time_point started;
    };
    std::vector<Child> children;
    std::size_t next = 0;
    while (next < runs.size() || !children.empty()) {
        while (next < runs.size() && children.size() < jobs) {
            int p[2];
            if (pipe(p) != 0)
                return false;
            const pid_t pid = fork();
            if (pid == 0) {
                close(p[0]);
                const Outcome o = run_one(runs[next]);
                [[maybe_unused]] ssize_t w = write(p[1], &o, sizeof o);
                _exit(0);
            }
            close(p[1]);
            children.push_back({pid, p[0], next, std::chrono::steady_clock::now()});
            ++next;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (auto it = children.begin(); it != children.end();) {
            int status = 0;
            if (waitpid(it->pid, &status, WNOHANG) == it->pid) {
                Outcome o;
                if (read(it->fd, &o, sizeof o) == static_cast<ssize_t>(sizeof o))
                    outcomes[it->index] = o;
                close(it->fd);
                it = children.erase(it);
            } else if (std::chrono::steady_clock::now() - it->started > deadline) {
                kill(it->pid, SIGKILL);
                waitpid(it->pid, &status, 0);
                hung[it->index] = 1;
                close(it->fd);
                it = children.erase(it);
            } else {
                ++it;
            }
        }
    }
    return true;
}
