/*
 * Tests Station, the map-and-heading screen logic, by wiring a BuiltinRotator over a FakePort to
 * it and checking what it draws on FakeCanvas, writes to FakeStatus and sends back through the
 * port. Report() plays the controller: the bytes go into the port's input and the rotator parses
 * them, then calls the Station through the events it was given in SetUp. Clicks, Start and Stop
 * drive the other direction: they set the turn state, draw the blue target line and queue the
 * command text in port.line. Every test starts from an idle station with an empty canvas.
 */
#include "tests/core/fakes.h"
#include "core/builtin_rotator.h"
#include "core/station.h"

#include <gtest/gtest.h>

namespace virelo {
namespace {

using testing_fakes::FakeCanvas;
using testing_fakes::FakePort;
using testing_fakes::FakeStatus;
using Line = FakeCanvas::LineOp;

// Members are built in declaration order, so port, canvas and status exist before the rotator and
// station that hold references to them; reordering them would hand those constructors unbuilt
// objects.
class StationTest : public ::testing::Test {
protected:
    FakePort port;
    FakeCanvas canvas;
    FakeStatus status;
    BuiltinRotator rotator{port};
    Station station{rotator, canvas, status};

    void SetUp() override
    {
        // Each map reload records this path in canvas.loads, which the tests compare against.
        station.MapPath = "/maps/home.bmp";
        // Without this link a report would be parsed but the station would never hear of it.
        rotator.SetEvents(&station);
    }

    // One call stands for one report line from the controller, so the string normally ends in a
    // carriage return.
    void Report(const std::string& bytes)
    {
        port.input = bytes;
        rotator.ReceiveReport();
    }
};

TEST_F(StationTest, IdleReportsFollowTheHeadingWithTheRedLineAlone)
{
    Report("100\r");
    EXPECT_EQ(station.TargetAzimuth, 100);
    Report("120\r");
    EXPECT_EQ(station.TargetAzimuth, 120);
    EXPECT_EQ(station.TurnInProgress, 0);
    // While idle, each report reloads the picture and draws only the red heading line, so two
    // reports give two loads but leave one line.
    EXPECT_EQ(canvas.loads.size(), 2u);
    ASSERT_EQ(canvas.lines.size(), 1u);
    EXPECT_EQ(canvas.lines[0].rgb, kHeadingColour);
    EXPECT_EQ(canvas.lines[0].width, 2);
    EXPECT_EQ(status.text[StatusLabel::Label1], "Азимут: 120");
    // One text per report: the status line changes once.
    EXPECT_EQ(status.label1History, (std::vector<std::string>{"Азимут: 100", "Азимут: 120"}));
}

TEST_F(StationTest, HeadingLineRunsFromTheCentreToTheCircle)
{
    Report("045\r");
    ASSERT_EQ(canvas.lines.size(), 1u);
    // 045 points north-east: from the centre (200,200) the line ends 127 pixels right and 128
    // pixels up, about 180 pixels out.
    EXPECT_EQ(canvas.lines[0], (Line{200, 200, 327, 72, kHeadingColour, 2}));
    EXPECT_EQ(canvas.loads, std::vector<std::string>{"/maps/home.bmp"});
}

TEST_F(StationTest, ClickSendsTheTurnCommandAndDrawsBlueToTheClickedPixel)
{
    // The click is 100 pixels right of and 100 pixels above the centre, the north-east diagonal;
    // the command sent for it is 044.
    station.MapClick(300, 100);
    EXPECT_EQ(port.line, "044\r");
    EXPECT_EQ(station.TurnInProgress, 1);
    EXPECT_EQ(station.TargetAzimuth, 44);
    ASSERT_EQ(canvas.lines.size(), 1u);
    EXPECT_EQ(canvas.lines[0], (Line{200, 200, 300, 100, kTargetColour, 2}));
    EXPECT_TRUE(canvas.loads.empty()) << "a click draws over the picture as it is";
}

TEST_F(StationTest, TurnEndsWithinFiveDegreesOnlyOnTheSameSideOfNorth)
{
    station.MapClick(232, 22);  // azimuth 10
    ASSERT_EQ(station.TargetAzimuth, 10);

    // 30 is 20 degrees from the target of 10, so the turn goes on and the report redraws the
    // picture, then red, then the blue target line on top.
    Report("030\r");
    EXPECT_EQ(station.TurnInProgress, 1);
    EXPECT_EQ(canvas.ops.size(), 4u);  // blue (click), load, red, blue
    EXPECT_EQ((std::vector<std::string>(canvas.ops.end() - 3, canvas.ops.end())),
              (std::vector<std::string>{"load", "red", "blue"}));

    Report("016\r");  // 6 away: keep turning
    EXPECT_EQ(station.TurnInProgress, 1);
    ASSERT_EQ(canvas.lines.size(), 2u);

    Report("015\r");  // 5 away: arrived
    EXPECT_EQ(station.TurnInProgress, 0);
    // Once the turn ends, the report draws only the red heading line.
    ASSERT_EQ(canvas.lines.size(), 1u);
    EXPECT_EQ(canvas.lines[0].rgb, kHeadingColour);
}

TEST_F(StationTest, NoWrapAtNorth)
{
    station.TurnInProgress = 1;
    station.TargetAzimuth = 5;
    // Plain subtraction puts 360 at 355 from 5, not 5 across north, so the turn is not over and
    // both lines are drawn.
    Report("360\r");
    EXPECT_EQ(station.TurnInProgress, 1);
    EXPECT_EQ(canvas.lines.size(), 2u);
}

TEST_F(StationTest, TwoClicksLeaveTwoBlueLinesUntilTheNextReport)
{
    station.MapClick(300, 100);
    station.MapClick(100, 300);
    EXPECT_EQ(port.line, "044\r225\r");
    ASSERT_EQ(canvas.lines.size(), 2u);
    // The report's reload wipes the first blue line; only the latest target is drawn again.
    Report("100\r");
    ASSERT_EQ(canvas.lines.size(), 2u);  // red plus the last target only
    EXPECT_EQ(canvas.lines[1], (Line{200, 200, 100, 300, kTargetColour, 2}));
}

TEST_F(StationTest, ClickOnTheCentrePixelChangesNothing)
{
    // A zero-length vector from the centre gives no direction, so nothing is sent, set or drawn.
    station.MapClick(200, 200);
    EXPECT_EQ(station.TurnInProgress, 0);
    EXPECT_TRUE(port.line.empty());
    EXPECT_TRUE(canvas.ops.empty());
    station.MapClick(-50, 200);  // released outside the map after a drag
    // A point 250 pixels left of the centre on its row lies due west; the command sent is 269.
    EXPECT_EQ(port.line, "269\r");
}

TEST_F(StationTest, StartTurnsToTheFieldValue)
{
    // The leading space is accepted and the value is sent padded to three digits.
    station.Start(" 45");
    EXPECT_EQ(port.line, "045\r");
    EXPECT_EQ(station.TurnInProgress, 1);
    ASSERT_EQ(canvas.lines.size(), 1u);
    EXPECT_EQ(canvas.lines[0], (Line{200, 200, 327, 72, kTargetColour, 2}));

    port.line.clear();
    // 400 goes out unchanged, and the target line is drawn where 40 would point, 115 right and 138
    // up.
    station.Start("400");
    EXPECT_EQ(port.line, "400\r");
    EXPECT_EQ(canvas.lines[1], (Line{200, 200, 315, 62, kTargetColour, 2}));
}

TEST_F(StationTest, StartWithNoNumberRaisesAfterMarkingTheTurn)
{
    station.TargetAzimuth = 77;
    try {
        station.Start("abc");
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
    }
    // The turn flag is set before the field is parsed, so a bad field leaves it marked while the
    // target keeps its old 77.
    EXPECT_EQ(station.TurnInProgress, 1);
    EXPECT_EQ(station.TargetAzimuth, 77);
    EXPECT_TRUE(port.line.empty());
    EXPECT_TRUE(canvas.ops.empty());
    Report("080\r");  // within 5 of the old target: the turn ends
    EXPECT_EQ(station.TurnInProgress, 0);
}

TEST_F(StationTest, StopAlwaysSendsCarriageReturnAndRedrawsNothing)
{
    // Stop sends a bare carriage return even with no turn running.
    station.Stop();
    EXPECT_EQ(port.line, "\r");
    station.MapClick(300, 100);
    station.Stop();
    EXPECT_EQ(station.TurnInProgress, 0);
    EXPECT_EQ(port.line, "\r044\r\r");
    EXPECT_EQ(canvas.lines.size(), 1u) << "the target line stays until the next report";
}

TEST_F(StationTest, FailedSendLeavesTheTurnMarkedAndTheLineDrawn)
{
    port.failTransmit = true;
    EXPECT_THROW(station.MapClick(300, 100), Error);
    EXPECT_EQ(station.TurnInProgress, 1);
    EXPECT_EQ(station.TargetAzimuth, 44);
    EXPECT_EQ(canvas.lines.size(), 1u);
    // The failed command stays in the rotator's buffer: 4 bytes, the three digits and the carriage
    // return.
    EXPECT_EQ(rotator.Command.CommandLength, 4);

    EXPECT_THROW(station.Stop(), Error);
    // Stop clears the turn flag before its own send fails.
    EXPECT_EQ(station.TurnInProgress, 0);
}

TEST_F(StationTest, MapThatCannotBeReloadedShowsTheErrorAndKeepsTheOldLineEnd)
{
    Report("090\r");
    const float endX = station.Geometry.HeadingEndX;
    canvas.failLoad = true;
    // When the reload fails, the status shows the error and the stored line end keeps its value
    // from the 090 report.
    Report("045\r");
    EXPECT_EQ(status.text[StatusLabel::Label1], "Cannot open file /maps/home.bmp");
    EXPECT_EQ(station.Geometry.HeadingEndX, endX);
    canvas.failLoad = false;
    Report("045\r");
    EXPECT_EQ(status.text[StatusLabel::Label1], "Азимут: 045");
}

TEST_F(StationTest, RejectedReportChangesNoTurnState)
{
    station.MapClick(300, 100);
    // 999 is refused as a report, so neither the turn, the target nor the picture changes.
    Report("999\r");
    EXPECT_EQ(station.TurnInProgress, 1);
    EXPECT_EQ(station.TargetAzimuth, 44);
    EXPECT_TRUE(canvas.loads.empty());
}

TEST(StartAllowed, WholeNumbersFromZeroTo360)
{
    // Whole numbers from 0 to 360 inclusive pass; leading spaces are allowed, but a trailing
    // space, a sign or an empty field fails.
    EXPECT_TRUE(StartAllowed("0"));
    EXPECT_TRUE(StartAllowed(" 45"));
    EXPECT_TRUE(StartAllowed("360"));
    EXPECT_FALSE(StartAllowed("361"));
    EXPECT_FALSE(StartAllowed("-1"));
    EXPECT_FALSE(StartAllowed(""));
    EXPECT_FALSE(StartAllowed("45 "));
}

}  // namespace
}  // namespace virelo
