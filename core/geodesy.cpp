#include "core/geodesy.h"

#include "core/geometry.h"

#include <cmath>

namespace virelo {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180.0;

double Wrap360(double deg)
{
    double d = std::fmod(deg, 360.0);
    if (d < 0) d += 360.0;
    return d >= 360.0 ? 0.0 : d;
}

double Wrap180(double deg)
{
    const double d = Wrap360(deg + 180.0) - 180.0;
    return d;
}

// Bearing (radians) and central angle (radians) from a to b. The atan2 form
// stays accurate for neighbours and for near-antipodes alike, where acos of
// the dot product loses all digits.
void Inverse(LatLon a, LatLon b, double& bearing, double& angle)
{
    const double p1 = a.lat * kRad, p2 = b.lat * kRad;
    const double dl = (b.lon - a.lon) * kRad;
    const double y = std::cos(p2) * std::sin(dl);
    const double x = std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl);
    const double z = std::sin(p1) * std::sin(p2) + std::cos(p1) * std::cos(p2) * std::cos(dl);
    angle = std::atan2(std::hypot(x, y), z);
    bearing = (x == 0 && y == 0) ? 0.0 : std::atan2(y, x);
}

}  // namespace

double InitialBearing(LatLon from, LatLon to)
{
    double bearing, angle;
    Inverse(from, to, bearing, angle);
    return Wrap360(bearing / kRad);
}

double DistanceKm(LatLon from, LatLon to)
{
    double bearing, angle;
    Inverse(from, to, bearing, angle);
    return angle * kEarthRadiusKm;
}

LatLon Destination(LatLon from, double bearing, double distanceKm)
{
    const double p1 = from.lat * kRad, l1 = from.lon * kRad;
    const double t = bearing * kRad, d = distanceKm / kEarthRadiusKm;
    const double sinP2 = std::sin(p1) * std::cos(d) + std::cos(p1) * std::sin(d) * std::cos(t);
    const double p2 = std::asin(std::fmax(-1.0, std::fmin(1.0, sinP2)));
    const double l2 = l1 + std::atan2(std::sin(t) * std::sin(d) * std::cos(p1),
                                      std::cos(d) - std::sin(p1) * sinP2);
    return {p2 / kRad, Wrap180(l2 / kRad)};
}

LatLon Antipode(LatLon p) { return {-p.lat, Wrap180(p.lon + 180.0)}; }

AzimuthalMap AzimuthalMap::ForControl(LatLon station, int width, int height)
{
    MapGeometry g;
    UpdateCentre(g, width, height);
    AzimuthalMap m;
    m.centre = station;
    m.centreX = g.CentreX;
    m.centreY = g.CentreY;
    m.radiusPx = HeadingRadius(g);
    return m;
}

MapPixel ProjectToMap(const AzimuthalMap& map, LatLon p)
{
    double bearing, angle;
    Inverse(map.centre, p, bearing, angle);
    const double r = angle / kPi * map.radiusPx;
    return {map.centreX + r * std::sin(bearing), map.centreY - r * std::cos(bearing)};
}

PointUnder PointUnderPixel(const AzimuthalMap& map, double x, double y)
{
    PointUnder out;
    const double dx = x - map.centreX, dy = y - map.centreY;
    double r = std::hypot(dx, dy);
    if (r > map.radiusPx + 0.5) return out;
    r = std::fmin(r, map.radiusPx);
    out.onEarth = true;
    out.bearing = (r == 0) ? 0.0 : Wrap360(std::atan2(dx, -dy) / kRad);
    out.distanceKm = r / map.radiusPx * kHalfCircumferenceKm;
    out.position = Destination(map.centre, out.bearing, out.distanceKm);
    out.locator = LatLonToLocator(out.position, 6);
    return out;
}

std::string PointerReadout(const PointUnder& under)
{
    if (!under.onEarth) return {};
    long degrees = std::lround(under.bearing);
    if (degrees >= 360) degrees -= 360;
    return "Азимут " + std::to_string(degrees) + "°, " + std::to_string(std::lround(under.distanceKm)) + " км, " +
           under.locator;
}

void UnitVectorOf(LatLon p, double v[3])
{
    const double lat = p.lat * kRad, lon = p.lon * kRad;
    v[0] = std::cos(lat) * std::cos(lon);
    v[1] = std::cos(lat) * std::sin(lon);
    v[2] = std::sin(lat);
}

LatLon LatLonOf(const double v[3])
{
    return {std::asin(std::fmax(-1.0, std::fmin(1.0, v[2]))) / kRad, std::atan2(v[1], v[0]) / kRad};
}

MapPixelInverse::MapPixelInverse(const AzimuthalMap& map) : map_(map)
{
    const double p = map.centre.lat * kRad, l = map.centre.lon * kRad;
    UnitVectorOf(map.centre, c_);
    n_[0] = -std::sin(p) * std::cos(l);
    n_[1] = -std::sin(p) * std::sin(l);
    n_[2] = std::cos(p);
    e_[0] = -std::sin(l);
    e_[1] = std::cos(l);
    e_[2] = 0;
}

bool MapPixelInverse::UnitVector(double x, double y, double v[3]) const
{
    // The point lies at angle c from the station towards
    // cos(bearing) N + sin(bearing) E: two trigonometric calls a pixel.
    const double dx = x - map_.centreX, dy = y - map_.centreY;
    const double d = std::hypot(dx, dy);
    if (d > map_.radiusPx + 0.5) return false;
    const double c = std::fmin(d, map_.radiusPx) / map_.radiusPx * kPi;
    const double cosC = std::cos(c), sinC = std::sin(c);
    const double cosB = (d == 0) ? 1.0 : -dy / d, sinB = (d == 0) ? 0.0 : dx / d;
    for (int i = 0; i < 3; ++i) v[i] = cosC * c_[i] + sinC * (cosB * n_[i] + sinB * e_[i]);
    return true;
}

bool MapPixelInverse::LatLonAt(double x, double y, LatLon& out) const
{
    double v[3];
    if (!UnitVector(x, y, v)) return false;
    out = LatLonOf(v);
    return true;
}

bool MapPixelToLatLon(const AzimuthalMap& map, double x, double y, LatLon& out)
{
    return MapPixelInverse(map).LatLonAt(x, y, out);
}

LatLon SubsolarPoint(double unixSeconds)
{
    // Days from J2000.0 (2000-01-01 12:00 UTC; UT taken for TT, a minute's
    // difference moves the sun by a quarter of a degree of longitude at most).
    const double n = unixSeconds / 86400.0 - 10957.5;
    const double meanLon = 280.460 + 0.9856474 * n;
    const double anomaly = (357.528 + 0.9856003 * n) * kRad;
    const double eclipticLon = (meanLon + 1.915 * std::sin(anomaly) + 0.020 * std::sin(2 * anomaly)) * kRad;
    const double obliquity = (23.439 - 0.0000004 * n) * kRad;
    const double rightAscension =
        std::atan2(std::cos(obliquity) * std::sin(eclipticLon), std::cos(eclipticLon)) / kRad;
    const double declination = std::asin(std::sin(obliquity) * std::sin(eclipticLon)) / kRad;
    const double siderealGreenwich = 280.46061837 + 360.98564736629 * n;
    return {declination, Wrap180(rightAscension - siderealGreenwich)};
}

double SunElevation(LatLon point, LatLon subsolar)
{
    double bearing, angle;
    Inverse(point, subsolar, bearing, angle);
    return 90.0 - angle / kRad;
}

}  // namespace virelo
