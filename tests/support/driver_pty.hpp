// A motor driver line over a real pseudo-terminal: the test plays the driver on the master
// side; the module under test talks on the slave side, set up as a control program sets up
// its driver lines, with a read that gives up after 0.1 s. Both ends are closed in the
// tear-down, also after a failed assertion.
//
// The module drops pending input before each request, so a reply is written by answer()
// once the request has come (as a driver does); reply() puts bytes on the line at once, for
// bytes that no exchange may take.
#pragma once

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <thread>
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
        join_driver();
        if (master_ >= 0)
            close(master_);
        if (slave_ >= 0)
            close(slave_);
    }

    // Puts bytes on the line now.
    void reply(const Bytes &b) { ASSERT_EQ(write(master_, b.data(), b.size()), ssize_t(b.size())); }

    // Plays the driver for the next exchange: once `request_len` request bytes have come
    // (within 2 s), writes `first`, then after `gap` the bytes of `rest`. Call before the
    // exchange; the next answer(), sent() or the tear-down waits for it to finish.
    void answer(const Bytes &first, std::size_t request_len = 1, const Bytes &rest = {},
                std::chrono::milliseconds gap = std::chrono::milliseconds(0))
    {
        join_driver();
        driver_ = std::thread([this, first, request_len, rest, gap] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            std::size_t got = 0;
            uint8_t buf[64];
            while (got < request_len && std::chrono::steady_clock::now() < deadline) {
                pollfd p{master_, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0)
                    continue;
                const ssize_t n = read(master_, buf, sizeof buf);
                if (n <= 0)
                    break;
                heard_.insert(heard_.end(), buf, buf + n);
                got += static_cast<std::size_t>(n);
            }
            if (!first.empty() && write(master_, first.data(), first.size()) < 0)
                return;
            if (!rest.empty()) {
                std::this_thread::sleep_for(gap);
                [[maybe_unused]] ssize_t w = write(master_, rest.data(), rest.size());
            }
        });
    }

    // Everything the module has written so far.
    Bytes sent()
    {
        join_driver();
        Bytes out;
        out.swap(heard_);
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

    void join_driver()
    {
        if (driver_.joinable())
            driver_.join();
    }

    int master_ = -1; // the driver's side
    int slave_ = -1;  // the module's side
    std::thread driver_;
    Bytes heard_; // request bytes the answering driver has read
};

} // namespace testing_support
