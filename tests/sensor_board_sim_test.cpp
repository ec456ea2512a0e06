// The simulated sensor board's devices, read and written here directly.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "sim/simulator.hpp"

namespace {

// One read of up to n bytes on a fresh opening, as the probes do it; before it, `before`
// runs on the open line (writes a selector, say).
std::string read_once(const std::string &path, std::size_t n, const std::function<void(int)> &before = {})
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return "(no device)";
    if (before)
        before(fd);
    std::string got(n, '\0');
    const ssize_t r = read(fd, got.data(), n);
    close(fd);
    got.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
    return got;
}

void settle()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
}

} // namespace

TEST(SensorBoardInputs, TouchInputsShowWhichWallTheRobotTouches)
{
    struct Case {
        const char *name;
        sim::Pose pose;
        const char *touch; // TS1 front, TS2 right, TS3 rear, TS4 left
    };
    // The course is 4000 by 3000 mm; the robot's radius is 200 mm.
    const Case cases[] = {
        {"middle of the course", {1000, 1500, 0}, "0000"},
        {"far wall ahead", {3850, 1500, 0}, "1000"},
        {"wall behind", {150, 1500, 0}, "0010"},
        {"wall on the right", {1000, 150, 0}, "0100"},
        {"wall on the left", {1000, 2850, 0}, "0001"},
        {"corner behind and right", {150, 150, 0}, "0110"},
        {"facing +y, wall y=0 behind", {1000, 150, M_PI / 2}, "0010"},
        {"just out of reach", {1000, 201, 0}, "0000"},
    };
    sim::Simulator robot;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        robot.model().set_pose(c.pose);
        EXPECT_EQ(robot.sensor_inputs().touch_from_model(), c.touch);
    }
}

TEST(SensorBoardInputs, EveryReadGetsAFreshFullSample)
{
    sim::Simulator robot;
    robot.sensor_inputs().set_io("ab012345");
    settle();
    const std::string path = robot.dir() + "/irs_ts_ws";
    EXPECT_EQ(read_once(path, 12), "ab0123450000");
    settle();
    EXPECT_EQ(read_once(path, 12), "ab0123450000");

    // A sample already waiting is replaced when the robot reaches a wall.
    robot.model().set_pose({3850, 1500, 0});
    settle();
    EXPECT_EQ(read_once(path, 12), "ab0123451000");

    EXPECT_THROW(robot.sensor_inputs().set_io("short"), std::invalid_argument);
    EXPECT_THROW(robot.sensor_inputs().hold_touch(std::string("\x01\x02\x03\x04")), std::invalid_argument);
}

TEST(SensorBoardCodes, EachSelectorTakesTheNextCodeForBothReads)
{
    sim::Simulator robot;
    robot.sensor_codes().set_codes("XY");
    settle();
    const std::string path = robot.dir() + "/irs_code";
    const int32_t selector = 1;
    std::size_t written = 0;
    const auto select = [&](int fd) {
        EXPECT_EQ(write(fd, &selector, sizeof selector), 4);
        // The board is given the time it needs to answer (a loaded machine may hold its
        // thread back longer than the probe's pause).
        EXPECT_TRUE(robot.sensor_codes().wait_answered(++written, std::chrono::seconds(2)));
    };
    for (const char *expected : {"X", "Y", "X"}) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(read_once(path, 1, select), expected);
        EXPECT_EQ(read_once(path, 1), expected);
        settle();
    }
    EXPECT_EQ(robot.sensor_codes().selectors(), (std::vector<int32_t>{1, 1, 1}));
    EXPECT_THROW(robot.sensor_codes().set_codes(""), std::invalid_argument);
}

// A board that answers late may still send the code it had under way when a selector came,
// but the selector is taken in as it comes: after it, the code held from before goes out at
// most that once, then only the answer. The line is read empty all along, so the board keeps
// refilling it.
TEST(SensorBoardCodes, ALateBoardSendsNoOldCodeAfterTheSelectorIsIn)
{
    sim::Simulator robot;
    const std::string codes = "ABCDE";
    robot.sensor_codes().set_codes(codes);
    robot.sensor_codes().set_delay(std::chrono::milliseconds(60));
    const std::string path = robot.dir() + "/irs_code";
    char held = '0';
    for (const char answer : codes) {
        SCOPED_TRACE(answer);
        int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        tcflush(fd, TCIFLUSH);
        const int32_t selector = 1;
        ASSERT_EQ(write(fd, &selector, sizeof selector), 4);
        // Each byte is read as the probes read: waiting for it, then on a fresh opening.
        std::string got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            char c;
            if (poll(&p, 1, 10) == 1 && read(fd, &c, 1) == 1) {
                got += c;
                close(fd);
                fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                ASSERT_GE(fd, 0);
            }
        }
        close(fd);
        const std::string answers = got.substr(!got.empty() && got[0] == held ? 1 : 0);
        EXPECT_GE(answers.size(), 2u) << got;
        EXPECT_EQ(answers, std::string(answers.size(), answer)) << got;
        held = answer;
    }
}
