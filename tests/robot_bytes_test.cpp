// robot_bytes: a byte log decoded into exchanges and readings (one log that has every device's
// requests, replies that come whole, short, wrong, late or unasked, and lost lines), logs it
// refuses, and a recording made by a control program under the simulated robot, which must
// match the simulator's own log of the same run exchange for exchange.
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bytes/byte_log_reader.hpp"
#include "programs/robot_bytes/compare.hpp"
#include "programs/robot_bytes/exchanges.hpp"
#include "tests/support/image_checker_env.hpp"
#include "tests/support/program_runner.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

using robot_bytes::ByteLogFile;
using robot_bytes::Bytes;
using robot_bytes::Exchange;
using testing_support::ScratchDir;

// ROBOT_BIN_DIR is a macro set outside this source. The string is built once at start-up, before
// any test body runs, and the program tests put it in front of their arguments.
const std::string robot_bytes_program = std::string(ROBOT_BIN_DIR) + "/robot_bytes";

// Each device's cases in time; the compass's heading 900 tenths reads 94 degrees once
// calibrated (heading_map's table).
const char every_device_log[] = R"(# robot-bytes 1 program=table start=2025-03-14T09:26:53.589Z
0.500 ttyS0 > 05
1.000 ttyS0 < 01
1.500 ttyS0 > 2c
1.700 ttyS0 > 01
2.000 ttyS0 < 02
2.100 ttyS0 > 00 ff
3.000 ttyS0 < 03
3.200 ttyS0 > 2c
4.000 ttyS0 < 01
10.000 motor_l < 01 f6
10.001 motor_l < 32 03
10.500 motor_l > 81
11.000 motor_r < 02
11.400 motor_r > 82 01 69 00 2c 01 00 00
12.000 motor_r < 04
12.300 motor_r > 81
13.000 motor_l < 08
14.000 motor_fd7 < 00
14.100 motor_fd7 > 80
20.000 velkS0 < 01
20.100 velkS0 < 32
21.000 velkS0 < 04
21.100 velkS0 > d2
21.200 velkS0 > 04
21.300 velkS0 > 00
21.400 velkS0 > 00
21.500 velkS0 > 00
21.600 velkS0 > 00
21.700 velkS0 > 00
21.800 velkS0 > 00
22.000 velkS0 < 03
22.100 velkS0 > d2 04 00 00 fe ff ff ff
30.000 ttyS1 < 2a 20 44 4d 20 46 42 20 40 32 31 20 77 34 37 5f 37 34 5f 35 31 5f 34 31 20 0d 0a
31.000 ttyS1 < 72 40 32 31 20 72 32 70 0d 0a
31.500 ttyS1 > 20 30 33 20 38 34
32.000 ttyS1 < 72 40 32 31 20 72 32 70 0d 0a
32.500 ttyS1 > 20 30 33 20 38 5a
40.000 irs_ts_ws > 30 31 30 31 30 31 30 31 30 30 31 31
50.000 irs_code < 01 00 00 00
50.020 irs_code > 41
50.150 irs_code > 41
60.000 lidar < 10 20
60.500 lidar > 30
# 3 lines lost
70.000 ttyS0 > 01
)";

// What describe gives for the log above, one line per exchange and in the same order. The time is
// that of the request's first chunk, and the "in" figure runs from there to the last reply byte:
// channel 1 is asked at 1.000 and its second byte comes at 1.700, so 0.700 ms. Numbers are low
// byte first: 2c 01 is 0x012c, 300, printed as range 320 after an offset of 20, and d2 04 is 1234.
// The reply 00 ff is 0xff00, which reads as nothing in range, 99999. The columns are padded, so
// spaces count in the comparison.
const char every_device_exchanges[] = R"(     0.500 ttyS0     (no request) -> unasked [05]
     1.000 ttyS0     channel 1 [01] -> range 320 [2c 01] in 0.700 ms
     2.000 ttyS0     channel 2 [02] -> nothing in range (99999) [00 ff] in 0.100 ms
     3.000 ttyS0     channel 3 [03] -> short reply, 1 of 2 bytes [2c] in 0.200 ms
     4.000 ttyS0     channel 1 [01] -> no reply
    10.000 motor_l   control speed -10, 50, 3 [01 f6 32 03] -> acknowledge [81] in 0.500 ms
    11.000 motor_r   status [02] -> count 300, status 0x01 0x0069 [82 01 69 00 2c 01 00 00] in 0.400 ms
    12.000 motor_r   start [04] -> wrong acknowledge 0x81 (0x84 expected) [81] in 0.300 ms
    13.000 motor_l   stop [08] -> no reply
    14.000 motor_fd7 clear [00] -> acknowledge [80] in 0.100 ms
    20.000 velkS0    speed right 50 [01 32] -> (no reply expected)
    21.000 velkS0    count right [04] -> 1234 [d2 04 00 00 00 00 00 00] in 0.800 ms
    22.000 velkS0    count both [03] -> right 1234, left -2 [d2 04 00 00 fe ff ff ff] in 0.100 ms
    30.000 ttyS1     configuration "* DM FB @21 w47_74_51_41 \r\n" -> (no reply expected)
    31.000 ttyS1     heading query "r@21 r2p\r\n" -> heading 94 deg (900 tenths) " 03 84" in 0.500 ms
    32.000 ttyS1     heading query "r@21 r2p\r\n" -> not hex " 03 8Z" in 0.500 ms
    40.000 irs_ts_ws (read) -> I/O 01010101 TS 0011 "010101010011"
    50.000 irs_code  selector 1 [01 00 00 00] -> code "A" in 0.020 ms
    50.150 irs_code  (read) -> code "A"
    60.000 lidar     [10 20] -> [30] in 0.500 ms
# 3 lines lost here
    70.000 ttyS0     (no request) -> unasked [01]
)";

const char every_device_readings[] = R"(1.700,ttyS0,320,,,,,,,,,,,,,,
2.100,ttyS0,,99999,,,,,,,,,,,,,
3.200,ttyS0,,,-1,,,,,,,,,,,,
4.000,ttyS0,-1,,,,,,,,,,,,,,
10.500,motor_l,,,,,,,,,,-10,,,,,
11.400,motor_r,,,,,,,,,,,,,300,,
20.000,velkS0,,,,,,,,50,,,,,,,
21.800,velkS0,,,,,,1234,,,,,,,,,
22.100,velkS0,,,,,,1234,-2,,,,,,,,
31.500,ttyS1,,,,900,94,,,,,,,,,,
32.500,ttyS1,,,,,9999,,,,,,,,,,
40.000,irs_ts_ws,,,,,,,,,,,,,,010101010011,
50.020,irs_code,,,,,,,,,,,,,,,A
50.150,irs_code,,,,,,,,,,,,,,,A
)";

// Parses a log held in a string. The name only stands in for a file name: it is what messages
// quote before the line number, so the tests can expect "t.log:2:" or tell rec.log from run.log.
ByteLogFile read_text(const std::string &text, const std::string &name = "t.log")
{
    // The reader takes a stream, so no scratch file is needed here.
    std::istringstream in(text);
    return robot_bytes::read_byte_log(in, name);
}

// Checks the header fields first, then rebuilds the whole listing and compares it as one text, so
// a changed order, a missing exchange or a different space fails as well as a wrong value.
TEST(RobotBytesDecode, EveryDeviceAsExchanges)
{
    const ByteLogFile log = read_text(every_device_log);
    EXPECT_EQ(log.version, 1);
    EXPECT_EQ(log.program, "table");
    EXPECT_EQ(log.start, "2025-03-14T09:26:53.589Z");
    std::string out;
    for (const Exchange &e : robot_bytes::exchanges_of(log.chunks)) {
        // A count of lost lines travels on the next exchange after the gap, whatever its device.
        // Here it is the unasked ttyS0 byte at 70.000, so the note is printed just before that
        // line.
        if (e.lost_before != 0)
            out += "# " + std::to_string(e.lost_before) + " lines lost here\n";
        out += robot_bytes::describe(e) + "\n";
    }
    EXPECT_EQ(out, every_device_exchanges);
}

// Feeds the same log through the table form. The header is compared in full because the rows are
// only commas and values: a column moved in one and not the other would put a reading under the
// wrong name.
TEST(RobotBytesDecode, EveryDeviceAsReadings)
{
    const ByteLogFile log = read_text(every_device_log);
    std::string out;
    for (const std::string &row : robot_bytes::readings_csv_rows(robot_bytes::exchanges_of(log.chunks)))
        out += row + "\n";
    EXPECT_EQ(out, every_device_readings);
    EXPECT_EQ(robot_bytes::readings_csv_header(),
              "t_ms,device,uss1,uss2,uss3,compass_tenths,heading,wheel_count_r,wheel_count_l,wheel_speed_r,"
              "wheel_speed_l,motor_l_speed,motor_r_speed,motor_l_count,motor_r_count,contacts,ir_code");
}

// A chunk cut in two at either end makes the same exchanges.
TEST(RobotBytesDecode, ChunkingDoesNotChangeTheExchanges)
{
    // Keeps only the request and reply bytes. Times are dropped on purpose, since cutting a chunk
    // in two adds a time without changing what was said.
    const auto pairs = [](const std::string &text) {
        std::vector<std::pair<Bytes, Bytes>> out;
        for (const Exchange &e : robot_bytes::exchanges_of(read_text(text).chunks))
            out.emplace_back(e.request, e.reply);
        return out;
    };
    // The first log cuts the 8-byte status reply after three bytes and the 4-byte speed command
    // after two; the second has both whole. Both must give two pairs, 02 with its full reply and
    // 01 05 00 00 with 81. The two halves of the command share the time 1.300, so equal times have
    // to be accepted.
    EXPECT_EQ(pairs("1.000 motor_l < 02\n1.100 motor_l > 82 01 69\n1.200 motor_l > 00 2c 01 00 00\n"
                    "1.300 motor_l < 01 05\n1.300 motor_l < 00 00\n1.400 motor_l > 81\n"),
              pairs("1.000 motor_l < 02\n1.100 motor_l > 82 01 69 00 2c 01 00 00\n"
                    "1.300 motor_l < 01 05 00 00\n1.400 motor_l > 81\n"));
}

TEST(RobotBytesDecode, RefusedLogsNameTheLine)
{
    struct Case {
        const char *name;
        const char *text;
        const char *message;
    } cases[] = {
        {"bad time", "1.000 ttyS0 < 01\n2.5 ttyS0 > 01\n",
         "t.log:2: T_MS is not a number with three decimals"},
        {"time going back", "2.000 ttyS0 < 01\n1.000 ttyS0 > 01\n", "t.log:2: T_MS goes back in time"},
        {"bad hex", "# a comment\n1.000 ttyS0 < 0x1\n", "t.log:2: a byte is not two lower-case hex digits"},
        {"newer version", "# robot-bytes 2 program=x\n",
         "t.log:1: format version 2 is newer than this robot_bytes reads (1)"},
        {"header later on", "1.000 ttyS0 < 01\n# robot-bytes 1 program=x\n",
         "t.log:2: a header line after the first line"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Reaching the line after read_text means the log was accepted, which is the failure. Only
        // BadLog is caught, so an exception of another type also fails the test.
        try {
            read_text(c.text);
            ADD_FAILURE() << "taken";
        } catch (const robot_bytes::BadLog &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// Pins the exit statuses a script can rely on: 0 for success or logs that agree, 1 for a log that
// cannot be opened or read, 2 for wrong usage, 3 for logs that differ.
TEST(RobotBytesProgram, StatusesAndMessages)
{
    ScratchDir dir("robot_bytes_test");
    const std::string good = (dir / "good.bytes").string(), bad = (dir / "bad.bytes").string();
    testing_support::write_file(good, every_device_log);
    testing_support::write_file(bad, "1.000 ttyS0 < 01\n1.000 ttyS0 >\n");
    // The arguments are taken by value because the program's path is inserted in front of them;
    // the caller's list stays as it was, so it can still be printed when a check fails.
    const auto run = [](std::vector<std::string> args) {
        args.insert(args.begin(), robot_bytes_program);
        return testing_support::run_program(args, {});
    };

    auto r = run({"exchanges", "--device", "ttyS1,irs_code", good});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = testing_support::lines_of(r.out);
    // The header, three compass and two code exchanges, and the lines lost before an
    // exchange of a device left out.
    ASSERT_EQ(lines.size(), 1u + 3 + 2 + 1);
    // The gap is reported although the exchange that carries it belongs to ttyS0, which --device
    // left out. Otherwise a filtered listing would look complete.
    EXPECT_EQ(lines.back(), "# 3 lines lost here");
    // The 44 chunks are those of the whole log, not of the two devices chosen.
    EXPECT_EQ(lines[0],
              "# " + good + ": program table, started 2025-03-14T09:26:53.589Z, format version 1, 44 chunks");
    EXPECT_NE(lines[1].find("configuration"), std::string::npos);

    r = run({"readings", bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "robot_bytes: " + bad + ":2: a chunk without bytes\n");
    r = run({"exchanges", (dir / "missing").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "robot_bytes: cannot open " + (dir / "missing").string() + ": No such file or directory\n");
    // Wrong usage in its several forms: no command, an unknown command, no file, one file too
    // many, an option without its value, an unknown option, and compare with other than two files.
    // The usage text must go to the error output.
    for (const auto &args : std::vector<std::vector<std::string>>{{},
                                                                  {"decode", good},
                                                                  {"exchanges"},
                                                                  {"exchanges", good, good},
                                                                  {"readings", "--device"},
                                                                  {"readings", "--fast", good},
                                                                  {"compare", good},
                                                                  {"compare", good, good, good}}) {
        r = run(args);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
        EXPECT_NE(r.err.find("usage: robot_bytes"), std::string::npos) << r.err;
    }
    r = run({"compare", good, good});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The file is overwritten with a well-formed log, so status 3 comes from the comparison and
    // not from a parse error. Request 07 is one the good log never sends to ttyS0.
    testing_support::write_file(bad, "1.000 ttyS0 < 07\n1.010 ttyS0 > 2c 01\n");
    r = run({"compare", good, bad});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.out.find("ttyS0     differs: "), std::string::npos) << r.out;
    // Help that was asked for is a success and goes to the standard output, unlike the usage text
    // above.
    r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("robot_bytes readings [--device LIST] FILE"), std::string::npos);
}

// compare: a run against a recording, one line per device; any device that differs makes the
// whole comparison differ.
TEST(RobotBytesCompare, EachDeviceSaysHowTheRunWent)
{
    // A recording: a motor driver started, run at 105, asked its count, stopped; two ranges.
    const std::string rec = "1.000 motor_l < 04\n1.100 motor_l > 84\n2.000 motor_l < 01 69 32 03\n"
                            "2.100 motor_l > 81\n3.000 motor_l < 02\n3.100 motor_l > 82 01 05 00 00 00 00 00\n"
                            "4.000 motor_l < 08\n4.100 motor_l > 88\n"
                            "5.000 ttyS0 < 01\n5.010 ttyS0 > 2c 01\n6.000 ttyS0 < 02\n6.010 ttyS0 > 2c 01\n";
    const struct {
        const char *name;
        std::string run;
        bool same;
        std::string says; // motor_l's line, then ttyS0's (none in run: as recorded)
    } table[] = {
        {"the same, the ranges asked more often",
         rec + "7.000 ttyS0 < 01\n7.010 ttyS0 > 2c 01\n",
         true,
         "motor_l   as recorded: 4 requests in order (0 held, 0 passed over), 0 readings\n"
         "ttyS0     as recorded: 0 requests in order (0 held, 0 passed over), 3 readings\n"},
        {"another speed",
         "1.000 motor_l < 04\n1.100 motor_l > 84\n2.000 motor_l < 01 50 32 03\n2.100 motor_l > 81\n",
         false,
         "motor_l   differs: run.log:3 sends [01 50 32 03] where rec.log:3 has [01 69 32 03]\n"},
        {"a channel never asked in the recording",
         "1.000 ttyS0 < 03\n1.010 ttyS0 > 2c 01\n",
         false,
         "ttyS0     differs: run.log:1 sends [03] where rec.log never has that request\n"},
        {"ended before the stop",
         "1.000 motor_l < 04\n1.100 motor_l > 84\n2.000 motor_l < 01 69 32 03\n2.100 motor_l > 81\n",
         false,
         "motor_l   differs: run.log ends where rec.log:7 has [08] still to come\n"},
        {"a device the recording has not",
         "1.000 motor_r < 04\n1.100 motor_r > 84\n",
         false,
         "motor_r   differs: run.log:1 sends [04] where rec.log has nothing of motor_r\n"},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.name);
        const robot_bytes::Comparison c =
            robot_bytes::compare_logs(read_text(rec, "rec.log"), read_text(t.run, "run.log"), {});
        EXPECT_EQ(c.same, t.same);
        std::string out;
        for (const std::string &l : c.lines)
            out += l + "\n";
        // Looks for the expected text inside the whole output, because devices a case says nothing
        // about may have lines of their own.
        EXPECT_NE(out.find(t.says), std::string::npos) << out;
    }
    // Lost lines are said first; --device leaves the others out.
    const robot_bytes::Comparison c = robot_bytes::compare_logs(
        read_text(rec, "rec.log"), read_text(rec + "# 2 lines lost\n", "run.log"), {"ttyS0"});
    // Lost lines do not make the comparison differ; they are only announced.
    EXPECT_TRUE(c.same);
    // One line for the notice and one for ttyS0. A third would mean that motor_l got past the
    // device filter.
    ASSERT_EQ(c.lines.size(), 2u);
    EXPECT_EQ(c.lines[0], "# run.log: 2 lines lost: what they held is not compared");
    EXPECT_EQ(c.lines[1].rfind("ttyS0 ", 0), 0u);
}

// --- a recording beside the simulator's log of the same run ---

using Streams = std::map<std::pair<std::string, char>, Bytes>;

// Joins the bytes of each device and direction into one run, forgetting times and chunk borders.
// The two ends of a line may cut the same bytes differently, so only the joined bytes can be
// expected to be equal.
Streams streams_of(const ByteLogFile &log)
{
    Streams s;
    for (const auto &c : log.chunks) {
        Bytes &b = s[{c.device, c.dir}];
        b.insert(b.end(), c.bytes.begin(), c.bytes.end());
    }
    return s;
}

// Groups the exchanges by device, keeping their order within a device but not between devices,
// whose order may differ slightly between two recorders.
std::map<std::string, std::vector<std::pair<Bytes, Bytes>>> exchanges_by_device(const ByteLogFile &log)
{
    std::map<std::string, std::vector<std::pair<Bytes, Bytes>>> out;
    for (const Exchange &e : robot_bytes::exchanges_of(log.chunks))
        out[e.device].emplace_back(e.request, e.reply);
    return out;
}

TEST(RobotBytesRecording, MatchesTheSimulatorsLogOfTheSameRun)
{
    ScratchDir dir("robot_bytes_run");
    const std::string recording = (dir / "example.bytes").string(), sim_log = (dir / "sim.bytes").string();
    testing_support::ProgramOptions o;
    o.env["ROBOT_BYTES"] = recording; // robot_sim passes it on; the control program records
    o.cwd = dir.str();
    o.timeout = std::chrono::seconds(90);
    testing_support::suppress_image_library_reports(o);
    const auto run = testing_support::run_program({std::string(ROBOT_BIN_DIR) + "/robot_sim", "--pose",
                                                   "2200,1000,0", "--bytes", sim_log, "--",
                                                   std::string(ROBOT_BIN_DIR) + "/example_control"},
                                                  o);
    ASSERT_TRUE(run.exited) << run.out << run.err;
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    const ByteLogFile rec = robot_bytes::read_byte_log_file(recording);
    const ByteLogFile sim = robot_bytes::read_byte_log_file(sim_log);
    EXPECT_EQ(rec.program, "example_control");
    EXPECT_EQ(sim.program, "robot_sim");
    EXPECT_EQ(rec.version, 1);
    EXPECT_EQ(sim.version, 1);
    // Both logs must be free of gaps at the end, and the recording is also checked chunk by chunk
    // below. Bytes missing from one side would otherwise show up as a difference between the
    // streams.
    EXPECT_EQ(rec.lost_at_end, 0u);
    EXPECT_EQ(sim.lost_at_end, 0u);
    for (const auto &c : rec.chunks)
        ASSERT_EQ(c.lost_before, 0u) << "line " << c.line;

    // The program used the motor drivers, the ultrasonic unit and the compass, and at its
    // exit told the wheel board zero speeds (drive_stop_on_exit); the sensor board it never
    // touched (the simulator may have put bytes on its lines that nobody read).
    const Streams from_program = streams_of(rec), from_sim = streams_of(sim);
    std::set<std::string> used;
    for (const auto &[key, bytes] : from_program)
        used.insert(key.first);
    EXPECT_EQ(used, (std::set<std::string>{"motor_l", "motor_r", "ttyS0", "ttyS1", "velkS0"}));
    // Four commands of two bytes, the second byte being the speed 0: 01 for the right wheel, then
    // 02, and the pair once more. Comparing the full stream also proves that no count was asked.
    EXPECT_EQ(from_program.at({"velkS0", '<'}), (Bytes{1, 0, 2, 0, 1, 0, 2, 0}));
    // Goes through the simulator's side. A device the recording knows must have identical bytes in
    // both directions; for any other, only bytes towards the program ('>') are allowed. The count
    // is tested before at, which would throw on a missing key.
    for (const auto &[key, bytes] : from_sim) {
        SCOPED_TRACE(key.first + " " + key.second);
        if (used.count(key.first) != 0)
            EXPECT_TRUE(from_program.count(key) != 0 && from_program.at(key) == bytes);
        else
            EXPECT_EQ(key.second, '>') << "the program wrote to a device it did not record";
    }
    // The other direction of the check: a stream found only in the recording would not be met by
    // the loop above.
    for (const auto &[key, bytes] : from_program)
        EXPECT_EQ(from_sim.count(key), 1u) << key.first << " " << key.second;

    // Equal bytes do not prove equal pairing, so requests and replies are now compared as the
    // decoder matched them on each side.
    const auto rec_exchanges = exchanges_by_device(rec), sim_exchanges = exchanges_by_device(sim);
    for (const std::string &device : used) {
        SCOPED_TRACE(device);
        ASSERT_EQ(sim_exchanges.count(device), 1u);
        EXPECT_EQ(rec_exchanges.at(device), sim_exchanges.at(device));
        // More than ten exchanges shows that the run really exercised the device, so two nearly
        // empty logs cannot pass as a match. The wheel board is exempt, having received only its
        // four commands.
        if (device != "velkS0") {
            EXPECT_GT(rec_exchanges.at(device).size(), 10u);
        }
    }
}

// robot_check asks every device once: its recording names each of them, the motor driver
// lines as motor_l and motor_r although the check opens them itself.
TEST(RobotBytesRecording, RobotCheckNamesEveryDeviceItAsks)
{
    ScratchDir dir("robot_bytes_check");
    const std::string recording = (dir / "check.bytes").string();
    testing_support::ProgramOptions o;
    o.env["ROBOT_BYTES"] = recording;
    o.cwd = dir.str();
    o.timeout = std::chrono::seconds(60);
    const auto run = testing_support::run_program(
        {std::string(ROBOT_BIN_DIR) + "/robot_sim", "--", std::string(ROBOT_BIN_DIR) + "/robot_check"}, o);
    ASSERT_TRUE(run.exited) << run.out << run.err;
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const ByteLogFile rec = robot_bytes::read_byte_log_file(recording);
    EXPECT_EQ(rec.program, "robot_check");
    std::set<std::string> asked;
    for (const Exchange &e : robot_bytes::exchanges_of(rec.chunks)) {
        asked.insert(e.device);
        if (e.device.rfind("motor_", 0) == 0) {
            // Column 21 is where the description starts, after ten columns of time, a space, nine
            // of device name and a space. Finding the text exactly there means that each motor
            // exchange is a status request answered with a count, so the check sent the drivers no
            // start or speed command.
            EXPECT_EQ(robot_bytes::describe(e).find("status [02] -> count "), 21u)
                << robot_bytes::describe(e);
        }
    }
    // The sets must be equal, so a device left unasked fails, and so does a driver line recorded
    // under a name such as motor_fd7.
    EXPECT_EQ(
        asked,
        (std::set<std::string>{"velkS0", "motor_l", "motor_r", "ttyS0", "ttyS1", "irs_ts_ws", "irs_code"}));
}

} // namespace
