#pragma once

// Where the Sun and the Moon stand for the station: azimuth and elevation as
// the antenna has to point, computed with libnova (VSOP87 for the Sun,
// ELP 2000-82B for the Moon). Plain C++ over libnova, which the Qt-free core
// cannot link (it is also built for Windows without it).
//
// Positions are topocentric: seen from the station's place on the Earth's
// ellipsoid at its height, not from the Earth's centre. For the Moon this
// moves the direction by up to about one degree; for the Sun by under 9
// arcseconds. Atmospheric refraction, which lifts a body near the horizon
// by about half a degree, is left out unless asked for: radio waves bend
// differently from light, and most EME operators aim at the geometric Moon.

#include "core/locator.h"

#include <chrono>

namespace virelo {

// The station: geodetic latitude and longitude in degrees (north and east
// positive), height above the ellipsoid in metres.
struct ObserverSite {
    LatLon position;
    double heightMetres = 0;
};

struct EphemerisOptions {
    // Add the optical refraction of the atmosphere at the given pressure and
    // temperature (libnova's, Bennett's formula) to the elevation.
    bool refraction = false;
    double pressureMbar = 1010;
    double temperatureC = 10;
};

struct SkyPosition {
    double azimuth = 0;     // degrees clockwise from true north, 0 <= az < 360
    double elevation = 0;   // degrees above the horizon, negative below
    double distanceKm = 0;  // from the station to the body's centre
};

// The Julian date (UT) of a moment; system_clock counts UTC without leap
// seconds, which is what UT1 follows to within a second.
double JulianDayUtc(std::chrono::system_clock::time_point utc);

SkyPosition SunPosition(std::chrono::system_clock::time_point utc, const ObserverSite& site,
                        const EphemerisOptions& options = {});
SkyPosition MoonPosition(std::chrono::system_clock::time_point utc, const ObserverSite& site,
                         const EphemerisOptions& options = {});

}  // namespace virelo
