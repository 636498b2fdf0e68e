/*
 * Tests the built-in rotator's serial protocol against a fake port that records each call and the
 * bytes put on the line. One table of reports drives both the frame parser and the rotator. Each
 * frame is parsed from at most four bytes into one of four kinds, with a value and the status text
 * shown. The rotator must read once per carriage return, clear the input queue, and report a link
 * state plus a heading or a rejection. A command is three digits and a carriage return sent byte
 * by byte, and a stop is a lone carriage return.
 */
#include "tests/core/fakes.h"
#include "core/builtin_rotator.h"
#include "core/rotator_protocol.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace virelo {
namespace {

using testing_fakes::FakePort;

struct ReportCase {
    std::string bytes;   // what waits in the input queue when the CR arrives
    std::string label1;  // the status text afterwards
    ReportKind kind;
    std::optional<std::int32_t> value;
};

// Three digits then CR are valid; 000 and values over 360 are out of range; a trailing space or a
// decimal point makes the frame invalid; fewer than four bytes are incomplete. Only the first four
// bytes count, so a fourth digit in place of the CR is cut from the three shown. The last entry is
// built with an explicit length because a literal's NUL would end the string early.
const ReportCase kReports[] = {
    {"045\r", "Азимут: 045", ReportKind::Valid, 45},
    {"360\r", "Азимут: 360", ReportKind::Valid, 360},
    {"001\r", "Азимут: 001", ReportKind::Valid, 1},
    {"361\r", "Азимут больше 360: 361", ReportKind::OutOfRange, 361},
    {"000\r", "Азимут больше 360: 000", ReportKind::OutOfRange, 0},
    {"-05\r", "Азимут больше 360: -05", ReportKind::OutOfRange, -5},
    {" 45\r", "Азимут:  45", ReportKind::Valid, 45},
    {"+45\r", "Азимут: +45", ReportKind::Valid, 45},
    {"$2D\r", "Азимут: $2D", ReportKind::Valid, 45},
    {"45 \r", "Поступили некорректные данные: 45 ", ReportKind::Invalid, std::nullopt},
    {"4.5\r", "Поступили некорректные данные: 4.5", ReportKind::Invalid, std::nullopt},
    {"45\r", "Поступило неполное число: 45\r", ReportKind::Incomplete, std::nullopt},
    {"", "Поступило неполное число: ", ReportKind::Incomplete, std::nullopt},
    {"0450\r", "Азимут: 045", ReportKind::Valid, 45},
    {"1234\r", "Азимут: 123", ReportKind::Valid, 123},
    {"123\r124\r", "Азимут: 123", ReportKind::Valid, 123},
    {"7123\r", "Азимут больше 360: 712", ReportKind::OutOfRange, 712},
    {"\xC0\xC1\xC2\r", "Поступили некорректные данные: АБВ", ReportKind::Invalid, std::nullopt},
    {std::string("\0\0\0\r", 4), std::string(kInvalidReport) + std::string(3, '\0'), ReportKind::Invalid,
     std::nullopt},
};

TEST(ParseReport, EveryFrameEndsInOneOfTheFourKinds)
{
    for (const auto& c : kReports) {
        SCOPED_TRACE(c.bytes);
        // Cut to four bytes, as the rotator reads at most one frame; "123\r124\r" parses as 123
        // alone.
        const ParsedReport r = ParseReport(std::string_view(c.bytes).substr(0, 4));
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(r.shown, c.label1);
    }
}

// Records the events a rotator reports, in order.
class RecordingEvents : public RotatorEvents {
public:
    std::vector<std::string> events;
    // Each event becomes one string, with "-" for a missing value, so a whole sequence can be
    // compared at once.
    void HeadingReported(const HeadingReport& r) override
    {
        events.push_back("heading " + (r.whole ? std::to_string(*r.whole) : std::string("-")) + " " + r.shown);
    }
    void LimitsChanged(const RotatorLimits&) override { events.push_back("limits"); }
    void ReportRejected(const std::string& shown, std::optional<std::int32_t> value) override
    {
        events.push_back("rejected " + (value ? std::to_string(*value) : std::string("-")) + " " + shown);
    }
    void RotatorFault(const std::string& text) override { events.push_back("fault " + text); }
    void LinkStateChanged(LinkState state, const std::string&) override
    {
        events.push_back("state " + std::to_string(static_cast<int>(state)));
    }
};

TEST(BuiltinRotator, EachCarriageReturnReadsOneFrameAndEmptiesTheQueue)
{
    for (const auto& c : kReports) {
        SCOPED_TRACE(c.bytes);
        FakePort port;
        RecordingEvents events;
        BuiltinRotator rotator(port);
        rotator.SetEvents(&events);
        port.input = c.bytes;
        rotator.ReceiveReport();
        // Every report yields exactly two events: the link state going to Reporting, then a
        // heading for a valid frame or a rejection for any other kind.
        ASSERT_EQ(events.events.size(), 2u);
        EXPECT_EQ(events.events[0], "state " + std::to_string(static_cast<int>(LinkState::Reporting)));
        EXPECT_NE(events.events[1].find(c.label1), std::string::npos) << events.events[1];
        EXPECT_EQ(events.events[1].rfind("heading", 0) == 0, c.kind == ReportKind::Valid);
        EXPECT_TRUE(port.input.empty()) << "input queue must be emptied";
        // One read and one input clear per carriage return, whatever the frame held.
        EXPECT_EQ(port.calls, (std::vector<std::string>{"read", "clear in"}));
        EXPECT_TRUE(port.line.empty());
        EXPECT_EQ(rotator.State(), LinkState::Reporting);
    }
}

TEST(BuiltinRotator, FailuresAreFaultsAndTheLinkKeepsListening)
{
    FakePort port;
    RecordingEvents events;
    BuiltinRotator rotator(port);
    rotator.SetEvents(&events);

    port.input = "050\r";
    // A failed read becomes a fault event carrying the port's error text, not an exception out of
    // ReceiveReport.
    port.failRead = true;
    rotator.ReceiveReport();
    EXPECT_EQ(events.events.back(), "fault read failed (Error: 5)");
    EXPECT_TRUE(port.input.empty()) << "queue is still emptied after a failed read";

    port.failRead = false;
    port.failClear = true;
    port.input = "060\r";
    rotator.ReceiveReport();
    EXPECT_EQ(events.events.back(), "fault PurgeComm function failed (Error: 5)");

    port.failClear = false;
    port.input = "070\r";
    // After both failures the next frame is reported normally, so a fault leaves the link usable.
    rotator.ReceiveReport();
    EXPECT_EQ(events.events.back(), "heading 70 Азимут: 070");
}

TEST(BuiltinRotator, TurnAndStopPutTheCommandsOnTheLine)
{
    FakePort port;
    BuiltinRotator rotator(port);
    rotator.TurnTo(44, 0);
    rotator.Stop();
    // TurnTo(44, 0) puts "044\r" on the line and Stop a lone CR; the command length is back to
    // zero once sent.
    EXPECT_EQ(port.line, "044\r\r");
    EXPECT_EQ(rotator.Command.CommandLength, 0);
}

TEST(FormatCommand, ThreeDigitsAndCarriageReturn)
{
    const std::pair<std::int32_t, std::string> cases[] = {
        {0, "000\r"}, {7, "007\r"}, {45, "045\r"}, {359, "359\r"}, {1234, "234\r"}, {999, "999\r"},
    };
    for (const auto& [target, bytes] : cases) {
        CommandState cmd;
        FormatCommand(cmd, target);
        EXPECT_EQ(std::string(cmd.CommandBuffer, 4), bytes) << target;
        EXPECT_EQ(cmd.CommandLength, 4);
    }
}

TEST(SendCommand, TransmitsFourBytesThenEmptiesTheOutputQueue)
{
    FakePort port;
    CommandState cmd;
    FormatCommand(cmd, 45);
    SendCommand(cmd, port);
    EXPECT_EQ(port.line, "045\r");
    EXPECT_EQ(cmd.CommandLength, 0);
    // One transmit per byte, then the output queue is cleared.
    const std::vector<std::string> expected = {"transmit", "transmit", "transmit", "transmit", "clear out"};
    EXPECT_EQ(port.calls, expected);
}

TEST(SendCommand, FailedTransmissionKeepsTheLengthAndSkipsTheRest)
{
    FakePort port;
    CommandState cmd;
    FormatCommand(cmd, 123);
    // Two bytes go out and the third transmit throws; the length stays 4 and no queue is cleared.
    port.transmitsBeforeFailure = 2;
    EXPECT_THROW(SendCommand(cmd, port), Error);
    EXPECT_EQ(port.line, "12");
    EXPECT_EQ(cmd.CommandLength, 4);
    EXPECT_EQ(port.calls.back(), "transmit");

    // -1 stops the fake from failing; FormatCommand starts the buffer afresh, so no leftover byte
    // precedes the new command.
    port.transmitsBeforeFailure = -1;
    port.line.clear();
    FormatCommand(cmd, 200);
    SendCommand(cmd, port);
    EXPECT_EQ(port.line, "200\r") << "the next command is again exactly four bytes";
}

TEST(SendStop, SingleCarriageReturnAndNoQueueTouched)
{
    FakePort port;
    SendStop(port);
    EXPECT_EQ(port.line, "\r");
    // Unlike SendCommand, no queue is cleared after the byte.
    EXPECT_EQ(port.calls, std::vector<std::string>{"transmit"});
}

}  // namespace
}  // namespace virelo
