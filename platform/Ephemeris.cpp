#include "platform/Ephemeris.h"

#include <libnova/dynamical_time.h>
#include <libnova/lunar.h>
#include <libnova/ln_types.h>
#include <libnova/nutation.h>
#include <libnova/precession.h>
#include <libnova/refraction.h>
#include <libnova/sidereal_time.h>
#include <libnova/solar.h>

#include <algorithm>
#include <cmath>

namespace virelo {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kAuKm = 149597870.7;
// The IAU 1976 ellipsoid.
constexpr double kEarthRadiusKm = 6378.14;
constexpr double kFlattening = 1 / 298.257;
// The obliquity of the mean ecliptic of J2000 (IAU 1976).
constexpr double kObliquityJ2000 = 23.4392911;
constexpr double kUnixEpochJd = 2440587.5;
constexpr double kJ2000 = 2451545.0;

// TT - UT in seconds: Espenak and Meeus's polynomial for 2005..2050, within
// a few seconds of the measured values (libnova's own extrapolation gives
// twice the real figure, which moves the Moon by 0.01 degree); libnova's
// outside those years.
double DeltaT(double jd)
{
    const double t = (jd - kJ2000) / 365.25;  // years since 2000.0
    if (t < 5 || t > 50) return ln_get_dynamical_time_diff(jd);
    return 62.92 + 0.32217 * t + 0.005589 * t * t;
}

double Rad(double degrees) { return degrees * kPi / 180.0; }
double Deg(double radians) { return radians * 180.0 / kPi; }

// A geocentric direction in the true equator and equinox of date.
struct Apparent {
    double ra = 0, dec = 0;  // degrees
    double distanceKm = 0;
};

// The station's distance from the equator plane and from the axis in
// equatorial radii (Meeus 11.1; rho sin phi', rho cos phi'). Worked out here
// because libnova 0.16's ln_get_earth_centre_dist exchanges the two.
void StationGeocentric(const ObserverSite& site, double& rhoSin, double& rhoCos)
{
    const double lat = Rad(site.position.lat);
    const double bOverA = 1 - kFlattening;
    const double u = std::atan(bOverA * std::tan(lat));
    const double h = site.heightMetres / 1000.0 / kEarthRadiusKm;
    rhoSin = bOverA * std::sin(u) + h * std::sin(lat);
    rhoCos = std::cos(u) + h * std::cos(lat);
}

// From the Earth's centre to the station. The horizon is that of the
// geodetic latitude (the plumb line); the shift between the centre and the
// station is the parallax, done as a difference of vectors so it holds at
// any distance and at the zenith.
SkyPosition FromStation(const Apparent& body, double jdUt, const ObserverSite& site,
                        const EphemerisOptions& options)
{
    double rhoSin = 0, rhoCos = 0;
    StationGeocentric(site, rhoSin, rhoCos);
    const double localSidereal = Rad(ln_get_apparent_sidereal_time(jdUt) * 15.0 + site.position.lon);

    const double ra = Rad(body.ra), dec = Rad(body.dec);
    const double x = body.distanceKm * std::cos(dec) * std::cos(ra) - kEarthRadiusKm * rhoCos * std::cos(localSidereal);
    const double y = body.distanceKm * std::cos(dec) * std::sin(ra) - kEarthRadiusKm * rhoCos * std::sin(localSidereal);
    const double z = body.distanceKm * std::sin(dec) - kEarthRadiusKm * rhoSin;

    // Turned about the pole so x points at the station's meridian and y east.
    const double meridian = x * std::cos(localSidereal) + y * std::sin(localSidereal);
    const double east = -x * std::sin(localSidereal) + y * std::cos(localSidereal);
    const double lat = Rad(site.position.lat);
    const double north = z * std::cos(lat) - meridian * std::sin(lat);
    const double up = z * std::sin(lat) + meridian * std::cos(lat);

    SkyPosition p;
    p.distanceKm = std::sqrt(x * x + y * y + z * z);
    p.elevation = Deg(std::atan2(up, std::hypot(north, east)));
    p.azimuth = Deg(std::atan2(east, north));
    if (p.azimuth < 0) p.azimuth += 360.0;
    if (p.azimuth >= 360.0) p.azimuth -= 360.0;
    if (options.refraction) {
        // libnova's formula (Bennett's) takes the elevation as seen and gives
        // the bending; the place seen is found by a few rounds from the
        // geometric one, each within a fifth of the last error. Below one
        // degree under the horizon, where the formula turns back, the bending
        // is held at its value there, which keeps the elevation continuous.
        const double geometric = p.elevation;
        double seen = geometric;
        for (int round = 0; round < 6; ++round)
            seen = geometric + ln_get_refraction_adj(std::max(seen, -1.0), options.pressureMbar, options.temperatureC);
        p.elevation = seen;
    }
    return p;
}

// A geocentric vector on the ecliptic and equinox of J2000, which is what
// libnova's VSOP87 and ELP 2000-82B series give, as a direction on the true
// equator and equinox of the date: to the equator of J2000, precession to
// the mean equator of date, nutation to the true one (Meeus 23.1).
Apparent ApparentOfDate(const double eclipticJ2000[3], double jde)
{
    const double e0 = Rad(kObliquityJ2000);
    const double x = eclipticJ2000[0];
    const double y = eclipticJ2000[1] * std::cos(e0) - eclipticJ2000[2] * std::sin(e0);
    const double z = eclipticJ2000[1] * std::sin(e0) + eclipticJ2000[2] * std::cos(e0);
    ln_equ_posn j2000{Deg(std::atan2(y, x)), Deg(std::atan2(z, std::hypot(x, y)))};
    ln_equ_posn mean{};
    ln_get_equ_prec(&j2000, jde, &mean);

    ln_nutation nutation{};
    ln_get_nutation(jde, &nutation);
    const double ra = Rad(mean.ra), dec = Rad(mean.dec), eps = Rad(nutation.ecliptic);
    const double dPsi = nutation.longitude, dEps = nutation.obliquity;  // degrees
    Apparent body;
    body.ra = mean.ra + (std::cos(eps) + std::sin(eps) * std::sin(ra) * std::tan(dec)) * dPsi -
              std::cos(ra) * std::tan(dec) * dEps;
    body.dec = mean.dec + std::sin(eps) * std::cos(ra) * dPsi + std::sin(ra) * dEps;
    body.distanceKm = std::sqrt(x * x + y * y + z * z);
    return body;
}

}  // namespace

double JulianDayUtc(std::chrono::system_clock::time_point utc)
{
    const double seconds = std::chrono::duration<double>(utc.time_since_epoch()).count();
    return kUnixEpochJd + seconds / 86400.0;
}

SkyPosition SunPosition(std::chrono::system_clock::time_point utc, const ObserverSite& site,
                        const EphemerisOptions& options)
{
    const double jd = JulianDayUtc(utc);
    const double jde = jd + DeltaT(jd) / 86400.0;
    ln_helio_posn sun{};
    ln_get_solar_geom_coords(jde, &sun);  // degrees and AU
    // Annual aberration (Meeus 25.10). libnova's own apparent solar place
    // scales this constant wrongly and leaves out precession.
    const double aberration = 20.4898 / 3600.0 / sun.R;
    const double lon = Rad(sun.L - aberration), lat = Rad(sun.B);
    const double r = sun.R * kAuKm;
    const double eclipticJ2000[3] = {r * std::cos(lat) * std::cos(lon), r * std::cos(lat) * std::sin(lon),
                                     r * std::sin(lat)};
    return FromStation(ApparentOfDate(eclipticJ2000, jde), jd, site, options);
}

SkyPosition MoonPosition(std::chrono::system_clock::time_point utc, const ObserverSite& site,
                         const EphemerisOptions& options)
{
    const double jd = JulianDayUtc(utc);
    const double jde = jd + DeltaT(jd) / 86400.0;
    ln_rect_posn moon{};
    // Terms under 1e-7 (radians, and km for the distance) left out: within
    // a ten-thousandth of a degree and half a kilometre of the full series,
    // at a thirtieth of its cost, which counts when a rise is searched for.
    ln_get_lunar_geo_posn(jde, &moon, 1e-7);
    const double eclipticJ2000[3] = {moon.X, moon.Y, moon.Z};
    return FromStation(ApparentOfDate(eclipticJ2000, jde), jd, site, options);
}

}  // namespace virelo
