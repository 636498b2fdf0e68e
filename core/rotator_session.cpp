/*
 * Turns client requests into controller commands and feeds the backend's events back into one
 * shared turn state. A request first becomes a Plan (PlanTo or PlanWhole), then goes to the
 * optional guard (Judge), and is then either sent and marked (Execute), marked and sent
 * (ExecuteClassic), or marked and kept back (Hold) until ReleaseHeld. The RotatorEvents overrides
 * carry reports in: HeadingReported updates the heading, follows it while idle and ends a turn on
 * arrival, and SetLink ends a moving turn when the link drops. A one-shot timer, restarted while
 * anything moves, marks the link Silent when reports stop. Every observer call goes through
 * Notify.
 */
#include "core/rotator_session.h"

#include "core/azimuth_range.h"
#include "core/error.h"
#include "core/parse_integer.h"

#include <algorithm>
#include <cmath>

namespace virelo {

namespace {

// The turn ends when a report comes this close to the target.
constexpr double kArrivedWithin = 5;
// A controller reporting a little past its own range is still believed;
// anything further is a broken report.
constexpr double kRangeSlack = 5;

// fmod keeps the sign of its first argument, so negative results are lifted by 360: -30 gives 330,
// 725 gives 5.
double Fold(double azimuth)
{
    const double folded = std::fmod(azimuth, 360.0);
    return folded < 0 ? folded + 360.0 : folded;
}

// The range is widened by kRangeSlack at both ends (0..450 accepts -5..455); NaN and infinities
// always fail.
bool Inside(double value, double low, double high)
{
    return std::isfinite(value) && value >= low - kRangeSlack && value <= high + kRangeSlack;
}

}  // namespace

// Events are hooked up and the limits and link state copied before Start, so the session is ready
// before the backend begins.
RotatorSession::RotatorSession(std::unique_ptr<Rotator> rotator, std::unique_ptr<OneShotTimer> silenceTimer)
    : rotator_(std::move(rotator)), silenceTimer_(std::move(silenceTimer))
{
    rotator_->SetEvents(this);
    limits_ = rotator_->Limits();
    link_ = rotator_->State();
    rotator_->Start();
}

// The timer callback captures this, so the timer is stopped before the session goes away.
RotatorSession::~RotatorSession()
{
    silenceTimer_->Stop();
    rotator_->SetEvents(nullptr);
}

// Works on a copy of the list and checks each observer is still subscribed, so one removed during
// an earlier call is skipped and one added is not told this time.
template <class F>
void RotatorSession::Notify(F&& call)
{
    // Observers may subscribe or leave while being told.
    const std::vector<SessionObserver*> now = observers_;
    for (SessionObserver* o : now)
        if (std::find(observers_.begin(), observers_.end(), o) != observers_.end()) call(*o);
}

// A repeated pointer is ignored, so each observer hears each event once.
void RotatorSession::Subscribe(SessionObserver* observer)
{
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
}

void RotatorSession::Unsubscribe(SessionObserver* observer)
{
    std::erase(observers_, observer);
}

// The old backend is detached first so it can report nothing during the switch; a held plan is
// dropped because it was worked out for the old controller. Observers hear BackendChanged before
// LimitsChanged, and the new backend starts last.
void RotatorSession::SetRotator(std::unique_ptr<Rotator> rotator)
{
    rotator_->SetEvents(nullptr);
    if (TurnInProgress || parking_) EndTurn(TurnEnd::Interrupted);
    held_.reset();
    rotator_ = std::move(rotator);
    rotator_->SetEvents(this);
    headingKnown_ = false;
    limits_ = rotator_->Limits();
    link_ = rotator_->State();
    Notify([&](SessionObserver& o) { o.BackendChanged(*this); });
    Notify([&](SessionObserver& o) { o.LimitsChanged(*this); });
    rotator_->Start();
}

AzEl RotatorSession::MapHeading() const
{
    return PointingOf({controllerHeading_.azimuth + offset_, controllerHeading_.elevation});
}

// Only the azimuth bounds move: 0..450 at offset -10 becomes -10..440; elevation bounds stay.
RotatorLimits RotatorSession::SharedLimits() const
{
    RotatorLimits shared = limits_;
    shared.minAzimuth += offset_;
    shared.maxAzimuth += offset_;
    return shared;
}

bool RotatorSession::CanPark() const
{
    return rotator_->Capabilities().park || parkPosition_;
}

void RotatorSession::SetPark(std::optional<AzEl> position, bool byController)
{
    parkPosition_ = position;
    parkByController_ = byController;
}

// NaN and values outside -180..180 are refused with the offset unchanged.
void RotatorSession::SetOffset(double degrees)
{
    if (!std::isfinite(degrees) || degrees < -180 || degrees > 180)
        throw Error(ErrorKind::Settings, "Поправка азимута: от -180 до 180 градусов");
    offset_ = degrees;
}

// The elevation is the one asked for, else the last reported one while the heading is known, else
// minElevation. Without an elevation axis the answer is always minElevation. An inherited 120 is
// mirrored to 60 before clamping.
double RotatorSession::ElevationFor(std::optional<double> wanted) const
{
    double el = wanted ? *wanted : headingKnown_ ? controllerHeading_.elevation : limits_.minElevation;
    if (!limits_.HasElevation()) return limits_.minElevation;
    // An azimuth alone is where the antenna should look: an elevation kept
    // from past the zenith would turn it the other way.
    if (!wanted && el > 90) el = 180 - el;
    return std::clamp(el, limits_.minElevation, limits_.maxElevation);
}

// controllerTargetElevation_ keeps the elevation as sent (say 120) for the arrival test, while
// target_ holds where the antenna then looks, with azimuth and whole number recomputed.
void RotatorSession::BeginTurnTo(double sharedAzimuth, std::int32_t whole, double elevation, bool longPath)
{
    controllerTargetElevation_ = elevation;
    target_.elevation = elevation;
    if (elevation > 90) {
        // Over the top: the antenna looks the other way.
        const AzEl pointing = PointingOf({sharedAzimuth, elevation});
        target_.elevation = pointing.elevation;
        sharedAzimuth = pointing.azimuth;
        whole = MapAzimuth(pointing.azimuth);
    }
    BeginTurn(sharedAzimuth, whole, longPath);
}

// A turn replaces a park, so parking_ is cleared; observers are told only after the target is set.
void RotatorSession::BeginTurn(double mapAzimuth, std::int32_t whole, bool longPath)
{
    parking_ = false;
    TurnInProgress = 1;
    TargetAzimuth = whole;
    target_.azimuth = mapAzimuth;
    longPath_ = longPath;
    Notify([&](SessionObserver& o) { o.TurnStarted(*this); });
}

// The backend decides whether the link is up; the text comes from the session's own link_ state.
void RotatorSession::RequireLink() const
{
    if (rotator_->Connected()) return;
    throw Error(ErrorKind::Controller, LinkRefusalText(link_));
}

// Without a guard the plan goes out untouched. If the guard moves the controller azimuth, the
// shared and whole values are derived again: controller 370 at offset 10 gives shared 20. The
// elevation is always taken back. A refusal raises before the plan is changed.
TurnGuard::Verdict RotatorSession::Judge(Plan& plan)
{
    if (!guard_) return TurnGuard::Verdict::Send;
    TurnRequest request{plan.controller, plan.elevation, plan.shared, false};
    const TurnGuard::Verdict verdict = guard_->Check(request);
    if (request.controllerAzimuth != plan.controller) {
        plan.controller = request.controllerAzimuth;
        plan.shared = Fold(plan.controller + offset_);
        plan.whole = MapAzimuth(plan.shared);
    }
    plan.elevation = request.elevation;
    return verdict;
}

// StopAndHold stops the motor first. The held turn is marked and counted as accepted although
// nothing was sent, and the silence watch starts.
void RotatorSession::Hold(const Plan& plan, TurnGuard::Verdict verdict)
{
    if (verdict == TurnGuard::Verdict::StopAndHold) rotator_->Stop();
    held_ = plan;
    accepted_ = true;
    controllerTarget_ = plan.controller;
    BeginTurnTo(plan.shared, plan.whole, plan.elevation, plan.longPath);
    WatchForSilence();
}

// The plan is cleared before sending so a second call cannot send it twice; if the turn ended in
// the meantime nothing is sent. A failure ends the turn and goes to observers as a Fault instead
// of raising.
void RotatorSession::ReleaseHeld()
{
    if (!held_) return;
    const Plan plan = *held_;
    held_.reset();
    if (!TurnInProgress) return;
    try {
        RequireLink();
        rotator_->TurnTo(plan.controller, plan.elevation);
    } catch (const Error& e) {
        EndTurn(TurnEnd::Interrupted);
        RotatorFault(e.what());
    }
}

// The guard judges before the link is checked. The command is sent before anything is marked, so a
// TurnTo that raises leaves no state behind.
void RotatorSession::Execute(const Plan& wanted)
{
    Plan plan = wanted;
    const TurnGuard::Verdict verdict = Judge(plan);
    RequireLink();
    if (verdict != TurnGuard::Verdict::Send) {
        Hold(plan, verdict);
        return;
    }
    rotator_->TurnTo(plan.controller, plan.elevation);
    held_.reset();
    accepted_ = true;
    controllerTarget_ = plan.controller;
    BeginTurnTo(plan.shared, plan.whole, plan.elevation, plan.longPath);
    WatchForSilence();
}

// Click and Start have already set TurnInProgress. The turn is marked with accepted_ false and its
// line drawn before TurnTo, so a failing send leaves the mark while Turning() stays false;
// accepted_ becomes true only once TurnTo returns.
void RotatorSession::ExecuteClassic(const Plan& wanted)
{
    Plan plan = wanted;
    TurnGuard::Verdict verdict = TurnGuard::Verdict::Send;
    try {
        verdict = Judge(plan);
    } catch (const Error&) {
        // A refused click leaves no turn of its own behind.
        if (!accepted_) TurnInProgress = 0;
        throw;
    }
    if (verdict != TurnGuard::Verdict::Send) {
        Hold(plan, verdict);
        return;
    }
    held_.reset();
    accepted_ = false;
    controllerTarget_ = plan.controller;
    BeginTurnTo(plan.shared, plan.whole, plan.elevation, plan.longPath);
    WatchForSilence();
    rotator_->TurnTo(plan.controller, plan.elevation);
    accepted_ = true;
}

// A whole-degree controller always gets a number. Otherwise ControllerAzimuth chooses, using the
// current heading when it is known, and may find no value, which PlanTo raises as out of range.
std::optional<double> RotatorSession::ControllerFor(double mapAzimuth) const
{
    if (rotator_->Capabilities().wholeDegrees) return MapAzimuth(mapAzimuth - offset_);
    return ControllerAzimuth(mapAzimuth - offset_,
                             headingKnown_ ? std::optional(controllerHeading_.azimuth) : std::nullopt, limits_);
}

// NaN and infinities are refused before folding.
RotatorSession::Plan RotatorSession::PlanTo(double mapAzimuth, const TurnHow& how) const
{
    if (!std::isfinite(mapAzimuth)) throw Error(ErrorKind::Controller, "Азимут не является числом");
    double shared = Fold(mapAzimuth);
    auto chosen = ControllerFor(shared);
    // Either end is tried only once a heading is known, since the choice rests on the distance
    // from it.
    if ((how.eitherEnd || bidirectional_) && headingKnown_) {
        // Either end of the beam will do: the one the antenna reaches first.
        const double back = Fold(shared + 180);
        const auto reverse = ControllerFor(back);
        // For whole-degree controllers the distance wraps at north: target 350 against heading 10
        // gives min(340, 20) = 20. Otherwise controller values can pass 360, so the plain
        // difference is used.
        const auto distance = [&](double c) {
            if (rotator_->Capabilities().wholeDegrees) {
                const double d = std::fmod(std::fabs(c - controllerHeading_.azimuth), 360.0);
                return std::min(d, 360 - d);
            }
            return std::fabs(c - controllerHeading_.azimuth);
        };
        // The reverse end wins when it exists and is nearer, or when the wanted end has no
        // controller value.
        if (reverse && (!chosen || distance(*reverse) < distance(*chosen))) {
            shared = back;
            chosen = reverse;
        }
    }
    if (!chosen)
        throw Error(ErrorKind::Controller,
                    "Азимут " + std::to_string(MapAzimuth(shared)) + " вне диапазона блока управления");
    return {shared, MapAzimuth(shared), *chosen, ElevationFor(how.elevation), how.longPath};
}

// The fast path (whole-degree controller, offset 0, not bidirectional) sends the number unfolded:
// 400 becomes controller 400 and whole 400.
RotatorSession::Plan RotatorSession::PlanWhole(std::int32_t azimuth, bool longPath) const
{
    if (!rotator_->Capabilities().wholeDegrees || offset_ != 0 || bidirectional_) {
        Plan plan = PlanTo(azimuth, TurnHow::LongPath(longPath));
        // The number as given (360 stays 360), unless a bidirectional antenna
        // turns to its other end.
        if (plan.whole == MapAzimuth(Fold(azimuth))) plan.whole = azimuth;
        return plan;
    }
    const double el = ElevationFor(std::nullopt);
    return {static_cast<double>(azimuth), azimuth, static_cast<double>(azimuth), el, longPath};
}

void RotatorSession::TurnTo(double mapAzimuth, const TurnHow& how)
{
    Execute(PlanTo(mapAzimuth, how));
}

void RotatorSession::TurnToWhole(std::int32_t azimuth, const TurnHow& how)
{
    Execute(PlanWhole(azimuth, how.longPath));
}

// The controller value is the shared azimuth minus the offset with no choice of side: shared 370
// at offset 10 sends 360.
void RotatorSession::TurnToShared(double azimuth, double elevation)
{
    const double el = ElevationFor(elevation);
    Execute({Fold(azimuth), MapAzimuth(azimuth), azimuth - offset_, el, false});
}

// accepted_ is reset only when no turn is marked, so clicking during an accepted turn keeps it
// accepted until the new command is sent.
void RotatorSession::Click(std::int32_t azimuth)
{
    if (!classicTurns_) {
        TurnToWhole(azimuth);
        return;
    }
    // The turn is marked before anything can fail.
    if (!TurnInProgress) accepted_ = false;
    TurnInProgress = 1;
    ExecuteClassic(PlanWhole(azimuth, false));
}

// Classically ParseInteger runs after the mark, so bad text raises with TurnInProgress left at 1;
// otherwise it raises before anything is changed.
void RotatorSession::Start(std::string_view azimuthText)
{
    if (!classicTurns_) {
        TurnToWhole(ParseInteger(azimuthText));
        return;
    }
    if (!TurnInProgress) accepted_ = false;
    TurnInProgress = 1;
    ExecuteClassic(PlanWhole(ParseInteger(azimuthText), false));
}

// A STOP while nothing is marked or parking and the backend already has a stop pending is dropped.
void RotatorSession::Stop()
{
    // A flood of STOPs (a page, a client in a loop) costs one on the line.
    if (!TurnInProgress && !parking_ && rotator_->StopPending()) return;
    // TurnEnded goes out only for accepted turns or parks; the mark is cleared in any case, and
    // StopRequested is sent before the backend's Stop, which may raise.
    if (Moving()) EndTurn(TurnEnd::Stopped);
    TurnInProgress = 0;
    accepted_ = false;
    held_.reset();
    silenceTimer_->Stop();
    Notify([&](SessionObserver& o) { o.StopRequested(*this); });
    rotator_->Stop();
}

RotatorSession::ParkResult RotatorSession::Park()
{
    if (!CanPark()) {
        Announce(kParkUnavailableText);
        return ParkResult::NotAvailable;
    }
    // The controller's own park is used when it has one and it is preferred, or when no park
    // position is set; otherwise the antenna is turned to the position.
    const bool controllerParks = rotator_->Capabilities().park && (parkByController_ || !parkPosition_);
    if (!controllerParks) {
        TurnTo(parkPosition_->azimuth, TurnHow::Elevation(parkPosition_->elevation));
        return ParkResult::Started;
    }
    // The guard judges the park at the current heading; its verdict is not used, so only its
    // refusal counts.
    if (guard_) {
        TurnRequest request{controllerHeading_.azimuth, controllerHeading_.elevation, MapHeading().azimuth, true};
        guard_->Check(request);
    }
    RequireLink();
    rotator_->Park();
    held_.reset();
    if (TurnInProgress) EndTurn(TurnEnd::Stopped);
    // The controller's own park is the operator's hand as a stop is.
    Notify([&](SessionObserver& o) { o.StopRequested(*this); });
    // Set after EndTurn, because EndTurn clears parking_.
    parking_ = true;
    WatchForSilence();
    return ParkResult::Started;
}

void RotatorSession::Announce(const std::string& text)
{
    Notify([&](SessionObserver& o) { o.Notice(*this, text); });
}

// All turn state is cleared before observers hear TurnEnded.
void RotatorSession::EndTurn(TurnEnd why)
{
    TurnInProgress = 0;
    accepted_ = false;
    held_.reset();
    parking_ = false;
    silenceTimer_->Stop();
    Notify([&](SessionObserver& o) { o.TurnEnded(*this, why); });
}

void RotatorSession::HeadingReported(const HeadingReport& report)
{
    // Reports without a whole number are checked against the limits here. The clamp to ±1e15 keeps
    // llround inside long long, and a non-finite value is shown as "?".
    if (!report.whole) {
        // A number a controller cannot mean is refused as the three-digit
        // protocol refuses one above 360: nothing is drawn or shared.
        if (!Inside(report.azimuth, limits_.minAzimuth, limits_.maxAzimuth)) {
            ReportRejected("Азимут вне диапазона: " + (std::isfinite(report.azimuth)
                                                            ? std::to_string(std::llround(std::clamp(report.azimuth, -1e15, 1e15)))
                                                            : std::string("?")),
                           std::nullopt);
            return;
        }
        if (limits_.HasElevation() && !Inside(report.elevation, limits_.minElevation, limits_.maxElevation)) {
            ReportRejected("Угол места вне диапазона: " + (std::isfinite(report.elevation)
                                                                ? std::to_string(std::llround(std::clamp(report.elevation, -1e15, 1e15)))
                                                                : std::string("?")),
                           std::nullopt);
            return;
        }
    }
    // Without an elevation axis the elevation is stored as 0.
    controllerHeading_ = {report.azimuth, limits_.HasElevation() ? report.elevation : 0.0};
    headingKnown_ = true;
    everReported_ = true;
    CurrentAzimuth = report.whole && offset_ == 0 ? *report.whole : MapAzimuth(MapHeading().azimuth);
    if (link_ != LinkState::Reporting) SetLink(LinkState::Reporting, "");
    // A report saying the antenna is not moving ends a park.
    if (report.moving == false) parking_ = false;

    // Follow the heading while idle; otherwise test arrival.
    if (TurnInProgress == 0) {
        TargetAzimuth = CurrentAzimuth;
        target_ = MapHeading();
        controllerTarget_ = report.azimuth;
        controllerTargetElevation_ = controllerHeading_.elevation;
    }
    // An az/el turn has arrived when both axes have.
    const bool arrived = std::fabs(report.azimuth - controllerTarget_) <= kArrivedWithin &&
                         (!limits_.HasElevation() ||
                          std::fabs(controllerHeading_.elevation - controllerTargetElevation_) <= kArrivedWithin);
    if (TurnInProgress != 0 && arrived) EndTurn(TurnEnd::Arrived);
    // The silence watch is restarted by each report while moving, so it fires only after
    // kSilenceMs without one.
    if (Moving()) WatchForSilence();
    else silenceTimer_->Stop();
    Notify([&](SessionObserver& o) { o.HeadingApplied(*this, report.shown); });
}

void RotatorSession::ReportRejected(const std::string& shown, std::optional<std::int32_t> value)
{
    // A rejected report's number, when it has one, still updates CurrentAzimuth but not the
    // heading.
    if (value) CurrentAzimuth = *value;
    Notify([&](SessionObserver& o) { o.ReportRefused(*this, shown); });
}

void RotatorSession::RotatorFault(const std::string& text)
{
    Notify([&](SessionObserver& o) { o.Fault(*this, text); });
}

void RotatorSession::CommandRefused(const std::string& text)
{
    // A turn under way ends as Interrupted before the fault is reported.
    if (Moving()) EndTurn(TurnEnd::Interrupted);
    RotatorFault(text);
}

void RotatorSession::LinkStateChanged(LinkState state, const std::string& text)
{
    SetLink(state, text);
}

void RotatorSession::SetLink(LinkState state, const std::string& text)
{
    link_ = state;
    const bool down = state == LinkState::Lost || state == LinkState::Closed;
    // Lost and Closed forget the heading; Silent keeps it, and keeps the turn too.
    if (down) headingKnown_ = false;
    Notify([&](SessionObserver& o) { o.LinkChanged(*this, text); });
    if (down && Moving()) {
        // Nothing may turn by itself when the link comes back.
        rotator_->DropPending();
        EndTurn(TurnEnd::Interrupted);
        Announce(kTurnInterruptedText);
    }
}

void RotatorSession::LimitsChanged(const RotatorLimits& limits)
{
    // Equal limits are ignored, so observers are not told of a change that did not happen.
    if (limits == limits_) return;
    limits_ = limits;
    Notify([&](SessionObserver& o) { o.LimitsChanged(*this); });
}

void RotatorSession::WatchForSilence()
{
    silenceTimer_->Start(std::chrono::milliseconds(kSilenceMs), [this] { SilenceNoticed(); });
}

void RotatorSession::SilenceNoticed()
{
    // Silent never replaces Lost or Closed, and nothing is flagged while idle.
    if (!Moving() || link_ == LinkState::Lost || link_ == LinkState::Closed) return;
    SetLink(LinkState::Silent, kControllerSilentText);
}

const char* LinkRefusalText(LinkState state)
{
    switch (state) {
    case LinkState::Lost:
        return kLinkLostRefusalText;
    case LinkState::Silent:
        return kLinkSilentRefusalText;
    case LinkState::Closed:
    // Reporting gets here when Connected() is false but link_ still says Reporting; it gets the
    // closed text.
    case LinkState::Reporting:
        break;
    }
    return kLinkClosedRefusalText;
}

bool StartAllowed(std::string_view azimuthText)
{
    const auto value = TryParseInteger(azimuthText);
    // 0 and 360 are both allowed; text that does not parse gives false.
    return value && *value >= 0 && *value <= 360;
}

}  // namespace virelo
