// A motor driver line over a real pseudo-terminal: the test plays the driver on the master
// side; the module under test talks on the slave side, set up as a control program sets up
// its driver lines, with a read that gives up after 0.1 s. Both ends are closed in the
// tear-down, also after a failed assertion.
#pragma once

#include <cstdint>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>
#include <vector>

#include "tests/support/driver_line.hpp"

namespace testing_support {

class DriverPty : public ::testing::Test {
public:
    using Bytes = std::vector<uint8_t>;

protected:
    void SetUp() override
    {
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        set_read_bound(slave_, 1);
    }
    void TearDown() override
    {
        if (master_ >= 0)
            close(master_);
        if (slave_ >= 0)
            close(slave_);
    }

    // Puts the driver's reply on the line before the exchange reads it.
    void reply(const Bytes &b) { ASSERT_EQ(write(master_, b.data(), b.size()), ssize_t(b.size())); }

    // Everything the module has written so far.
    Bytes sent()
    {
        Bytes out;
        uint8_t buf[64];
        pollfd p{master_, POLLIN, 0};
        while (poll(&p, 1, 20) > 0) {
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0)
                break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

    int master_ = -1; // the driver's side
    int slave_ = -1;  // the module's side
};

} // namespace testing_support
