#pragma once

// Where a satellite stands in the sky of a station: azimuth, elevation,
// range and range rate, from the TEME position and velocity of the orbit
// model (core/sgp4.h).
//
// TEME turns into Earth-fixed coordinates by the Greenwich mean sidereal
// angle (IAU 1982) alone; polar motion (under 20 m) is left out, and UTC
// stands for UT1 (they differ by under 0.9 s: at most 0.004 degrees of the
// Earth's turn). The station lies on the WGS-84 ellipsoid.

#include "core/locator.h"
#include "core/sgp4.h"

namespace virelo {

struct Observer {
    double latitudeDeg = 0;   // geodetic, north positive
    double longitudeDeg = 0;  // east positive
    double heightM = 0;       // above the ellipsoid
};

inline Observer ObserverAt(LatLon p, double heightM = 0) { return {p.lat, p.lon, heightM}; }

// The station in Earth-fixed coordinates, km.
Vec3 ObserverPosition(const Observer& observer);

struct EarthFixedState {
    Vec3 position;  // km
    Vec3 velocity;  // km/s, relative to the turning Earth
};

EarthFixedState TemeToEarthFixed(const Vec3& position, const Vec3& velocity, double julianDateUt1);

// Optical refraction of a standard atmosphere (10 C, 1010 hPa) lifts a
// satellite near the horizon by about half a degree. Off unless asked for:
// rotator users point by geometry, and radio refraction differs anyway.
enum class Refraction { Off, Standard };

// How much refraction lifts a body at the true elevation, degrees (Saemundsson).
// Below -1 degree the lift at -1 degree is kept, so the result stays
// continuous for pass searches that start below the horizon.
double RefractionDeg(double trueElevationDeg);

struct LookAngles {
    double azimuthDeg = 0;    // clockwise from true north, 0 <= azimuth < 360
    double elevationDeg = 0;  // above the horizon, -90..90
    double rangeKm = 0;
    double rangeRateKmS = 0;  // positive while the satellite recedes
};

LookAngles LookAnglesFrom(const Observer& observer, const EarthFixedState& satellite,
                          Refraction refraction = Refraction::Off);

struct Look {
    Sgp4Error error = Sgp4Error::None;  // angles are meaningless unless None
    LookAngles angles;
};

// The satellite from the station at a time; `resume`, when given, carries
// the model's integration from one call to the next (Sgp4::Resume).
Look LookAt(const Sgp4& satellite, const Observer& observer, UtcTime t, Refraction refraction = Refraction::Off,
            Sgp4::Resume* resume = nullptr);

}  // namespace virelo
