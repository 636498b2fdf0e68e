#include "core/tracking.h"
#include "tests/support/angles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace virelo {
namespace {

using test_samples::AngleDiff;

using namespace std::chrono_literals;
using Kind = TrackCommand::Kind;

constexpr double kPi = 3.14159265358979323846;
const TrackTime kEpoch = TrackTime(std::chrono::seconds(1767225600));  // 2026-01-01 00:00 UTC

double Normalized(double a)
{
    const double r = std::fmod(a, 360.0);
    return r < 0 ? r + 360.0 : r;
}

// The angle between two directions in the sky.
double Separation(AzEl a, AzEl b)
{
    const auto unit = [](AzEl p, double v[3]) {
        const double az = p.azimuth * kPi / 180, el = p.elevation * kPi / 180;
        v[0] = std::cos(el) * std::cos(az);
        v[1] = std::cos(el) * std::sin(az);
        v[2] = std::sin(el);
    };
    double u[3], v[3];
    unit(a, u);
    unit(b, v);
    const double cross[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double dot = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    return std::atan2(std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]), dot) * 180 / kPi;
}

// A pass as a satellite makes it: the azimuth turns steadily by `sweep`
// degrees (positive clockwise) from AOS to LOS while the elevation rises to
// its top half way and sinks again, below the horizon outside the pass.
struct SyntheticPass {
    VisibleSpan pass;
    double aosAzimuth, sweep;

    SyntheticPass(TrackTime aos, std::chrono::seconds length, double aosAz, double sweepDeg, double maxEl)
        : pass{aos, aos + length, maxEl}, aosAzimuth(aosAz), sweep(sweepDeg)
    {
    }
    double Fraction(TrackTime t) const
    {
        return std::chrono::duration<double>(t - pass.aos).count() /
               std::chrono::duration<double>(pass.los - pass.aos).count();
    }
    AzEl operator()(TrackTime t) const
    {
        const double f = Fraction(t);
        return {Normalized(aosAzimuth + sweep * std::clamp(f, 0.0, 1.0)), pass.maxElevation * std::sin(kPi * f)};
    }
    // When the azimuth passes `azimuth` (the sweep must reach it).
    TrackTime Reaches(double azimuth) const
    {
        double way = sweep > 0 ? Normalized(azimuth - aosAzimuth) : -Normalized(aosAzimuth - azimuth);
        const auto length = std::chrono::duration<double>(pass.los - pass.aos);
        return pass.aos + std::chrono::duration_cast<TrackTime::duration>(length * (way / sweep));
    }
};

// A controller that turns each axis toward its target at its rate and
// reports where it stands; its azimuth is mechanical, so a turn from 359 to
// 1 goes the long way round.
struct SimulatedRotator {
    AzEl at;
    AzEl target;
    RotatorRates rates;

    void Apply(const TrackCommand& c)
    {
        if (c.kind == Kind::Turn || c.kind == Kind::Park) target = c.controller;
        if (c.kind == Kind::Stop) target = at;
    }
    void Advance(std::chrono::milliseconds dt)
    {
        const double s = std::chrono::duration<double>(dt).count();
        const auto step = [s](double& from, double to, double rate) {
            const double d = to - from;
            from += std::clamp(d, -rate * s, rate * s);
        };
        step(at.azimuth, target.azimuth, rates.azimuth);
        step(at.elevation, target.elevation, rates.elevation);
    }
};

struct Sent {
    TrackTime time;
    TrackCommand command;
};

struct Record {
    std::vector<Sent> sent;
    double worstTrackingError = 0;  // antenna against the object, AOS to LOS
    double lowestAzimuth = 1e9, highestAzimuth = -1e9;
    std::vector<TrackPhase> phases;
    std::optional<PassPlan> plan;
    TrackTime arrived{};  // when the rotator first stood at the AOS position
};

constexpr auto kTick = 100ms;

// Runs the planner against the simulated rotator in steps of 100 ms, from
// `from` to `to`, never sleeping.
Record Simulate(TrackingPlanner& planner, SimulatedRotator& rotator, const SkyTrack& sky, TrackTime from, TrackTime to,
             bool reporting = true)
{
    Record run;
    bool arrived = false;
    for (TrackTime t = from; t <= to; t += kTick) {
        const TrackCommand c = planner.Tick(t, reporting ? std::optional<AzEl>(rotator.at) : std::nullopt);
        if (run.phases.empty() || run.phases.back() != planner.Phase()) run.phases.push_back(planner.Phase());
        if (!run.plan && planner.CurrentPlan()) run.plan = *planner.CurrentPlan();
        if (c.kind != Kind::None) run.sent.push_back({t, c});
        rotator.Apply(c);
        if (run.plan && !arrived && std::fabs(rotator.at.azimuth - run.plan->start.azimuth) < 1e-6 &&
            std::fabs(rotator.at.elevation - run.plan->start.elevation) < 1e-6) {
            arrived = true;
            run.arrived = t;
        }
        if (planner.Phase() == TrackPhase::Tracking) {
            run.worstTrackingError = std::max(run.worstTrackingError, Separation(PointingOf(rotator.at), sky(t)));
        }
        run.lowestAzimuth = std::min(run.lowestAzimuth, rotator.at.azimuth);
        run.highestAzimuth = std::max(run.highestAzimuth, rotator.at.azimuth);
        rotator.Advance(kTick);
    }
    return run;
}

// What every pass must show: the AOS position sent first, before AOS and
// early enough for the rates; commands at least a period apart, each one a
// change beyond the threshold; one way through the whole pass (no flip or
// change of side in the middle); one stop after LOS and nothing after it.
void CheckPassCommands(const Record& run, const SyntheticPass& sky, const TrackingSettings& settings,
                       const RotatorLimits& limits, int expectedLongTurns = 0)
{
    ASSERT_TRUE(run.plan);
    ASSERT_GE(run.sent.size(), 3u);
    const Sent& first = run.sent.front();
    EXPECT_EQ(first.command.kind, Kind::Turn);
    EXPECT_LT(first.time, sky.pass.aos);
    EXPECT_LT(AngleDiff(first.command.pointing.azimuth, sky.aosAzimuth), 1e-6);
    EXPECT_NEAR(first.command.pointing.elevation, 0.0, 1e-6);
    // Standing at the AOS position a margin before AOS (to the resolution
    // of the simulation), but not set off needlessly early.
    EXPECT_LE(run.arrived, sky.pass.aos - settings.margin + 2 * kTick);
    EXPECT_GE(run.arrived, sky.pass.aos - settings.margin - settings.period - 2 * kTick);

    int longTurns = 0;
    for (std::size_t i = 1; i < run.sent.size(); ++i) {
        const Sent& a = run.sent[i - 1];
        const Sent& b = run.sent[i];
        EXPECT_GE(b.time - a.time, settings.period) << "command " << i;
        if (b.command.kind != Kind::Turn) continue;
        EXPECT_GE(b.command.controller.azimuth, limits.minAzimuth);
        EXPECT_LE(b.command.controller.azimuth, limits.maxAzimuth);
        EXPECT_GE(b.command.controller.elevation, limits.minElevation);
        EXPECT_LE(b.command.controller.elevation, limits.maxElevation);
        const bool flipped = run.plan->way == PassWay::Flipped;
        EXPECT_EQ(b.command.controller.elevation > 90, flipped) << "command " << i << " on the other way";
        const double azChange = AngleDiff(a.command.controller.azimuth, b.command.controller.azimuth);
        const double elChange = std::fabs(a.command.controller.elevation - b.command.controller.elevation);
        EXPECT_GT(std::max(azChange, elChange), settings.threshold) << "command " << i;
        if (std::fabs(a.command.controller.azimuth - b.command.controller.azimuth) > 180) ++longTurns;
        // What is sent points at the object.
        EXPECT_LT(Separation(b.command.pointing, sky(b.time)), 1e-6) << "command " << i;
    }
    EXPECT_EQ(longTurns, expectedLongTurns);

    const Sent& last = run.sent.back();
    EXPECT_EQ(last.command.kind, Kind::Stop);
    EXPECT_GT(last.time, sky.pass.los);
    EXPECT_LE(last.time, sky.pass.los + settings.period + kTick);
    EXPECT_EQ(run.phases.back(), TrackPhase::Finished);
}

struct PassCase {
    const char* name;
    RotatorLimits limits;
    double aosAzimuth, sweep, maxElevation;
    AzEl parkedAt;  // where the rotator stands beforehand
    PassWay way;
    int side;
    double worstError;  // the antenna against the object during the pass
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class TrackingPass : public ::testing::TestWithParam<PassCase> {};

TEST_P(TrackingPass, CommandSequence)
{
    const PassCase& c = GetParam();
    TrackingSettings settings;
    const RotatorRates rates{6.0, 2.5};
    const SyntheticPass sky(kEpoch + 10min, 10min, c.aosAzimuth, c.sweep, c.maxElevation);
    TrackingPlanner planner(sky, {sky.pass}, c.limits, rates, settings);
    SimulatedRotator rotator{c.parkedAt, c.parkedAt, rates};
    const Record run = Simulate(planner, rotator, sky, kEpoch, sky.pass.los + 1min);

    ASSERT_TRUE(run.plan);
    EXPECT_EQ(run.plan->way, c.way);
    EXPECT_EQ(run.plan->side, c.side);
    CheckPassCommands(run, sky, settings, c.limits, c.way == PassWay::CrossesStop ? 1 : 0);
    EXPECT_LE(run.worstTrackingError, c.worstError);
    EXPECT_GE(run.lowestAzimuth, c.limits.minAzimuth);
    EXPECT_LE(run.highestAzimuth, c.limits.maxAzimuth);
    std::printf("%-26s first command %.1f s before AOS, %zu commands, worst pointing %.2f deg\n", c.name,
                std::chrono::duration<double>(sky.pass.aos - run.sent.front().time).count(), run.sent.size(),
                run.worstTrackingError);
}

const RotatorLimits kPlain{0, 360, 0, 90};
const RotatorLimits kFlip{0, 360, 0, 180};
const RotatorLimits kOverlap{0, 450, 0, 90};

// The antenna lags the object by at most the threshold on each axis (2.8
// degrees together) plus a little for what the object moves while the
// rotator catches up; where the pass crosses the stop of a plain
// controller, it is far off while the rotator goes round.
INSTANTIATE_TEST_SUITE_P(
    Passes, TrackingPass,
    ::testing::Values(
        PassCase{"normal, south", kPlain, 100, 160, 40, {300, 0}, PassWay::Normal, 0, 3.0},
        PassCase{"flipped across north", kFlip, 300, 120, 70, {200, 0}, PassWay::Flipped, 0, 3.0},
        PassCase{"overlap, westward", kOverlap, 60, -120, 50, {200, 0}, PassWay::Overlap, 1, 3.0},
        PassCase{"overlap, eastward", kOverlap, 300, 120, 50, {200, 0}, PassWay::Overlap, 0, 3.0},
        PassCase{"plain across north", kPlain, 300, 120, 60, {200, 0}, PassWay::CrossesStop, 0, 180}),
    [](const ::testing::TestParamInfo<PassCase>& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(Tracking, CrossingTheStopIsReportedWhenAndWhereItHappens)
{
    const SyntheticPass sky(kEpoch + 10min, 10min, 300, 120, 60);
    const PassPlan plan = PlanPass(sky, sky.pass, kPlain, 200.0);
    ASSERT_EQ(plan.way, PassWay::CrossesStop);
    ASSERT_TRUE(plan.crossingAt);
    EXPECT_LE(std::chrono::abs(*plan.crossingAt - sky.Reaches(0)), 2s);
    EXPECT_NEAR(plan.crossingElevation, 60, 0.5);  // half way: the top of the pass

    // Going the other way round, the crossing comes at the other end of the
    // sweep: from 20 westward past north at a fifth of the pass.
    const SyntheticPass west(kEpoch + 10min, 10min, 20, -100, 30);
    const PassPlan westPlan = PlanPass(west, west.pass, kPlain, std::nullopt);
    ASSERT_EQ(westPlan.way, PassWay::CrossesStop);
    ASSERT_TRUE(westPlan.crossingAt);
    EXPECT_LE(std::chrono::abs(*westPlan.crossingAt - west.Reaches(0)), 2s);
}

TEST(Tracking, SideAndWayChosenBeforeAos)
{
    const struct {
        const char* name;
        RotatorLimits limits;
        double aosAzimuth, sweep;
        std::optional<double> heading;
        PassWay way;
        double start;
    } cases[] = {
        // A pass that fits both sides of a 450-degree controller starts on
        // the one nearer the antenna.
        {"overlap, antenna low", kOverlap, 20, 50, 10.0, PassWay::Normal, 20},
        {"overlap, antenna high", kOverlap, 20, 50, 420.0, PassWay::Overlap, 380},
        {"overlap, no report", kOverlap, 20, 50, std::nullopt, PassWay::Normal, 20},
        // Both a flip and the overlap would do: the overlap keeps the
        // elevation plain.
        {"overlap before flip", RotatorLimits{0, 450, 0, 180}, 300, 120, 100.0, PassWay::Overlap, 300},
        // A controller centred on north crosses no stop going over it.
        {"centred on north", RotatorLimits{-180, 180, 0, 90}, 300, 120, 0.0, PassWay::Normal, -60},
        // ... but does going over south, where a flip takes it clear.
        {"centred, over south", RotatorLimits{-180, 180, 0, 180}, 120, 120, 0.0, PassWay::Flipped, -60},
        // A pass that touches north without crossing it.
        {"up to north", kPlain, 280, 80, std::nullopt, PassWay::Normal, 280},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SyntheticPass sky(kEpoch, 10min, c.aosAzimuth, c.sweep, 45);
        const PassPlan plan = PlanPass(sky, sky.pass, c.limits, c.heading);
        EXPECT_EQ(plan.way, c.way);
        EXPECT_NEAR(plan.start.azimuth, c.start, 1e-6);
        EXPECT_FALSE(plan.crossingAt);
    }
}

TEST(Tracking, WithoutAReportTheRotatorSetsOffInTimeForTheLongestWay)
{
    TrackingSettings settings;
    settings.margin = 10s;
    const RotatorRates rates{4.0, 2.0};
    const SyntheticPass sky(kEpoch + 10min, 8min, 100, 160, 40);
    TrackingPlanner planner(sky, {sky.pass}, kOverlap, rates, settings);
    SimulatedRotator rotator{{450, 90}, {450, 90}, rates};  // as far as it can be
    const Record run = Simulate(planner, rotator, sky, kEpoch, sky.pass.los + 1min, /*reporting=*/false);
    ASSERT_FALSE(run.sent.empty());
    // 450 degrees at 4 degrees a second, and the margin.
    EXPECT_LE(run.sent.front().time, sky.pass.aos - 10s - 112500ms + kTick);
    EXPECT_LE(run.arrived, sky.pass.aos - settings.margin);
}

TEST(Tracking, ParksAfterLosAndGoesStraightOnToAPassThatFollows)
{
    TrackingSettings settings;
    settings.parkPosition = AzEl{180, 0};
    const RotatorRates rates;
    const SyntheticPass first(kEpoch + 5min, 6min, 100, 100, 30);
    // Begins 20 s after the first one ends, too soon to stop in between.
    const SyntheticPass second(first.pass.los + 20s, 6min, 250, -90, 20);
    // Long after: parked in between.
    const SyntheticPass third(second.pass.los + 30min, 6min, 10, 60, 20);
    const auto sky = [&](TrackTime t) {
        if (t < first.pass.los + 10s) return first(t);
        return t < second.pass.los + 10s ? second(t) : third(t);
    };
    TrackingPlanner planner(sky, {first.pass, second.pass, third.pass}, kPlain, rates, settings);
    SimulatedRotator rotator{{0, 0}, {0, 0}, rates};
    const Record run = Simulate(planner, rotator, sky, kEpoch, third.pass.los + 1min);

    std::vector<TrackTime> parks, stops;
    for (const Sent& s : run.sent) {
        if (s.command.kind == Kind::Park) {
            parks.push_back(s.time);
            EXPECT_NEAR(s.command.controller.azimuth, 180, 1e-9);
        }
        if (s.command.kind == Kind::Stop) stops.push_back(s.time);
    }
    EXPECT_TRUE(stops.empty());
    ASSERT_EQ(parks.size(), 2u);
    EXPECT_GT(parks[0], second.pass.los);
    EXPECT_LT(parks[0], third.pass.aos);
    EXPECT_GT(parks[1], third.pass.los);
    // Between the first two passes the next command after the first LOS is
    // the second pass's AOS position.
    const auto after = std::find_if(run.sent.begin(), run.sent.end(),
                                    [&](const Sent& s) { return s.time > first.pass.los; });
    ASSERT_NE(after, run.sent.end());
    EXPECT_EQ(after->command.kind, Kind::Turn);
    EXPECT_LT(AngleDiff(after->command.pointing.azimuth, 250), 1e-6);
    EXPECT_EQ(run.phases.back(), TrackPhase::Finished);
}

TEST(Tracking, PassesAlreadyOverAreSkipped)
{
    const SyntheticPass old(kEpoch - 30min, 6min, 100, 100, 30);
    const SyntheticPass next(kEpoch + 30min, 6min, 200, 60, 30);
    const auto sky = [&](TrackTime t) { return t < kEpoch ? old(t) : next(t); };
    TrackingPlanner planner(sky, {old.pass, next.pass}, kPlain, {}, {});
    const TrackCommand c = planner.Tick(kEpoch, AzEl{0, 0});
    EXPECT_EQ(c.kind, Kind::None);
    ASSERT_NE(planner.CurrentPlan(), nullptr);
    EXPECT_EQ(planner.CurrentPlan()->pass.aos, next.pass.aos);
    EXPECT_EQ(planner.Phase(), TrackPhase::Waiting);
}

// The Moon or the Sun, mimicked: up for twelve hours of each day, the
// azimuth turning 15 degrees an hour.
AzEl Body(TrackTime t)
{
    const double hours = std::chrono::duration<double, std::ratio<3600>>(t - kEpoch).count();
    return {Normalized(180 + 15 * hours), 40 * std::sin(2 * kPi * (hours - 6) / 24)};
}

TrackTime AtHours(double hours)
{
    return kEpoch + std::chrono::duration_cast<TrackTime::duration>(std::chrono::duration<double, std::ratio<3600>>(hours));
}

// Without a park position the rotator goes to the next rise as soon as the
// body is down, and waits there; with one it parks at the set and sets off
// for the rise just in time.
TEST(Tracking, BodyIsTrackedWhileHighEnoughAndAwaitedAtItsRise)
{
    // Up from sin = 1/4: hours 6 + 24 * asin(0.25) / 2pi, until as long
    // before 18 h.
    const double riseHours = 6 + 24 * std::asin(0.25) / (2 * kPi);
    const TrackTime rise = AtHours(riseHours), set = AtHours(24 - riseHours), nextRise = AtHours(24 + riseHours);

    for (const bool park : {false, true}) {
        SCOPED_TRACE(park ? "parking between" : "waiting at the rise");
        TrackingSettings settings;
        settings.minimumElevation = 10;
        settings.threshold = 1;
        if (park) settings.parkPosition = AzEl{0, 90};
        const RotatorRates rates;
        TrackingPlanner planner(Body, kOverlap, rates, settings);
        SimulatedRotator rotator{{0, 0}, {0, 0}, rates};
        // From below the horizon through the set and on past the next rise.
        const Record run = Simulate(planner, rotator, Body, kEpoch, nextRise + 10min);

        ASSERT_TRUE(run.plan);
        EXPECT_LE(std::chrono::abs(run.plan->pass.aos - rise), 2s);
        EXPECT_LE(std::chrono::abs(run.plan->pass.los - set), 2s);
        EXPECT_NEAR(run.plan->pass.maxElevation, 40, 0.5);
        // The sweep from 180 + 15 * 7 to 180 + 15 * 17 degrees crosses
        // north; the overlap of the 450-degree controller takes it.
        EXPECT_EQ(run.plan->way, PassWay::Overlap);
        EXPECT_LE(run.worstTrackingError, settings.threshold * std::sqrt(2.0) + 0.1);
        EXPECT_EQ(planner.Phase(), TrackPhase::Tracking);

        // The turns to the two rise positions, and what came between.
        std::vector<Sent> toRise, parks, stops;
        for (std::size_t i = 0; i < run.sent.size(); ++i) {
            const Sent& s = run.sent[i];
            if (i > 0) {
                EXPECT_GE(s.time - run.sent[i - 1].time, settings.period);
            }
            if (s.command.kind == Kind::Park) parks.push_back(s);
            if (s.command.kind == Kind::Stop) stops.push_back(s);
            if (s.command.kind != Kind::Turn) continue;
            const bool up = (s.time >= rise && s.time <= set) || s.time >= nextRise;
            if (up) {
                EXPECT_LT(Separation(s.command.pointing, Body(s.time)), 1e-6);
            } else {
                toRise.push_back(s);
            }
        }
        EXPECT_TRUE(stops.empty());
        ASSERT_EQ(toRise.size(), 2u) << "one turn to each rise while the body is down";
        for (const Sent& s : toRise) {
            const TrackTime r = s.time < set ? rise : nextRise;
            EXPECT_NEAR(s.command.pointing.elevation, 10, 0.01);
            EXPECT_LT(AngleDiff(s.command.pointing.azimuth, Body(r).azimuth), 0.01);
        }
        if (park) {
            ASSERT_EQ(parks.size(), 1u);
            EXPECT_GT(parks[0].time, set);
            EXPECT_LE(parks[0].time, set + settings.period + kTick);
            for (const Sent& s : toRise) {
                const TrackTime r = s.time < set ? rise : nextRise;
                EXPECT_LT(s.time, r);
                EXPECT_GT(s.time, r - 5min);
            }
        } else {
            EXPECT_TRUE(parks.empty());
            EXPECT_EQ(toRise[0].time, kEpoch);
            EXPECT_GT(toRise[1].time, set);
            EXPECT_LE(toRise[1].time, set + settings.period + kTick);
        }
    }
}

TEST(Tracking, BodyThatDoesNotRiseParksOnceAndIsLookedForAgain)
{
    int evaluations = 0;
    bool risen = false;
    const auto sky = [&](TrackTime t) {
        ++evaluations;
        return AzEl{180, risen && t > kEpoch + 3h ? 20.0 : -20.0};
    };
    TrackingSettings settings;
    settings.parkPosition = AzEl{0, 90};
    TrackingPlanner planner(sky, kPlain, {}, settings);
    std::vector<TrackCommand> sent;
    for (TrackTime t = kEpoch; t < kEpoch + 2h; t += 1s)
        if (const TrackCommand c = planner.Tick(t, AzEl{90, 0}); c.kind != Kind::None) sent.push_back(c);
    EXPECT_EQ(planner.Phase(), TrackPhase::NotVisible);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, Kind::Park);
    // Looked for once, and once more an hour later; not at every tick.
    EXPECT_LT(evaluations, 1000);

    risen = true;
    for (TrackTime t = kEpoch + 2h; t < kEpoch + 4h; t += 1s) planner.Tick(t, AzEl{0, 90});
    EXPECT_EQ(planner.Phase(), TrackPhase::Tracking);
}

TEST(Tracking, PointingOfAControllerPosition)
{
    const struct {
        AzEl controller, pointing;
    } cases[] = {
        {{90, 30}, {90, 30}},  {{450, 10}, {90, 10}}, {{-90, 45}, {270, 45}},
        {{300, 150}, {120, 30}}, {{10, 180}, {190, 0}}, {{0, 90}, {0, 90}},
    };
    for (const auto& c : cases) {
        const AzEl p = PointingOf(c.controller);
        EXPECT_NEAR(p.azimuth, c.pointing.azimuth, 1e-9) << c.controller.azimuth << "/" << c.controller.elevation;
        EXPECT_NEAR(p.elevation, c.pointing.elevation, 1e-9) << c.controller.azimuth << "/" << c.controller.elevation;
    }
}

}  // namespace
}  // namespace virelo
