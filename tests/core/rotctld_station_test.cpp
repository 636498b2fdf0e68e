/*
 * Checks the rotctld-facing station backend in two parts. The first is the mapping of a client's
 * azimuth to a whole-degree heading in 0..359. The second feeds raw command text to a
 * RotctldSession, while StationRotctldBackend's turn and stop callbacks record what reached the
 * station. The fixture's failSend switch makes the turn callback throw, so the error reply can be
 * checked too.
 */
#include "core/rotctld_station.h"
#include "core/error.h"

#include <gtest/gtest.h>

#include <vector>

namespace virelo {
namespace {

TEST(MapAzimuthFromRotctld, WrapsOverlapAndRounds)
{
    // Rounds to the nearest degree, then wraps by 360: 359.5 rounds to 360 and so gives 0, -0.6
    // rounds to -1 and gives 359, and 450 gives 90.
    const struct {
        double in;
        std::int32_t out;
    } cases[] = {
        {0, 0},     {123.4, 123}, {123.5, 124}, {359.4, 359}, {359.5, 0},  {360, 0},
        {450, 90},  {-10, 350},   {-180, 180},  {-0.4, 0},    {-0.6, 359}, {720.2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(MapAzimuthFromRotctld(c.in), c.out);
    }
}

// The session and the station together: what a client's commands do.
class RotctldStationTest : public ::testing::Test {
protected:
    std::vector<std::string> done;
    bool failSend = false;
    StationRotctldBackend station{{
        [this](std::int32_t az) {
            if (failSend) throw Error("port closed");
            done.push_back("turn " + std::to_string(az));
        },
        [this] { done.push_back("stop"); },
        {},
    }};
    RotctldSession session{station};

    std::string Feed(std::string_view bytes) { return session.Feed(bytes).reply; }
};

TEST_F(RotctldStationTest, ClientCommandsActLikeTheWindowsControls)
{
    station.SetLimits({-180, 450, 0, 90});
    EXPECT_EQ(Feed("p\n"), "RPRT -5\n") << "no heading reported yet";
    station.SetHeading(87);
    EXPECT_EQ(Feed("p\n"), "87.00\n0.00\n");
    // 400.4 rounds to 400 and wraps to 40, and -90 wraps to 270; both lie inside the -180..450
    // limits set above, so each becomes a turn.
    EXPECT_EQ(Feed("P 400.4 12\nP -90 0\nS\n"), "RPRT 0\nRPRT 0\nRPRT 0\n");
    EXPECT_EQ(done, (std::vector<std::string>{"turn 40", "turn 270", "stop"}));
    EXPECT_EQ(Feed("K\nR 1\nM LEFT 5\n"), "RPRT -11\nRPRT -11\nRPRT -11\n") << "no park action given";
    failSend = true;
    EXPECT_EQ(Feed("P 10 0\n"), "RPRT -6\n");
    station.SetMoving(true);
    station.SetDescription("GS-232B on /dev/ttyUSB0");
    EXPECT_EQ(Feed("s\n_\n"), "MOVING MOVING_AZ \nGS-232B on /dev/ttyUSB0\n");
    station.ForgetHeading();
    EXPECT_EQ(Feed("p\n"), "RPRT -5\n");
}

}  // namespace
}  // namespace virelo
