#pragma once

// Four passes of the ISS for the pointing tests and benchmark: one straight
// overhead and three lower ones, seen from stations moved off its ground
// track. Deterministic: the published 2008 set and fixed offsets.

#include "core/observer.h"
#include "core/passes.h"
#include "core/tracking.h"
#include "tests/support/iss_elements.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace virelo::test_samples {

struct IssPass {
    std::string label;
    Observer station;
    VisibleSpan pass;
    SkyTrack track;
};

inline std::vector<IssPass> IssPasses()
{
    const TleParse iss = ParseTle("ISS (ZARYA)", kIss1, kIss2);
    const auto model = std::make_shared<Sgp4>(iss.tle);
    // Where the ISS is overhead 75 minutes after the epoch.
    const UtcTime overhead = iss.tle.epoch + std::chrono::minutes(75);
    const Sgp4State s = model->At(overhead);
    const EarthFixedState e = TemeToEarthFixed(s.position, s.velocity, JulianDate(overhead));
    constexpr double kPi = 3.14159265358979323846;
    const double geocentric = std::atan2(e.position.z, std::hypot(e.position.x, e.position.y));
    // Geodetic latitude of the point below (WGS-84 flattening).
    const double latitude = std::atan(std::tan(geocentric) / (1 - 6.69437999014e-3)) * 180 / kPi;
    const double longitude = std::atan2(e.position.y, e.position.x) * 180 / kPi;
    std::vector<IssPass> out;
    const struct {
        const char* label;
        double eastDeg;
    } offsets[] = {{"overhead", 0}, {"high", 2.5}, {"middle", 6}, {"low", 11}};
    for (const auto& o : offsets) {
        IssPass p;
        p.station = {latitude, longitude + o.eastDeg, 0};
        PassOptions options;
        const PassSearch found = FindPasses(*model, p.station, overhead - std::chrono::minutes(15),
                                            overhead + std::chrono::minutes(15), options);
        if (found.passes.empty()) continue;
        const Pass& pass = found.passes.front();
        p.pass = {pass.aos, pass.los, pass.maxElevationDeg};
        p.label = std::string(o.label) + " (" + std::to_string(static_cast<int>(std::lround(pass.maxElevationDeg))) +
                  " degrees)";
        const Observer station = p.station;
        p.track = [model, station](TrackTime t) {
            const Look look = LookAt(*model, station, t);
            return AzEl{look.angles.azimuthDeg, look.angles.elevationDeg};
        };
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace virelo::test_samples
