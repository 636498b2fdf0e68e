#include "core/geodesy.h"
#include "core/geometry.h"
#include "tests/core/scratch_dir.h"
#include "tests/support/angles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace virelo {
namespace {

using test_samples::AngleDiff;

LatLon At(const char* locator)
{
    LatLon p;
    EXPECT_TRUE(LocatorToLatLon(locator, p)) << locator;
    return p;
}

TEST(Geodesy, BearingAndDistanceAgreeWithPublishedFigures)
{
    const struct {
        const char *from, *to;
        double bearing, km;
    } cases[] = {
        {"FN31pr", "IO91wm", 52.2, 5415},
        {"FN31pr", "PM95vq", 333.9, 10793},
        {"FN31pr", "RE78ir", 246.6, 14553},
        {"JN58td", "GF15vc", 231.1, 11418},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        EXPECT_LE(AngleDiff(InitialBearing(At(c.from), At(c.to)), c.bearing), 0.1);
        EXPECT_NEAR(DistanceKm(At(c.from), At(c.to)), c.km, c.km * 0.005);
    }
}

// GeographicLib's GeodSolve on a sphere of radius 6371 km (flattening 0) is
// an independent solution of the same problem: bearings and distances must
// agree to rounding.
TEST(Geodesy, AgreesWithGeodSolveOnTheSphere)
{
#ifdef _WIN32
    GTEST_SKIP() << "GeodSolve is a Linux program (geographiclib-tools); this comparison runs in the Linux suite";
#endif
    const std::vector<std::pair<LatLon, LatLon>> pairs = {
        {{41.7, -72.7}, {51.5, -0.1}},
        {{48.1, 11.6}, {-34.9, -56.2}},
        {{55.75, 37.62}, {-33.87, 151.21}},
        {{0, 179.5}, {0.5, -179.5}},       // across the date line
        {{89.9, 0}, {-10, 100}},           // from near the pole
        {{10, 20}, {-9.9, -160.2}},        // nearly antipodal
        {{-45, -70}, {-45.001, -70.002}},  // a few hundred metres
    };
    const testing_fakes::ScratchDir dir("geodesy_test");
    ASSERT_FALSE(dir.Path().empty());
    const auto input = dir.Path() / "in.txt", output = dir.Path() / "out.txt";
    {
        std::ofstream f(input);
        f.precision(12);
        for (const auto& [a, b] : pairs) f << a.lat << ' ' << a.lon << ' ' << b.lat << ' ' << b.lon << '\n';
    }
    const std::string command =
        "GeodSolve -i -e 6371000 0 -p 9 < '" + input.string() + "' > '" + output.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << "GeodSolve (geographiclib-tools) did not run";

    std::ifstream lines(output);
    for (const auto& [a, b] : pairs) {
        double azi1, azi2, s12;
        ASSERT_TRUE(lines >> azi1 >> azi2 >> s12);
        SCOPED_TRACE(std::to_string(a.lat) + "," + std::to_string(a.lon) + " -> " + std::to_string(b.lat) + "," +
                     std::to_string(b.lon));
        EXPECT_NEAR(DistanceKm(a, b), s12 / 1000.0, 1e-6);
        EXPECT_LE(AngleDiff(InitialBearing(a, b), azi1), 1e-6);
    }
}

TEST(Geodesy, DestinationRetracesBearingAndDistance)
{
    const LatLon from = At("KO85ts");
    for (double bearing = 0; bearing < 360; bearing += 22.5) {
        for (double km : {1.0, 500.0, 9000.0, 19000.0}) {
            const LatLon to = Destination(from, bearing, km);
            EXPECT_NEAR(DistanceKm(from, to), km, 1e-6);
            EXPECT_LE(AngleDiff(InitialBearing(from, to), bearing), 1e-7) << bearing << " " << km;
            EXPECT_GE(to.lon, -180.0);
            EXPECT_LE(to.lon, 180.0);
        }
    }
}

TEST(Geodesy, LongPathAndAntipode)
{
    const LatLon a = At("FN31pr"), b = At("IO91wm");
    const double shortBearing = InitialBearing(a, b), shortKm = DistanceKm(a, b);
    EXPECT_NEAR(LongPathBearing(shortBearing), shortBearing + 180.0, 1e-12);
    EXPECT_NEAR(LongPathBearing(270.0), 90.0, 1e-12);
    EXPECT_NEAR(LongPathKm(shortKm), 2 * std::numbers::pi * 6371.0 - shortKm, 1e-9);
    // Going the long way round reaches the same station.
    const LatLon there = Destination(a, LongPathBearing(shortBearing), LongPathKm(shortKm));
    EXPECT_NEAR(DistanceKm(there, b), 0.0, 1e-6);

    const LatLon anti = Antipode({41.7, -72.7});
    EXPECT_NEAR(anti.lat, -41.7, 1e-12);
    EXPECT_NEAR(anti.lon, 107.3, 1e-12);
    EXPECT_NEAR(DistanceKm({41.7, -72.7}, anti), kHalfCircumferenceKm, 1e-6);
    EXPECT_EQ(InitialBearing(a, a), 0.0);
    EXPECT_EQ(DistanceKm(a, a), 0.0);
}

TEST(AzimuthalMap, UsesTheHeadingLineCentreAndRadius)
{
    const AzimuthalMap map = AzimuthalMap::ForControl(At("JN58td"), 400, 400);
    EXPECT_EQ(map.centreX, 200);
    EXPECT_EQ(map.centreY, 200);
    EXPECT_EQ(map.radiusPx, 180);
    // The end of every heading line is a point of the antipode circle, at the
    // line's own azimuth.
    MapGeometry g;
    for (int azimuth = 0; azimuth < 360; azimuth += 15) {
        const MapPoint end = PointFromAzimuth(g, azimuth, 400, 400);
        const PointUnder under = PointUnderPixel(map, end.x, end.y);
        ASSERT_TRUE(under.onEarth) << azimuth;
        EXPECT_NEAR(under.distanceKm, kHalfCircumferenceKm, 1.0) << azimuth;
        EXPECT_LE(AngleDiff(under.bearing, azimuth), 1e-3) << azimuth;
        EXPECT_NEAR(DistanceKm(under.position, Antipode(map.centre)), 0.0, 1.0) << azimuth;
    }
}

TEST(AzimuthalMap, KnownPlaceIsDrawnAtItsBearingAndDistance)
{
    // IO91wm seen from FN31pr: 52.2 degrees, 5415 km; 180 px stand for
    // 20015 km, so it lies 48.7 px from the centre, up and to the right.
    const AzimuthalMap map = AzimuthalMap::ForControl(At("FN31pr"));
    const MapPixel p = ProjectToMap(map, At("IO91wm"));
    const double r = 5415.0 / kHalfCircumferenceKm * 180.0;
    const double a = 52.2 * std::numbers::pi / 180.0;
    EXPECT_NEAR(p.x, 200 + r * std::sin(a), 0.5);
    EXPECT_NEAR(p.y, 200 - r * std::cos(a), 0.5);

    const MapPixel centre = ProjectToMap(map, map.centre);
    EXPECT_DOUBLE_EQ(centre.x, 200);
    EXPECT_DOUBLE_EQ(centre.y, 200);
    const PointUnder station = PointUnderPixel(map, 200, 200);
    EXPECT_TRUE(station.onEarth);
    EXPECT_EQ(station.distanceKm, 0.0);
    EXPECT_EQ(station.locator, "FN31pr");

    // The antipode lies on the rim (drawn at its top).
    const MapPixel anti = ProjectToMap(map, Antipode(map.centre));
    EXPECT_NEAR(std::hypot(anti.x - 200, anti.y - 200), 180.0, 1e-6);
}

TEST(AzimuthalMap, ForwardAndInverseRoundTrip)
{
    for (const char* station : {"FN31pr", "JN58td", "QF56od", "RR99xx", "AA00aa", "JJ00aa"}) {
        const AzimuthalMap map = AzimuthalMap::ForControl(At(station));
        for (double lat = -84.63; lat <= 85; lat += 17) {  // off the cell borders
            for (double lon = -179.39; lon < 180; lon += 23) {
                const LatLon p{lat, lon};
                // Within a few km of the antipode the whole rim is one point.
                if (DistanceKm(p, Antipode(map.centre)) < 50) continue;
                const MapPixel px = ProjectToMap(map, p);
                const PointUnder back = PointUnderPixel(map, px.x, px.y);
                ASSERT_TRUE(back.onEarth);
                EXPECT_NEAR(DistanceKm(back.position, p), 0.0, 1e-6) << station << " " << lat << " " << lon;
                EXPECT_NEAR(back.distanceKm, DistanceKm(map.centre, p), 1e-6);
                EXPECT_EQ(back.locator, LatLonToLocator(p, 6));
                LatLon fast;
                ASSERT_TRUE(MapPixelToLatLon(map, px.x, px.y, fast));
                EXPECT_NEAR(DistanceKm(fast, p), 0.0, 1e-6);
            }
        }
    }
}

TEST(AzimuthalMap, PixelsOutsideTheRimShowNothing)
{
    const AzimuthalMap map = AzimuthalMap::ForControl(At("KO85ts"));
    EXPECT_FALSE(PointUnderPixel(map, 0, 0).onEarth);
    EXPECT_FALSE(PointUnderPixel(map, 200, 19).onEarth);
    EXPECT_FALSE(PointUnderPixel(map, 381, 200).onEarth);
    EXPECT_TRUE(PointUnderPixel(map, 200, 20).onEarth);
    EXPECT_TRUE(PointUnderPixel(map, 380, 200).onEarth);
    LatLon untouched{1, 2};
    EXPECT_FALSE(MapPixelToLatLon(map, 381, 200, untouched));
    EXPECT_EQ(untouched.lat, 1);
    EXPECT_TRUE(MapPixelToLatLon(map, 380.4, 200, untouched));
    EXPECT_NEAR(DistanceKm(untouched, Antipode(map.centre)), 0.0, 1e-6);
    // East of the centre is bearing 90, south 180, west 270.
    EXPECT_NEAR(PointUnderPixel(map, 290, 200).bearing, 90.0, 1e-9);
    EXPECT_NEAR(PointUnderPixel(map, 200, 290).bearing, 180.0, 1e-9);
    EXPECT_NEAR(PointUnderPixel(map, 110, 200).bearing, 270.0, 1e-9);
    EXPECT_NEAR(PointUnderPixel(map, 290, 200).distanceKm, kHalfCircumferenceKm / 2, 1e-6);
}

TEST(AzimuthalMap, PointerReadoutInWholeDegreesAndKilometres)
{
    const AzimuthalMap map = AzimuthalMap::ForControl(At("FN31pr"));
    const MapPixel london = ProjectToMap(map, At("IO91wm"));
    EXPECT_EQ(PointerReadout(PointUnderPixel(map, london.x, london.y)), "Азимут 52°, 5415 км, IO91wm");
    EXPECT_EQ(PointerReadout(PointUnderPixel(map, 200, 200)), "Азимут 0°, 0 км, FN31pr");
    // 359.6 degrees reads as 0, not 360.
    const double a = 359.6 * std::numbers::pi / 180;
    EXPECT_EQ(PointerReadout(PointUnderPixel(map, 200 + 90 * std::sin(a), 200 - 90 * std::cos(a))).rfind("Азимут 0°, 10008 км, ", 0), 0u);
    EXPECT_EQ(PointerReadout(PointUnderPixel(map, 0, 0)), "");
}

TEST(Sun, SubsolarPointAtEquinoxSolsticeAndNoon)
{
    // 2024-03-20 03:06 UTC, March equinox: the sun over the equator.
    EXPECT_NEAR(SubsolarPoint(1710903960).lat, 0.0, 0.05);
    // 2024-06-20 20:51 UTC, June solstice: over the Tropic of Cancer.
    EXPECT_NEAR(SubsolarPoint(1718916660).lat, 23.44, 0.02);
    // 2024-12-21 09:20 UTC, December solstice: over the Tropic of Capricorn.
    EXPECT_NEAR(SubsolarPoint(1734772800).lat, -23.44, 0.02);
    // 2024-11-03 12:00 UTC: the equation of time is +16.4 min, so the sun
    // crossed the Greenwich meridian at 11:43.6 and is now 4.1 degrees west.
    const LatLon nov = SubsolarPoint(1730635200);
    EXPECT_NEAR(nov.lon, -4.1, 0.15);
    EXPECT_NEAR(nov.lat, -15.30, 0.02);  // NOAA's solar calculator: -15.301
    // Twelve hours later it is on the other side of the Earth.
    EXPECT_NEAR(AngleDiff(SubsolarPoint(1730635200 + 43200).lon, nov.lon + 180), 0.0, 0.3);
}

TEST(Sun, ElevationIsZenithUnderTheSunAndNadirOpposite)
{
    const LatLon sun = SubsolarPoint(1730635200);
    EXPECT_NEAR(SunElevation(sun, sun), 90.0, 1e-9);
    EXPECT_NEAR(SunElevation(Antipode(sun), sun), -90.0, 1e-6);
    EXPECT_NEAR(SunElevation(Destination(sun, 33.0, kHalfCircumferenceKm / 2), sun), 0.0, 1e-6);
    EXPECT_NEAR(SunElevation(Destination(sun, 200.0, kHalfCircumferenceKm * 0.6), sun), -18.0, 1e-6);
}

}  // namespace
}  // namespace virelo
