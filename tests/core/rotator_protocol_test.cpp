#include "tests/core/fakes.h"
#include "core/rotator_protocol.h"

#include <gtest/gtest.h>

namespace virelo {
namespace {

using testing_fakes::FakePort;
using testing_fakes::FakeStatus;

struct ReportCase {
    std::string bytes;
    std::string label1;
    bool applied;
    std::int32_t azimuth;  // CurrentAzimuth afterwards (starts at 7)
};

TEST(ReceiveReport, EveryReportEndsInOneOfTheFourTexts)
{
    const ReportCase cases[] = {
        {"045\r", "Азимут: 045", true, 45},
        {"360\r", "Азимут: 360", true, 360},
        {"001\r", "Азимут: 001", true, 1},
        {"361\r", "Азимут больше 360: 361", false, 361},
        {"000\r", "Азимут больше 360: 000", false, 0},
        {"-05\r", "Азимут больше 360: -05", false, -5},
        {" 45\r", "Азимут:  45", true, 45},
        {"+45\r", "Азимут: +45", true, 45},
        {"$2D\r", "Азимут: $2D", true, 45},
        {"45 \r", "Поступили некорректные данные: 45 ", false, 7},
        {"4.5\r", "Поступили некорректные данные: 4.5", false, 7},
        {"45\r", "Поступило неполное число: 45\r", false, 7},
        {"", "Поступило неполное число: ", false, 7},
        {"0450\r", "Азимут: 045", true, 45},
        {"1234\r", "Азимут: 123", true, 123},
        {"123\r124\r", "Азимут: 123", true, 123},
        {"7123\r", "Азимут больше 360: 712", false, 712},
        {"\xC0\xC1\xC2\r", "Поступили некорректные данные: АБВ", false, 7},
        {std::string("\0\0\0\r", 4), std::string(kInvalidReport) + std::string(3, '\0'), false, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        FakePort port;
        FakeStatus status;
        port.input = c.bytes;
        std::int32_t azimuth = 7;
        int applied = 0;
        ReceiveReport(port, azimuth, status, [&] {
            ++applied;
            status.ShowStatus(StatusLabel::Label1, "");
        });
        EXPECT_EQ(status.text[StatusLabel::Label1], c.label1);
        EXPECT_EQ(applied, c.applied ? 1 : 0);
        EXPECT_EQ(azimuth, c.azimuth);
        EXPECT_TRUE(port.input.empty()) << "input queue must be emptied";
        ASSERT_FALSE(port.calls.empty());
        EXPECT_EQ(port.calls.back(), "clear in");
        EXPECT_TRUE(port.line.empty());
    }
}

TEST(ReceiveReport, SecondRunForAQueuedReportFindsNothing)
{
    FakePort port;
    FakeStatus status;
    port.input = "123\r124\r";
    std::int32_t azimuth = 0;
    ReceiveReport(port, azimuth, status, [] {});
    ReceiveReport(port, azimuth, status, [] {});
    EXPECT_EQ(azimuth, 123);
    EXPECT_EQ(status.text[StatusLabel::Label1], "Поступило неполное число: ");
}

TEST(ReceiveReport, FailuresAreShownAndTheLinkKeepsListening)
{
    FakePort port;
    FakeStatus status;
    std::int32_t azimuth = 0;

    port.input = "045\r";
    ReceiveReport(port, azimuth, status, [] { throw Error("Cannot open file /maps/gone.bmp"); });
    EXPECT_EQ(status.text[StatusLabel::Label1], "Cannot open file /maps/gone.bmp");
    EXPECT_TRUE(port.input.empty());

    port.input = "050\r";
    port.failRead = true;
    ReceiveReport(port, azimuth, status, [] {});
    EXPECT_EQ(status.text[StatusLabel::Label1], "read failed (Error: 5)");
    EXPECT_TRUE(port.input.empty()) << "queue is still emptied after a failed read";

    port.failRead = false;
    port.failClear = true;
    port.input = "060\r";
    ReceiveReport(port, azimuth, status, [] {});
    EXPECT_EQ(status.text[StatusLabel::Label1], "PurgeComm function failed (Error: 5)");

    port.failClear = false;
    port.input = "070\r";
    ReceiveReport(port, azimuth, status, [] {});
    EXPECT_EQ(status.text[StatusLabel::Label1], "Азимут: 070");
    EXPECT_EQ(azimuth, 70);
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
    const std::vector<std::string> expected = {"transmit", "transmit", "transmit", "transmit", "clear out"};
    EXPECT_EQ(port.calls, expected);
}

TEST(SendCommand, FailedTransmissionKeepsTheLengthAndSkipsTheRest)
{
    FakePort port;
    CommandState cmd;
    FormatCommand(cmd, 123);
    port.transmitsBeforeFailure = 2;
    EXPECT_THROW(SendCommand(cmd, port), Error);
    EXPECT_EQ(port.line, "12");
    EXPECT_EQ(cmd.CommandLength, 4);
    EXPECT_EQ(port.calls.back(), "transmit");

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
    EXPECT_EQ(port.calls, std::vector<std::string>{"transmit"});
}

}  // namespace
}  // namespace virelo
