/*
 * Pins the conversion between azimuth and pixel on a 400-pixel control to exact float values.
 * PointFromAzimuth sets the centre in MapGeometry and returns a point on a circle of radius 180
 * around it. AzimuthFromTarget goes the other way, from TargetX/TargetY after UpdateCentre,
 * returning whole degrees.
 */
#include "core/geometry.h"

#include <gtest/gtest.h>

namespace virelo {
namespace {

// An azimuth, its expected exact point, and that point truncated to whole pixels.
struct PointCase {
    int azimuth;
    float x, y;
    int px, py;
};

// The worked values operators' maps have always matched, to the pixel.
TEST(PointFromAzimuth, WorkedValuesOnTheStandardControl)
{
    // North is up and y grows downward, so 90 gives (380,200) and 180 gives (200,380). 400 gives
    // the same point as 40.
    const PointCase cases[] = {
        {0, 200.0f, 20.0f, 200, 20},         {1, 203.14143f, 20.027414f, 203, 20},
        {10, 231.25667f, 22.734604f, 231, 22}, {30, 290.0f, 44.115429f, 290, 44},
        {45, 327.27924f, 72.72078f, 327, 72},  {60, 355.88458f, 110.0f, 355, 110},
        {90, 380.0f, 200.0f, 380, 200},        {120, 355.88458f, 290.0f, 355, 290},
        {135, 327.27924f, 327.27921f, 327, 327}, {180, 200.0f, 380.0f, 200, 380},
        {225, 72.72078f, 327.27924f, 72, 327}, {270, 20.0f, 200.0f, 20, 200},
        {315, 72.72078f, 72.72078f, 72, 72},   {330, 110.0f, 44.115429f, 110, 44},
        {350, 168.74333f, 22.734604f, 168, 22}, {359, 196.85857f, 20.027414f, 196, 20},
        {360, 200.0f, 20.0f, 200, 20},         {400, 315.70178f, 62.112f, 315, 62},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.azimuth);
        MapGeometry g;
        const MapPoint p = PointFromAzimuth(g, c.azimuth, 400, 400);
        EXPECT_FLOAT_EQ(p.x, c.x);
        EXPECT_FLOAT_EQ(p.y, c.y);
        // TruncPixel drops the fraction, so 203.14 becomes 203 and 22.73 becomes 22.
        EXPECT_EQ(TruncPixel(p.x), c.px);
        EXPECT_EQ(TruncPixel(p.y), c.py);
        EXPECT_EQ(g.CentreX, 200.0f);
        EXPECT_EQ(g.CentreY, 200.0f);
    }
}

TEST(PointFromAzimuth, WholeTurnsGiveTheSamePixel)
{
    MapGeometry g;
    const auto pixel = [&](int a) {
        const MapPoint p = PointFromAzimuth(g, a, 400, 400);
        return std::make_pair(TruncPixel(p.x), TruncPixel(p.y));
    };
    // Azimuths a whole turn apart, negative ones included, land on the same pixel.
    EXPECT_EQ(pixel(720), pixel(0));
    EXPECT_EQ(pixel(-360), pixel(0));
    EXPECT_EQ(pixel(-320), pixel(40));
    EXPECT_EQ(pixel(400), pixel(40));
}

TEST(PointFromAzimuth, OddWidthDropsTheHalfPixel)
{
    MapGeometry g;
    const MapPoint p = PointFromAzimuth(g, 90, 401, 401);
    // The centre is half the width with the half pixel dropped, so 401 gives 200.
    EXPECT_EQ(g.CentreX, 200.0f);
    EXPECT_EQ(p.x, 380.0f);  // radius 180, as on the 400-pixel control
}

struct TargetCase {
    float x, y;
    int azimuth;
};

TEST(AzimuthFromTarget, WorkedValuesIncludingTheDegreeBelowOnes)
{
    // Fractional angles are truncated, so exact west (20,200) gives 269 and (300,100) gives 44.
    // Distance from the centre does not matter: (10,10) and (-90,-90) both give 315, even outside
    // the rim.
    const TargetCase cases[] = {
        {200, 20, 0},    {380, 200, 90},  {200, 380, 180}, {20, 200, 269},
        {300, 100, 44},  {300, 300, 135}, {100, 300, 225}, {100, 100, 314},
        {10, 10, 315},   {-90, -90, 315}, {201, 0, 0},     {199, 0, 359},
        {0, 199, 270},   {0, 201, 269},   {-50, 200, 269}, {500, 200, 90},
        {200, -100, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        MapGeometry g;
        UpdateCentre(g, 400, 400);
        g.TargetX = c.x;
        g.TargetY = c.y;
        EXPECT_EQ(AzimuthFromTarget(g), c.azimuth);
    }
}

TEST(AzimuthFromTarget, CentreHasADefinedResult)
{
    MapGeometry g;
    UpdateCentre(g, 400, 400);
    g.TargetX = 200;
    g.TargetY = 200;
    // A target on the centre gives 0 and leaves Angle at 0.
    EXPECT_EQ(AzimuthFromTarget(g), 0);
    EXPECT_EQ(g.Angle, 0.0);
}

}  // namespace
}  // namespace virelo
