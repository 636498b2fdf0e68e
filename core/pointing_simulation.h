#pragma once

// How well a rotator follows a pass: a rotator that turns each axis toward
// its commanded position at its rate (both at once, no inertia, no delay)
// is driven by the tracking planner (core/tracking.h) through one pass, and
// the angle between where the antenna points and where the object stands is
// measured while the object is up. The same pass with look-ahead and with
// the plain rule shows what the look-ahead gains.

#include "core/tracking.h"

#include <chrono>
#include <cstddef>
#include <optional>

namespace virelo {

struct PointingError {
    double rmsDeg = 0, maxDeg = 0;
    // The largest error at the moments the rotator could keep up: the
    // object's azimuth and elevation move slower than the rotator's rates
    // then and for 90 seconds (the look-ahead's reach) either side, so that
    // the antenna is neither making up for a fast stretch behind nor turning
    // early for one ahead.
    double maxFollowableDeg = 0;
    std::size_t samples = 0;   // moments measured, one a `step`
    std::size_t commands = 0;  // turn commands sent during the pass
};

struct PointingRun {
    SkyTrack track;
    VisibleSpan pass;
    RotatorLimits limits;
    RotatorRates rates;
    TrackingSettings settings;  // lookAhead chooses the tracker
    // Where the rotator stands when the run begins, long enough before AOS
    // for it to get to the AOS position.
    AzEl parkedAt{0, 0};
    std::chrono::milliseconds step{100};
};

PointingError SimulatePointing(const PointingRun& run);

}  // namespace virelo
