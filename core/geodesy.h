#pragma once

// The Earth as a sphere of radius 6371 km (the mean radius): bearings and
// great-circle distances between stations, the azimuthal-equidistant world
// map centred on the station, and where the sun stands (the grey line).
//
// Angles in degrees; bearings clockwise from true north, 0 <= b < 360;
// distances in kilometres along the surface.

#include "core/locator.h"

#include <cstdint>
#include <string>

namespace virelo {

inline constexpr double kEarthRadiusKm = 6371.0;
// Half the circumference: the distance to the antipode.
inline constexpr double kHalfCircumferenceKm = 3.14159265358979323846 * kEarthRadiusKm;

// Short path from `from` to `to`. Between a point and itself the bearing is 0;
// towards the antipode (every bearing is as good) it is 0 as well.
double InitialBearing(LatLon from, LatLon to);
double DistanceKm(LatLon from, LatLon to);

// Long path: the other way round the same great circle.
inline double LongPathBearing(double shortBearing)
{
    const double b = shortBearing + 180.0;
    return b >= 360.0 ? b - 360.0 : b;
}
inline double LongPathKm(double shortKm) { return 2 * kHalfCircumferenceKm - shortKm; }

// The point `distanceKm` away from `from` along the bearing; longitude in
// -180..180.
LatLon Destination(LatLon from, double bearing, double distanceKm);
LatLon Antipode(LatLon p);

// Azimuthal-equidistant projection onto the map control, in its pixel
// coordinates (origin top-left, y downward). The station is at the centre
// (width / 2, height / 2, as core/geometry.h places it), north is up, and
// the distance from the centre grows evenly with the great-circle distance
// until the antipode, which is the whole rim. The rim's radius is the
// length of the heading and target lines, trunc(CentreX - 20) (180 px on
// the 400 x 400 control), so a line drawn to an azimuth ends exactly on the
// antipode circle and every point of the Earth lies under some line.
struct AzimuthalMap {
    LatLon centre;
    double centreX = 200, centreY = 200;
    double radiusPx = 180;

    static AzimuthalMap ForControl(LatLon station, int width = 400, int height = 400);

    double KmPerPixel() const { return kHalfCircumferenceKm / radiusPx; }
};

struct MapPixel {
    double x = 0, y = 0;
};

// Where the point is drawn. The antipode itself goes to the top of the rim.
MapPixel ProjectToMap(const AzimuthalMap& map, LatLon p);

// What lies under a pixel of the map.
struct PointUnder {
    bool onEarth = false;   // false outside the rim: nothing below
    double bearing = 0;     // from the station, 0 <= b < 360
    double distanceKm = 0;  // short path
    LatLon position;
    std::string locator;    // 6 characters
};

// The inverse of ProjectToMap. The centre pixel is the station itself
// (bearing 0, distance 0). Pixels up to half a pixel beyond the rim still
// count as the antipode circle, so the drawn rim answers.
PointUnder PointUnderPixel(const AzimuthalMap& map, double x, double y);

// The pointer readout for the operator: "Азимут 52°, 5415 км, IO91wm"
// (whole degrees 0..359 and whole kilometres); empty off the Earth.
std::string PointerReadout(const PointUnder& under);

// Only the place under a pixel, for drawing every pixel of the map: false
// outside the rim (same half-pixel allowance), `out` then untouched.
bool MapPixelToLatLon(const AzimuthalMap& map, double x, double y, LatLon& out);

// The same for many pixels of one map, with the station's frame worked out
// once. Points are also given as unit vectors (x towards 0 E on the
// equator, y towards 90 E, z towards the North Pole), whose dot product
// with another place's is the cosine of the angle between them.
class MapPixelInverse {
public:
    explicit MapPixelInverse(const AzimuthalMap& map);
    bool UnitVector(double x, double y, double v[3]) const;
    bool LatLonAt(double x, double y, LatLon& out) const;

private:
    AzimuthalMap map_;
    double c_[3], n_[3], e_[3];  // the station, north and east there
};

void UnitVectorOf(LatLon p, double v[3]);
LatLon LatLonOf(const double v[3]);

// The subsolar point (where the sun is overhead) at a time given as seconds
// since 1970-01-01 00:00 UTC. Low-precision solar coordinates (about 0.01
// degree, good for 1950..2050), more than the grey line on a 400-pixel map
// can show.
LatLon SubsolarPoint(double unixSeconds);

// The sun's height above the horizon at a point, in degrees (negative below):
// day above 0, the grey line around 0, night below -6 (civil twilight).
double SunElevation(LatLon point, LatLon subsolar);

}  // namespace virelo
