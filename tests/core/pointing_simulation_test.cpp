#include "core/pointing_simulation.h"

#include "tests/support/iss_passes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace virelo {
namespace {

// The ISS overhead and three lower passes, followed by rotators of 2 and 6
// degrees a second in azimuth (1 and 2.5 in elevation) with a command a
// second: the look-ahead's largest error is at most half the plain
// tracker's, and within the threshold wherever the rotator can keep up.
TEST(PointingSimulation, LookAheadHalvesTheWorstErrorOfEveryPass)
{
    const auto passes = test_samples::IssPasses();
    ASSERT_EQ(passes.size(), 4u);
    EXPECT_GT(passes[0].pass.maxElevation, 88.0);
    EXPECT_LT(passes[3].pass.maxElevation, 30.0);
    for (const auto& p : passes) {
        for (const RotatorRates rates : {RotatorRates{2, 1}, RotatorRates{6, 2.5}}) {
            PointingRun run;
            run.track = p.track;
            run.pass = p.pass;
            run.rates = rates;
            // The common 450-degree controller, elevation 0..90.
            run.limits = {0, 450, 0, 90};
            run.settings.period = std::chrono::seconds(1);
            run.settings.threshold = 2;
            const PointingError plain = SimulatePointing(run);
            run.settings.lookAhead = true;
            const PointingError ahead = SimulatePointing(run);
            SCOPED_TRACE(p.label + ", " + std::to_string(rates.azimuth) + " / " + std::to_string(rates.elevation));
            std::printf("%-22s %3.0f/%3.1f  plain max %6.2f rms %5.2f follow %5.2f cmds %3zu | ahead max %6.2f rms %5.2f "
                        "follow %5.2f cmds %3zu\n",
                        p.label.c_str(), rates.azimuth, rates.elevation, plain.maxDeg, plain.rmsDeg,
                        plain.maxFollowableDeg, plain.commands, ahead.maxDeg, ahead.rmsDeg, ahead.maxFollowableDeg,
                        ahead.commands);
            EXPECT_GT(ahead.samples, 100u);
            EXPECT_LE(ahead.maxDeg, plain.maxDeg / 2);
            EXPECT_LE(ahead.maxFollowableDeg, run.settings.threshold);
            EXPECT_LT(ahead.rmsDeg, plain.rmsDeg);
        }
    }
}

// A rotator that turns each axis toward its last command at its rate,
// ticked every 100 ms from `from` to `to`; what it was sent and how far off
// it pointed while the object stood above `minimum`.
struct PointingRecord {
    std::vector<AzEl> sent;
    double worst = 0;
};

PointingRecord Drive(TrackingPlanner& planner, const SkyTrack& track, TrackTime from, TrackTime to,
                     const RotatorRates& rates, double minimum)
{
    PointingRecord r;
    AzEl antenna{0, 0}, target{0, 0};
    for (TrackTime t = from; t <= to; t += std::chrono::milliseconds(100)) {
        const TrackCommand c = planner.Tick(t, antenna);
        if (c.kind == TrackCommand::Kind::Turn) {
            target = c.controller;
            r.sent.push_back(c.controller);
        }
        const AzEl sky = track(t);
        if (sky.elevation >= minimum && planner.Phase() == TrackPhase::Tracking) {
            const double k = 3.14159265358979323846 / 180;
            const AzEl a = PointingOf(antenna);
            const double c2 = std::sin(a.elevation * k) * std::sin(sky.elevation * k) +
                              std::cos(a.elevation * k) * std::cos(sky.elevation * k) * std::cos((a.azimuth - sky.azimuth) * k);
            r.worst = std::max(r.worst, std::acos(std::clamp(c2, -1.0, 1.0)) / k);
        }
        antenna.azimuth += std::clamp(target.azimuth - antenna.azimuth, -rates.azimuth / 10, rates.azimuth / 10);
        antenna.elevation += std::clamp(target.elevation - antenna.elevation, -rates.elevation / 10, rates.elevation / 10);
    }
    return r;
}

// Whatever the controller's range, the look-ahead sends nothing beyond it,
// and keeps to the way the pass was laid (past the zenith on a rotator that
// turns over the top, round the overlap on a 450-degree one).
TEST(PointingSimulation, LookAheadStaysWithinTheLimitsAndThePlan)
{
    const auto passes = test_samples::IssPasses();
    ASSERT_FALSE(passes.empty());
    const auto& p = passes[0];
    const RotatorLimits cases[] = {
        {0, 450, 0, 90}, {0, 360, 0, 90}, {-180, 180, 0, 90}, {0, 360, 0, 180}, {90, 270, 0, 90}, {180, 540, 0, 180},
    };
    bool flippedSeen = false;
    for (const RotatorLimits& limits : cases) {
        TrackingSettings settings;
        TrackingPlanner plain(p.track, {p.pass}, limits, {2, 1}, settings);
        settings.lookAhead = true;
        TrackingPlanner planner(p.track, {p.pass}, limits, {2, 1}, settings);
        const auto from = p.pass.aos - std::chrono::minutes(5);
        Drive(plain, p.track, from, p.pass.aos, {2, 1}, 0);
        const PointingRecord r = Drive(planner, p.track, from, p.pass.los, {2, 1}, 0);
        SCOPED_TRACE(std::to_string(limits.minAzimuth) + ".." + std::to_string(limits.maxAzimuth) + " / " +
                     std::to_string(limits.maxElevation));
        ASSERT_NE(planner.CurrentPlan(), nullptr);
        ASSERT_NE(plain.CurrentPlan(), nullptr);
        EXPECT_EQ(planner.CurrentPlan()->way, plain.CurrentPlan()->way);
        EXPECT_EQ(planner.CurrentPlan()->start, plain.CurrentPlan()->start);
        ASSERT_GT(r.sent.size(), 50u);
        bool over = false;
        for (const AzEl& a : r.sent) {
            EXPECT_GE(a.azimuth, limits.minAzimuth);
            EXPECT_LE(a.azimuth, limits.maxAzimuth);
            EXPECT_GE(a.elevation, limits.minElevation);
            EXPECT_LE(a.elevation, limits.maxElevation);
            over = over || a.elevation > 90.0;
        }
        if (planner.CurrentPlan()->way == PassWay::Flipped) {
            flippedSeen = true;
            EXPECT_TRUE(over) << "a flipped pass is followed past the zenith";
        }
    }
    EXPECT_TRUE(flippedSeen);
}

// Without both rates the look-ahead is the plain rule, command for command;
// and the Moon, followed by visibility, is followed ahead as well: within
// half the plain rule's worst.
TEST(PointingSimulation, LookAheadFallsBackWithoutRatesAndFollowsTheMoon)
{
    const auto passes = test_samples::IssPasses();
    ASSERT_FALSE(passes.empty());
    const auto& p = passes[2];
    for (const RotatorRates rates : {RotatorRates{0, 2.5}, RotatorRates{6, 0}, RotatorRates{0, 0}}) {
        TrackingSettings plain, ahead;
        ahead.lookAhead = true;
        TrackingPlanner a(p.track, {p.pass}, {0, 450, 0, 90}, rates, plain);
        TrackingPlanner b(p.track, {p.pass}, {0, 450, 0, 90}, rates, ahead);
        // The simulated rotator itself turns at 6 and 2.5 degrees a second.
        const auto from = p.pass.aos - std::chrono::minutes(20);
        EXPECT_EQ(Drive(a, p.track, from, p.pass.los, {6, 2.5}, 0).sent,
                  Drive(b, p.track, from, p.pass.los, {6, 2.5}, 0).sent);
    }

    // A Moon crossing the sky at its own pace (15 degrees an hour), rising
    // at the start.
    const TrackTime rise = TrackTime(std::chrono::hours(500000));
    const SkyTrack moon = [rise](TrackTime t) {
        const double hours = std::chrono::duration<double, std::ratio<3600>>(t - rise).count();
        return AzEl{90 + 15 * hours, 60 * std::sin(3.14159265358979323846 * hours / 12)};
    };
    double worst[2];
    std::size_t commands[2];
    for (int lookAhead = 0; lookAhead < 2; ++lookAhead) {
        TrackingSettings settings;
        settings.lookAhead = lookAhead == 1;
        settings.minimumElevation = 5;
        TrackingPlanner planner(moon, {0, 450, 0, 90}, {6, 2.5}, settings);
        const PointingRecord r = Drive(planner, moon, rise, rise + std::chrono::hours(4), {6, 2.5}, 5);
        worst[lookAhead] = r.worst;
        commands[lookAhead] = r.sent.size();
    }
    std::printf("Moon, 4 hours: plain worst %.2f degrees in %zu commands, ahead %.2f in %zu\n", worst[0], commands[0],
                worst[1], commands[1]);
    EXPECT_GT(worst[0], 1.9);
    EXPECT_LE(worst[1], worst[0] / 2);
    EXPECT_GT(commands[1], 10u);
}

}  // namespace
}  // namespace virelo
