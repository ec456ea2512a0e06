// robot_scenarios: runs scenario files (sim/scenarios/scenario_file.hpp) on the simulated
// robot, several at a time, and says which passed.
//
//   robot_scenarios [--jobs N] [--time-scale N [--no-rerun]] [--junit FILE] [--keep DIR]
//                   [--bin DIR] [--robot-sim PATH] FILE|FOLDER...
//
// Every scenario of every file (a folder stands for the .toml files in it) runs in a
// robot_sim of its own (sim/scenarios/scenario_run.hpp), N at a time; a line per scenario as
// it ends (PASS, FAIL or ERROR, its name, its simulated time, the first unmet expectation),
// then a total. --junit writes the JUnit XML report (sim/scenarios/junit.hpp); the artefacts
// of each failed scenario are kept in DIR/SUITE/NAME (default scenarios-failed). On a faster
// clock, every real delay of the machine is that many times longer for the robot, so a
// scenario that fails there is run once more at 1x, right after in the same slot, and judged
// by that run (the faster run's artefacts in DIR/SUITE/NAME/at-Nx); --no-rerun: not. Exit status
// (also in the README): 0 all passed; 1 a scenario failed or could not be judged; 2 refused
// (an option, a scenario file, an output that cannot be made): nothing was run; 128 + N when
// signal N stopped the runner (passed on to every robot_sim running; the report written for
// what ran).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "sim/runner/options.hpp"
#include "sim/scenarios/junit.hpp"
#include "sim/scenarios/scenario_file.hpp"
#include "sim/scenarios/scenario_run.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int all_passed_status = 0;
constexpr int failed_status = 1;
constexpr int refused_status = 2;

constexpr const char *default_keep = "scenarios-failed";

struct Args {
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    std::optional<double> time_scale;
    std::string scale_text; // the scale as robot_sim is given it
    bool rerun = true;      // a failure on a faster clock is run again at 1x
    std::string junit;
    std::string keep = default_keep;
    std::string bin;
    std::string robot_sim;
    std::vector<std::string> files;
};

[[noreturn]] void refuse(const std::string &why)
{
    std::fprintf(stderr, "robot_scenarios: %s\n", why.c_str());
    std::exit(refused_status);
}

fs::path own_folder()
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

Args read_args(int argc, char **argv)
{
    Args a;
    CLI::App app{"robot_scenarios: runs scenario files on the simulated robot, several at a time, and says which "
                 "passed.\nEach scenario runs in a robot_sim of its own; a line per scenario, then a total.",
                 "robot_scenarios"};
    app.footer("Exit status: 0 all passed; 1 a scenario failed or could not be judged; 2 refused (an option, a "
               "scenario file, an output), nothing run; 128 + N when signal N stopped it.\nThe README describes "
               "the scenario format (\"Scenario files\").");
    app.get_formatter()->column_width(26);
    app.add_option("--jobs,-j", a.jobs, "scenarios run at a time (default: the processors, here " +
                                            std::to_string(a.jobs) + ")")
        ->check(CLI::Range(1u, 256u));
    double scale = 0;
    app.add_option("--time-scale", scale,
                   "run each robot_sim on a clock N times faster (its --time-scale); a scenario that fails so "
                   "runs again at 1x and is judged by that run")
        ->type_name("N");
    bool no_rerun = false;
    app.add_flag("--no-rerun", no_rerun, "with --time-scale: a failure on the faster clock is final");
    app.add_option("--junit", a.junit, "write the JUnit XML report here")->type_name("FILE");
    app.add_option("--keep", a.keep,
                   std::string("keep the artefacts of each failed scenario in DIR/SUITE/NAME (default ") +
                       default_keep + "; a failure on the faster clock in its at-Nx/)")
        ->type_name("DIR");
    app.add_option("--bin", a.bin,
                   "where a program named without '/' in a scenario's command is (default: this program's folder)")
        ->type_name("DIR");
    app.add_option("--robot-sim", a.robot_sim, "the robot_sim to run (default: the one in this program's folder)")
        ->type_name("PATH");
    app.add_option("FILE", a.files, "scenario files, or folders of them (*.toml)")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        std::fputs(app.help().c_str(), stdout);
        std::exit(0);
    } catch (const CLI::ParseError &e) {
        std::fprintf(stderr, "robot_scenarios: %s\n%s", e.what(), app.help().c_str());
        std::exit(refused_status);
    }
    if (app.count("--time-scale")) {
        // robot_sim says whether it has a scaled clock, and what it takes.
        std::ostringstream n;
        n << scale;
        const std::string scale_text = n.str();
        const char *check[] = {"robot_sim", "--time-scale", scale_text.c_str(), "--", "true"};
        const sim::ParsedSimOptions p = sim::parse_sim_options(5, check);
        if (p.action != sim::ParsedSimOptions::Action::run)
            refuse("--time-scale " + scale_text + ": robot_sim cannot run so: " + p.text);
        a.time_scale = scale;
        a.scale_text = scale_text;
    }
    a.rerun = !no_rerun && a.time_scale && *a.time_scale > 1;
    // Absolute: each robot_sim runs in its scenario's own working folder.
    const fs::path own = own_folder();
    a.bin = a.bin.empty() ? own.string() : fs::absolute(a.bin).lexically_normal().string();
    a.robot_sim = a.robot_sim.empty() ? (own / "robot_sim").string() : fs::absolute(a.robot_sim).string();
    if (access(a.robot_sim.c_str(), X_OK) != 0)
        refuse("no robot_sim to run at " + a.robot_sim + " (--robot-sim PATH)");
    return a;
}

// The scenario files named: a folder's *.toml in name order.
std::vector<std::string> scenario_files(const std::vector<std::string> &named)
{
    std::vector<std::string> out;
    for (const std::string &n : named) {
        std::error_code ec;
        if (!fs::is_directory(n, ec)) {
            out.push_back(n);
            continue;
        }
        std::vector<std::string> in_folder;
        for (const fs::directory_entry &e : fs::directory_iterator(n, ec))
            if (e.path().extension() == ".toml")
                in_folder.push_back(e.path().string());
        if (in_folder.empty())
            refuse(n + ": a folder without scenario files (*.toml)");
        std::sort(in_folder.begin(), in_folder.end());
        out.insert(out.end(), in_folder.begin(), in_folder.end());
    }
    return out;
}

std::vector<sim::Scenario> read_all(const std::vector<std::string> &files, const std::string &bin)
{
    std::vector<sim::Scenario> all;
    std::map<std::string, std::string> suites; // suite name, its file
    for (const std::string &f : files) {
        std::vector<sim::Scenario> list;
        try {
            list = sim::read_scenarios(f, {.bin_dir = bin});
        } catch (const sim::ScenarioError &e) {
            refuse(e.what());
        }
        const auto [it, fresh] = suites.emplace(list.front().suite, f);
        if (!fresh)
            refuse(f + ": its scenarios would be reported and kept as " + it->first + ", as those of " + it->second +
                   ": give the files different names");
        all.insert(all.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    }
    return all;
}

// The stop signals, taken by a thread of their own and passed on to every robot_sim running.
class StopSignals {
public:
    StopSignals()
    {
        sigemptyset(&set_);
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&set_, sig);
        // Held back in every thread from here on, and let through again in each robot_sim.
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    }
    void start(sim::Children &children)
    {
        thread_ = std::thread([this, &children] {
            const timespec slice{0, 200'000'000};
            while (!done_) {
                const int sig = sigtimedwait(&set_, nullptr, &slice);
                if (sig <= 0)
                    continue;
                int none = 0;
                first_.compare_exchange_strong(none, sig);
                children.signal_all(sig);
            }
        });
    }
    void stop()
    {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    int first() const { return first_; }

private:
    sigset_t set_;
    std::thread thread_;
    std::atomic<bool> done_ = false;
    std::atomic<int> first_ = 0;
};

const char *outcome_word(const sim::CaseReport &r)
{
    if (!r.run)
        return "SKIP ";
    switch (r.verdict.outcome) {
    case sim::Verdict::Outcome::pass:
        return "PASS ";
    case sim::Verdict::Outcome::fail:
        return "FAIL ";
    case sim::Verdict::Outcome::error:
        return "ERROR";
    }
    return "ERROR";
}

// Keeps the artefacts of a scenario's failed runs in `dest` (a run on the faster clock that
// was run again at 1x: in its at-Nx/), or removes an earlier keep when it passed at once; the
// report gets where they went and the ends of the output of the run that failed (the one at
// 1x when both did). Empty, or why something was not kept.
std::string keep_runs(const sim::Scenario &s, const sim::ScenarioRun &run, const sim::ScenarioRun *scaled,
                      const std::string &dest, sim::CaseReport &r)
{
    const bool passed = run.verdict.outcome == sim::Verdict::Outcome::pass;
    if (passed && !scaled) {
        sim::drop_old_keep(dest);
        return "";
    }
    const sim::ScenarioRun &told = passed ? *scaled : run;
    r.out_tail = sim::tail_of(told.output.out);
    r.err_tail = sim::tail_of(told.output.err);
    // Passed at 1x: the folder holds the faster run's alone.
    std::string note = passed ? sim::fresh_keep(dest) : sim::keep_artefacts(s, run, dest);
    if (note.empty() && !passed)
        r.kept = dest;
    if (note.empty() && scaled) {
        const std::string at = dest + "/at-" + r.scale;
        note = sim::keep_artefacts(s, *scaled, at);
        if (note.empty())
            r.scaled_kept = at;
    }
    return note;
}

} // namespace

int main(int argc, char **argv)
{
    StopSignals signals;
    const Args args = read_args(argc, argv);
    const std::vector<sim::Scenario> scenarios = read_all(scenario_files(args.files), args.bin);

    std::ofstream junit;
    if (!args.junit.empty()) {
        junit.open(args.junit, std::ios::trunc);
        if (!junit)
            refuse("--junit " + args.junit + ": cannot write it: " + std::strerror(errno));
    }
    std::error_code ec;
    if (fs::exists(args.keep, ec) && !fs::is_directory(args.keep, ec))
        refuse("--keep " + args.keep + ": not a folder");
    std::string pattern = (fs::temp_directory_path(ec) / "robot_scenarios.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        refuse("cannot make a scratch folder " + pattern + ": " + std::strerror(errno));
    const fs::path scratch = pattern;
    for (const sim::Scenario &s : scenarios)
        fs::create_directories(scratch / s.suite, ec);

    const unsigned jobs = std::min<unsigned>(args.jobs, static_cast<unsigned>(scenarios.size()));
    std::printf("robot_scenarios: %zu scenario%s, %u at a time\n", scenarios.size(), scenarios.size() == 1 ? "" : "s",
                jobs);
    std::fflush(stdout);
    std::size_t name_width = 0;
    for (const sim::Scenario &s : scenarios)
        name_width = std::max(name_width, s.suite.size() + 1 + s.name.size());

    sim::Children children;
    signals.start(children);
    const sim::RunSettings settings{args.robot_sim, args.time_scale};
    const sim::RunSettings real_time{args.robot_sim, std::nullopt};
    const std::string scale = args.scale_text + "x";
    std::vector<sim::CaseReport> reports(scenarios.size());
    std::atomic<std::size_t> next = 0;
    std::mutex print_mu;
    bool kept_any = false, kept_scaled = false;
    const auto started = Clock::now();
    const auto work = [&] {
        for (std::size_t i; (i = next++) < scenarios.size();) {
            const sim::Scenario &s = scenarios[i];
            sim::CaseReport &r = reports[i];
            r.suite = s.suite;
            r.name = s.name;
            r.file = s.file;
            if (children.stopping())
                continue;
            r.run = true;
            sim::ScenarioRun run = sim::run_scenario(s, (scratch / s.suite / s.name).string(), settings, children);
            // A failure on the faster clock may be a delay of the machine's, magnified: run
            // again at 1x, judged by that run.
            std::optional<sim::ScenarioRun> scaled;
            if (args.rerun && run.verdict.from_the_run && !children.stopping()) {
                const fs::path again = scratch / s.suite / ".at-1x"; // no scenario's name starts with '.'
                std::error_code made;
                fs::create_directories(again, made); // else the run says it cannot make its folder
                scaled = std::move(run);
                run = sim::run_scenario(s, (again / s.name).string(), real_time, children);
                r.scaled = scaled->verdict;
                r.scale = scale;
            }
            r.verdict = run.verdict;
            r.wall_s = run.wall_s + (scaled ? scaled->wall_s : 0);
            const std::string dest = (fs::absolute(args.keep) / s.suite / s.name).string();
            const std::string keep_note = keep_runs(s, run, scaled ? &*scaled : nullptr, dest, r);
            std::string line = std::string(outcome_word(r)) + " " + s.suite + "/" + s.name;
            line.resize(std::max(line.size(), 6 + name_width), ' ');
            char times[64];
            std::snprintf(times, sizeof times, "  %7.1f s", r.verdict.simulated_s);
            line += times;
            if (args.time_scale) {
                std::snprintf(times, sizeof times, " (wall %.1f s)", r.wall_s);
                line += times;
            }
            if (!r.verdict.failures.empty())
                line += "  " + r.verdict.failures.front();
            if (r.scaled)
                line += "  (" + sim::rerun_text(r) + ")";
            std::lock_guard lock(print_mu);
            std::printf("%s\n", line.c_str());
            if (!keep_note.empty())
                std::printf("      artefacts not kept: %s\n", keep_note.c_str());
            kept_any = kept_any || !r.kept.empty() || !r.scaled_kept.empty();
            kept_scaled = kept_scaled || !r.scaled_kept.empty();
            std::fflush(stdout);
        }
    };
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < jobs; ++j)
        workers.emplace_back(work);
    for (std::thread &w : workers)
        w.join();
    signals.stop();
    const double wall_s = std::chrono::duration<double>(Clock::now() - started).count();
    fs::remove_all(scratch, ec);

    std::size_t passed = 0, failed = 0, errors = 0, skipped = 0, only_at_1x = 0;
    for (const sim::CaseReport &r : reports) {
        if (!r.run)
            ++skipped;
        else if (r.verdict.outcome == sim::Verdict::Outcome::pass)
            ++passed;
        else if (r.verdict.outcome == sim::Verdict::Outcome::fail)
            ++failed;
        else
            ++errors;
        if (r.run && r.verdict.outcome == sim::Verdict::Outcome::pass && r.scaled)
            ++only_at_1x;
    }
    std::printf("%zu scenario%s: %zu passed", reports.size(), reports.size() == 1 ? "" : "s", passed);
    if (only_at_1x)
        std::printf(" (%zu only at 1x)", only_at_1x);
    std::printf(", %zu failed, %zu could not be judged", failed, errors);
    if (skipped)
        std::printf(", %zu not run (stopped)", skipped);
    std::printf("; %.1f s\n", wall_s);
    if (kept_any) {
        const std::string at_scale = " (of a run that failed at " + scale + ": SUITE/NAME/at-" + scale + ")";
        std::printf("artefacts of the failed scenarios: %s/SUITE/NAME%s\n", args.keep.c_str(),
                    kept_scaled ? at_scale.c_str() : "");
    }
    int status = passed == reports.size() ? all_passed_status : failed_status;
    if (junit.is_open()) {
        junit << sim::junit_xml(reports, wall_s);
        junit.close();
        if (!junit) {
            std::fprintf(stderr, "robot_scenarios: --junit %s: cannot write it\n", args.junit.c_str());
            status = refused_status;
        } else {
            std::printf("JUnit report: %s\n", args.junit.c_str());
        }
    }
    if (signals.first() != 0)
        status = 128 + signals.first();
    return status;
}
