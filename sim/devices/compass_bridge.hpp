// Simulated robot: the compass bridge behind DIR/ttyS1 (19200 baud).
//
//   build/bin/robot_sim --pose 1000,1500,30 -- build/bin/compass_probe
//   build/bin/robot_sim --fault ttyS1:first=3 -- build/bin/compass_probe   # a short reply
//
//   sim::Simulator robot;
//   robot.compass_bridge().set_fixed_tenths(3605);  // answers " 0e 15"
//
// Takes command lines ending in "\r\n" (commands in compass/compass_line.h). A line starting
// with "* " configures the compass (no answer); until then queries go unanswered. The heading
// query reads two bytes of the compass, the heading in tenths of a degree, and answers them
// with the six-byte reply of compass/compass_reply.h, a space at positions 0 and 3 (" hh ll").
//
// North lies where the course says (along +y unless its file says otherwise: [compass]
// north), so the compass's heading is north's direction minus the robot model's heading, in
// degrees (facing +x with north along +y reads 90). It is mounted with the error that the robot's
// calibration table takes out: the tenths sent are the measured heading that the table maps
// onto the true one, so the calibrated heading follows the true one to within a degree or two.
//
// Fault knobs beyond the base's (silent, first=K for a short reply, drop=I, delay):
// hex letters in upper case (a reply of digits 0-9 only is unchanged by it; pair it with a
// fixed value such as 3605, " 0E 15"), a non-hex digit 'x' at position 1, and, for tests, a
// fixed value in tenths and the byte at position 0.
//
// Noise (robot_sim's --compass-bias, --compass-spread; none unless set): every heading the
// compass reads is off by the bias, in degrees, and by a normal error of the given spread
// (standard deviation, degrees), drawn from the seed and the query's number (sim/world/noise.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/devices/pty_device.hpp"
#include "sim/world/robot_model.hpp"
#include "sim/world/world.hpp"

namespace sim {

class CompassBridge : public PtyDevice {
public:
    CompassBridge(std::string name, int baud, RobotModel &model, const World &world);

    // The true compass heading, degrees 0 .. 360, and the tenths the compass reads for it.
    double true_heading_deg();
    static int measured_tenths(double true_deg);
    // The six reply bytes for a value in tenths, with the present knobs.
    std::vector<uint8_t> reply_for(int tenths) const;

    void set_upper_case(bool on);
    void set_non_hex(bool on);
    void set_fixed_tenths(std::optional<int> tenths);
    void set_lead_byte(uint8_t b);
    // Noise on the headings from now on, degrees.
    void set_noise(double bias_deg, double spread_deg, std::uint64_t seed);

    int configurations() const; // configuration commands taken
    int queries() const;        // heading queries taken
    std::string last_configuration() const;

protected:
    void on_bytes(const uint8_t *data, std::size_t n) override;

private:
    void on_line(const std::string &line);

    RobotModel &model_;
    const World &world_;
    mutable std::mutex mu_;
    std::string pending_;
    bool upper_ = false;
    bool non_hex_ = false;
    std::optional<int> fixed_;
    uint8_t lead_ = ' ';
    int configurations_ = 0;
    int queries_ = 0;
    std::string last_configuration_;
    double bias_deg_ = 0;
    double spread_deg_ = 0;
    std::uint64_t seed_ = 0;
};

} // namespace sim
