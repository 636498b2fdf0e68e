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

#include <chrono>
#include <vector>

namespace virelo {

struct PassOptions {
    double minElevationDeg = 0;  // AOS and LOS are the crossings of this elevation
    Refraction refraction = Refraction::Off;
    // Sampling interval of the search. Half a minute keeps every pass of a
    // low satellite that rises more than a few hundredths of a degree.
    std::chrono::seconds scanStep{30};
};

struct Pass {
    UtcTime aos, culmination, los;
    double aosAzimuthDeg = 0, losAzimuthDeg = 0;
    double maxElevationDeg = 0, culminationAzimuthDeg = 0;
    bool upAtStart = false;  // already up when the search began: aos is that instant
    bool upAtEnd = false;    // still up when it ended: los is that instant
};

struct PassSearch {
    std::vector<Pass> passes;  // in time order
    // The model failed (a decayed satellite, mostly) at errorTime: nothing
    // after it was searched; a pass under way then ends there.
    Sgp4Error error = Sgp4Error::None;
    UtcTime errorTime;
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
