#include "tests/support/manual_timer.h"
#include "tests/core/fakes.h"
#include "core/session_rotctld.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace virelo {
namespace {

using testing_fakes::FakeRotator;
using testing_fakes::SessionLog;

// A rotctld client's commands against a rotator session: the server reads the
// session and asks it, so the window and the server can never disagree.
class SessionRotctldTest : public ::testing::Test {
protected:
    FakeRotator* rotator = new FakeRotator;
    RotatorSession session{std::unique_ptr<Rotator>(rotator), std::make_unique<ManualTimer>()};
    SessionRotctldBackend backend{session};
    RotctldSession client{backend};
    SessionLog log;

    void SetUp() override
    {
        rotator->limits = {-180, 450, 0, 90};
        rotator->events->LimitsChanged(rotator->limits);
        session.Subscribe(&log);
    }
    std::string Feed(std::string_view bytes) { return client.Feed(bytes).reply; }
};

TEST_F(SessionRotctldTest, ClientCommandsActOnTheSessionAndReadIt)
{
    EXPECT_EQ(Feed("p\n"), "RPRT -5\n") << "no heading reported yet";
    rotator->Report(87, 12);
    EXPECT_EQ(Feed("p\n"), "87.00\n12.00\n");
    EXPECT_EQ(Feed("s\n"), "\n");
    // The client names the side of the overlap itself.
    EXPECT_EQ(Feed("P 400.5 12\n"), "RPRT 0\n");
    EXPECT_EQ(rotator->calls.back(), "turn 400.50 12.00");
    EXPECT_EQ(Feed("s\n"), "MOVING MOVING_AZ \n");
    EXPECT_TRUE(session.Moving());
    EXPECT_EQ(Feed("S\n"), "RPRT 0\n");
    EXPECT_EQ(rotator->calls.back(), "stop");
    EXPECT_FALSE(session.Moving());
    EXPECT_EQ(Feed("_\n"), "Fake rotator\n");
    EXPECT_EQ(Feed("R 1\nM LEFT 5\n"), "RPRT -11\nRPRT -11\n");
}

// The session keeps the turn state, so a turn cut off by a lost link is no
// longer reported as moving.
TEST_F(SessionRotctldTest, ALostLinkEndsTheTurnTheClientSees)
{
    rotator->Report(10);
    Feed("P 200 0\n");
    EXPECT_EQ(Feed("s\n"), "MOVING MOVING_AZ \n");
    rotator->Link(LinkState::Lost, "gone");
    EXPECT_EQ(Feed("s\np\n"), "\nRPRT -5\n");
    rotator->Link(LinkState::Reporting);
    rotator->Report(12);
    EXPECT_EQ(Feed("s\n"), "\n");
}

TEST_F(SessionRotctldTest, ParkIsAnsweredWithWhatReallyHappened)
{
    EXPECT_EQ(Feed("K\n"), "RPRT -11\n");
    EXPECT_NE(Feed("1\n").find("Can Park:\t\tN\n"), std::string::npos);
    EXPECT_EQ(log.notices, std::vector<std::string>{kParkUnavailableText});

    rotator->capabilities.park = true;
    EXPECT_EQ(Feed("K\n"), "RPRT 0\n");
    EXPECT_EQ(rotator->calls.back(), "park");
    EXPECT_NE(Feed("1\n").find("Can Park:\t\tY\n"), std::string::npos);
}

TEST_F(SessionRotctldTest, AFailedSendIsAnsweredAsAFailureAndTold)
{
    rotator->failSend = true;
    EXPECT_EQ(Feed("P 10 0\n"), "RPRT -6\n");
    ASSERT_EQ(log.notices.size(), 1u);
    EXPECT_NE(log.notices[0].find("TransmitCommChar"), std::string::npos);
}

// A network controller tells its range only once it answers: set_pos is
// checked against the range the session knows now.
TEST_F(SessionRotctldTest, LimitsLearntLaterAreTheServers)
{
    rotator->events->LimitsChanged({-180, 180, 0, 90});
    EXPECT_EQ(Feed("P 300 0\n"), "RPRT -1\n");
    rotator->events->LimitsChanged({-180, 450, 0, 90});
    EXPECT_EQ(Feed("P 300 0\n"), "RPRT 0\n");
    EXPECT_NE(Feed("\\dump_state\n").find("max_az=450.000000"), std::string::npos);
}

// A tracker drives an az/el rotator as gpredict does, under a locale with a
// decimal comma, and reads back the real elevation.
TEST_F(SessionRotctldTest, ATrackerTurnsBothAxesAndReadsTheRealElevation)
{
    rotator->Report(170, 0);
    EXPECT_EQ(Feed("P 174,46 45,20\n"), "RPRT 0\n");
    EXPECT_EQ(rotator->calls.back(), "turn 174.46 45.20");
    rotator->Report(174.5, 20.25);
    EXPECT_EQ(Feed("p\n"), "174.50\n20.25\n");
    EXPECT_EQ(Feed("s\n"), "MOVING MOVING_AZ MOVING_EL \n");
    EXPECT_EQ(Feed("P 174 91\n"), "RPRT -1\n") << "past the elevation range";
    EXPECT_NE(Feed("\\dump_state\n").find("min_el=0.000000\nmax_el=90.000000\nsouth_zero=0\nrot_type=AzEl\n"),
              std::string::npos);
}

// The built-in protocol has no elevation: a P with one turns the azimuth,
// is answered RPRT 0, and the operator reads what became of the elevation.
TEST_F(SessionRotctldTest, AnAzimuthOnlyControllerTurnsTheAzimuthOfAnyP)
{
    rotator->limits = {0, 360, 0, 0};
    rotator->events->LimitsChanged(rotator->limits);
    rotator->Report(100);
    EXPECT_EQ(Feed("P 174,46 12,5\n"), "RPRT 0\n");
    EXPECT_EQ(rotator->calls.back(), "turn 174.46 0.00");
    EXPECT_EQ(log.notices, std::vector<std::string>{ElevationIgnoredText(12.5)});
    EXPECT_EQ(log.notices[0], "rotctld: угол места 12.5 не передан, блок управления поворачивает только по азимуту");
    EXPECT_EQ(Feed("P 180 0\n"), "RPRT 0\n");
    EXPECT_EQ(log.notices.size(), 1u) << "elevation 0 is no news";
    EXPECT_NE(Feed("\\dump_state\n").find("min_el=0.000000\nmax_el=0.000000\nsouth_zero=0\nrot_type=Az\n"),
              std::string::npos);
}

TEST_F(SessionRotctldTest, TheOffsetMovesWhatTheServerSpeaks)
{
    session.SetOffset(10);
    rotator->Report(80);
    EXPECT_EQ(Feed("p\n"), "90.00\n0.00\n");
    EXPECT_EQ(Feed("P 100 0\n"), "RPRT 0\n");
    EXPECT_EQ(rotator->calls.back(), "turn 90.00 0.00");
    EXPECT_NE(Feed("\\dump_state\n").find("min_az=-170.000000\nmax_az=460.000000"), std::string::npos);
}

// A controller that turns once round: every map azimuth is reachable one way,
// and the server speaks map azimuths in the controller's own range whatever
// the offset.
TEST_F(SessionRotctldTest, WithAnOffsetAOneTurnControllerIsSharedInMapAzimuths)
{
    struct Case {
        RotatorLimits limits;
        double offset;
        std::int32_t reported;     // controller heading
        const char* position;      // p
        const char* request;       // P
        const char* sent;          // to the controller
        const char* range;         // dump_state
    };
    const Case cases[] = {
        {{0, 360, 0, 90}, 150, 300, "90.00\n0.00\n", "P 100 0\n", "turn 310.00 0.00",
         "min_az=0.000000\nmax_az=360.000000"},
        {{0, 360, 0, 90}, -90, 30, "300.00\n0.00\n", "P 350 0\n", "turn 80.00 0.00",
         "min_az=0.000000\nmax_az=360.000000"},
        {{-180, 180, 0, 90}, 150, 100, "-110.00\n0.00\n", "P -170 0\n", "turn 40.00 0.00",
         "min_az=-180.000000\nmax_az=180.000000"},
        {{0, 360, 0, 90}, 0, 300, "300.00\n0.00\n", "P 100 0\n", "turn 100.00 0.00",
         "min_az=0.000000\nmax_az=360.000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        rotator->limits = c.limits;
        rotator->events->LimitsChanged(rotator->limits);
        session.SetOffset(c.offset);
        rotator->Report(c.reported);
        EXPECT_EQ(Feed("p\n"), c.position);
        EXPECT_EQ(Feed(c.request), "RPRT 0\n");
        EXPECT_EQ(rotator->calls.back(), c.sent);
        EXPECT_NE(Feed("\\dump_state\n").find(c.range), std::string::npos);
    }
}

}  // namespace
}  // namespace virelo
