// robot_bytes compare: whether a run asked the devices what a recording asked them, by the
// rules robot_sim --replay answers by (bytes/replay_match.hpp): each device's requests in
// the run are taken in turn against the recording's, readings by whether the recording has
// them at all. So a replay's own log (robot_sim --replay REC --bytes RUN) compares with its
// recording, and so do two runs of one program.
//
//   const Comparison c = compare_logs(recording, run, {});
//   for (const std::string &line : c.lines) puts(line.c_str());
//   return c.same ? 0 : 3;
#pragma once

#include <set>
#include <string>
#include <vector>

#include "bytes/byte_log_reader.hpp"

namespace robot_bytes {

struct Comparison {
    bool same = true;
    // One per device, in name order (after a line "# FILE: N lines lost: ..." for a log that
    // left lines out):
    //   "motor_l   as recorded: 308 requests in order (2 held, 0 passed over), 0 readings"
    //   "motor_l   differs: RUN:1234 sends [01 00 32 03] where REC:1201 has [01 69 32 03]"
    std::vector<std::string> lines;
};

// Compares the devices of both logs (only those in `only`, when it names any).
Comparison compare_logs(const ByteLogFile &recording, const ByteLogFile &run,
                        const std::set<std::string> &only);

} // namespace robot_bytes
