/*
 * Tests the rotctld text protocol as RotctldSession speaks it over a backend, and the number
 * reader its arguments go through. RecordingBackend stands in for the rotator: it returns fixed
 * values and limits, and it records each call as a string. Feeding bytes to a session gives back
 * the reply text and a close flag, and bytes without a line end stay pending between feeds. The
 * cases check byte-exact replies in plain and extended form, commands split across feeds, quit,
 * backend errors, locale independence, the pending-input cap, and how ParseRotctldFloat reads
 * text.
 */
#include "core/rotctld_protocol.h"
#include "tests/core/decimal_comma_locale.h"
#include "tests/core/scratch_dir.h"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace virelo {
namespace {

// Answers every command from public fields a test can change between feeds, and logs each control
// call in the order the session made it, so a test can check both the reply and which backend
// calls it caused.
class RecordingBackend : public RotctldBackend {
public:
    // Replies print this with two decimals, so every position reply in these tests reads 123.46.
    double azimuth = 123.456;
    double elevation = 0;
    // Every recorded call returns this code; setting it to kHamlibIoError shows the error reaching
    // the client as RPRT -6.
    int answer = kHamlibOk;
    std::vector<std::string> calls;
    // Drives the range checks seen below: P 400 is accepted while 451 and -181 are refused, and
    // dump_state prints exactly these four values.
    RotatorLimits limits{-180, 450, 0, 90};
    std::string info = "GS-232B on /dev/ttyUSB0";
    // Bit flags; the s command prints the name of each set flag followed by a space, and nothing
    // when the value is zero.
    std::uint32_t status = 0;

    int GetPosition(double& az, double& el) override
    {
        calls.push_back("get");
        az = azimuth;
        el = elevation;
        return answer;
    }
    int SetPosition(double az, double el) override
    {
        // The call text comes from Number, not from the session's own printing, so it reads the
        // same under any locale the test sets.
        calls.push_back("set " + Number(az) + " " + Number(el));
        return answer;
    }
    int Stop() override { return Record("stop"); }
    int Park() override { return Record("park"); }
    int Reset(int kind) override { return Record("reset " + std::to_string(kind)); }
    int Move(int direction, int speed) override
    {
        return Record("move " + std::to_string(direction) + " " + std::to_string(speed));
    }
    RotatorLimits Limits() const override { return limits; }
    std::string Info() const override { return info; }
    std::uint32_t Status() const override { return status; }
    RotctldCapabilities Capabilities() const override { return {.park = true, .reset = false, .move = false}; }

private:
    // Whatever locale a test sets.
    static std::string Number(double value)
    {
        char buf[64];
        // to_chars does not use the C locale, so 10.5 is always written as 10.500000 with a point.
        return std::string(buf, std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6).ptr);
    }
    int Record(std::string call)
    {
        calls.push_back(std::move(call));
        return answer;
    }
};

class RotctldSessionTest : public ::testing::Test {
protected:
    RecordingBackend backend;
    RotctldSession session{backend};

    // Keeps the one fixture session across calls, so partial input from one Feed carries into the
    // next; the close flag is dropped here.
    std::string Feed(std::string_view bytes) { return session.Feed(bytes).reply; }
};

TEST_F(RotctldSessionTest, RepliesMatchRotctldByteForByte)
{
    const struct {
        std::string in, out;
        std::vector<std::string> calls;
    } cases[] = {
        {"p\n", "123.46\n0.00\n", {"get"}},
        {"\\get_pos\n", "123.46\n0.00\n", {"get"}},
        {"P 10 20\n", "RPRT 0\n", {"set 10.000000 20.000000"}},
        {"\\set_pos 10 20\n", "RPRT 0\n", {"set 10.000000 20.000000"}},
        {"P 10,5 2e1\n", "RPRT 0\n", {"set 10.500000 20.000000"}},
        {"P 12abc +0\n", "RPRT 0\n", {"set 12.000000 0.000000"}},
        {"P 400 0\n", "RPRT 0\n", {"set 400.000000 0.000000"}},
        {"P 451 0\n", "RPRT -1\n", {}},
        {"P -181 0\n", "RPRT -1\n", {}},
        {"P 10 100\n", "RPRT -1\n", {}},
        {"P abc 0\n", "RPRT -1\n", {}},
        {"P nan 0\n", "RPRT -1\n", {}},
        {"P inf 0\n", "RPRT -1\n", {}},
        {"P 1e39 0\n", "RPRT -1\n", {}},
        {"P +-1 0\n", "RPRT -1\n", {}},
        {"S\n", "RPRT 0\n", {"stop"}},
        {"K\n", "RPRT 0\n", {"park"}},
        {"R 1\n", "RPRT 0\n", {"reset 1"}},
        {"R x\n", "RPRT -1\n", {}},
        {"M 2 50\n", "RPRT 0\n", {"move 2 50"}},
        {"M LEFT 50\n", "RPRT 0\n", {"move 8 50"}},
        {"\\move CW 1\n", "RPRT 0\n", {"move 16 1"}},
        {"M x 50\n", "RPRT -1\n", {}},
        {"_\n", "GS-232B on /dev/ttyUSB0\n", {}},
        {"s\n", "\n", {}},
        {"\\dump_state\n",
         "1\n1\nmin_az=-180.000000\nmax_az=450.000000\nmin_el=0.000000\nmax_el=90.000000\nsouth_zero=0\n"
         "rot_type=AzEl\ndone\n",
         {}},
        {"+p\n", "get_pos:\nAzimuth: 123.46\nElevation: 0.00\nRPRT 0\n", {"get"}},
        {";p\n", "get_pos:;Azimuth: 123.46;Elevation: 0.00;RPRT 0\n", {"get"}},
        {"|\\get_pos\n", "get_pos:|Azimuth: 123.46|Elevation: 0.00|RPRT 0\n", {"get"}},
        {"+P 10 20\n", "set_pos: 10 20\nRPRT 0\n", {"set 10.000000 20.000000"}},
        {";P 1 200\n", "set_pos: 1 200;RPRT -1\n", {}},
        {"+S\n", "stop:\nRPRT 0\n", {"stop"}},
        {"+_\n", "get_info:\nInfo: GS-232B on /dev/ttyUSB0\nRPRT 0\n", {}},
        {"+s\n", "get_status:\nStatus flags: \nRPRT 0\n", {}},
        {"+\\reset 1\n", "reset: 1\nRPRT 0\n", {"reset 1"}},
        {"p\r\n", "123.46\n0.00\n", {"get"}},
        {"p p\n", "123.46\n0.00\n123.46\n0.00\n", {"get", "get"}},
        {"Zp\n", "123.46\n0.00\n", {"get"}},
        {"P 10 20 p\n", "RPRT 0\n123.46\n0.00\n", {"set 10.000000 20.000000", "get"}},
        {"#comment p\np\n", "123.46\n0.00\n", {"get"}},
        {"\\foo\n", "", {}},
        {"\\GET_POS\n", "", {}},
        {"\\get_posp\n", "", {}},
        {"+\n+p\n", "get_pos:\nAzimuth: 123.46\nElevation: 0.00\nRPRT 0\n", {"get"}},
        {"Z\n\n\r\n", "", {}},
        {"V SPEED 5\n", "RPRT -11\n", {}},
        {"+v SPEED\n", "get_level: SPEED\nRPRT -11\n", {}},
        {"w anything at all\np\n", "RPRT -11\n123.46\n0.00\n", {"get"}},
        {"\x8f\n", "1\n1\nmin_az=-180.000000\nmax_az=450.000000\nmin_el=0.000000\nmax_el=90.000000\nsouth_zero=0\n"
                   "rot_type=AzEl\ndone\n", {}},
    };
    // Each case gets a fresh backend and session, so no pending bytes or recorded calls carry over
    // from an earlier case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        RecordingBackend b;
        RotctldSession s(b);
        const auto out = s.Feed(c.in);
        EXPECT_EQ(out.reply, c.out);
        EXPECT_FALSE(out.close);
        EXPECT_EQ(b.calls, c.calls);
        // Zero pending means every case's input was used up, including trailing CR, blank lines
        // and comments.
        EXPECT_EQ(s.Pending(), 0u);
    }
}

TEST_F(RotctldSessionTest, MissingArgumentsEndAtTheLineEnd)
{
    // rotctld would take "p" as the elevation; here the line end ends the command.
    EXPECT_EQ(Feed("P 10\np\n"), "RPRT -1\n123.46\n0.00\n");
    EXPECT_EQ(Feed("P\r\n"), "RPRT -1\n");
    EXPECT_EQ(Feed("+P 10\n"), "set_pos: 10\nRPRT -1\n");
    EXPECT_EQ(Feed("\\set_pos\nS\n"), "RPRT -1\nRPRT 0\n") << "a name ended by the line end";
    EXPECT_EQ(Feed("M LEFT\n"), "RPRT -1\n");
    EXPECT_EQ(Feed("R\n"), "RPRT -1\n");
    // Only p and S reach the backend; the P, M and R lines that lack arguments are refused before
    // any backend call.
    EXPECT_EQ(backend.calls, (std::vector<std::string>{"get", "stop"}));
}

TEST_F(RotctldSessionTest, CommandsSplitAcrossSegmentsWaitForTheirEnd)
{
    // P 1, 0 2, 0 and the newline join into P 10 20; no reply comes until the line end, because
    // the number before it could still go on.
    EXPECT_EQ(Feed("P 1"), "");
    EXPECT_EQ(Feed("0 2"), "");
    EXPECT_EQ(Feed("0"), "");
    EXPECT_EQ(Feed("\n"), "RPRT 0\n");
    EXPECT_EQ(Feed("\\get_"), "");
    EXPECT_EQ(Feed("pos"), "");
    EXPECT_EQ(Feed("\n"), "123.46\n0.00\n");
    EXPECT_EQ(Feed("+"), "");
    EXPECT_EQ(Feed(";"), "");
    // The reply uses ';' as its separator, the later of the two prefix characters fed before S.
    EXPECT_EQ(Feed("S"), "stop:;RPRT 0\n");
    EXPECT_EQ(Feed("p"), "123.46\n0.00\n") << "a command without arguments needs no line end";
    EXPECT_EQ(backend.calls, (std::vector<std::string>{"set 10.000000 20.000000", "get", "stop", "get"}));
}

TEST_F(RotctldSessionTest, QuitClosesAfterTheEarlierReplies)
{
    // For each spelling, the S before the quit is answered, the K after it never runs, and later
    // input gets no reply.
    for (const char* quit : {"q", "Q", "+q"}) {
        SCOPED_TRACE(quit);
        RecordingBackend b;
        RotctldSession s(b);
        const auto out = s.Feed(std::string("S\n") + quit + "\nK\n");
        EXPECT_EQ(out.reply, "RPRT 0\n");
        EXPECT_TRUE(out.close);
        EXPECT_EQ(b.calls, std::vector<std::string>{"stop"}) << "nothing after the quit runs";
        EXPECT_EQ(s.Feed("K\n").reply, "");
    }
}

TEST_F(RotctldSessionTest, BackendFailuresAndValuesReachTheClient)
{
    backend.answer = kHamlibIoError;
    EXPECT_EQ(Feed("p\n"), "RPRT -6\n");
    EXPECT_EQ(Feed("+p\n"), "get_pos:\nRPRT -6\n");
    // Set and stop pass the backend's code through just as get does.
    EXPECT_EQ(Feed("P 1 1\nS\n"), "RPRT -6\nRPRT -6\n");
    backend.answer = kHamlibOk;
    backend.azimuth = -0.004;
    backend.elevation = 89.995;
    // -0.004 rounds to -0.00 and 89.995 to 90.00.
    EXPECT_EQ(Feed("p\n"), "-0.00\n90.00\n") << "printf rounding, sign kept";
    // A zero maximum elevation turns the dump_state type into Az, and 400 is now above the 360
    // maximum.
    backend.limits = {0, 360, 0, 0};
    EXPECT_EQ(Feed("P 400 0\n"), "RPRT -1\n");
    // Without an elevation axis the azimuth of any P turns; the backend says what became of the elevation.
    EXPECT_EQ(Feed("P 10 1\n"), "RPRT 0\n");
    EXPECT_EQ(Feed("\\dump_state\n"),
              "1\n1\nmin_az=0.000000\nmax_az=360.000000\nmin_el=0.000000\nmax_el=0.000000\nsouth_zero=0\n"
              "rot_type=Az\ndone\n");
    backend.info = "two\r\nlines";
    // CR and LF each become one space, so the reply stays one line: two characters give two
    // spaces.
    EXPECT_EQ(Feed("_\n"), "two  lines\n") << "an info text cannot break the framing";
    backend.info.clear();
    EXPECT_EQ(Feed("_\n"), "None\n");
    backend.status = kRotStatusMoving | kRotStatusMovingAz | kRotStatusMovingRight | kRotStatusOverlapRight;
    EXPECT_EQ(Feed("s\n"), "MOVING MOVING_AZ MOVING_RIGHT OVERLAP_RIGHT \n");
}

TEST_F(RotctldSessionTest, NumbersIgnoreTheProgramLocale)
{
    // The reply is taken inside the block, so the locale guard is gone again before the checks
    // below run.
    std::string reply;
    {
        const testing_fakes::DecimalCommaLocale comma;
        if (comma.Name().empty()) GTEST_SKIP() << "no locale with a decimal comma is installed or could be made";
        char printed[32];
        std::snprintf(printed, sizeof printed, "%.2f", 1.0);
        // Proves the locale change took effect in printf; without it the checks below could not
        // tell the two separators apart.
        ASSERT_STREQ(printed, "1,00") << comma.Name() << ": printf keeps the point, the test would prove nothing";
        reply = Feed("p\nP 10.5 1\n\\dump_state\n");
    }
    EXPECT_EQ(reply, "123.46\n0.00\nRPRT 0\n1\n1\nmin_az=-180.000000\nmax_az=450.000000\nmin_el=0.000000\n"
                     "max_el=90.000000\nsouth_zero=0\nrot_type=AzEl\ndone\n");
    EXPECT_EQ(backend.calls.back(), "set 10.500000 1.000000");
}

TEST_F(RotctldSessionTest, OverlongCommandIsRefusedAndItsLineDropped)
{
    // An argument ten bytes longer than the session will buffer.
    const std::string longArg(kRotctldMaxPending + 10, '1');
    // The command is refused as soon as the buffer would pass the cap, without waiting for its
    // line end.
    EXPECT_EQ(Feed("P " + longArg), "RPRT -1\n");
    EXPECT_LE(session.Pending(), kRotctldMaxPending);
    // The rest of the refused line is thrown away up to the next newline, so the p in it never
    // runs.
    EXPECT_EQ(Feed(longArg + " 0 p"), "") << "still the dropped line";
    EXPECT_EQ(Feed("\np\n"), "123.46\n0.00\n");
    // Comment bytes are skipped as they come instead of being buffered, so even 100000 of them
    // leave nothing pending.
    EXPECT_EQ(Feed("#" + std::string(100000, 'x')), "");
    EXPECT_EQ(session.Pending(), 0u) << "a comment is not kept";
    EXPECT_EQ(Feed("\nS\n"), "RPRT 0\n");
    // Only the commands after the newlines reached the backend.
    EXPECT_EQ(backend.calls, (std::vector<std::string>{"get", "stop"}));
}

// Besides the value read, the parser reports when no number starts the text; trailing junk after a
// number is ignored.
TEST(RotctldFloat, ReadsLikeScanfPercentF)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const struct {
        const char* text;
        // The expected results 0.1f and 1e9f show that values keep only float precision before
        // they are widened to double.
        std::optional<double> value;
    } cases[] = {
        {"10", 10.0},      {"10,5", 10.5},       {"1,5,5", 1.5},   {"1e2", 100.0},      {"-.5", -0.5},
        {"+3", 3.0},       {"12abc", 12.0},      {"1e", 1.0},      {"0.1", 0.1f},       {"", std::nullopt},
        {"abc", std::nullopt}, {"+-1", std::nullopt}, {"-", std::nullopt}, {".", std::nullopt},
        // As Debian's rotctld 4.5.4 reads them (checked against it in
        // tests/platform/rotctld_server_test.cpp).
        {"0x10", 16.0},    {"0X1a", 26.0},       {"-0x10", -16.0}, {"0x1p4", 16.0},     {"0x", std::nullopt}, {"0xg", std::nullopt},
        {"000000000000000000000000000000000000000045", 45.0},       {"1e9", 1e9f},
        // Out of a float's range: too small is zero, too large infinity,
        // beyond even a long double too.
        {"1e-50", 0.0},    {"-1e-50", -0.0},    {"0x1p-200", 0.0}, {"1e-99999", 0.0},   {"0.0000001e-99999", 0.0},
        {"1e50", kInf},    {"-1e50", -kInf},    {"1e99999", kInf}, {"0x1p200", kInf},   {"0x1ep9999", kInf},
    };
    // The cases cover the decimal comma, hex forms, leading zeros, and underflow to a signed zero
    // or overflow to infinity.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseRotctldFloat(c.text), c.value);
    }
}

}  // namespace
}  // namespace virelo
