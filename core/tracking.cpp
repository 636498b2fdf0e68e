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
// The look-ahead looks this far along the path, a point a second: far
// enough to see a high pass's azimuth swing coming for a rotator that needs
// a minute and a half to turn half round.
constexpr int kLookAheadPoints = 90;
constexpr double kLookAheadStepS = 1.0;
constexpr double kPi = 3.14159265358979323846;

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

struct Direction {
    double x, y, z;
};

Direction DirectionOf(AzEl p)
{
    const double az = p.azimuth * kPi / 180, el = p.elevation * kPi / 180;
    return {std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
}

// The angle between two directions, degrees.
double Separation(const Direction& a, const Direction& b)
{
    const double cx = a.y * b.z - a.z * b.y, cy = a.z * b.x - a.x * b.z, cz = a.x * b.y - a.y * b.x;
    return std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), a.x * b.x + a.y * b.y + a.z * b.z) * 180 / kPi;
}

// One axis `seconds` on toward its target at its rate.
double Toward(double from, double to, double rate, double seconds)
{
    const double most = rate * seconds;
    return from + std::clamp(to - from, -most, most);
}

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
    if (settings_.lookAhead && rates_.azimuth > 0 && rates_.elevation > 0 && (controller || lastCommanded_)) {
        const auto aim = LookAhead(now, controller);
        return aim ? Send(TrackCommand::Kind::Turn, *aim, now) : TrackCommand{};
    }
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

std::optional<AzEl> TrackingPlanner::LookAhead(TrackTime now, std::optional<AzEl> controller)
{
    const PassPlan& plan = *plan_;
    const AzEl start = controller ? *controller : *lastCommanded_;
    const double left = Seconds(plan.pass.los - now).count();
    const int n = std::clamp(static_cast<int>(std::floor(left / kLookAheadStepS)), 0, kLookAheadPoints);
    const auto at = [](auto& v, int k) -> auto& { return v[static_cast<std::size_t>(k)]; };
    // The path ahead, in the sky and on the controller as the plan lays it.
    std::vector<Direction> sky(static_cast<std::size_t>(n) + 1);
    std::vector<AzEl> path(sky.size());
    const bool flipped = plan.way == PassWay::Flipped;
    double reference = followAzimuth_;
    for (int k = 0; k <= n; ++k) {
        const AzEl p = track_(now + duration_cast<TrackTime::duration>(Seconds(k * kLookAheadStepS)));
        at(sky, k) = DirectionOf(p);
        reference = LegalAzimuth(flipped ? p.azimuth + 180.0 : p.azimuth, reference, limits_);
        const double elevation = flipped ? 180.0 - std::max(p.elevation, 0.0) : p.elevation;
        at(path, k) = {reference, ClampElevation(elevation, limits_)};
    }
    const auto step = [&](AzEl antenna, AzEl goal) {
        return AzEl{Toward(antenna.azimuth, goal.azimuth, rates_.azimuth, kLookAheadStepS),
                    Toward(antenna.elevation, goal.elevation, rates_.elevation, kLookAheadStepS)};
    };
    const auto off = [&](AzEl antenna, int k) { return Separation(DirectionOf(PointingOf(antenna)), at(sky, k)); };

    // How far off the antenna is from point `from` to point `to`, starting
    // at `antenna`, going to `target` until point `follow` and after the
    // object from there on; given up once past `giveUpAbove`.
    struct Off {
        double most = 0, sum = 0;
    };
    const auto offBy = [&](AzEl antenna, int from, int to, AzEl target, int follow, double giveUpAbove) {
        Off o;
        for (int k = from; k <= to && o.most <= giveUpAbove; ++k) {
            const double e = off(antenna, k);
            // What the antenna is off by now no command changes.
            if (k > 0) o.most = std::max(o.most, e);
            o.sum += e;
            antenna = step(antenna, k >= follow ? at(path, std::min(k + 1, n)) : target);
            // An antenna that gets there within the second is off by this
            // much from where the object still is.
            if (k < to) o.most = std::max(o.most, off(antenna, k));
        }
        return o;
    };
    // Within this the antenna counts as on the object: under half the
    // threshold, as the path is looked at only a point a second.
    const double half = 0.4 * settings_.threshold;
    const auto score = [](const Off& o) { return o.most + 0.05 * o.sum / (kLookAheadPoints + 1); };

    // The best point of the path to go to, judged over the first `upTo`
    // points. Of points that keep the antenna within half the threshold the
    // latest: it waits ahead of the object, and fewer commands go out.
    const auto pathAim = [&](int upTo) {
        // Following from now on means going where the object is a point
        // ahead: the command holds until the next one.
        const AzEl next = at(path, std::min(1, upTo));
        const Off follow = offBy(start, 0, upTo, next, 0, HUGE_VAL);
        if (follow.most <= half) {
            for (int j = upTo; j > 0; --j)
                if (offBy(start, 0, upTo, at(path, j), j, half).most <= half) return at(path, j);
            return next;
        }
        int best = 0;
        Off bestOff = follow;
        for (int j = 1; j <= upTo; ++j) {
            // Past the best so far a point cannot win: it is not followed
            // further.
            const Off o = offBy(start, 0, upTo, at(path, j), j, score(bestOff));
            if (score(o) < score(bestOff)) {
                best = j;
                bestOff = o;
            }
        }
        return best == 0 ? next : at(path, best);
    };

    // Just following the object: where the antenna would be at each point,
    // and the worst so far.
    std::vector<AzEl> following(path.size());
    std::vector<double> worstSoFar(path.size());
    AzEl antenna = start;
    double worst = 0;
    for (int k = 0; k <= n; ++k) {
        at(following, k) = antenna;
        if (k > 0) worst = std::max(worst, off(antenna, k));
        at(worstSoFar, k) = worst;
        antenna = step(antenna, at(path, std::min(k + 1, n)));
    }
    const int untilNext =
        std::min(n, static_cast<int>(std::ceil(Seconds(settings_.period).count() / kLookAheadStepS)) + 1);
    const bool driftsOff =
        !lastCommanded_ || offBy(start, 0, untilNext, *lastCommanded_, n + 1, HUGE_VAL).most > half;
    // Nothing hard ahead and the last command still good: nothing to send.
    if (!driftsOff && worst <= half) return std::nullopt;
    AzEl aim;
    if (worst <= half) {
        aim = pathAim(n);
    } else {
        // The rotator cannot keep up somewhere ahead (a high pass's azimuth
        // swing): try setting off, now or after following a while, for a
        // point of the path or for the zenith at its azimuth, where turning
        // the azimuth costs least; then following again.
        const double zenith = ClampElevation(90.0, limits_);
        int bestDelay = 0;
        AzEl bestTarget = at(path, std::min(1, n));
        Off best{worst, 0};
        for (int k = 0; k <= n; ++k) best.sum += off(at(following, k), k);
        // Every third second is fine enough for when to set off and where
        // to, and keeps a tick within milliseconds.
        for (int d = 0; d <= n; d += 3)
            for (int j = d + 1; j <= n; j += 3) {
                const AzEl high{at(path, j).azimuth, zenith};
                for (const AzEl target : {at(path, j), high}) {
                    if (at(worstSoFar, d) >= score(best)) break;
                    Off o = offBy(at(following, d), d, n, target, j, score(best));
                    o.most = std::max(o.most, at(worstSoFar, d));
                    for (int k = 0; k < d; ++k) o.sum += off(at(following, k), k);
                    if (score(o) < score(best)) {
                        best = o;
                        bestDelay = d;
                        bestTarget = target;
                    }
                }
            }
        aim = bestDelay == 0 ? bestTarget : pathAim(bestDelay);
    }
    if (driftsOff) return aim;
    const bool planMoved = std::fabs(aim.azimuth - lastCommanded_->azimuth) > settings_.threshold ||
                           std::fabs(aim.elevation - lastCommanded_->elevation) > settings_.threshold;
    if (!driftsOff && !planMoved) return std::nullopt;
    return aim;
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
