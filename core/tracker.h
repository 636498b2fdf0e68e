#pragma once

// Tracking as a client of a rotator session: the planner (core/tracking.h)
// says what to send, the tracker sends it to the session and keeps out of
// the operator's way. Whoever else turns or stops the antenna (the map, STOP,
// a rotctld client) ends the tracking: the operator's hand wins over the
// schedule. The tracker reads no clock: the window ticks it with the time,
// and a test ticks it with a clock of its own.

#include "core/rotator_session.h"
#include "core/tracking.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace virelo {

// What is tracked: where it stands at a time, and, for a satellite, its
// passes from a time on (the next day's; asked again when they run out).
// Nothing while they are still being searched elsewhere: the tracker waits
// and asks again at the next tick. No pass source: the Moon or the Sun,
// tracked while above the minimum elevation.
struct TrackTarget {
    SkyTrack track;
    std::function<std::optional<std::vector<VisibleSpan>>(TrackTime from)> passes;
};

enum class TrackerEnd {
    None,       // still tracking
    Operator,   // the antenna was turned or stopped by someone else
    NoPasses,   // a satellite with no pass in the next day
};

class SessionTracker : public SessionObserver {
public:
    // Starts with the next Tick. `parkAfterLos`: park (where the session
    // can) instead of stopping when the object sets.
    SessionTracker(RotatorSession& session, TrackTarget target, const RotatorRates& rates,
                   const TrackingSettings& settings, bool parkAfterLos);
    ~SessionTracker() override;
    SessionTracker(const SessionTracker&) = delete;
    SessionTracker& operator=(const SessionTracker&) = delete;

    // What to do at `now`: sends it to the session and returns it. Nothing
    // happens once the tracking has ended.
    TrackCommand Tick(TrackTime now);

    bool Active() const { return end_ == TrackerEnd::None; }
    TrackerEnd End() const { return end_; }
    TrackPhase Phase() const { return planner_ ? planner_->Phase() : TrackPhase::Waiting; }
    const PassPlan* CurrentPlan() const { return planner_ ? planner_->CurrentPlan() : nullptr; }
    // Where the antenna was last sent to point (map azimuth, elevation).
    std::optional<AzEl> LastPointing() const { return lastPointing_; }
    // Why the last command could not be sent (empty: it was).
    const std::string& LastError() const { return lastError_; }

    void TurnStarted(RotatorSession& session) override;
    void StopRequested(RotatorSession& session) override;
    void LimitsChanged(RotatorSession& session) override;

private:
    void MakePlanner(TrackTime now);

    RotatorSession& session_;
    TrackTarget target_;
    RotatorRates rates_;
    TrackingSettings settings_;
    bool parkAfterLos_;
    std::unique_ptr<TrackingPlanner> planner_;
    bool sending_ = false;
    TrackerEnd end_ = TrackerEnd::None;
    std::optional<AzEl> lastPointing_;
    std::string lastError_;
};

}  // namespace virelo
