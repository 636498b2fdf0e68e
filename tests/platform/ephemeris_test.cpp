/*
 * Checks the Sun and Moon positions from SunPosition and MoonPosition against rows that a PyEphem
 * script prints for the same site and moments. FromPyEphem runs the script through a shell pipe
 * and parses four numbers from each row. CompareDay walks those rows and keeps the worst azimuth,
 * elevation and distance gaps, and notes whether the azimuth wrapped across north. The tests hold
 * these worst gaps to tolerances at three sites, and check that refraction raises only the
 * elevation.
 */
#include "platform/Ephemeris.h"

#include "core/locator.h"
#include "tests/support/angles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace virelo {
namespace {

using test_samples::AngleDiff;

using Clock = std::chrono::system_clock;

struct Reference {
    double unixSeconds, azimuth, elevation, distanceKm;
};

enum class Body { Sun, Moon };

// PyEphem's positions for the same site and moments (tests/platform/ephem_reference.py).
std::vector<Reference> FromPyEphem(Body body, const ObserverSite& site, long long startUnix, int stepSeconds,
                                   int count, double pressureMbar = 0, double temperatureC = 10)
{
    std::ostringstream command;
    command.precision(10);
    // Each path is wrapped in single quotes so a space in it survives the shell. The remaining
    // arguments are positional: body, latitude, longitude, height, start, step, count, pressure
    // and temperature.
    command << "'" << VIRELO_PYTHON3 << "' '" << VIRELO_EPHEM_REFERENCE << "' "
            << (body == Body::Sun ? "sun" : "moon") << ' ' << site.position.lat << ' ' << site.position.lon << ' '
            << site.heightMetres << ' ' << startUnix << ' ' << stepSeconds << ' ' << count << ' ' << pressureMbar
            << ' ' << temperatureC;
    FILE* pipe = popen(command.str().c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    // Returning an empty list after the failed expectation gives callers nothing to loop over,
    // instead of passing a null pipe to fread.
    if (!pipe) return {};
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << "python3-ephem did not run: " << command.str();
    std::vector<Reference> rows;
    std::istringstream lines(text);
    Reference r;
    while (lines >> r.unixSeconds >> r.azimuth >> r.elevation >> r.distanceKm) rows.push_back(r);
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(count));
    return rows;
}

Clock::time_point At(double unixSeconds)
{
    // Fractional seconds are converted to the clock's tick, truncating toward zero. For example,
    // 1741910400.5 becomes half a second past that whole second.
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(unixSeconds)));
}

ObserverSite Site(const char* locator, double heightMetres)
{
    ObserverSite site;
    // A locator that does not parse marks the test failed, but the site is still returned with
    // whatever position it holds.
    EXPECT_TRUE(LocatorToLatLon(locator, site.position)) << locator;
    site.heightMetres = heightMetres;
    return site;
}

struct Worst {
    double azimuth = 0, elevation = 0, distanceKm = 0;
    bool crossedNorth = false;
};

// A day of positions, every 20 minutes, against PyEphem.
Worst CompareDay(Body body, const ObserverSite& site, long long startUnix, const EphemerisOptions& options = {},
                 double pressureMbar = 0)
{
    Worst worst;
    // 73 rows at 1200-second steps span 0 to 86400 seconds: 72 intervals of 20 minutes, which is
    // both midnights of the day inclusive.
    const auto reference = FromPyEphem(body, site, startUnix, 20 * 60, 73, pressureMbar);
    // -1 marks that there is no previous sample yet, since every azimuth checked above is at least
    // 0.
    double previousAzimuth = -1;
    for (const Reference& r : reference) {
        const SkyPosition p = body == Body::Sun ? SunPosition(At(r.unixSeconds), site, options)
                                                : MoonPosition(At(r.unixSeconds), site, options);
        EXPECT_GE(p.azimuth, 0.0);
        EXPECT_LT(p.azimuth, 360.0);
        // With pressure given, rows below 0.5 degrees are left out of all three worst values. The
        // azimuth range checks above still run for them.
        if (pressureMbar > 0 && r.elevation < 0.5) continue;  // the refraction formulas part near the horizon
        worst.azimuth = std::max(worst.azimuth, AngleDiff(p.azimuth, r.azimuth));
        worst.elevation = std::max(worst.elevation, std::fabs(p.elevation - r.elevation));
        worst.distanceKm = std::max(worst.distanceKm, std::fabs(p.distanceKm - r.distanceKm));
        // Two samples 20 minutes apart whose azimuths differ by more than 180 degrees are taken as
        // a wrap between 359 and 0.
        if (previousAzimuth >= 0 && std::fabs(p.azimuth - previousAzimuth) > 180) worst.crossedNorth = true;
        previousAzimuth = p.azimuth;
    }
    return worst;
}

struct Day {
    const char* name;
    const char* locator;
    double heightMetres;
    long long startUnix;
};

// Moscow in the week of the March 2025 lunar eclipse, Connecticut on the day
// of the April 2024 solar eclipse (Sun and Moon side by side), Sydney at the
// southern midsummer.
const Day kDays[] = {
    {"KO85 Moscow", "KO85ts", 150, 1741910400},      // 2025-03-14 00:00 UTC
    {"FN31 Connecticut", "FN31pr", 30, 1712534400},  // 2024-04-08 00:00 UTC
    {"QF56 Sydney", "QF56od", 60, 1767225600},       // 2026-01-01 00:00 UTC
};

TEST(Ephemeris, MoonAgreesWithPyEphemThroughADay)
{
    bool crossedNorth = false;
    for (const Day& day : kDays) {
        SCOPED_TRACE(day.name);
        const Worst w = CompareDay(Body::Moon, Site(day.locator, day.heightMetres), day.startUnix);
        EXPECT_LE(w.azimuth, 0.1);
        EXPECT_LE(w.elevation, 0.1);
        EXPECT_LE(w.distanceKm, 5.0);
        // Only one of the three days needs to cross north for the wrap check below to pass.
        crossedNorth = crossedNorth || w.crossedNorth;
        std::printf("Moon %-17s worst az %.4f el %.4f deg, distance %.1f km\n", day.name, w.azimuth, w.elevation,
                    w.distanceKm);
    }
    EXPECT_TRUE(crossedNorth) << "no day took the azimuth across north; the wrap was not exercised";
}

TEST(Ephemeris, SunAgreesWithPyEphemThroughADay)
{
    bool crossedNorth = false;
    for (const Day& day : kDays) {
        SCOPED_TRACE(day.name);
        const Worst w = CompareDay(Body::Sun, Site(day.locator, day.heightMetres), day.startUnix);
        EXPECT_LE(w.azimuth, 0.05);
        EXPECT_LE(w.elevation, 0.05);
        EXPECT_LE(w.distanceKm, 200.0);  // PyEphem's solar distance differs by tens of km
        crossedNorth = crossedNorth || w.crossedNorth;
        std::printf("Sun  %-17s worst az %.4f el %.4f deg, distance %.1f km\n", day.name, w.azimuth, w.elevation,
                    w.distanceKm);
    }
    EXPECT_TRUE(crossedNorth) << "no day took the azimuth across north; the wrap was not exercised";
}

TEST(Ephemeris, RefractionIsAnOptionThatLiftsOnlyTheElevation)
{
    const ObserverSite site = Site("KO85ts", 150);
    EphemerisOptions optical;
    optical.refraction = true;
    optical.pressureMbar = 1010;
    optical.temperatureC = 10;
    // Against PyEphem's own refraction, above the lowest degrees where the
    // two formulas part.
    const Worst w = CompareDay(Body::Sun, site, 1741910400, optical, 1010);
    EXPECT_LE(w.azimuth, 0.05);
    EXPECT_LE(w.elevation, 0.05);
    std::printf("Sun with refraction, above 0.5 deg: worst az %.4f el %.4f deg\n", w.azimuth, w.elevation);

    // Off by default; on, the Sun at the horizon rises by about half a degree
    // and its azimuth stays.
    double bestLift = 0;
    // 288 samples at 5-minute steps cover the whole day.
    for (int minute = 0; minute < 24 * 60; minute += 5) {
        const auto t = At(1741910400.0 + minute * 60);
        const SkyPosition geometric = SunPosition(t, site);
        const SkyPosition seen = SunPosition(t, site, optical);
        EXPECT_GE(seen.elevation, geometric.elevation);
        // Refraction must leave the azimuth unchanged to within rounding.
        EXPECT_NEAR(seen.azimuth, geometric.azimuth, 1e-12);
        // Only samples within half a degree of the horizon feed bestLift. The bounds below bracket
        // a lift of about half a degree there.
        if (std::fabs(geometric.elevation) < 0.5) bestLift = std::max(bestLift, seen.elevation - geometric.elevation);
    }
    EXPECT_GT(bestLift, 0.4);
    EXPECT_LT(bestLift, 0.7);
}

}  // namespace
}  // namespace virelo
