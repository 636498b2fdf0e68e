#pragma once

#include <cstdint>

namespace virelo {

// Conversions between azimuths (whole degrees clockwise from the top) and
// points of the map control (pixels, origin top-left, y downward).
//
// Precision is part of the contract: a click must give the same azimuth and
// an azimuth the same pixel on every build, degree for degree and pixel for
// pixel (the tables in tests/core/geometry_test.cpp). Intermediate values are
// 80-bit extended (long double on x86-64) and are rounded only where they are
// stored: to float for the centre, the points and the distance, to double for
// the angle and the cosine. Division by 180 and by 3.14159265 is done as
// multiplication by an extended-precision reciprocal. Float-to-integer
// conversions truncate toward zero. Never build this with -ffast-math.
struct MapGeometry {
    float CentreX = 0, CentreY = 0;
    float TargetX = 0, TargetY = 0;
    float HeadingEndX = 0, HeadingEndY = 0;
    double Angle = 0;
};

struct MapPoint {
    float x = 0, y = 0;
};

// CentreY := height div 2, CentreX := width div 2.
void UpdateCentre(MapGeometry& g, int width, int height);

// The point of azimuth `azimuth` on the circle of radius trunc(CentreX - 20),
// after updating the centre from the control size. Any integer is accepted.
MapPoint PointFromAzimuth(MapGeometry& g, std::int32_t azimuth, int width, int height);

// The radius of the circle that azimuth points lie on: trunc(CentreX - 20).
// Everything drawn around the station (the chart's rim, the world map's
// antipode) uses it, so a heading line ends exactly on the rim.
std::int32_t HeadingRadius(const MapGeometry& g);

// A point at `distance` pixels from the centre in the direction of a
// fractional azimuth, in full double precision (for drawing charts; the
// heading and target lines use PointFromAzimuth).
struct PolarPoint {
    double x = 0, y = 0;
};
PolarPoint PointAt(const MapGeometry& g, double azimuthDegrees, double distance);

// Azimuth 0..359 of (TargetX, TargetY) as seen from the current centre.
// The centre itself has no direction; for it the result is defined as 0
// (callers ignore clicks on the centre pixel).
std::int32_t AzimuthFromTarget(MapGeometry& g);

// Truncation toward zero, the one float-to-pixel rule.
inline int TruncPixel(float v) { return static_cast<int>(v); }

}  // namespace virelo
