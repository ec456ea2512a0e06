// robot_scenarios' JUnit XML report (sim/scenarios/junit.*): suites, counts, each outcome's
// element, and text a CI server's XML reader takes whatever the command printed.
#include <gtest/gtest.h>
#include <string>

#include "sim/scenarios/junit.hpp"

namespace {

using Outcome = sim::Verdict::Outcome;

// Counts the places where a text occurs. The search resumes one character after each hit, so
// overlapping matches would count too; the tags looked for here cannot overlap.
std::size_t count(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Builds the report of a scenario that did run, with fixed times that the expected XML repeats: 2
// s of wall time becomes time="2.000", and 12.5 s simulated appears in the text of a failure.
// Tests change single fields afterwards.
sim::CaseReport report(const char *suite, const char *name, Outcome outcome, std::vector<std::string> failures = {})
{
    sim::CaseReport r;
    r.suite = suite;
    r.name = name;
    r.file = std::string("scenarios/") + suite + ".toml";
    r.run = true;
    r.verdict = {outcome, std::move(failures), 12.5};
    r.wall_s = 2;
    return r;
}

// Five cases over two suites cover a pass, a failure, an error and a case that was not run,
// checked as fragments of one XML text.
TEST(ScenarioJunit, SuitesCasesAndTheirOutcomes)
{
    // The suites are interleaved on purpose: the XML must gather box's three cases into one
    // element, before flat's, although a flat case stands between them. The lines below refer to
    // the cases by index, so their order matters.
    std::vector<sim::CaseReport> cases = {
        report("box", "healthy", Outcome::pass),
        report("flat", "healthy", Outcome::pass),
        report("box", "into_the_box", Outcome::fail,
               {"status 1, expected 0", "collision with box middle at 4.6 s"}),
        report("box", "no_robot_sim", Outcome::error, {"robot_sim wrote no run summary (status 127)"}),
        report("flat", "late", Outcome::pass),
    };
    cases[2].kept = "failed/box/into_the_box";
    cases[2].out_tail = "summary: s 1500 800: stopped early\n";
    cases[2].err_tail = "robot_sim: collision at t=4.6 s, box middle\n";
    // The outcome of this case still says pass. Because run is false it must be counted as
    // skipped, not as passed.
    cases[4].run = false;
    // The 7.25 is the time of the whole run as the caller measured it. It goes into the header as
    // given and is not the sum of the cases, which would be 10 s; a suite's time is the sum of its
    // own, 3 x 2 s = 6.000 for box.
    const std::string x = sim::junit_xml(cases, 7.25);

    EXPECT_EQ(x.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"robot_scenarios\" tests=\"5\" "
                      "failures=\"1\" errors=\"1\" skipped=\"1\" time=\"7.250\">\n",
                      0),
              0u)
        << x;
    // One suite per file, in the order their first scenario comes, with their own counts.
    const auto box = x.find("<testsuite name=\"box\" tests=\"3\" failures=\"1\" errors=\"1\" skipped=\"0\" time=\"6.000\">");
    const auto flat = x.find("<testsuite name=\"flat\" tests=\"2\" failures=\"0\" errors=\"0\" skipped=\"1\"");
    // Both positions must be found before they are compared: npos is the largest value, so a
    // missing flat suite would pass the order check.
    ASSERT_NE(box, std::string::npos) << x;
    ASSERT_NE(flat, std::string::npos) << x;
    EXPECT_LT(box, flat);
    EXPECT_EQ(count(x, "<testcase "), 5u);
    // A case that passed in its only run is a single self-closed element, without any output in
    // it.
    EXPECT_NE(x.find("<testcase name=\"healthy\" classname=\"box\" file=\"scenarios/box.toml\" time=\"2.000\"/>"),
              std::string::npos)
        << x;

    // A failure: the first unmet expectation as its message, all of them and the kept folder
    // in its text, the output's tail beside it.
    EXPECT_NE(x.find("<failure message=\"status 1, expected 0\" type=\"expectation\">status 1, expected 0\n"
                     "collision with box middle at 4.6 s\nsimulated time 12.5 s\n"
                     "artefacts kept in failed/box/into_the_box\n</failure>"),
              std::string::npos)
        << x;
    EXPECT_NE(x.find("<system-out>summary: s 1500 800: stopped early\n</system-out>"), std::string::npos);
    EXPECT_NE(x.find("<system-err>robot_sim: collision at t=4.6 s, box middle\n</system-err>"), std::string::npos);
    // An error has an element and a type of its own, "run", apart from the "expectation" of a
    // failure, so a run that could not be judged does not read as a robot that did wrong.
    EXPECT_NE(x.find("<error message=\"robot_sim wrote no run summary (status 127)\" type=\"run\">"), std::string::npos);
    EXPECT_NE(x.find("<testcase name=\"late\" classname=\"flat\" file=\"scenarios/flat.toml\" time=\"2.000\">\n"
                     "      <skipped message=\"not run: the runner was stopped first\"/>"),
              std::string::npos)
        << x;
    // Case 3, the error, was given no output, yet it counts here: the element is written for it
    // even with an empty tail.
    EXPECT_EQ(count(x, "<system-out>"), 2u) << "only for a failure and an error";
}

// A scenario run again at 1x after failing on the faster clock is judged by the run at 1x,
// and says both in the counts, the message and the text a CI server shows.
TEST(ScenarioJunit, ARunAgainAt1xSaysBoth)
{
    // These outcomes are those of the second run, at 1x. What the first, faster run gave is added
    // below in scaled.
    std::vector<sim::CaseReport> cases = {
        report("box", "late_at_speed", Outcome::pass),
        report("box", "into_the_box", Outcome::fail, {"status 1, expected 0"}),
        report("box", "stopped", Outcome::error, {"a stop signal ended the run"}),
        report("box", "healthy", Outcome::pass),
    };
    // The fourth case is left alone as the one that ran once; it must come out without any trace
    // of a second run.
    for (std::size_t i = 0; i < 3; ++i) {
        // The first run gets two failures and 9 s of simulated time, to tell it from the run at
        // 1x: the short text may quote only the first failure, the long one lists both, and the 9
        // s must not appear in place of 12.5.
        cases[i].scaled =
            sim::Verdict{Outcome::fail, {"region seesaw not reached within 20 s", "status 1, expected 0"}, 9};
        cases[i].scale = "10x";
    }
    cases[0].scaled_kept = "failed/box/late_at_speed/at-10x";
    cases[0].err_tail = "slow replies: a control pass took 354 ms\n";
    // rerun_text words the ending by the outcome at 1x: passed, failed too, or could not be
    // judged.
    EXPECT_EQ(sim::rerun_text(cases[0]), "failed at 10x: region seesaw not reached within 20 s; passed at 1x");
    EXPECT_EQ(sim::rerun_text(cases[1]), "failed at 10x: region seesaw not reached within 20 s; failed at 1x too");
    EXPECT_EQ(sim::rerun_text(cases[2]),
              "failed at 10x: region seesaw not reached within 20 s; could not be judged at 1x");
    EXPECT_EQ(sim::rerun_text(cases[3]), "") << "run once";

    const std::string x = sim::junit_xml(cases, 7.25);
    // The counts follow the verdicts at 1x alone. The case that failed at 10x and then passed adds
    // nothing to failures, which stays at 1.
    EXPECT_NE(x.find("<testsuite name=\"box\" tests=\"4\" failures=\"1\" errors=\"1\" skipped=\"0\""),
              std::string::npos)
        << x;
    // This pass is not self-closed like others: it carries a property to search for, the story of
    // both runs with the folder of the first, and the tail of standard error, which may show why
    // the fast run failed.
    EXPECT_NE(x.find("<testcase name=\"late_at_speed\" classname=\"box\" file=\"scenarios/box.toml\" time=\"2.000\">\n"
                     "      <properties>\n        <property name=\"passed_only_at_1x\" value=\"true\"/>\n"
                     "      </properties>\n"
                     "      <system-out>failed at 10x: region seesaw not reached within 20 s; passed at 1x; "
                     "artefacts in failed/box/late_at_speed/at-10x\nat 10x: region seesaw not reached within 20 s\n"
                     "at 10x: status 1, expected 0\n</system-out>\n"
                     "      <system-err>slow replies: a control pass took 354 ms\n</system-err>\n    </testcase>"),
              std::string::npos)
        << x;
    // The message has the failure at 1x first and the earlier run in brackets. The body keeps them
    // apart by the "at 10x: " before each failure of the first run.
    EXPECT_NE(x.find("<failure message=\"status 1, expected 0 (failed at 10x: region seesaw not reached within 20 s; "
                     "failed at 1x too)\" type=\"expectation\">status 1, expected 0\nsimulated time 12.5 s\n"
                     "at 10x: region seesaw not reached within 20 s\nat 10x: status 1, expected 0\n</failure>"),
              std::string::npos)
        << x;
    // Only the case that passed at 1x after failing has the property. The space in the searched
    // text keeps "<properties>" from being counted.
    EXPECT_EQ(count(x, "<property "), 1u);
    EXPECT_NE(x.find("<testcase name=\"healthy\" classname=\"box\" file=\"scenarios/box.toml\" time=\"2.000\"/>"),
              std::string::npos);
}

TEST(ScenarioJunit, TextIsEscapedAndWhatXmlCannotHoldReplaced)
{
    // A carriage return is written as &#13; because an XML reader would otherwise turn "\r\n" into
    // "\n". The NUL is added as a char, since a literal would end at it. Well-formed UTF-8 is not
    // enough to be kept: U+FFFE, in not_a_character, has a proper encoding, but XML does not allow
    // it.
    const struct {
        const char *name;
        std::string in, out;
    } cases[] = {
        {"plain", "front range 2820: driving ahead", "front range 2820: driving ahead"},
        {"specials", "a<b && c>d \"q\" 'a'", "a&lt;b &amp;&amp; c&gt;d &quot;q&quot; &apos;a&apos;"},
        {"line_ends_kept", "one\ntwo\r\n\tthree", "one\ntwo&#13;\n\tthree"},
        {"control_characters", std::string("bell\a nul") + '\0' + "esc\x1b[0m", "bell? nul?esc?[0m"},
        {"utf8_kept", "90\xc2\xb0 \xe2\x86\x92 \xf0\x9f\xa4\x96", "90\xc2\xb0 \xe2\x86\x92 \xf0\x9f\xa4\x96"},
        {"stray_continuation", "a\x80z", "a?z"},
        {"cut_sequence", "a\xe2\x86", "a??"},
        {"overlong", "\xc0\xaf", "??"},
        {"surrogate", "\xed\xa0\x80", "???"},
        {"beyond_unicode", "\xf4\x90\x80\x80", "????"},
        {"not_a_character", "\xef\xbf\xbe", "???"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sim::xml_text(c.in), c.out);
    }
}

// The tail is bounded by lines and by bytes, and whichever keeps less decides.
TEST(ScenarioJunit, TheTailOfTheOutput)
{
    // A newline at the end closes the last line and opens no further one, so two lines of
    // "a\nb\nc\nd\n" are "c\nd\n", while an unended "c" counts as a line. The byte bound may cut
    // within a line: the last 10 bytes of 100 x's and a newline are nine x's and the newline.
    const struct {
        const char *name;
        std::string text;
        std::size_t lines, bytes;
        std::string tail;
    } cases[] = {
        {"shorter", "a\nb\n", 40, 8192, "a\nb\n"},
        {"last_lines", "a\nb\nc\nd\n", 2, 8192, "c\nd\n"},
        {"last_line_unended", "a\nb\nc", 2, 8192, "b\nc"},
        {"bytes_bound", "a\n" + std::string(100, 'x') + "\n", 40, 10, "xxxxxxxxx\n"},
        {"empty", "", 40, 8192, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sim::tail_of(c.text, c.lines, c.bytes), c.tail);
    }
}

} // namespace
