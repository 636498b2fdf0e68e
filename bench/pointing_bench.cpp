// How far off the antenna points while a rotator follows an ISS pass, with
// the look-ahead and with the plain rule (a command a period when the object
// has moved more than the threshold), and what a look-ahead tick costs.
// Prints a Markdown section for bench/RESULTS.md.

#include "core/pointing_simulation.h"

#include "tests/support/iss_passes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

using namespace virelo;
using Clock = std::chrono::steady_clock;

// The longest and the mean time of one planner tick over the pass, with the
// antenna where a rotator of these rates would be.
void TickCost(const test_samples::IssPass& p, const RotatorRates& rates, double& longestMs, double& meanMs)
{
    TrackingSettings settings;
    settings.lookAhead = true;
    // The controller limits 0..450 azimuth and 0..90 elevation are the same ones main gives the
    // simulated runs, and the planner knows only this one pass.
    TrackingPlanner planner(p.track, {p.pass}, {0, 450, 0, 90}, rates, settings);
    AzEl antenna{0, 0}, target{0, 0};
    longestMs = 0;
    double total = 0;
    int ticks = 0;
    // Ticks start five minutes before AOS so the antenna has already been turning toward the
    // planner's first commands when timing begins; each step is 0.1 s.
    for (TrackTime t = p.pass.aos - std::chrono::minutes(5); t <= p.pass.los; t += std::chrono::milliseconds(100)) {
        const auto t0 = Clock::now();
        const TrackCommand c = planner.Tick(t, antenna);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        // Only ticks from AOS to LOS are timed, so the warm-up ticks before AOS count toward
        // neither the longest nor the mean.
        if (t >= p.pass.aos) {
            longestMs = std::max(longestMs, ms);
            total += ms;
            ++ticks;
        }
        // The target holds until the planner returns another Turn; any other kind of command
        // leaves the antenna moving toward its last target.
        if (c.kind == TrackCommand::Kind::Turn) target = c.controller;
        // Each axis moves at most a tenth of its rate per 0.1 s step: with azimuth rate 2, antenna
        // at 0 and target 10, it moves 0.2 degrees this tick.
        antenna.azimuth += std::clamp(target.azimuth - antenna.azimuth, -rates.azimuth / 10, rates.azimuth / 10);
        antenna.elevation +=
            std::clamp(target.elevation - antenna.elevation, -rates.elevation / 10, rates.elevation / 10);
    }
    // If no tick reached AOS, the mean is 0 instead of a division by zero.
    meanMs = ticks ? total / ticks : 0;
}

}  // namespace

int main()
{
    const auto passes = test_samples::IssPasses();
    std::printf("## Pointing error following a pass (pointing_bench)\n\n");
    std::printf("The ISS (elements of 2008-09-20) over four stations: one under its track and three moved east\n"
                "of it. A rotator of the given rates on a 450-degree controller (elevation 0..90), each axis\n"
                "turning toward its last command at its rate; command period 1 s, threshold 2 degrees. Error:\n"
                "the angle between antenna and satellite while it is up, sampled every 0.1 s. \"Followable\":\n"
                "the largest error where the satellite's azimuth and elevation move slower than the rotator\n"
                "for 90 s either side. Goal: look-ahead worst at most half the plain worst; followable at most\n"
                "the threshold.\n\n");
    std::printf("| pass | rates az / el (deg/s) | plain: worst, RMS, followable, commands | look-ahead: worst, RMS, "
                "followable, commands | worst ratio | look-ahead tick: longest, mean |\n");
    std::printf("|---|---|---|---|---|---|\n");
    bool met = true;
    for (const auto& p : passes)
        for (const RotatorRates rates : {RotatorRates{2, 1}, RotatorRates{6, 2.5}}) {
            PointingRun run;
            run.track = p.track;
            run.pass = p.pass;
            run.limits = {0, 450, 0, 90};
            run.rates = rates;
            run.settings.period = std::chrono::seconds(1);
            run.settings.threshold = 2;
            const PointingError plain = SimulatePointing(run);
            // The same run is simulated again with only look-ahead switched on, so both results
            // share the pass, limits, rates, period and threshold.
            run.settings.lookAhead = true;
            const PointingError ahead = SimulatePointing(run);
            double longest, mean;
            TickCost(p, rates, longest, mean);
            // For example, a plain worst of 8 degrees and a look-ahead worst of 3 give 0.375,
            // which meets the half goal.
            const double ratio = ahead.maxDeg / plain.maxDeg;
            // Once any row misses either goal, met stays false for the rest.
            met = met && ratio <= 0.5 && ahead.maxFollowableDeg <= 2;
            std::printf("| %s | %.0f / %.1f | %.2f, %.2f, %.2f, %zu | %.2f, %.2f, %.2f, %zu | %.2f | %.1f ms, %.2f ms |\n",
                        p.label.c_str(), rates.azimuth, rates.elevation, plain.maxDeg, plain.rmsDeg,
                        plain.maxFollowableDeg, plain.commands, ahead.maxDeg, ahead.rmsDeg, ahead.maxFollowableDeg,
                        ahead.commands, ratio, longest, mean);
        }
    // The exit status is 1 when any row missed a goal.
    return met ? 0 : 1;
}
