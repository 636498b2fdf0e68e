/*
 * Turns an orbit model's TEME position and velocity into azimuth, elevation, range and range rate
 * as seen from a station. LookAt runs the chain: the model's state at a time, TemeToEarthFixed by
 * the sidereal angle, then LookAnglesFrom against ObserverPosition, with refraction added last
 * when asked for. A model error stops the chain and is returned with default angles.
 */
#include "core/observer.h"

#include <cmath>

namespace virelo {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180;

// WGS-84.
constexpr double kEquatorKm = 6378.137;
constexpr double kFlattening = 1 / 298.257223563;
constexpr double kEccentricitySq = kFlattening * (2 - kFlattening);

// The Earth's turn relative to the mean equinox, radians per second: the
// rate of the IAU 1982 sidereal angle.
constexpr double kEarthRotation = 7.29211514670698e-5;

}  // namespace

Vec3 ObserverPosition(const Observer& o)
{
    const double lat = o.latitudeDeg * kDegree, lon = o.longitudeDeg * kDegree;
    const double sinLat = std::sin(lat), cosLat = std::cos(lat);
    // Radius of curvature in the prime vertical; at the equator it is the equatorial radius, so a
    // station at 0, 0 lies at x = 6378.137 km plus its height.
    const double n = kEquatorKm / std::sqrt(1 - kEccentricitySq * sinLat * sinLat);
    const double h = o.heightM / 1000;
    // z shrinks by the factor (1 - e²) because the ellipsoid is flattened toward the poles.
    return {(n + h) * cosLat * std::cos(lon), (n + h) * cosLat * std::sin(lon), (n * (1 - kEccentricitySq) + h) * sinLat};
}

EarthFixedState TemeToEarthFixed(const Vec3& r, const Vec3& v, double julianDateUt1)
{
    const double theta = GreenwichSiderealAngle(julianDateUt1);
    const double c = std::cos(theta), s = std::sin(theta);
    EarthFixedState out;
    // Rotates about the z axis by the sidereal angle; z is the same in both frames.
    out.position = {c * r.x + s * r.y, -s * r.x + c * r.y, r.z};
    // Velocity seen from the turning Earth: rotate, then take away omega x r.
    out.velocity = {c * v.x + s * v.y + kEarthRotation * out.position.y,
                    -s * v.x + c * v.y - kEarthRotation * out.position.x, v.z};
    return out;
}

double RefractionDeg(double trueElevationDeg)
{
    const double h = trueElevationDeg < -1 ? -1 : trueElevationDeg;
    // The small constant brings the lift to zero at the zenith.
    const double arcmin = 1.02 / std::tan((h + 10.3 / (h + 5.11)) * kDegree) + 0.0019279;
    // At zero true elevation, 10.3/5.11 is about 2.02 degrees and 1.02/tan of it about 29
    // arcminutes, a lift of about 0.48 degrees. From 90 up, or when the sum is not positive, the
    // result is 0.
    return arcmin > 0 && h < 90 ? arcmin / 60 : 0;
}

LookAngles LookAnglesFrom(const Observer& o, const EarthFixedState& sat, Refraction refraction)
{
    const Vec3 station = ObserverPosition(o);
    const Vec3 d{sat.position.x - station.x, sat.position.y - station.y, sat.position.z - station.z};
    const double lat = o.latitudeDeg * kDegree, lon = o.longitudeDeg * kDegree;
    const double sinLat = std::sin(lat), cosLat = std::cos(lat);
    const double sinLon = std::sin(lon), cosLon = std::cos(lon);
    // East, north, up at the station.
    const double east = -sinLon * d.x + cosLon * d.y;
    const double north = -sinLat * cosLon * d.x - sinLat * sinLon * d.y + cosLat * d.z;
    const double up = cosLat * cosLon * d.x + cosLat * sinLon * d.y + sinLat * d.z;

    LookAngles a;
    a.rangeKm = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // Elevation is taken from up against the horizontal distance, so it stays within -90..90.
    a.elevationDeg = std::atan2(up, std::hypot(east, north)) / kDegree;
    double az = std::atan2(east, north) / kDegree;
    if (az < 0) az += 360;
    // Adding 360 to a tiny negative angle can round to exactly 360, which is folded back to 0 so
    // that azimuth stays below 360.
    a.azimuthDeg = az >= 360 ? 0 : az;
    // The relative velocity is projected on the line of sight; the station is fixed in this frame,
    // so the satellite's Earth-relative velocity is the relative one. Zero range gives 0 instead
    // of a division by zero.
    a.rangeRateKmS = a.rangeKm > 0
                         ? (d.x * sat.velocity.x + d.y * sat.velocity.y + d.z * sat.velocity.z) / a.rangeKm
                         : 0;
    // Refraction is computed from the true elevation and only then added.
    if (refraction == Refraction::Standard) a.elevationDeg += RefractionDeg(a.elevationDeg);
    return a;
}

Look LookAt(const Sgp4& satellite, const Observer& observer, UtcTime t, Refraction refraction, Sgp4::Resume* resume)
{
    Look look;
    // With a resume the model carries on from where the previous call left off.
    const Sgp4State s = resume ? satellite.At(t, *resume) : satellite.At(t);
    look.error = s.error;
    if (s.error != Sgp4Error::None) return look;
    look.angles = LookAnglesFrom(observer, TemeToEarthFixed(s.position, s.velocity, JulianDate(t)), refraction);
    return look;
}

}  // namespace virelo
