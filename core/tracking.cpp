#include "core/tracking.h"

#include "core/azimuth_range.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace virelo {

namespace {

using std::chrono::duration_cast;
using Seconds = std::chrono::duration<double>;

constexpr double kEpsilon = 1e-9;
// A pass is looked at in at most this many steps (and no finer than a
// second): a satellite pass second by second, a day of the Moon every
// minute and a half.
constexpr int kPlanSteps = 1000;
// The Moon and the Sun rise and set slowly: ten minutes between looks
// misses only a graze of a few minutes.
constexpr auto kVisibilityStep = std::chrono::minutes(10);
// When the Moon or the Sun is not up within the search span, the search is
// tried again after this long.
constexpr auto kSearchAgain = std::chrono::hours(1);

double Normalized(double azimuth)
{
    const double a = std::fmod(azimuth, 360.0);
    return a < 0 ? a + 360.0 : a;
}

// From a to b the short way round, -180 < d <= 180.
double Turn(double a, double b)
{
    double d = std::fmod(b - a, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d <= -180.0) d += 360.0;
    return d;
}

double ClampElevation(double elevation, const RotatorLimits& limits)
{
    return std::clamp(elevation, limits.minElevation, std::max(limits.minElevation, limits.maxElevation));
}

// The controller azimuth for a direction, nearest `reference`; where the
// controller cannot reach the direction at all (a sector controller), the
// limit nearer round the circle.
double LegalAzimuth(double azimuth, std::optional<double> reference, const RotatorLimits& limits)
{
    if (const auto a = ControllerAzimuth(azimuth, reference, limits)) return *a;
    return std::fabs(Turn(azimuth, limits.minAzimuth)) <= std::fabs(Turn(azimuth, limits.maxAzimuth))
               ? limits.minAzimuth
               : limits.maxAzimuth;
}

bool FlipAllowed(const RotatorLimits& limits) { return limits.maxElevation >= 180.0 - kEpsilon; }

struct Sample {
    TrackTime time;
    AzEl sky;
};

std::vector<Sample> SamplePass(const SkyTrack& track, const VisibleSpan& pass)
{
    const auto length = pass.los - pass.aos;
    const double seconds = Seconds(length).count();
    const int steps = std::clamp(static_cast<int>(std::ceil(seconds)), 1, kPlanSteps);
    std::vector<Sample> samples;
    samples.reserve(static_cast<std::size_t>(steps) + 1);
    for (int i = 0; i <= steps; ++i) {
        const TrackTime t = pass.aos + duration_cast<TrackTime::duration>(Seconds(seconds * i / steps));
        samples.push_back({t, track(t)});
    }
    return samples;
}

// A path laid on the controller's range without crossing a stop: where it
// starts and the lowest and highest controller azimuths it runs through.
struct Fit {
    double start, low, high;
};

// The path turned by `turn` degrees, on the side that keeps it within the
// azimuth limits; of several such sides, the one starting nearest
// `reference`.
std::optional<Fit> FitPath(const std::vector<Sample>& samples, double turn, double reference,
                           const RotatorLimits& limits)
{
    double previous = Normalized(samples.front().sky.azimuth + turn);
    const double first = previous;
    double low = first, high = first, unwrapped = first;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const double a = Normalized(samples[i].sky.azimuth + turn);
        unwrapped += Turn(previous, a);
        previous = a;
        low = std::min(low, unwrapped);
        high = std::max(high, unwrapped);
    }
    const double kLow = std::ceil((limits.minAzimuth - low) / 360.0 - kEpsilon);
    const double kHigh = std::floor((limits.maxAzimuth - high) / 360.0 + kEpsilon);
    std::optional<Fit> best;
    // No controller turns more than a few times round.
    for (double k = std::max(kLow, -4.0); k <= std::min(kHigh, 4.0); ++k) {
        const Fit fit{first + 360.0 * k, low + 360.0 * k, high + 360.0 * k};
        if (!best || std::fabs(fit.start - reference) < std::fabs(best->start - reference) - kEpsilon) best = fit;
    }
    return best;
}

}  // namespace

PassPlan PlanPass(const SkyTrack& track, const VisibleSpan& pass, const RotatorLimits& limits, std::optional<double> heading)
{
    PassPlan plan;
    plan.pass = pass;
    const std::vector<Sample> samples = SamplePass(track, pass);
    const AzEl aos = samples.front().sky;
    plan.aosAzimuth = Normalized(aos.azimuth);
    const double horizon = std::max(aos.elevation, 0.0);
    // Where the controller would be sent for the AOS direction outside a pass.
    const double usual = LegalAzimuth(plan.aosAzimuth, std::nullopt, limits);
    const double reference = heading ? *heading : usual;

    if (const auto fit = FitPath(samples, 0.0, reference, limits)) {
        // A range of one turn or less has no overlap.
        const bool oneTurn = limits.maxAzimuth - limits.minAzimuth <= 360.0 + kEpsilon;
        const bool inFirstTurn = fit->low >= -kEpsilon && fit->high <= 360.0 + kEpsilon;
        plan.way = oneTurn || inFirstTurn ? PassWay::Normal : PassWay::Overlap;
        plan.start = {fit->start, ClampElevation(horizon, limits)};
        plan.side = static_cast<int>(std::lround((fit->start - plan.aosAzimuth) / 360.0));
        return plan;
    }
    if (FlipAllowed(limits)) {
        const double flippedAos = Normalized(plan.aosAzimuth + 180.0);
        const double flippedUsual = LegalAzimuth(flippedAos, std::nullopt, limits);
        if (const auto fit = FitPath(samples, 180.0, heading ? *heading : flippedUsual, limits)) {
            plan.way = PassWay::Flipped;
            plan.start = {fit->start, ClampElevation(180.0 - horizon, limits)};
            plan.side = static_cast<int>(std::lround((fit->start - flippedAos) / 360.0));
            return plan;
        }
    }

    // Nothing keeps the path off a stop. Of the sides the controller can
    // start on, the one that crosses latest, nearest the heading among
    // equals.
    plan.way = PassWay::CrossesStop;
    constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();
    std::optional<double> bestStart;
    std::size_t bestCrossing = 0;
    for (double k = -2; k <= 2; ++k) {
        const double start = plan.aosAzimuth + 360.0 * k;
        if (start < limits.minAzimuth - kEpsilon || start > limits.maxAzimuth + kEpsilon) continue;
        std::size_t crossing = kNever;
        double at = start;
        for (std::size_t i = 1; i < samples.size() && crossing == kNever; ++i) {
            const double next = LegalAzimuth(samples[i].sky.azimuth, at, limits);
            if (std::fabs(next - at) > 180.0) crossing = i;
            at = next;
        }
        if (!bestStart || crossing > bestCrossing ||
            (crossing == bestCrossing && std::fabs(start - reference) < std::fabs(*bestStart - reference))) {
            bestStart = start;
            bestCrossing = crossing;
        }
    }
    plan.start = {bestStart ? *bestStart : usual, ClampElevation(horizon, limits)};
    plan.side = static_cast<int>(std::lround((plan.start.azimuth - plan.aosAzimuth) / 360.0));
    if (bestStart && bestCrossing != kNever) {
        plan.crossingAt = samples[bestCrossing].time;
        plan.crossingElevation = samples[bestCrossing].sky.elevation;
    }
    return plan;
}

std::optional<VisibleSpan> NextVisibility(const SkyTrack& track, TrackTime from, double minimumElevation,
                                   std::chrono::seconds span)
{
    double highest = -90.0;
    const auto up = [&](TrackTime t) {
        const double e = track(t).elevation;
        highest = std::max(highest, e);
        return e >= minimumElevation;
    };
    // The first moment of (a, b] that is as b is, given a is not, to a second.
    const auto edge = [&](TrackTime a, TrackTime b) {
        const bool atB = up(b);
        while (b - a > std::chrono::seconds(1)) {
            const TrackTime middle = a + (b - a) / 2;
            (up(middle) == atB ? b : a) = middle;
        }
        return b;
    };

    VisibleSpan pass;
    pass.aos = from;
    if (!up(from)) {
        const TrackTime end = from + span;
        std::optional<TrackTime> rise;
        for (TrackTime t = from; t < end && !rise;) {
            const TrackTime next = std::min<TrackTime>(t + kVisibilityStep, end);
            if (up(next)) rise = edge(t, next);
            t = next;
        }
        if (!rise) return std::nullopt;
        pass.aos = *rise;
    }
    highest = track(pass.aos).elevation;
    const TrackTime end = pass.aos + span;
    pass.los = end;
    for (TrackTime t = pass.aos; t < end;) {
        const TrackTime next = std::min<TrackTime>(t + kVisibilityStep, end);
        if (!up(next)) {
            pass.los = edge(t, next);
            break;
        }
        t = next;
    }
    pass.maxElevation = highest;
    return pass;
}

TrackingPlanner::TrackingPlanner(SkyTrack track, std::vector<VisibleSpan> passes, const RotatorLimits& limits,
                                 const RotatorRates& rates, const TrackingSettings& settings)
    : track_(std::move(track)),
      passes_(std::move(passes)),
      followVisibility_(false),
      limits_(limits),
      rates_(rates),
      settings_(settings)
{
}

TrackingPlanner::TrackingPlanner(SkyTrack track, const RotatorLimits& limits, const RotatorRates& rates,
                                 const TrackingSettings& settings)
    : track_(std::move(track)), followVisibility_(true), limits_(limits), rates_(rates), settings_(settings)
{
}

TrackCommand TrackingPlanner::Tick(TrackTime now, std::optional<AzEl> controller)
{
    if (plan_ && now > plan_->pass.los) {
        plan_.reset();
        endPending_ = true;
        // A pass that follows at once is gone to straight away.
        if (NextPlan(now, controller) && now >= SetOffTime(*plan_, controller)) endPending_ = false;
    }
    if (endPending_) {
        if (!PeriodElapsed(now)) return {};
        endPending_ = false;
        if (settings_.parkPosition) return Send(TrackCommand::Kind::Park, *settings_.parkPosition, now);
        return Send(TrackCommand::Kind::Stop, {}, now);
    }

    if (!plan_) {
        if (phase_ == TrackPhase::Finished) return {};
        if (phase_ == TrackPhase::NotVisible && now < searchAgain_) return {};
        if (!NextPlan(now, controller)) {
            if (phase_ == TrackPhase::NotVisible && settings_.parkPosition && !parked_ && PeriodElapsed(now))
                return Send(TrackCommand::Kind::Park, *settings_.parkPosition, now);
            return {};
        }
    }

    const PassPlan& plan = *plan_;
    if (now < plan.pass.aos) {
        if (phase_ != TrackPhase::Waiting || now < SetOffTime(plan, controller) || !PeriodElapsed(now)) return {};
        phase_ = TrackPhase::Positioning;
        return Send(TrackCommand::Kind::Turn, plan.start, now);
    }

    phase_ = TrackPhase::Tracking;
    // Followed on every call, so the azimuth stays continuous between
    // commands.
    const AzEl want = ToController(track_(now));
    if (!PeriodElapsed(now)) return {};
    if (lastCommanded_ && std::fabs(Turn(lastCommanded_->azimuth, want.azimuth)) <= settings_.threshold &&
        std::fabs(want.elevation - lastCommanded_->elevation) <= settings_.threshold)
        return {};
    return Send(TrackCommand::Kind::Turn, want, now);
}

bool TrackingPlanner::NextPlan(TrackTime now, std::optional<AzEl> controller)
{
    std::optional<VisibleSpan> pass;
    if (followVisibility_) {
        pass = NextVisibility(track_, now, settings_.minimumElevation, settings_.searchSpan);
        if (!pass) {
            phase_ = TrackPhase::NotVisible;
            searchAgain_ = now + kSearchAgain;
            return false;
        }
    } else {
        while (nextPass_ < passes_.size() && passes_[nextPass_].los <= now) ++nextPass_;
        if (nextPass_ == passes_.size()) {
            phase_ = TrackPhase::Finished;
            return false;
        }
        pass = passes_[nextPass_++];
    }
    const std::optional<double> heading = controller ? std::optional<double>(controller->azimuth) : std::nullopt;
    plan_ = PlanPass(track_, *pass, limits_, heading);
    phase_ = TrackPhase::Waiting;
    followAzimuth_ = plan_->start.azimuth;
    lastCommanded_.reset();
    parked_ = false;
    return true;
}

AzEl TrackingPlanner::ToController(AzEl sky)
{
    const bool flipped = plan_ && plan_->way == PassWay::Flipped;
    const double azimuth = flipped ? sky.azimuth + 180.0 : sky.azimuth;
    const double elevation = flipped ? 180.0 - std::max(sky.elevation, 0.0) : sky.elevation;
    followAzimuth_ = LegalAzimuth(azimuth, followAzimuth_, limits_);
    return {followAzimuth_, ClampElevation(elevation, limits_)};
}

TrackCommand TrackingPlanner::Send(TrackCommand::Kind kind, AzEl controller, TrackTime now)
{
    lastSent_ = now;
    TrackCommand command;
    command.kind = kind;
    if (kind == TrackCommand::Kind::Stop) {
        // Where a stopped rotator comes to rest is not known.
        lastCommanded_.reset();
        return command;
    }
    command.controller = controller;
    command.pointing = PointingOf(controller);
    lastCommanded_ = controller;
    if (kind == TrackCommand::Kind::Park) parked_ = true;
    return command;
}

bool TrackingPlanner::PeriodElapsed(TrackTime now) const { return !lastSent_ || now - *lastSent_ >= settings_.period; }

TrackTime TrackingPlanner::SetOffTime(const PassPlan& plan, std::optional<AzEl> controller) const
{
    // The Moon or the Sun is awaited at its rise unless the rotator parks.
    if (followVisibility_ && !settings_.parkPosition) return TrackTime::min();
    // Without a report, the longest way the rotator could have to go.
    const double azimuthWay = controller ? std::fabs(plan.start.azimuth - controller->azimuth)
                                         : limits_.maxAzimuth - limits_.minAzimuth;
    const double elevationWay = controller ? std::fabs(plan.start.elevation - controller->elevation)
                                           : limits_.maxElevation - limits_.minElevation;
    const double seconds = std::max(azimuthWay / std::max(rates_.azimuth, 0.1),
                                    elevationWay / std::max(rates_.elevation, 0.1));
    return plan.pass.aos - settings_.margin - duration_cast<TrackTime::duration>(Seconds(seconds));
}

}  // namespace virelo
