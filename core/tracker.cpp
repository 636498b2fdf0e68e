#include "core/tracker.h"

#include "core/error.h"

namespace virelo {

SessionTracker::SessionTracker(RotatorSession& session, TrackTarget target, const RotatorRates& rates,
                               const TrackingSettings& settings, bool parkAfterLos)
    : session_(session), target_(std::move(target)), rates_(rates), settings_(settings), parkAfterLos_(parkAfterLos)
{
    session_.Subscribe(this);
}

SessionTracker::~SessionTracker() { session_.Unsubscribe(this); }

void SessionTracker::MakePlanner(TrackTime now)
{
    TrackingSettings settings = settings_;
    settings.parkPosition.reset();
    if (parkAfterLos_ && session_.CanPark()) {
        // The planner only needs to know that the rotator parks; the session
        // knows where (its park position or the controller's own).
        const auto park = session_.ParkPosition();
        settings.parkPosition = park ? *park : AzEl{session_.SharedLimits().minAzimuth, 0};
    }
    const RotatorLimits limits = session_.SharedLimits();
    if (target_.passes) {
        auto passes = target_.passes(now);
        if (!passes) {
            planner_.reset();
            return;
        }
        if (passes->empty()) {
            end_ = TrackerEnd::NoPasses;
            planner_.reset();
            return;
        }
        planner_ = std::make_unique<TrackingPlanner>(target_.track, std::move(*passes), limits, rates_, settings);
    } else {
        planner_ = std::make_unique<TrackingPlanner>(target_.track, limits, rates_, settings);
    }
}

TrackCommand SessionTracker::Tick(TrackTime now)
{
    if (end_ != TrackerEnd::None) return {};
    if (!planner_) MakePlanner(now);
    // The next day's passes, once the last pass's stop or park has gone out.
    if (planner_ && planner_->Phase() == TrackPhase::Finished && !planner_->EndPending()) MakePlanner(now);
    if (!planner_) return {};
    const std::optional<AzEl> at =
        session_.HeadingKnown() ? std::optional<AzEl>(session_.SharedHeading()) : std::nullopt;
    const TrackCommand command = planner_->Tick(now, at);
    if (command.kind == TrackCommand::Kind::None) return command;
    sending_ = true;
    try {
        switch (command.kind) {
        case TrackCommand::Kind::Turn:
            session_.TurnToShared(command.controller.azimuth, command.controller.elevation);
            lastPointing_ = command.pointing;
            break;
        case TrackCommand::Kind::Stop:
            session_.Stop();
            break;
        case TrackCommand::Kind::Park:
            session_.Park();
            lastPointing_.reset();
            break;
        case TrackCommand::Kind::None:
            break;
        }
        lastError_.clear();
    } catch (const Error& e) {
        // The link may come back before the next command: keep tracking.
        lastError_ = e.what();
    }
    sending_ = false;
    return command;
}

void SessionTracker::TurnStarted(RotatorSession&)
{
    if (!sending_ && end_ == TrackerEnd::None) end_ = TrackerEnd::Operator;
}

void SessionTracker::StopRequested(RotatorSession&)
{
    if (!sending_ && end_ == TrackerEnd::None) end_ = TrackerEnd::Operator;
}

void SessionTracker::LimitsChanged(RotatorSession&)
{
    // A rotctld over the network tells its range late: plan again with it.
    planner_.reset();
}

}  // namespace virelo
