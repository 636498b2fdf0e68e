// Tracking as the rotator session sees it: a real satellite's pass (SGP4
// over a station) run in accelerated time against a controller that turns at
// its rates, and the operator's hand ending the tracking.

#include "tests/support/manual_timer.h"
#include "tests/core/fakes.h"
#include "core/passes.h"
#include "core/tracker.h"
#include "tests/support/iss_elements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace virelo {
namespace {

using test_samples::kIss1;
using test_samples::kIss2;

using namespace std::chrono_literals;
using testing_fakes::FakeRotator;

struct Parsed {
    bool turn = false;
    AzEl at;
};

Parsed ParseCall(const std::string& call)
{
    Parsed p;
    p.turn = std::sscanf(call.c_str(), "turn %lf %lf", &p.at.azimuth, &p.at.elevation) == 2;
    return p;
}

// A session over a fake controller that turns each axis toward what it was
// sent at its rates and reports every 100 ms.
class TrackerTest : public ::testing::Test {
protected:
    FakeRotator* rotator = new FakeRotator;
    RotatorSession session{std::unique_ptr<Rotator>(rotator), std::make_unique<ManualTimer>()};
    AzEl at{200, 0}, sentTo{200, 0};
    RotatorRates rates{6.0, 2.5};
    std::vector<std::pair<TrackTime, std::string>> calls;  // every call the controller got, timed

    void SetUp() override
    {
        rotator->limits = {0, 450, 0, 90};
        rotator->events->LimitsChanged(rotator->limits);
        rotator->Report(at.azimuth, at.elevation);
    }
    void Run(SessionTracker& tracker, TrackTime from, TrackTime to)
    {
        for (TrackTime t = from; t <= to; t += 100ms) {
            const std::size_t before = rotator->calls.size();
            tracker.Tick(t);
            for (std::size_t i = before; i < rotator->calls.size(); ++i) {
                calls.emplace_back(t, rotator->calls[i]);
                if (const Parsed p = ParseCall(rotator->calls[i]); p.turn) sentTo = p.at;
                if (rotator->calls[i] == "stop") sentTo = at;
            }
            const auto step = [](double& from, double to, double most) { from += std::clamp(to - from, -most, most); };
            step(at.azimuth, sentTo.azimuth, rates.azimuth * 0.1);
            step(at.elevation, sentTo.elevation, rates.elevation * 0.1);
            rotator->Report(at.azimuth, at.elevation);
        }
    }
};

TEST_F(TrackerTest, ASatellitePassIsFollowedThroughTheSession)
{
    const Tle iss = ParseTle("ISS", kIss1, kIss2).tle;
    const Sgp4 model(iss);
    const Observer station{55.75, 37.62, 150};
    const TrackTime from = iss.epoch;
    const auto search = NextPasses(model, station, from);
    const auto pass = std::find_if(search.passes.begin(), search.passes.end(),
                                   [](const Pass& p) { return p.maxElevationDeg > 20 && !p.upAtStart; });
    ASSERT_NE(pass, search.passes.end());
    const SkyTrack sky = [&](TrackTime t) {
        const Look look = LookAt(model, station, t);
        return AzEl{look.angles.azimuthDeg, look.angles.elevationDeg};
    };
    TrackTarget target{sky, [&](TrackTime t) {
                           std::vector<VisibleSpan> spans;
                           for (const Pass& p : NextPasses(model, station, t).passes)
                               spans.push_back({p.aos, p.los, p.maxElevationDeg});
                           return spans;
                       }};
    TrackingSettings settings;
    SessionTracker tracker(session, target, rates, settings, false);
    // From a quarter of an hour before AOS to a minute after LOS, in no time.
    Run(tracker, pass->aos - 15min, pass->los + 1min);

    ASSERT_TRUE(tracker.Active());
    ASSERT_GE(calls.size(), 5u);
    const Parsed first = ParseCall(calls.front().second);
    ASSERT_TRUE(first.turn);
    EXPECT_LT(calls.front().first, pass->aos - settings.margin) << "at the AOS position early enough";
    EXPECT_NEAR(first.at.elevation, 0, 1e-9);
    EXPECT_LT(std::fabs(std::remainder(first.at.azimuth - pass->aosAzimuthDeg, 360.0)), 0.5);
    EXPECT_EQ(calls.back().second, "stop");
    EXPECT_GT(calls.back().first, pass->los);
    double worst = 0;
    for (std::size_t i = 1; i < calls.size(); ++i) {
        EXPECT_GE(calls[i].first - calls[i - 1].first, settings.period) << "call " << i;
        const Parsed p = ParseCall(calls[i].second);
        if (!p.turn || calls[i].first < pass->aos) continue;
        // What the controller was sent points at the satellite as it stood then.
        const AzEl want = sky(calls[i].first);
        worst = std::max(worst, std::fabs(std::remainder(p.at.azimuth - want.azimuth, 360.0)) +
                                    std::fabs(p.at.elevation - want.elevation));
    }
    EXPECT_LE(worst, 0.0101) << "the fake's calls carry two decimals on each axis";
    EXPECT_FALSE(session.Moving());
}

// The Moon-like object stands still in the sky; the operator's turn from the
// map, a STOP or the controller's own park ends tracking, and nothing more is
// sent.
TEST_F(TrackerTest, TheOperatorsHandEndsTheTracking)
{
    const TrackTime t0 = TrackTime(std::chrono::seconds(1767225600));
    const SkyTrack still = [](TrackTime) { return AzEl{120, 30}; };
    rotator->capabilities.park = true;
    session.SetPark(std::nullopt, true);
    for (const std::string hand : {"turn", "stop", "park"}) {
        SessionTracker tracker(session, {still, {}}, rates, {}, false);
        tracker.Tick(t0);
        EXPECT_EQ(rotator->calls.back(), "turn 120.00 30.00");
        if (hand == "stop") session.Stop();
        else if (hand == "park") EXPECT_EQ(session.Park(), RotatorSession::ParkResult::Started);
        else session.TurnTo(300);
        EXPECT_EQ(tracker.End(), TrackerEnd::Operator) << hand;
        const std::size_t sent = rotator->calls.size();
        tracker.Tick(t0 + 1h);
        EXPECT_EQ(rotator->calls.size(), sent);
    }
}

TEST_F(TrackerTest, ParksAfterLosWhereTheSessionParks)
{
    const TrackTime t0 = TrackTime(std::chrono::seconds(1767225600));
    session.SetPark(AzEl{90, 0}, false);
    const SkyTrack up = [&](TrackTime t) { return AzEl{180, t < t0 + 10min ? 20.0 : -5.0}; };
    SessionTracker tracker(session, {up, {}}, rates, {}, true);
    Run(tracker, t0, t0 + 12min);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front().second, "turn 180.00 20.00");
    EXPECT_EQ(calls.back().second, "turn 90.00 0.00") << "to the park position after the object set";
    EXPECT_TRUE(tracker.Active()) << "waiting for the next rise";
}

// The last pass of a search ends just after a turn: the stop after LOS waits
// for the period and still goes out before the next search's passes.
TEST_F(TrackerTest, TheStopAfterTheLastPassIsNotLostToTheNextSearch)
{
    const TrackTime t0 = TrackTime(std::chrono::seconds(1767225600));
    const TrackTime los = t0 + 5min;
    const SkyTrack moving = [&](TrackTime t) {
        return AzEl{100 + std::chrono::duration<double>(t - t0).count() / 5, t < los ? 30.0 : -1.0};
    };
    int searches = 0;
    const auto passes = [&](TrackTime from) {
        ++searches;
        if (from < los) return std::vector<VisibleSpan>{{t0, los, 30}};
        return std::vector<VisibleSpan>{{from + 2h, from + 2h + 5min, 30}};
    };
    TrackingSettings settings;
    settings.period = 10s;
    SessionTracker tracker(session, {moving, passes}, rates, settings, false);
    // A turn goes out at LOS; the stop may follow only a period later.
    for (TrackTime t = t0; t <= los + 20s; t += 5s) tracker.Tick(t);
    ASSERT_FALSE(rotator->calls.empty());
    EXPECT_EQ(rotator->calls.back(), "stop");
    EXPECT_GE(searches, 2) << "then the next search";
    EXPECT_TRUE(tracker.Active());
}

TEST_F(TrackerTest, ASendThatFailsIsToldAndTrackingGoesOn)
{
    const TrackTime t0 = TrackTime(std::chrono::seconds(1767225600));
    const SkyTrack moving = [&](TrackTime t) {
        return AzEl{100 + std::chrono::duration<double>(t - t0).count() / 10, 40};
    };
    SessionTracker tracker(session, {moving, {}}, rates, {}, false);
    rotator->failSend = true;
    tracker.Tick(t0);
    EXPECT_NE(tracker.LastError().find("TransmitCommChar"), std::string::npos);
    rotator->failSend = false;
    tracker.Tick(t0 + 60s);
    EXPECT_EQ(tracker.LastError(), "");
    EXPECT_EQ(rotator->calls.back(), "turn 106.00 40.00");
    EXPECT_TRUE(tracker.Active());
}

// Passes still being searched elsewhere: the tracker sends nothing and asks
// again at each tick; once they come it plans them and sets off for AOS.
TEST_F(TrackerTest, PassesStillSearchedAreWaitedFor)
{
    const TrackTime t0 = TrackTime(std::chrono::seconds(1767225600));
    const TrackTime aos = t0 + 10min, los = t0 + 15min;
    const SkyTrack moving = [&](TrackTime t) {
        return AzEl{100 + std::chrono::duration<double>(t - t0).count() / 100, t >= aos && t < los ? 30.0 : -1.0};
    };
    std::optional<std::vector<VisibleSpan>> found;
    int asked = 0;
    SessionTracker tracker(session, {moving, [&](TrackTime) {
                                         ++asked;
                                         return found;
                                     }},
                           rates, {}, false);
    for (TrackTime t = t0; t < t0 + 2s; t += 100ms) tracker.Tick(t);
    EXPECT_TRUE(tracker.Active());
    EXPECT_EQ(tracker.CurrentPlan(), nullptr);
    EXPECT_TRUE(rotator->calls.empty());
    EXPECT_EQ(asked, 20);

    found = std::vector<VisibleSpan>{{aos, los, 30}};
    Run(tracker, t0 + 2s, aos);
    ASSERT_NE(tracker.CurrentPlan(), nullptr);
    EXPECT_EQ(asked, 21);
    ASSERT_FALSE(calls.empty());
    // Off to the AOS azimuth ahead of AOS.
    const Parsed first = ParseCall(calls.front().second);
    ASSERT_TRUE(first.turn) << calls.front().second;
    EXPECT_NEAR(first.at.azimuth, 106, 0.5);
    EXPECT_LT(calls.front().first, aos);
}

TEST_F(TrackerTest, ASatelliteWithoutPassesEndsTheTracking)
{
    const SkyTrack below = [](TrackTime) { return AzEl{0, -30}; };
    SessionTracker tracker(session, {below, [](TrackTime) { return std::vector<VisibleSpan>{}; }}, rates, {}, false);
    tracker.Tick(TrackTime(std::chrono::seconds(1767225600)));
    EXPECT_EQ(tracker.End(), TrackerEnd::NoPasses);
    EXPECT_EQ(rotator->calls.empty(), true);
}

}  // namespace
}  // namespace virelo
