// What the live view reads back from the device exchanges: the range each ultrasonic channel
// last answered and what the program read from it, the compass heading last answered and the
// program's retang, the motor drivers' last requests and the count of their last status
// reply, from byte chunks as the byte log records them.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "compass/compass_line.h"
#include "sim/view/view_readings.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::ByteDirection;

// Feeds chunks with consecutive seq numbers, 10 ms apart.
class Feed {
public:
    // Only a reference is kept, so the readings must outlive the Feed.
    explicit Feed(sim::ExchangeReadings &r) : r_(r) {}
    // Directions are seen from the device: received is what the program wrote to it, sent is the
    // device's reply. Returning the Feed lets a case write an exchange as one chain.
    Feed &in(const char *device, Bytes bytes)
    {
        return put(device, ByteDirection::received, std::move(bytes));
    }
    Feed &out(const char *device, Bytes bytes) { return put(device, ByteDirection::sent, std::move(bytes)); }
    Feed &skip(std::uint64_t n) // exchanges lost from the ring
    {
        // The next exchange gets a number n + 1 after the last one, and this gap is the only sign
        // of the loss that the readings are given.
        seq_ += n;
        return *this;
    }

private:
    Feed &put(const char *device, ByteDirection dir, Bytes bytes)
    {
        sim::ByteExchange e;
        e.seq = ++seq_;
        e.t_ms = 10.0 * static_cast<double>(seq_);
        e.device = device;
        e.dir = dir;
        // Taken before the move below, after which bytes no longer holds the chunk.
        e.size = bytes.size();
        e.bytes = std::move(bytes);
        r_.take(e);
        return *this;
    }
    sim::ExchangeReadings &r_;
    std::uint64_t seq_ = 0;
};

Bytes text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

TEST(ViewReadingsSonar, EachChannelKeepsWhatTheProgramLastRead)
{
    // reads: the count + 20, 99999 nothing in range, -1 a request left without a whole reply;
    // mm: the unit's count (none for the other two).
    struct Answer {
        int reads;
        std::optional<int> mm;
    };
    // A reply belongs to the channel named by the request before it. An incomplete one stays
    // unknown until the next request, which shows that the program stopped waiting; only then does
    // it become -1.
    struct Case {
        const char *name;
        void (*feed)(Feed &);
        std::optional<Answer> want[3]; // channels 1..3; nullopt: nothing known
    } cases[] = {
        {"one reply",
         [](Feed &f) {
             // The low byte comes first: 0x2c, 0x01 is 0x012c = 300 mm, and the program reads 300
             // + 20 = 320.
             f.in("ttyS0", {1}).out("ttyS0", {0x2c, 0x01});
         },
         {Answer{320, 300}, {}, {}}},
        {"a reply in two writes (paced)",
         [](Feed &f) { f.in("ttyS0", {2}).out("ttyS0", {0x10}).out("ttyS0", {0x00}); },
         {{}, Answer{36, 16}, {}}},
        {"nothing in range",
         [](Feed &f) {
             // This reply means nothing in range: the program reads 99999, and there is no
             // distance to show.
             f.in("ttyS0", {3}).out("ttyS0", {0x00, 0xff});
         },
         {{}, {}, Answer{99999, std::nullopt}}},
        {"channels in turn",
         [](Feed &f) {
             f.in("ttyS0", {1}).out("ttyS0", {0x64, 0x00}).in("ttyS0", {2}).out("ttyS0", {0xc8, 0x00});
         },
         {Answer{120, 100}, Answer{220, 200}, {}}},
        {"a short reply is -1 for the program once its next request shows it gave up",
         [](Feed &f) {
             // The request to channel 2 settles channel 1 as -1. The bytes after it belong to
             // channel 2 alone and are not joined to the 0x64 left over.
             f.in("ttyS0", {1}).out("ttyS0", {0x64}).in("ttyS0", {2}).out("ttyS0", {0x05, 0x00});
         },
         {Answer{-1, std::nullopt}, Answer{25, 5}, {}}},
        {"no reply at all, the same",
         [](Feed &f) { f.in("ttyS0", {3}).in("ttyS0", {1}); },
         {{}, {}, Answer{-1, std::nullopt}}},
        {"a short reply with no request after it is not known yet",
         [](Feed &f) { f.in("ttyS0", {1}).out("ttyS0", {0x64}); },
         {{}, {}, {}}},
        {"a reply no request asked for",
         [](Feed &f) {
             // With no request before it there is no channel to credit, so all three stay unknown.
             f.out("ttyS0", {0x64, 0x00});
         },
         {{}, {}, {}}},
        {"an answer cut by lost exchanges",
         [](Feed &f) { f.in("ttyS0", {1}).out("ttyS0", {0x64}).skip(3).out("ttyS0", {0x00}); },
         {{}, {}, {}}},
        {"a channel without a sensor",
         [](Feed &f) {
             // The reply is whole, but channel 4 is not one of the three and its 100 must not turn
             // up under another.
             f.in("ttyS0", {4}).out("ttyS0", {0x64, 0x00});
         },
         {{}, {}, {}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::ExchangeReadings r;
        Feed f(r);
        c.feed(f);
        // All three channels are looked at in each case, so a reading stored under the wrong one
        // fails too.
        for (int ch = 1; ch <= 3; ++ch) {
            const auto a = r.sonar(ch);
            const auto &want = c.want[ch - 1];
            // Has to stop the test on a mismatch, since the optional is dereferenced below.
            ASSERT_EQ(a.has_value(), want.has_value()) << "channel " << ch;
            if (want) {
                EXPECT_EQ(a->reads, want->reads) << "channel " << ch;
                EXPECT_EQ(a->mm, want->mm) << "channel " << ch;
            }
        }
    }
}

TEST(ViewReadingsCompass, TheLastQueryGivesTheTenthsAndWhatTheProgramKeeps)
{
    const Bytes query = text(DS_QUERY_COMMAND);
    // tenths is what the compass sent, reads what the program makes of it. A reply that cannot be
    // read leaves tenths empty and reads 9999, even after a good one: the older heading is not
    // kept. 0x0e15 is 3605 tenths, so 360.5 degrees.
    struct Case {
        const char *name;
        std::vector<std::pair<char, Bytes>> chunks; // '<' from the program, '>' to it
        std::optional<int> tenths;                  // the compass's reading
        std::optional<int> reads;                   // retang; nullopt: no answer known
    } cases[] = {
        // 90 degrees: calibrated between 85 -> 90 and 137 -> 135: 90 + 5 * 45 / 52 = 94.
        {"0x0384 is 900 tenths, retang 94", {{'<', query}, {'>', text(" 03 84")}}, 900, 94},
        // 360.5 degrees rounds to 361, which the calibration leaves as it is.
        {"in two writes", {{'<', query}, {'>', text(" 0e")}, {'>', text(" 15")}}, 3605, 361},
        {"upper-case letters are not the compass's: 9999", {{'<', query}, {'>', text(" 0E 15")}}, std::nullopt,
         9999},
        {"a bad reply after a good one is what the program read",
         {{'<', query}, {'>', text(" 01 00")}, {'<', query}, {'>', text(" x1 00")}},
         std::nullopt,
         9999},
        {"a short reply, once the next query shows the program gave up",
         {{'<', query}, {'>', text(" 01 0")}, {'<', query}, {'>', text("0")}},
         std::nullopt,
         9999},
        {"the configuration asks for no heading", {{'<', text(DS_CONFIG_COMMAND)}}, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::ExchangeReadings r;
        Feed f(r);
        // A chunk marked '<' goes in as the program's request, any other as the compass's reply.
        for (const auto &[dir, bytes] : c.chunks)
            dir == '<' ? f.in("ttyS1", bytes) : f.out("ttyS1", bytes);
        // An empty reads means that no answer is known at all, which differs from 9999, a bad
        // answer.
        ASSERT_EQ(r.compass().has_value(), c.reads.has_value());
        if (c.reads) {
            EXPECT_EQ(r.compass()->tenths, c.tenths);
            EXPECT_EQ(r.compass()->reads, *c.reads);
        }
    }
}

TEST(ViewReadingsMotor, RequestsAreNamedAndTheStatusCountRead)
{
    sim::ExchangeReadings r;
    Feed f(r);
    // The reply is the request byte with 0x80 added; replies add no entry to the list of requests.
    f.in("motor_l", {0x04}).out("motor_l", {0x84});
    // A control request is four bytes and is named once all have come, here in two chunks. 0xf9 as
    // a signed byte is 249 - 256 = -7.
    f.in("motor_l", {0x01, 0xf9}).in("motor_l", {0x00, 0x00}).out("motor_l", {0x81}); // control -7, split
    // The count is the last four bytes, low byte first and signed: 0xfffffc18 is -1000.
    f.in("motor_l", {0x02}).out("motor_l", {0x82, 1, 0, 0, 0x18, 0xfc, 0xff, 0xff});  // count -1000
    f.in("motor_r", {0x13});
    // true asks for the left driver, false for the right.
    const auto &left = r.motor_requests(true);
    std::vector<std::string> texts;
    for (const auto &q : left)
        texts.push_back(q.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"start", "control -7", "status"}));
    EXPECT_EQ(r.motor_status_count(true), -1000);
    ASSERT_EQ(r.motor_requests(false).size(), 1u);
    // A request byte without a known meaning is still listed, with its value in hex.
    EXPECT_EQ(r.motor_requests(false).back().text, "unknown 0x13");
    // The right driver sent no status reply, so the left one's count must not show here.
    EXPECT_FALSE(r.motor_status_count(false).has_value());
}

TEST(ViewReadingsMotor, KeepsOnlyTheLastRequests)
{
    sim::ExchangeReadings r;
    Feed f(r);
    // Ten different values, so the texts tell which requests survived: the newest at the back, the
    // oldest kept at the front. The test needs requests_kept to be no more than 10.
    for (int i = 0; i < 10; ++i)
        f.in("motor_r", {0x01, static_cast<std::uint8_t>(i), 0, 0});
    const auto &kept = r.motor_requests(false);
    ASSERT_EQ(kept.size(), sim::ExchangeReadings::requests_kept);
    EXPECT_EQ(kept.back().text, "control 9");
    EXPECT_EQ(kept.front().text, "control " + std::to_string(10 - sim::ExchangeReadings::requests_kept));
}

} // namespace
