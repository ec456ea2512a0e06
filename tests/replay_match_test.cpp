// The rules a replay matches a run's requests to a device by (bytes/replay_match.hpp): a table
// of recorded requests, the requests of a run, and what each request of the run came to.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "bytes/replay_match.hpp"
#include "compass/compass_line.h"

namespace {

using robot_bytes::Bytes;
using robot_bytes::LineKind;
using robot_bytes::RequestScript;
using robot_bytes::Step;
using Kind = Step::Kind;

// A motor driver's requests: start, clear, stop, status, and control with speeds 105 and 0.
const Bytes start{0x04}, clear{0x00}, stop{0x08}, status{0x02};
const Bytes run105{0x01, 0x69, 0x32, 0x03}, run127{0x01, 0x7f, 0x32, 0x03}, halt{0x01, 0x00, 0x32, 0x03};
// The wheel board's count queries, right and left.
const Bytes count_r{0x04}, count_l{0x08};

Bytes text(const char *s)
{
    return Bytes(s, s + std::char_traits<char>::length(s));
}

struct Expect {
    Kind kind;
    std::size_t index;
    std::size_t passed_over = 0;
    bool out_of_slack = false;
};

struct Case {
    const char *name;
    LineKind kind;
    std::vector<Bytes> recorded;
    std::vector<Bytes> run;
    std::vector<Expect> steps;
    std::size_t unasked; // after the run; recorded.size(): nothing left to ask
};

const Case cases[] = {
    {"the same requests",
     LineKind::motor,
     {start, clear, run105, status, run105, status, halt},
     {start, clear, run105, status, run105, status, halt},
     {{Kind::matched, 0},
      {Kind::matched, 1},
      {Kind::matched, 2},
      {Kind::matched, 3},
      {Kind::matched, 4},
      {Kind::matched, 5},
      {Kind::matched, 6}},
     7},
    // The cancel came a control pass later: the extra status gets the last count again, the
    // extra speed the last acknowledge.
    {"a control pass more before the stop",
     LineKind::motor,
     {start, run105, status, run105, status, run105, halt, status},
     {start, run105, status, run105, status, run105, status, run105, halt, status},
     {{Kind::matched, 0},
      {Kind::matched, 1},
      {Kind::matched, 2},
      {Kind::matched, 3},
      {Kind::matched, 4},
      {Kind::matched, 5},
      {Kind::held, 4},
      {Kind::held, 5},
      {Kind::matched, 6},
      {Kind::matched, 7}},
     8},
    {"a control pass less before the stop",
     LineKind::motor,
     {start, run105, status, run105, status, run105, halt, status},
     {start, run105, status, run105, halt, status},
     {{Kind::matched, 0},
      {Kind::matched, 1},
      {Kind::matched, 2},
      {Kind::matched, 3},
      {Kind::matched, 6, 2},
      {Kind::matched, 7}},
     8},
    {"three control passes more",
     LineKind::motor,
     {start, run105, status, run105, halt},
     {start, run105, status, run105, status, run105, status, run105, status},
     {{Kind::matched, 0},
      {Kind::matched, 1},
      {Kind::matched, 2},
      {Kind::matched, 3},
      {Kind::held, 2},
      {Kind::held, 3},
      {Kind::held, 2},
      {Kind::held, 3},
      {Kind::diverged, 4, 0, true}},
     4},
    {"three control passes less",
     LineKind::motor,
     {start, run105, status, run105, status, run105, status, run105, halt},
     {start, run105, halt},
     {{Kind::matched, 0}, {Kind::matched, 1}, {Kind::diverged, 2}},
     8},
    {"another speed",
     LineKind::motor,
     {start, run105, status},
     {start, run127},
     {{Kind::matched, 0}, {Kind::diverged, 1}},
     1},
    {"asked on past the end",
     LineKind::motor,
     {start, status},
     {start, status, status, stop},
     {{Kind::matched, 0}, {Kind::matched, 1}, {Kind::held, 1}, {Kind::diverged, 2}},
     2},
    {"a query never asked before", LineKind::motor, {start, status}, {status}, {{Kind::diverged, 0}}, 0},
    // A command repeated where the recording changes it is no repeat to pass over: the
    // recording's change is still to come.
    {"a command held where the recording changes it",
     LineKind::motor,
     {run105, halt, run105},
     {run105, run105},
     {{Kind::matched, 0}, {Kind::held, 0}},
     1},
    {"the run ends early",
     LineKind::motor,
     {start, run105, status, halt, stop},
     {start, run105, status},
     {{Kind::matched, 0}, {Kind::matched, 1}, {Kind::matched, 2}},
     3},
    {"trailing queries need not be asked",
     LineKind::motor,
     {start, status, status},
     {start},
     {{Kind::matched, 0}},
     3},
    {"counts asked in another order",
     LineKind::wheel,
     {count_r, count_l, count_r, count_l},
     {count_r, count_l, count_l},
     {{Kind::matched, 0}, {Kind::matched, 1}, {Kind::diverged, 2}},
     4},
    {"the compass configured again",
     LineKind::compass,
     {text(DS_CONFIG_COMMAND)},
     {text(DS_CONFIG_COMMAND), text(DS_CONFIG_COMMAND)},
     {{Kind::matched, 0}, {Kind::held, 0}},
     1},
};

class ReplayMatch : public testing::TestWithParam<Case> {};

TEST_P(ReplayMatch, EachRequestOfTheRun)
{
    const Case &c = GetParam();
    ASSERT_EQ(c.run.size(), c.steps.size());
    RequestScript script(c.kind, c.recorded);
    for (std::size_t i = 0; i < c.run.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        const Step s = script.next(c.run[i]);
        EXPECT_EQ(static_cast<int>(s.kind), static_cast<int>(c.steps[i].kind));
        EXPECT_EQ(s.index, c.steps[i].index);
        EXPECT_EQ(s.passed_over, c.steps[i].passed_over);
        EXPECT_EQ(s.out_of_slack, c.steps[i].out_of_slack);
    }
    EXPECT_EQ(script.unasked(), c.unasked);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplayMatch, testing::ValuesIn(cases), [](const auto &info) {
    std::string name = info.param.name;
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

// Readings of the world are matched by time, the devices' own accounts of their commands in
// order.
TEST(ReplayMatchReadings, WhichRequestsAreReadings)
{
    const struct {
        LineKind kind;
        Bytes request;
        bool by_time;
    } table[] = {
        {LineKind::sonar, {0x01}, true},
        {LineKind::compass, text(DS_QUERY_COMMAND), true},
        {LineKind::compass, text(DS_CONFIG_COMMAND), false},
        {LineKind::codes, {0x01, 0x00, 0x00, 0x00}, true},
        {LineKind::motor, status, false},
        {LineKind::wheel, count_r, false},
        {LineKind::wheel, {0x01, 0x32}, false},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(static_cast<int>(t.kind));
        EXPECT_EQ(robot_bytes::answered_by_time(t.kind, t.request), t.by_time);
    }
}

} // namespace
