#include "tests/support/manual_timer.h"
#include "tests/core/fakes.h"
#include "core/builtin_rotator.h"
#include "core/map_view.h"
#include "core/rotator_session.h"

#include <gtest/gtest.h>

#include <functional>

namespace virelo {
namespace {

using testing_fakes::FakeCanvas;
using testing_fakes::FakePort;
using testing_fakes::FakeRotator;
using testing_fakes::SessionLog;
using Line = FakeCanvas::LineOp;

// The main rotator on the built-in protocol, as the main window shows it:
// the map a view of the session, the status line its reports.
class StationTest : public ::testing::Test {
protected:
    FakePort port;
    FakeCanvas canvas;
    BuiltinRotator* rotatorPtr = new BuiltinRotator(port);
    BuiltinRotator& rotator = *rotatorPtr;
    ManualTimer* silence = new ManualTimer;
    RotatorSession station{std::unique_ptr<Rotator>(rotatorPtr), std::unique_ptr<OneShotTimer>(silence)};
    MapView map{canvas};
    SessionLog log{&map};

    void SetUp() override
    {
        map.MapPath = "/maps/home.bmp";
        station.SetClassicTurns(true);
        map.Show(station);
        station.Subscribe(&log);
    }

    void Report(const std::string& bytes)
    {
        port.input = bytes;
        rotator.ReceiveReport();
    }
    void Click(int x, int y) { map.Click(station, x, y); }
};

TEST_F(StationTest, IdleReportsFollowTheHeadingWithTheRedLineAlone)
{
    Report("100\r");
    EXPECT_EQ(station.TargetAzimuth, 100);
    Report("120\r");
    EXPECT_EQ(station.TargetAzimuth, 120);
    EXPECT_EQ(station.TurnInProgress, 0);
    EXPECT_EQ(canvas.loads.size(), 2u);
    ASSERT_EQ(canvas.lines.size(), 1u);
    EXPECT_EQ(canvas.lines[0].rgb, kHeadingColour);
    EXPECT_EQ(canvas.lines[0].width, 2);
    EXPECT_EQ(log.Label1(), "Азимут: 120");
    // One text per report: the status line changes once.
    EXPECT_EQ(log.label1, (std::vector<std::string>{"Азимут: 100", "Азимут: 120"}));
}

TEST_F(StationTest, HeadingLineRunsFromTheCentreToTheCircle)
{
    Report("045\r");
    ASSERT_EQ(canvas.lines.size(), 1u);
    EXPECT_EQ(canvas.lines[0], (Line{200, 200, 327, 72, kHeadingColour, 2}));
    EXPECT_EQ(canvas.loads, std::vector<std::string>{"/maps/home.bmp"});
}

TEST_F(StationTest, ClickSendsTheTurnCommandAndDrawsBlueToTheClickedPixel)
{
    Click(300, 100);
    EXPECT_EQ(port.line, "044\r");
    EXPECT_EQ(station.TurnInProgress, 1);
    EXPECT_EQ(station.TargetAzimuth, 44);
    ASSERT_EQ(canvas.lines.size(), 1u);
    EXPECT_EQ(canvas.lines[0], (Line{200, 200, 300, 100, kTargetColour, 2}));
    EXPECT_TRUE(canvas.loads.empty()) << "a click draws over the picture as it is";
}

TEST_F(StationTest, TurnEndsWithinFiveDegreesOnlyOnTheSameSideOfNorth)
{
    Click(232, 22);  // azimuth 10
    ASSERT_EQ(station.TargetAzimuth, 10);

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
    ASSERT_EQ(canvas.lines.size(), 1u);
    EXPECT_EQ(canvas.lines[0].rgb, kHeadingColour);
}

TEST_F(StationTest, NoWrapAtNorth)
{
    station.TurnToWhole(5);
    Report("360\r");
    EXPECT_EQ(station.TurnInProgress, 1);
    EXPECT_EQ(canvas.lines.size(), 2u);
}

TEST_F(StationTest, TwoClicksLeaveTwoBlueLinesUntilTheNextReport)
{
    Click(300, 100);
    Click(100, 300);
    EXPECT_EQ(port.line, "044\r225\r");
    ASSERT_EQ(canvas.lines.size(), 2u);
    Report("100\r");
    ASSERT_EQ(canvas.lines.size(), 2u);  // red plus the last target only
    EXPECT_EQ(canvas.lines[1], (Line{200, 200, 100, 300, kTargetColour, 2}));
}

TEST_F(StationTest, ClickOnTheCentrePixelChangesNothing)
{
    Click(200, 200);
    EXPECT_EQ(station.TurnInProgress, 0);
    EXPECT_TRUE(port.line.empty());
    EXPECT_TRUE(canvas.ops.empty());
    Click(-50, 200);  // released outside the map after a drag
    EXPECT_EQ(port.line, "269\r");
}

TEST_F(StationTest, StartTurnsToTheFieldValue)
{
    station.Start(" 45");
    EXPECT_EQ(port.line, "045\r");
    EXPECT_EQ(station.TurnInProgress, 1);
    ASSERT_EQ(canvas.lines.size(), 1u);
    EXPECT_EQ(canvas.lines[0], (Line{200, 200, 327, 72, kTargetColour, 2}));

    port.line.clear();
    station.Start("400");
    EXPECT_EQ(port.line, "400\r");
    EXPECT_EQ(canvas.lines[1], (Line{200, 200, 315, 62, kTargetColour, 2}));
}

TEST_F(StationTest, StartWithNoNumberRaisesAfterMarkingTheTurn)
{
    Report("077\r");
    canvas.ops.clear();
    try {
        station.Start("abc");
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
    }
    EXPECT_EQ(station.TurnInProgress, 1);
    EXPECT_EQ(station.TargetAzimuth, 77);
    EXPECT_TRUE(port.line.empty());
    EXPECT_TRUE(canvas.ops.empty());
    Report("080\r");  // within 5 of the old target, the last heading: the turn ends
    EXPECT_EQ(station.TurnInProgress, 0);
}

TEST_F(StationTest, StopAlwaysSendsCarriageReturnAndRedrawsNothing)
{
    station.Stop();
    EXPECT_EQ(port.line, "\r");
    Click(300, 100);
    station.Stop();
    EXPECT_EQ(station.TurnInProgress, 0);
    EXPECT_EQ(port.line, "\r044\r\r");
    EXPECT_EQ(canvas.lines.size(), 1u) << "the target line stays until the next report";
}

// A flood of STOPs (a page or a client in a loop) on a line that cannot keep
// up puts one CR on it, not one per STOP; once that one has left, the next
// STOP is sent again.
TEST_F(StationTest, RepeatedStopsWaitingForTheLineAreOne)
{
    Click(300, 100);
    port.line.clear();
    log.events.clear();
    station.Stop();
    port.outputPending = true;  // the CR has not left yet
    for (int i = 0; i < 10000; ++i) station.Stop();
    EXPECT_EQ(port.line, "\r");
    EXPECT_EQ(log.events, std::vector<std::string>{"stopped"});
    port.outputPending = false;
    station.Stop();
    EXPECT_EQ(port.line, "\r\r");
    // A turn between two STOPs: the second is a new one.
    port.outputPending = true;
    Click(300, 100);
    station.Stop();
    EXPECT_EQ(port.line, "\r\r044\r\r");
}

TEST_F(StationTest, FailedSendLeavesTheTurnMarkedAndTheLineDrawn)
{
    port.failTransmit = true;
    EXPECT_THROW(Click(300, 100), Error);
    EXPECT_EQ(station.TurnInProgress, 1);
    EXPECT_EQ(station.TargetAzimuth, 44);
    EXPECT_EQ(canvas.lines.size(), 1u);
    EXPECT_EQ(rotator.Command.CommandLength, 4);

    EXPECT_THROW(station.Stop(), Error);
    EXPECT_EQ(station.TurnInProgress, 0);
}

TEST_F(StationTest, MapThatCannotBeReloadedShowsTheErrorAndKeepsTheOldLineEnd)
{
    Report("090\r");
    const float endX = map.Geometry().HeadingEndX;
    canvas.failLoad = true;
    Report("045\r");
    EXPECT_EQ(log.Label1(), "Cannot open file /maps/home.bmp");
    EXPECT_EQ(map.Geometry().HeadingEndX, endX);
    canvas.failLoad = false;
    Report("045\r");
    EXPECT_EQ(log.Label1(), "Азимут: 045");
}

TEST_F(StationTest, RejectedReportChangesNoTurnState)
{
    Click(300, 100);
    Report("999\r");
    EXPECT_EQ(station.TurnInProgress, 1);
    EXPECT_EQ(station.TargetAzimuth, 44);
    EXPECT_TRUE(canvas.loads.empty());
}

// A turn cut off by a lost link ends: nothing is drawn or shared as if the
// antenna still went there, the operator hears why, and nothing turns by
// itself when the link is back.
TEST_F(StationTest, ALinkLostDuringATurnEndsItAndClearsTheTargetLine)
{
    Report("100\r");
    Click(300, 100);
    ASSERT_TRUE(station.Moving());
    rotator.SetLinkState(LinkState::Lost, "ReadFile function failed (Error: 5)");
    EXPECT_EQ(station.TurnInProgress, 0);
    EXPECT_FALSE(station.Moving());
    EXPECT_FALSE(station.HeadingKnown());
    ASSERT_EQ(canvas.lines.size(), 1u) << "the heading alone on a fresh picture";
    EXPECT_EQ(canvas.lines[0].rgb, kHeadingColour);
    EXPECT_EQ(log.notices, std::vector<std::string>{kTurnInterruptedText});
    EXPECT_EQ(log.Label1(), "ReadFile function failed (Error: 5)");

    const std::string sent = port.line;
    rotator.SetLinkState(LinkState::Silent, "");  // the port opened again
    Report("101\r");
    EXPECT_EQ(port.line, sent) << "nothing was sent by itself";
    EXPECT_EQ(station.TurnInProgress, 0);
}

TEST_F(StationTest, AControllerSilentDuringATurnIsToldAfterTheSilenceTime)
{
    Report("100\r");
    EXPECT_FALSE(silence->Active()) << "no watch while idle";
    Click(300, 100);
    ASSERT_TRUE(silence->Active());
    EXPECT_EQ(silence->Delay(), std::chrono::milliseconds(kSilenceMs));
    Report("090\r");
    EXPECT_TRUE(silence->Active()) << "each report while turning starts the wait anew";
    silence->Fire();
    EXPECT_EQ(station.Link(), LinkState::Silent);
    EXPECT_EQ(log.Label1(), kControllerSilentText);
    EXPECT_EQ(station.TurnInProgress, 1) << "a silent controller may still be turning";
    Report("050\r");
    EXPECT_EQ(station.Link(), LinkState::Reporting);
}

TEST_F(StationTest, TheBuiltInProtocolCannotParkAndSaysSo)
{
    EXPECT_FALSE(station.CanPark());
    EXPECT_EQ(station.Park(), RotatorSession::ParkResult::NotAvailable);
    EXPECT_TRUE(port.line.empty());
    EXPECT_EQ(log.notices, std::vector<std::string>{kParkUnavailableText});
}

TEST(StartAllowed, WholeNumbersFromZeroTo360)
{
    EXPECT_TRUE(StartAllowed("0"));
    EXPECT_TRUE(StartAllowed(" 45"));
    EXPECT_TRUE(StartAllowed("360"));
    EXPECT_FALSE(StartAllowed("361"));
    EXPECT_FALSE(StartAllowed("-1"));
    EXPECT_FALSE(StartAllowed(""));
    EXPECT_FALSE(StartAllowed("45 "));
}

// A session over a controller with a range of its own (Hamlib's models).
class SessionTest : public ::testing::Test {
protected:
    FakeRotator* rotator = new FakeRotator;
    ManualTimer* silence = new ManualTimer;
    RotatorSession session{std::unique_ptr<Rotator>(rotator), std::unique_ptr<OneShotTimer>(silence)};
    SessionLog log;

    void SetUp() override { session.Subscribe(&log); }
};

TEST_F(SessionTest, MapAzimuthsGoTheShortestLegalWayInsideAnOverlapRange)
{
    rotator->limits = {-180, 450, 0, 90};
    rotator->events->LimitsChanged(rotator->limits);
    const struct {
        double heading, map;
        const char* sent;
    } cases[] = {
        {0, 357, "turn -3.00 0.00"},   // across north, not the long way round
        {0, 180, "turn 180.00 0.00"},  // -180 and 180 are as far: inside 0..360 first
        {400, 10, "turn 370.00 0.00"},
        {400, 270, "turn 270.00 0.00"},
        {-170, 200, "turn -160.00 0.00"},
    };
    for (const auto& c : cases) {
        rotator->Report(c.heading);
        rotator->calls.clear();
        session.TurnTo(c.map);
        EXPECT_EQ(rotator->calls, std::vector<std::string>{c.sent}) << c.heading << " -> " << c.map;
    }
}

TEST_F(SessionTest, ArrivalComparesControllerValuesSoAnOverlapTurnEnds)
{
    rotator->limits = {0, 450, 0, 90};
    rotator->events->LimitsChanged(rotator->limits);
    rotator->Report(400);
    session.TurnTo(20);  // 380 for the controller
    rotator->Report(390);
    EXPECT_EQ(session.TurnInProgress, 1);
    rotator->Report(377);
    EXPECT_EQ(session.TurnInProgress, 0);
    EXPECT_EQ(session.CurrentAzimuth, 17);
    EXPECT_EQ(log.events.back(), "arrived");
}

// An az/el turn ends when both axes are there: an elevation still on its way
// keeps the turn (and the server's MOVING) going.
TEST_F(SessionTest, AnAzElTurnArrivesWhenBothAxesHave)
{
    rotator->Report(100, 0);
    session.TurnTo(102, TurnHow::Elevation(40.0));
    EXPECT_EQ(rotator->calls.back(), "turn 102.00 40.00");
    rotator->Report(102, 20);
    EXPECT_EQ(session.TurnInProgress, 1);
    rotator->Report(102, 36);
    EXPECT_EQ(session.TurnInProgress, 0);
    EXPECT_EQ(log.events.back(), "arrived");
}

// Over the top of a 0..180 elevation rotator the antenna looks back: the
// map and the readouts show where it points, the server the mechanism.
TEST_F(SessionTest, PastTheZenithTheViewsShowWhereTheAntennaPoints)
{
    rotator->limits = {0, 450, 0, 180};
    rotator->events->LimitsChanged(rotator->limits);
    rotator->Report(290, 100);
    EXPECT_EQ(session.MapHeading(), (AzEl{110, 80}));
    EXPECT_EQ(session.CurrentAzimuth, 110);
    session.TurnToShared(300, 120);
    EXPECT_EQ(rotator->calls.back(), "turn 300.00 120.00");
    EXPECT_EQ(session.Target(), (AzEl{120, 60}));
    EXPECT_EQ(session.TargetAzimuth, 120);
    rotator->Report(300, 118);
    EXPECT_EQ(session.TurnInProgress, 0) << "arrival is judged on the mechanism";
    EXPECT_EQ(session.SharedHeading(), (AzEl{300, 118}));
    EXPECT_EQ(session.MapHeading(), (AzEl{120, 62}));
    // An azimuth alone (a map click, a preset, an arrow step) is where the
    // antenna should look, not the other way over the top.
    session.TurnTo(45);
    EXPECT_EQ(rotator->calls.back(), "turn 405.00 62.00") << "the short way round, inside 0..450";
    EXPECT_EQ(session.Target(), (AzEl{45, 62}));
}

TEST_F(SessionTest, AHeadingNoControllerCanMeanIsRefused)
{
    rotator->Report(100);
    for (double bad : {999999999.0, -200.0, 366.0, std::nan("")}) {
        rotator->Report(bad);
        EXPECT_DOUBLE_EQ(session.ControllerHeading().azimuth, 100) << bad;
        EXPECT_EQ(session.CurrentAzimuth, 100) << bad;
    }
    EXPECT_EQ(log.Label1().rfind("Азимут вне диапазона", 0), 0u) << log.Label1();
    rotator->Report(362);  // a little past the range: a real controller's overshoot
    EXPECT_DOUBLE_EQ(session.ControllerHeading().azimuth, 362);
}

TEST_F(SessionTest, LimitsLearntLaterReachEveryClient)
{
    rotator->limits = {-180, 180, 0, 90};  // the network model's default
    session.SetRotator(std::unique_ptr<Rotator>(rotator = new FakeRotator(*rotator)));
    EXPECT_DOUBLE_EQ(session.SharedLimits().maxAzimuth, 180);
    log.events.clear();
    rotator->events->LimitsChanged({-180, 450, 0, 90});  // what rotctld told once it answered
    EXPECT_DOUBLE_EQ(session.SharedLimits().maxAzimuth, 450);
    EXPECT_EQ(log.events, std::vector<std::string>{"limits"});
    rotator->events->LimitsChanged({-180, 450, 0, 90});
    EXPECT_EQ(log.events.size(), 1u) << "no news when nothing changed";
}

TEST_F(SessionTest, AControllersOwnParkRunsUntilItSaysItStopped)
{
    rotator->capabilities.park = true;
    EXPECT_EQ(session.Park(), RotatorSession::ParkResult::Started);
    EXPECT_EQ(rotator->calls, std::vector<std::string>{"park"});
    EXPECT_TRUE(session.Moving());
    EXPECT_EQ(session.TurnInProgress, 0) << "no target line for a park";
    rotator->Report(50, 0, true);
    EXPECT_TRUE(session.Moving());
    rotator->Report(0, 0, false);
    EXPECT_FALSE(session.Moving());
}

TEST_F(SessionTest, ALostLinkDropsWhatWaitsForIt)
{
    rotator->Report(10);
    session.TurnTo(90);
    rotator->Link(LinkState::Lost, "gone");
    EXPECT_EQ(rotator->calls.back(), "drop");
    EXPECT_FALSE(session.Moving());
    rotator->Link(LinkState::Closed);
    EXPECT_EQ(log.notices.size(), 1u) << "told once";
}

// Every request but the first rotator's own click and START: refused at once
// while the link is down, and a refused one (down link, a controller that
// cannot take it) leaves nothing behind for the map, the page or rotctld.
TEST_F(SessionTest, ARefusedRequestLeavesNoStateBehind)
{
    rotator->capabilities.park = true;
    session.SetPark(AzEl{200, 0}, false);
    const struct {
        const char* name;
        std::function<void()> request;
    } requests[] = {
        {"TurnTo", [&] { session.TurnTo(90); }},
        {"TurnToWhole", [&] { session.TurnToWhole(90, TurnHow::LongPath(true)); }},
        {"TurnToShared", [&] { session.TurnToShared(90, 10); }},
        {"Click", [&] { session.Click(90); }},
        {"Start", [&] { session.Start("90"); }},
        {"Park", [&] { session.Park(); }},
    };
    const struct {
        LinkState link;
        bool failSend;
        const char* why;
    } situations[] = {
        {LinkState::Lost, false, kLinkLostRefusalText},
        {LinkState::Closed, false, kLinkClosedRefusalText},
        {LinkState::Reporting, true, "TransmitCommChar function failed (Error: 9)"},
    };
    for (const auto& situation : situations) {
        for (const auto& r : requests) {
            SCOPED_TRACE(std::string(r.name) + " " + situation.why);
            rotator->state = LinkState::Reporting;
            rotator->Report(10);
            rotator->state = situation.link;
            rotator->failSend = situation.failSend;
            if (situation.link != LinkState::Reporting) rotator->Link(situation.link);
            rotator->calls.clear();
            log.events.clear();
            try {
                r.request();
                ADD_FAILURE() << "not refused";
            } catch (const Error& e) {
                EXPECT_STREQ(e.what(), situation.why);
            }
            EXPECT_EQ(session.TurnInProgress, 0);
            EXPECT_FALSE(session.Moving());
            EXPECT_EQ(session.TargetAzimuth, 10);
            EXPECT_EQ(log.events, std::vector<std::string>{});
            if (!situation.failSend) {
                EXPECT_EQ(rotator->calls, std::vector<std::string>{});
            }
            rotator->failSend = false;
        }
    }
}

// The first rotator's own click and START mark the turn first and leave the
// mark when the command cannot be sent, but nobody else hears of a turn.
TEST_F(SessionTest, AClassicTurnThatCannotBeSentIsMarkedButNotMoving)
{
    session.SetClassicTurns(true);
    rotator->Report(10);
    rotator->failSend = true;
    EXPECT_THROW(session.Click(90), Error);
    EXPECT_EQ(session.TurnInProgress, 1);
    EXPECT_EQ(session.TargetAzimuth, 90);
    EXPECT_FALSE(session.Turning());
    EXPECT_FALSE(session.Moving());
    rotator->failSend = false;
    session.Start("120");
    EXPECT_TRUE(session.Moving());
    session.Stop();
    EXPECT_THROW(session.Start("abc"), Error);
    EXPECT_EQ(session.TurnInProgress, 1);
    EXPECT_FALSE(session.Moving()) << "no command went out";
}

// A controller that sends later (Hamlib's worker) and then refuses the
// command ends the turn: it is not under way after all.
TEST_F(SessionTest, ACommandTheControllerRefusesLaterEndsTheTurn)
{
    rotator->Report(10);
    session.TurnTo(90);
    ASSERT_TRUE(session.Moving());
    rotator->events->CommandRefused("Поворот: Invalid parameter");
    EXPECT_FALSE(session.Moving());
    EXPECT_EQ(log.Label1(), "Поворот: Invalid parameter");
}

TEST_F(SessionTest, AnElevationIsKeptUnlessAskedAndHeldInsideTheRange)
{
    rotator->limits = {0, 360, 0, 90};
    rotator->Report(10, 30);
    session.TurnTo(20);
    session.TurnTo(30, TurnHow::Elevation(120.0));
    EXPECT_EQ(rotator->calls, (std::vector<std::string>{"turn 20.00 30.00", "turn 30.00 90.00"}));
}

// The calibration offset works both ways: the map shows controller + offset,
// a map azimuth is sent as map - offset (then into the controller's range),
// and the server and the datagrams speak map azimuths.
TEST(SessionOffset, AppliedBothWays)
{
    const struct {
        double offset;
        double map;          // asked on the map
        const char* sent;    // to a 0..360 controller standing at 180
        double reported;     // then the controller reports this
        std::int32_t shown;  // CurrentAzimuth: the map's heading
    } cases[] = {
        {0, 90, "turn 90.00 0.00", 90, 90},
        {150, 90, "turn 300.00 0.00", 300, 90},          // 90 - 150 = -60 = 300
        {-90, 90, "turn 180.00 0.00", 180, 90},
        {150, 200, "turn 50.00 0.00", 50, 200},
        {-90, 300, "turn 30.00 0.00", 30, 300},          // across north: 300 + 90 = 390 = 30
        {10, 5, "turn 355.00 0.00", 355, 5},             // just past north
        {-10, 355, "turn 5.00 0.00", 5, 355},
        {180, 0, "turn 180.00 0.00", 180, 0},
        {-180, 0, "turn 180.00 0.00", 180, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        auto* rotator = new FakeRotator;
        RotatorSession session(std::unique_ptr<Rotator>(rotator), std::make_unique<ManualTimer>());
        session.SetOffset(c.offset);
        rotator->Report(180);
        rotator->calls.clear();
        session.TurnTo(c.map);
        EXPECT_EQ(rotator->calls, std::vector<std::string>{c.sent});
        rotator->Report(c.reported);
        EXPECT_EQ(session.CurrentAzimuth, c.shown);
        EXPECT_NEAR(session.MapHeading().azimuth, c.shown, 1e-9);
        EXPECT_EQ(session.TurnInProgress, 0) << "arrived: the controller's values are compared";
    }
    RotatorSession session(std::make_unique<FakeRotator>(), std::make_unique<ManualTimer>());
    EXPECT_THROW(session.SetOffset(181), Error);
    EXPECT_THROW(session.SetOffset(std::nan("")), Error);
}

// The three-digit protocol with an offset: the status line still shows the
// controller's three characters as received; the map shows map azimuths.
TEST_F(StationTest, TheOffsetMovesTheMapNotTheStatusLine)
{
    station.SetOffset(150);
    Report("300\r");
    EXPECT_EQ(log.Label1(), "Азимут: 300");
    EXPECT_EQ(station.CurrentAzimuth, 90);
    ASSERT_EQ(canvas.lines.size(), 1u);
    EXPECT_EQ(canvas.lines[0], (Line{200, 200, 380, 200, kHeadingColour, 2})) << "drawn at 90 on the map";
    Click(200, 380);  // 180 on the map
    EXPECT_EQ(port.line, "030\r");
    Report("032\r");
    EXPECT_EQ(station.TurnInProgress, 0);
}

TEST_F(SessionTest, ParkGoesToTheParkAzimuthOrUsesTheControllersOwnPark)
{
    EXPECT_EQ(session.Park(), RotatorSession::ParkResult::NotAvailable);
    session.SetPark(AzEl{200, 0}, false);
    EXPECT_TRUE(session.CanPark());
    rotator->Report(10);
    EXPECT_EQ(session.Park(), RotatorSession::ParkResult::Started);
    EXPECT_EQ(rotator->calls.back(), "turn 200.00 0.00");
    EXPECT_EQ(session.TargetAzimuth, 200);

    rotator->capabilities.park = true;
    EXPECT_EQ(session.Park(), RotatorSession::ParkResult::Started);
    EXPECT_EQ(rotator->calls.back(), "turn 200.00 0.00") << "the park azimuth is the operator's choice";
    session.SetPark(AzEl{200, 0}, true);
    EXPECT_EQ(session.Park(), RotatorSession::ParkResult::Started);
    EXPECT_EQ(rotator->calls.back(), "park");
}

TEST_F(SessionTest, ABidirectionalAntennaTakesTheNearerEnd)
{
    rotator->Report(10);
    session.TurnTo(200, TurnHow::EitherEnd(true));  // 20 is nearer than 200
    EXPECT_EQ(rotator->calls.back(), "turn 20.00 0.00");
    EXPECT_EQ(session.TargetAzimuth, 20);
    session.TurnTo(100, TurnHow::EitherEnd(true));
    EXPECT_EQ(rotator->calls.back(), "turn 100.00 0.00");
    session.SetBidirectional(true);
    session.TurnTo(350);  // 170 is nearer from 10 on a 0..360 controller
    EXPECT_EQ(rotator->calls.back(), "turn 170.00 0.00");
    session.TurnToWhole(350);  // a click
    EXPECT_EQ(rotator->calls.back(), "turn 170.00 0.00");
    EXPECT_EQ(session.TargetAzimuth, 170) << "the target is where the antenna turns";
    session.TurnToWhole(360);
    EXPECT_EQ(session.TargetAzimuth, 360) << "a number as given";
}

}  // namespace
}  // namespace virelo

namespace virelo {
namespace {

// A second rotator on the same map: every change draws the whole picture,
// the other rotator's lines beneath, the active one's wider on top; choosing
// the active rotator changes no colour.
TEST_F(StationTest, SeveralRotatorsShareTheMapEachInItsColour)
{
    auto* fake = new FakeRotator;
    RotatorSession second{std::unique_ptr<Rotator>(fake), std::make_unique<ManualTimer>()};
    map.Show(second, 0x00A000);
    const auto report = [&](double az) {
        fake->events->HeadingReported(HeadingReport{az, 0.0, std::nullopt, "", false});
    };
    Report("090\r");
    report(180);
    ASSERT_EQ(canvas.lines.size(), 2u) << "both headings, on one fresh picture";
    EXPECT_EQ(canvas.lines[0].rgb, 0x00A000u);
    EXPECT_EQ(canvas.lines[0].width, kPenWidth);
    EXPECT_EQ(canvas.lines[1].rgb, kHeadingColour) << "the active (first) rotator on top";
    EXPECT_EQ(canvas.lines[1].width, kActivePenWidth);

    map.SetActive(second);
    ASSERT_EQ(canvas.lines.size(), 2u);
    EXPECT_EQ(canvas.lines[0].rgb, kHeadingColour);
    EXPECT_EQ(canvas.lines[0].width, kPenWidth);
    EXPECT_EQ(canvas.lines[1].rgb, 0x00A000u);
    EXPECT_EQ(canvas.lines[1].width, kActivePenWidth);

    map.Click(second, 200, 20);  // north
    EXPECT_EQ(second.TargetAzimuth, 0);
    ASSERT_EQ(canvas.lines.size(), 3u);
    EXPECT_EQ(canvas.lines[2].rgb, 0x7FCF7Fu) << "its target line, a paler green, on top";
    EXPECT_EQ(canvas.lines[2].y1, 20);
    Report("095\r");  // the first rotator's report keeps the second's target
    ASSERT_EQ(canvas.lines.size(), 3u);
    EXPECT_EQ(station.TurnInProgress, 0);

    map.Hide(second);
    EXPECT_EQ(map.Active(), &station);
    Report("100\r");
    ASSERT_EQ(canvas.lines.size(), 1u) << "alone again, drawn as ever";
    EXPECT_EQ(canvas.lines[0].width, kPenWidth);
}

}  // namespace
}  // namespace virelo
