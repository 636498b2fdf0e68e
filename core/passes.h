#pragma once

// Passes of a satellite over a station: when it rises above a chosen
// elevation (AOS), culminates and sets again (LOS), for the tracking window's
// list and for drawing the pass on the sky.
//
// The search samples the elevation every half minute, then finds each
// crossing by bisection to a millisecond and the culmination by golden-section
// search; a pass too short to catch a sample above the horizon is still found
// by its peak between samples. All times are UTC and given by the caller.

#include "core/observer.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <vector>

namespace virelo {

struct PassOptions {
    double minElevationDeg = 0;  // AOS and LOS are the crossings of this elevation
    Refraction refraction = Refraction::Off;
    // Sampling interval of the search. Half a minute keeps every pass of a
    // low satellite that rises more than a few hundredths of a degree.
    std::chrono::seconds scanStep{30};
    // Longer steps where the orbit itself rules a crossing out: far below
    // the minimum, the next sample is no earlier than the satellite could
    // reach it at the highest angular speed its orbit allows from the
    // nearest it can be while below (and likewise far above it). Nothing is
    // skipped that the plain scan would find, and a day of a satellite that
    // stays low or high costs a small part of the samples: what a search
    // over a whole catalogue needs.
    bool boundedSteps = false;
    // The most orbit computations one search may make. A day's search takes
    // about 3,600 (a low satellite, half-minute samples); the bound keeps a
    // search over a long span, or over elements that rise and set at every
    // sample, from running away. Past it the search stops (PassSearch::stop).
    std::size_t maxEvaluations = 200'000;
    // Looked at before every sample: once true, the search stops where it
    // is. Lets another thread give up a search nobody waits for any more.
    const std::atomic<bool>* cancel = nullptr;
};

struct Pass {
    UtcTime aos, culmination, los;
    double aosAzimuthDeg = 0, losAzimuthDeg = 0;
    double maxElevationDeg = 0, culminationAzimuthDeg = 0;
    bool upAtStart = false;  // already up when the search began: aos is that instant
    bool upAtEnd = false;    // still up when it ended: los is that instant
};

enum class PassSearchStop {
    None,       // the whole span was searched (or the model failed: error)
    Cancelled,  // PassOptions::cancel was set
    Budget,     // PassOptions::maxEvaluations were used up
};

struct PassSearch {
    std::vector<Pass> passes;  // in time order
    // The model failed (a decayed satellite, mostly) at errorTime: nothing
    // after it was searched; a pass under way then ends there.
    Sgp4Error error = Sgp4Error::None;
    UtcTime errorTime;
    // The search stopped early at stopTime: as with a model failure, nothing
    // after it was searched and a pass under way ends there (upAtEnd).
    PassSearchStop stop = PassSearchStop::None;
    UtcTime stopTime;
};

// Every pass with any part in [from, to).
PassSearch FindPasses(const Sgp4& satellite, const Observer& observer, UtcTime from, UtcTime to,
                      const PassOptions& options = {});

// The passes of the next 24 hours.
inline PassSearch NextPasses(const Sgp4& satellite, const Observer& observer, UtcTime from,
                             const PassOptions& options = {})
{
    return FindPasses(satellite, observer, from, from + std::chrono::hours(24), options);
}

struct TrackPoint {
    UtcTime time;
    double azimuthDeg = 0, elevationDeg = 0;
};

// The pass's path across the sky from AOS to LOS, a point every `step` and
// one at LOS itself; shorter if the model fails on the way.
std::vector<TrackPoint> PassTrack(const Sgp4& satellite, const Observer& observer, const Pass& pass,
                                  std::chrono::milliseconds step, Refraction refraction = Refraction::Off);

}  // namespace virelo
