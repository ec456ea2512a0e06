// robot_bytes: reads a byte log (a recording made on the robot with ROBOT_BYTES, or the
// simulator's --bytes log) and prints it as exchanges or as a table of readings.
//
//   robot_bytes exchanges [--device LIST] FILE
//   robot_bytes readings [--device LIST] FILE
//   robot_bytes compare [--device LIST] RECORDING RUN
//
// See usage_text below. Exit status 0; 1 when a file cannot be read or holds a line that is
// not a byte log line (named as FILE:LINE); 2 for bad arguments; 3 when compare finds that
// the run differs.
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bytes/byte_log_format.h"
#include "bytes/byte_log_reader.hpp"
#include "programs/robot_bytes/compare.hpp"
#include "programs/robot_bytes/exchanges.hpp"

namespace {

// Also returned when standard output cannot be flushed, not only for a log that cannot be read.
constexpr int status_bad_log = 1;
constexpr int status_usage = 2;
constexpr int status_differs = 3;

// Printed as it stands by --help. The column list under "readings" repeats the columns array of
// exchanges.cpp by hand, so a change there has to be made here as well.
const char usage_text[] =
    R"(usage: robot_bytes exchanges [--device LIST] FILE
       robot_bytes readings [--device LIST] FILE
       robot_bytes compare [--device LIST] RECORDING RUN
       robot_bytes --help

Reads FILE, a byte log: a recording made on the robot (ROBOT_BYTES=FILE in the environment
of a program that links the modules) or the simulator's own (robot_sim --bytes FILE), format
version 1 or a log without a header.

  exchanges   one line per request and its reply, in the order they began:
                T_MS DEVICE REQUEST -> REPLY in DELAY ms
              both decoded as the modules decode them, the bytes in brackets; DELAY runs
              from the request to the reply's last byte. Bytes a device sent with no request
              open are "(no request) -> unasked [...]". A line "# N lines lost here" stands
              where the log left lines out.
  readings    a CSV table, one row per exchange that gave the program a value or carried a
              command, at the time it had it (the reply's last byte, or the request):
                t_ms,device,uss1,uss2,uss3,compass_tenths,heading,wheel_count_r,
                wheel_count_l,wheel_speed_r,wheel_speed_l,motor_l_speed,motor_r_speed,
                motor_l_count,motor_r_count,contacts,ir_code
              uss1..3 the range values as sonar_read gives them (count + 20, 99999 nothing in
              range, -1 a reply that did not come whole); compass_tenths the compass's reading
              and heading the calibrated whole degrees the program keeps in retang (9999 for a
              short or unreadable reply); wheel counts and speeds of the wheel board; the speed
              sent to each motor driver and the pulse count of its status reply; the sensor
              board's contact sample and infrared code. A row fills only what its exchange
              gives. Tones are not in the table: the speaker is driven through the beep
              command, not a device line, so no byte log holds them.
  compare     whether RUN asked each device what RECORDING asked it, by the rules
              robot_sim --replay answers by: what a device is told in the same order, the
              motor drivers' status requests and the wheel board's count queries in the same
              order too but more or fewer of them before a command, and the readings (ranges,
              headings, codes) at any rate. One line per device:
                motor_l   as recorded: 308 requests in order (2 held, 0 passed over), 0 readings
                motor_l   differs: RUN:1234 sends [01 00 32 03] where RECORDING:1201 has [01 69 32 03]
              Made for a replay's log (robot_sim --replay RECORDING --bytes RUN) and for two
              runs of one program.

Options:
  --device LIST   only these devices, a comma-separated list of names as in the log
                  (velkS0, motor_l, motor_r, ttyS0, ttyS1, irs_ts_ws, irs_code, motor_fdN)
  --help          this text

Exit status: 0; 1 when FILE cannot be read or a line of it is no byte log line (the message
names FILE:LINE and what is wrong); 2 for bad arguments; 3 when compare finds a device that
differs.
)";

// Does not return, and callers count on it: main goes on to use args[0] and logs[1] with no
// further check after reporting that they are missing. It writes to stderr, so a table sent to a
// file gets no error text mixed in.
[[noreturn]] void usage_error(const std::string &why)
{
    std::fprintf(stderr, "robot_bytes: %s\n", why.c_str());
    std::fputs(
        "usage: robot_bytes exchanges|readings [--device LIST] FILE, robot_bytes compare [--device LIST] "
        "RECORDING RUN (robot_bytes --help)\n",
        stderr);
    std::exit(status_usage);
}

std::set<std::string> device_list(const std::string &list)
{
    std::set<std::string> names;
    std::istringstream in(list);
    for (std::string name; std::getline(in, name, ',');) {
        // Catches a leading or doubled comma, as in "motor_l,,ttyS0". A comma at the very end
        // passes, because getline finds nothing more to read after it and the loop just stops.
        if (name.empty())
            usage_error("--device: an empty device name in \"" + list + "\"");
        names.insert(name);
    }
    // Reached for an empty list, where the loop body does not run. An empty set must not get out
    // of here, since main takes it to mean that all devices are wanted.
    if (names.empty())
        usage_error("--device needs a list of device names");
    return names;
}

void print_exchanges(const robot_bytes::ByteLogFile &log, const std::vector<robot_bytes::Exchange> &exchanges)
{
    // The chunk count is that of the whole log, even when --device has narrowed the exchanges
    // printed below it.
    std::printf("# %s: program %s, started %s, format version %d, %zu chunks\n", log.path.c_str(),
                log.program.empty() ? "unknown" : log.program.c_str(),
                log.start.empty() ? "unknown" : log.start.c_str(), log.version, log.chunks.size());
    for (const auto &e : exchanges) {
        // The note goes before the exchange because the lines were lost ahead of it; those lost
        // after the last exchange are noted once the loop is done.
        if (e.lost_before != 0)
            std::printf("# %lu lines lost here\n", e.lost_before);
        std::printf("%s\n", robot_bytes::describe(e).c_str());
    }
    if (log.lost_at_end != 0)
        std::printf("# %lu lines lost here\n", log.lost_at_end);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // Looked for ahead of all other checks, so --help works in any position and even beside
    // arguments that would be refused.
    for (const auto &a : args) {
        if (a == "--help" || a == "-h") {
            std::fputs(usage_text, stdout);
            return 0;
        }
    }
    if (args.empty())
        usage_error("no subcommand");
    // The subcommand has to come first: with "--device motor_l readings FILE", "--device" itself
    // is refused as an unknown subcommand.
    const std::string command = args[0];
    if (command != "exchanges" && command != "readings" && command != "compare")
        usage_error("unknown subcommand \"" + command + "\"");
    const std::size_t want_files = command == "compare" ? 2 : 1;
    std::set<std::string> only;
    std::vector<std::string> files;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--device") {
            if (i + 1 >= args.size())
                usage_error("--device needs a list of device names");
            // The increment steps over the list so that it is not taken for a file. A second
            // --device replaces the earlier list and does not add to it.
            only = device_list(args[++i]);
        } else if (args[i].rfind("--", 0) == 0) {
            // Only a leading double dash makes an option; an argument such as "-x" is taken as a
            // file name.
            usage_error("unknown option " + args[i]);
        } else if (files.size() < want_files) {
            files.push_back(args[i]);
        } else {
            usage_error(want_files == 1 ? "one FILE only, not also " + args[i]
                                        : "two files only, not also " + args[i]);
        }
    }
    // Together with the limit in the loop this leaves exactly want_files names, which is what
    // makes logs[0], and logs[1] for compare, valid below.
    if (files.size() < want_files)
        usage_error(want_files == 1 ? "no FILE" : "compare takes RECORDING and RUN");

    std::vector<robot_bytes::ByteLogFile> logs;
    // All files are read before anything is printed, so a bad second log leaves standard output
    // empty rather than holding half a result.
    try {
        for (const std::string &file : files)
            logs.push_back(robot_bytes::read_byte_log_file(file));
    } catch (const robot_bytes::BadLog &e) {
        std::fprintf(stderr, "robot_bytes: %s\n", e.what());
        return status_bad_log;
    }
    if (command == "compare") {
        // The logs go in whole, and compare_logs applies the device list itself; the filtering
        // further down is for the other two subcommands.
        const robot_bytes::Comparison c = robot_bytes::compare_logs(logs[0], logs[1], only);
        for (const std::string &line : c.lines)
            std::printf("%s\n", line.c_str());
        // Output is buffered, so a full disk may show only at this flush. The failure outranks the
        // verdict: without the test a truncated report could still end with status 0.
        if (std::fflush(stdout) != 0)
            return status_bad_log;
        return c.same ? 0 : status_differs;
    }
    robot_bytes::ByteLogFile &log = logs[0];
    std::vector<robot_bytes::Exchange> exchanges = robot_bytes::exchanges_of(log.chunks);
    if (!only.empty()) {
        // Lines lost before a device left out are still lost before the next one kept.
        std::vector<robot_bytes::Exchange> kept;
        unsigned long lost = 0;
        for (auto &e : exchanges) {
            // Counts from dropped exchanges pile up until one is kept: with 3 lines lost before a
            // dropped exchange and 2 before the next, kept one, the kept one reports 5. Setting
            // lost back to 0 prevents counting them twice.
            lost += e.lost_before;
            if (only.count(e.device) == 0)
                continue;
            e.lost_before = lost;
            lost = 0;
            kept.push_back(std::move(e));
        }
        // Whatever was lost after the last kept exchange has none left to carry it, so it joins
        // the count for the end of the log.
        log.lost_at_end += lost;
        exchanges = std::move(kept);
    }
    if (command == "exchanges") {
        print_exchanges(log, exchanges);
    } else {
        // The header is printed even when no exchange gives a reading, so the output is still a
        // table, with no rows. Lost lines are not mentioned in it.
        std::printf("%s\n", robot_bytes::readings_csv_header().c_str());
        for (const auto &row : robot_bytes::readings_csv_rows(exchanges))
            std::printf("%s\n", row.c_str());
    }
    return std::fflush(stdout) == 0 ? 0 : status_bad_log;
}
