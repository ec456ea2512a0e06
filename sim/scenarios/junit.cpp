/*
 * Builds a JUnit XML report as one string from a list of case reports. junit_xml() counts the
 * cases by suite and writes each suite in turn, with testcase() choosing the elements for a case's
 * outcome. Text from outside passes through xml_text(), which checks it with xml_char_length(), so
 * that odd bytes in a command's output cannot break the document. The functions share no state;
 * tail_of() serves callers that shorten output beforehand.
 */
#include "sim/scenarios/junit.hpp"

#include <cstdio>
#include <map>

namespace sim {

namespace {

// The length of the well-formed UTF-8 sequence at text[i] that XML can hold, 0 when there is
// none (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, U+FFFE and
// U+FFFF, a control character other than tab, line feed and carriage return).
std::size_t xml_char_length(std::string_view text, std::size_t i)
{
    // Plain char may be signed, which would make bytes from 0x80 up negative and spoil the
    // comparisons below.
    const auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    if (b < 0x80)
        return b >= 0x20 || b == '\t' || b == '\n' || b == '\r' ? 1 : 0;
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF; // the second byte's range
    // 0xC0 and 0xC1 are left out: they could only start overlong forms of ASCII characters.
    if (b >= 0xC2 && b <= 0xDF)
        n = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        // After 0xE0 a second byte below 0xA0 would be an overlong form; after 0xED one above 0x9F
        // would be a surrogate.
        lo = b == 0xE0 ? 0xA0 : 0x80;
        hi = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would
        // go beyond U+10FFFF.
        lo = b == 0xF0 ? 0x90 : 0x80;
        hi = b == 0xF4 ? 0x8F : 0xBF;
    } else
        return 0;
    // The length is tested first, so a sequence cut off by the end of the text is refused without
    // reading past it.
    if (i + n > text.size() || byte(i + 1) < lo || byte(i + 1) > hi)
        return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    if (n == 3 && b == 0xEF && byte(i + 1) == 0xBF && byte(i + 2) >= 0xBE)
        return 0; // U+FFFE, U+FFFF
    return n;
}

std::string attr(const char *name, std::string_view value)
{
    return std::string(" ") + name + "=\"" + xml_text(value) + "\"";
}

std::string seconds_attr(double s)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", s);
    return attr("time", buf);
}

struct Counts {
    std::size_t tests = 0, failures = 0, errors = 0, skipped = 0;
    double wall_s = 0;
    void add(const CaseReport &c)
    {
        ++tests;
        wall_s += c.wall_s;
        // Tested before the verdict, which means something only for a case that ran. A case lands
        // in at most one of the three counts, and passes are what remains of tests.
        if (!c.run)
            ++skipped;
        else if (c.verdict.outcome == Verdict::Outcome::fail)
            ++failures;
        else if (c.verdict.outcome == Verdict::Outcome::error)
            ++errors;
    }
    std::string attrs() const
    {
        return attr("tests", std::to_string(tests)) + attr("failures", std::to_string(failures)) +
            attr("errors", std::to_string(errors)) + attr("skipped", std::to_string(skipped));
    }
};

// Every unmet expectation of the run on the faster clock, a line each: "at 10x: ...".
std::string scaled_failures(const CaseReport &c)
{
    // Reads c.scaled unchecked, so it is called only for a case that was run again.
    std::string out;
    for (const std::string &f : c.scaled->failures)
        out += "at " + c.scale + ": " + f + "\n";
    return out;
}

// A scenario that passed only at 1x: passing, with what failed on the faster clock.
std::string passed_only_at_1x(const CaseReport &c)
{
    std::string out = rerun_text(c) + (c.scaled_kept.empty() ? "" : "; artefacts in " + c.scaled_kept) + "\n" +
        scaled_failures(c);
    // Here the run at 1x passed, so the kept output tails are those of the failed run on the
    // faster clock.
    if (!c.out_tail.empty())
        out += "the command's standard output at " + c.scale + ", its end:\n" + c.out_tail;
    return "      <properties>\n        <property" + attr("name", "passed_only_at_1x") + attr("value", "true") +
        "/>\n      </properties>\n      <system-out>" + xml_text(out) + "</system-out>\n      <system-err>" +
        xml_text(c.err_tail) + "</system-err>\n";
}

std::string testcase(const CaseReport &c)
{
    std::string x = "    <testcase" + attr("name", c.name) + attr("classname", c.suite) + attr("file", c.file) +
        seconds_attr(c.wall_s);
    // The verdict is the 1x run's when there were two. A pass with no earlier failure needs no
    // content and closes its element at once.
    const bool passed = c.run && c.verdict.outcome == Verdict::Outcome::pass;
    if (passed && !c.scaled)
        return x + "/>\n";
    x += ">\n";
    if (passed) {
        x += passed_only_at_1x(c);
    } else if (!c.run) {
        x += "      <skipped" + attr("message", "not run: the runner was stopped first") + "/>\n";
    } else {
        // Passes and cases not run are dealt with above, so what is not a failed expectation here
        // is an error.
        const char *element = c.verdict.outcome == Verdict::Outcome::fail ? "failure" : "error";
        std::string body;
        for (const std::string &f : c.verdict.failures)
            body += f + "\n";
        body += "simulated time " + seconds_text(c.verdict.simulated_s) + " s\n";
        if (!c.kept.empty())
            body += "artefacts kept in " + c.kept + "\n";
        // A verdict that is not a pass must hold at least one failure, since front() on an empty
        // vector is undefined. The first one becomes the message, and the body lists them all.
        std::string message = c.verdict.failures.front();
        if (c.scaled) {
            message += " (" + rerun_text(c) + ")";
            body += scaled_failures(c);
            if (!c.scaled_kept.empty())
                body += "artefacts of the run at " + c.scale + " kept in " + c.scaled_kept + "\n";
        }
        x += std::string("      <") + element + attr("message", message) +
            attr("type", c.verdict.outcome == Verdict::Outcome::fail ? "expectation" : "run") + ">" + xml_text(body) +
            "</" + element + ">\n";
        x += "      <system-out>" + xml_text(c.out_tail) + "</system-out>\n";
        x += "      <system-err>" + xml_text(c.err_tail) + "</system-err>\n";
    }
    return x + "    </testcase>\n";
}

} // namespace

std::string rerun_text(const CaseReport &c)
{
    if (!c.scaled)
        return "";
    // Needs a failure in c.scaled as well, for the same front() call.
    const std::string at_scale = "failed at " + c.scale + ": " + c.scaled->failures.front() + "; ";
    switch (c.verdict.outcome) {
    case Verdict::Outcome::pass:
        return at_scale + "passed at 1x";
    case Verdict::Outcome::fail:
        return at_scale + "failed at 1x too";
    case Verdict::Outcome::error:
        break;
    }
    return at_scale + "could not be judged at 1x";
}

std::string xml_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = xml_char_length(text, i);
        if (n == 0) {
            out += '?';
            ++i;
            continue;
        }
        switch (text[i]) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // An XML parser turns a bare carriage return into a line feed; written as a reference it
        // survives.
        case '\r': out += "&#13;"; break;
        default: out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

std::string tail_of(std::string_view text, std::size_t lines, std::size_t bytes)
{
    std::size_t from = text.size();
    // A last line without its line end counts as a line.
    std::size_t seen = 0;
    std::size_t at = text.size();
    // The final line end is skipped in the search, or it would count as an empty last line.
    if (at > 0 && text[at - 1] == '\n')
        --at;
    while (at > 0 && seen < lines) {
        // Searches back from just before `at`, which the loop keeps above 0. For "a\nb\nc\n" and 2
        // lines, `from` moves to 4 and then to 2, giving "b\nc\n".
        const std::size_t nl = text.rfind('\n', at - 1);
        from = nl == std::string_view::npos ? 0 : nl + 1;
        ++seen;
        if (nl == std::string_view::npos)
            break;
        at = nl;
    }
    // The byte limit wins over the line count and may cut inside a line or a UTF-8 character;
    // xml_text() later turns the stray bytes into '?'.
    if (text.size() - from > bytes)
        from = text.size() - bytes;
    return std::string(text.substr(from));
}

std::string junit_xml(const std::vector<CaseReport> &cases, double wall_s)
{
    // Suites in the order their first scenario comes.
    std::vector<std::string> order;
    std::map<std::string, Counts> counts;
    for (const CaseReport &c : cases) {
        // Must come before counts[c.suite], which creates the entry and would hide that the suite
        // is new. The map sorts by name, so `order` keeps the sequence.
        if (!counts.contains(c.suite))
            order.push_back(c.suite);
        counts[c.suite].add(c);
    }
    Counts all;
    for (const CaseReport &c : cases)
        all.add(c);
    // The total time is the caller's figure and not the sum of the cases, which differs if they
    // overlap.
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" + attr("name", "robot_scenarios") +
        all.attrs() + seconds_attr(wall_s) + ">\n";
    for (const std::string &suite : order) {
        const Counts &n = counts[suite];
        x += "  <testsuite" + attr("name", suite) + n.attrs() + seconds_attr(n.wall_s) + ">\n";
        // Going through all the cases for each suite brings together those of one suite even when
        // they are not adjacent, in their given order.
        for (const CaseReport &c : cases)
            if (c.suite == suite)
                x += testcase(c);
        x += "  </testsuite>\n";
    }
    return x + "</testsuites>\n";
}

} // namespace sim
