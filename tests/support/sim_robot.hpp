// A simulated robot whose devices the modules in this process open: while the object lives,
// ROBOT_DEV_DIR names its device directory; when it goes, the variable is unset before the
// devices and their directory are taken down.
//
//     testing_support::SimulatedRobot robot;   // in one test
//     class SonarTest : public testing_support::SimRobotTest { ... };  // robot_ in every test
#pragma once

#include <cstdlib>
#include <gtest/gtest.h>
#include <utility>

#include "sim/simulator.hpp"

namespace testing_support {

class SimulatedRobot : public sim::Simulator {
public:
    explicit SimulatedRobot(sim::SimOptions options = {}) : sim::Simulator(std::move(options))
    {
        export_env();
    }
    ~SimulatedRobot() { unsetenv("ROBOT_DEV_DIR"); }
};

class SimRobotTest : public ::testing::Test {
protected:
    SimulatedRobot robot_;
};

} // namespace testing_support
