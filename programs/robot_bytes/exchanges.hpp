// robot_bytes: a byte log's exchanges (bytes/byte_exchanges.hpp) decoded with the modules' own
// decoders, as lines of text and as a table of readings (bytes/byte_readings.hpp).
#pragma once

#include <string>
#include <vector>

#include "bytes/byte_exchanges.hpp"

namespace robot_bytes {

// One line for an exchange, without its line end:
//   "  361.111 ttyS0     channel 1 [01] -> range 320 [2c 01] in 1.262 ms"
std::string describe(const Exchange &e);

// The readings of a run over time, one CSV row per exchange that gave one (the columns an
// exchange does not give are empty): what the program got or commanded, in its own values.
std::string readings_csv_header();
std::vector<std::string> readings_csv_rows(const std::vector<Exchange> &exchanges);

} // namespace robot_bytes
