/*
 * Simulates a rotator following one pass. At each step the tracking planner is ticked with the
 * antenna's controller position, and Turn or Park commands set a target that each axis approaches
 * at no more than its rate times the step. From AOS to LOS it records the great-circle angle
 * between where the antenna points and the sky track. It also records whether the object moved
 * slower than the rotator on both axes. RMS, maximum and the largest error within slow stretches
 * are derived from these afterwards.
 */
#include "core/pointing_simulation.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace virelo {
namespace {

constexpr double kPi = 3.14159265358979323846;
// The look-ahead's reach along the path (core/tracking.cpp).
constexpr double kFollowableMarginS = 90;

double Separation(AzEl a, AzEl b)
{
    // Converts azimuth and elevation to a unit vector: x toward azimuth 0, y toward azimuth 90, z
    // up.
    const auto unit = [](AzEl p, double v[3]) {
        const double az = p.azimuth * kPi / 180, el = p.elevation * kPi / 180;
        v[0] = std::cos(el) * std::cos(az);
        v[1] = std::cos(el) * std::sin(az);
        v[2] = std::sin(el);
    };
    double u[3], v[3];
    unit(a, u);
    unit(b, v);
    const double c[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    // atan2 of the cross product's length and the dot product stays accurate for tiny separations
    // and for those near 180 degrees.
    return std::atan2(std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]), u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) *
           180 / kPi;
}

// Moves at most `most`: from 10 toward 50 with most 3 gives 13, and toward 11 gives 11.
double Toward(double from, double to, double most) { return from + std::clamp(to - from, -most, most); }

// From a to b the short way round, -180 < d <= 180.
double Turn(double a, double b)
{
    // Example: a 350, b 10 gives fmod(-340) = -340, plus 360 = 20. A result of exactly -180
    // becomes 180.
    double d = std::fmod(b - a, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d <= -180.0) d += 360.0;
    return d;
}

}  // namespace

PointingError SimulatePointing(const PointingRun& run)
{
    using std::chrono::duration_cast;
    using Seconds = std::chrono::duration<double>;
    PointingError out;
    TrackingPlanner planner(run.track, {run.pass}, run.limits, run.rates, run.settings);
    const double dt = Seconds(run.step).count();
    if (!(dt > 0)) return out;
    // Early enough for the longest way to the AOS position and the margin.
    const double longest = std::max((run.limits.maxAzimuth - run.limits.minAzimuth) / std::max(run.rates.azimuth, 0.1),
                                    (run.limits.maxElevation - run.limits.minElevation) /
                                        std::max(run.rates.elevation, 0.1));
    // Longest full-range travel, with rates floored at 0.1 deg/s: 450 degrees of azimuth at 5
    // deg/s is 90 s. Adding 60 s and the margin before AOS lets a parked rotator arrive in time.
    const TrackTime begin =
        run.pass.aos - run.settings.margin - duration_cast<TrackTime::duration>(Seconds(longest + 60));
    AzEl antenna = run.parkedAt, target = run.parkedAt;
    double sumSquares = 0;
    // Errors during the pass, and whether the object then moved slower than
    // the rotator on both axes (azimuth taken round the circle).
    std::vector<double> errors;
    std::vector<bool> slow;
    std::optional<AzEl> previousSky;
    for (TrackTime t = begin; t <= run.pass.los; t += run.step) {
        const TrackCommand command = planner.Tick(t, antenna);
        // Commands before AOS still set the target but are not counted.
        if (command.kind == TrackCommand::Kind::Turn || command.kind == TrackCommand::Kind::Park) {
            target = command.controller;
            if (t >= run.pass.aos) ++out.commands;
        }
        if (t >= run.pass.aos) {
            const AzEl sky = run.track(t);
            const double e = Separation(PointingOf(antenna), sky);
            out.maxDeg = std::max(out.maxDeg, e);
            sumSquares += e * e;
            errors.push_back(e);
            // The first sample compares the sky position with itself, so it counts as slow.
            const AzEl before = previousSky ? *previousSky : sky;
            slow.push_back(std::fabs(Turn(before.azimuth, sky.azimuth)) / dt < run.rates.azimuth &&
                           std::fabs(sky.elevation - before.elevation) / dt < run.rates.elevation);
            previousSky = sky;
        }
        // The antenna moves after the measurement, so the error at t uses the position reached by
        // earlier steps.
        antenna = {Toward(antenna.azimuth, target.azimuth, run.rates.azimuth * dt),
                   Toward(antenna.elevation, target.elevation, run.rates.elevation * dt)};
    }
    out.samples = errors.size();
    // Followable: slow for the look-ahead's reach either side, so that the
    // antenna neither makes up for a fast stretch behind nor turns early
    // for one ahead.
    const auto reach = static_cast<std::ptrdiff_t>(std::ceil(kFollowableMarginS / dt));
    // Starting past -reach and past the end means the edges of the pass count as slow.
    std::ptrdiff_t lastFast = -reach - 1;
    std::vector<std::ptrdiff_t> nextFast(errors.size());
    std::ptrdiff_t upcoming = static_cast<std::ptrdiff_t>(errors.size()) + reach + 1;
    // The backward sweep stores, for each sample, the index of the next fast sample at or after
    // it.
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(errors.size()) - 1; i >= 0; --i) {
        if (!slow[static_cast<std::size_t>(i)]) upcoming = i;
        nextFast[static_cast<std::size_t>(i)] = upcoming;
    }
    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(errors.size()); ++i) {
        if (!slow[static_cast<std::size_t>(i)]) lastFast = i;
        // A sample counts only if more than reach samples separate it from the last fast sample
        // before it and from the next one after it.
        if (i - lastFast > reach && nextFast[static_cast<std::size_t>(i)] - i > reach)
            out.maxFollowableDeg = std::max(out.maxFollowableDeg, errors[static_cast<std::size_t>(i)]);
    }
    if (out.samples > 0) out.rmsDeg = std::sqrt(sumSquares / static_cast<double>(out.samples));
    return out;
}

}  // namespace virelo
