// How long the ranges the ultrasonic polling task publishes stay not whole (one of the three
// -1, or not that channel's own range) after the unit loses one reply or answers one late,
// with every other request answered at once. The robot stands still, so each channel has one
// right range; any other value published is counted as wrong.
//
//   build/bin/sonar_blind_bench [TRIALS]     (default 20 per case)
//
// Prints, per case, the median and the longest time not whole, from the first sample that
// was not whole to the first that was whole again (samples every millisecond).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <pthread.h>
#include <thread>
#include <vector>

#include "sim/simulator.hpp"
#include "sonar/sonar_mean.h"
#include "state/robot_state.h"
#include "state/shared_access.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// At (1000, 1000) facing +x: ahead 4000 - 1000 - 200 = 2800 mm, left 3000 - 1000 - 200 =
// 1800 mm, right 1000 - 200 = 800 mm; range values are the count + 20.
constexpr int own[] = {0, 2820, 1820, 820};
constexpr auto settle = milliseconds(1500); // whole this long before each trial
constexpr auto give_up = milliseconds(5000);

struct Ranges {
    int v[4];
    bool whole() const { return v[1] == own[1] && v[2] == own[2] && v[3] == own[3]; }
    bool wrong() const
    {
        for (int c = 1; c <= 3; ++c)
            if (v[c] != own[c] && v[c] != -1)
                return true;
        return false;
    }
};

Ranges published()
{
    return {{0, robot::load_shared(sensor.uss1), robot::load_shared(sensor.uss2),
             robot::load_shared(sensor.uss3)}};
}

// Waits until the ranges have been whole for `settle`; false if that did not come.
bool wait_settled()
{
    const auto end = Clock::now() + milliseconds(10000);
    auto whole_since = Clock::now();
    while (Clock::now() < end) {
        if (!published().whole())
            whole_since = Clock::now();
        else if (Clock::now() - whole_since >= settle)
            return true;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return false;
}

struct Trial {
    double blind_ms = -1; // -1: never not whole
    int wrong = 0;        // samples with a wrong range
};

Trial one_trial(const std::function<void()> &fault)
{
    Trial t;
    fault();
    const auto start = Clock::now();
    Clock::time_point blind_from{};
    bool blind = false;
    while (Clock::now() - start < give_up) {
        const Ranges r = published();
        t.wrong += r.wrong() ? 1 : 0;
        if (!r.whole() && !blind) {
            blind = true;
            blind_from = Clock::now();
        } else if (r.whole() && blind) {
            t.blind_ms = std::chrono::duration<double, std::milli>(Clock::now() - blind_from).count();
            return t;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    if (blind)
        t.blind_ms = std::chrono::duration<double, std::milli>(give_up).count();
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    const int trials = argc > 1 ? std::atoi(argv[1]) : 20;
    if (trials <= 0) {
        std::fprintf(stderr, "usage: sonar_blind_bench [TRIALS]\n");
        return 2;
    }
    sim::Simulator robot;
    robot.export_env();
    robot.model().set_pose({1000, 1000, 0});
    sim::SonarUnit &unit = robot.sonar_unit();

    pthread_t uss;
    if (pthread_create(&uss, nullptr, uss_thread, nullptr) != 0) {
        std::fprintf(stderr, "sonar_blind_bench: cannot start the polling task\n");
        return 1;
    }
    struct Case {
        const char *what;
        std::function<void()> fault;
    } cases[] = {
        {"one reply lost on channel 1", [&] { unit.lose(1); }},
        {"one reply lost on channel 2", [&] { unit.lose(2); }},
        {"one reply lost on channel 3", [&] { unit.lose(3); }},
        {"two replies lost on channel 1", [&] { unit.lose(1, 2); }},
        {"one reply 150 ms late on channel 1", [&] { unit.answer_late(1, milliseconds(150)); }},
        {"one reply 400 ms late on channel 1", [&] { unit.answer_late(1, milliseconds(400)); }},
    };
    std::printf("%-36s %10s %10s %8s\n", "case", "median ms", "max ms", "wrong");
    int status = 0;
    for (const Case &c : cases) {
        std::vector<double> blind;
        int wrong = 0;
        for (int i = 0; i < trials; ++i) {
            if (!wait_settled()) {
                std::fprintf(stderr, "sonar_blind_bench: %s: the ranges did not settle\n", c.what);
                status = 1;
                break;
            }
            const Trial t = one_trial(c.fault);
            wrong += t.wrong;
            if (t.blind_ms >= 0)
                blind.push_back(t.blind_ms);
        }
        std::sort(blind.begin(), blind.end());
        if (blind.empty()) {
            std::printf("%-36s %10s %10s %8d\n", c.what, "whole", "whole", wrong);
            continue;
        }
        std::printf("%-36s %10.0f %10.0f %8d\n", c.what, blind[blind.size() / 2], blind.back(), wrong);
        std::fflush(stdout);
    }
    robot::store_shared(uss_stop, 1);
    pthread_join(uss, nullptr);
    return status;
}
