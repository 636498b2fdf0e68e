#pragma once

// A made-up catalogue for the pass-search tests and benchmarks: element sets
// spread over the orbits a real catalogue holds (low orbits in every
// inclination, navigation satellites, the geostationary belt, Molniya,
// Tundra and transfer orbits), written as two-line sets so that an outside
// program can read exactly the same elements. The same seed gives the same
// catalogue.

#include "core/element_formats.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace virelo::test_samples {

enum class OrbitClass { Low, Medium, Geostationary, Eccentric };

inline const char* OrbitClassName(OrbitClass c)
{
    switch (c) {
    case OrbitClass::Low: return "LEO";
    case OrbitClass::Medium: return "MEO";
    case OrbitClass::Geostationary: return "GEO";
    case OrbitClass::Eccentric: return "HEO";
    }
    return "";
}

struct SyntheticSet {
    Tle tle;
    OrbitClass kind;
};

// `count` sets with epochs within five days before `epoch`: 55 % low, 15 %
// each of the others.
inline std::vector<SyntheticSet> SyntheticCatalogue(std::size_t count, UtcTime epoch, unsigned seed = 1)
{
    std::mt19937_64 random(seed);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
    constexpr double kMu = 398600.8, kEarthRadius = 6378.135, kPi = 3.14159265358979323846;
    auto revsPerDay = [&](double semiMajorKm) {
        return 86400.0 / (2 * kPi * std::sqrt(semiMajorKm * semiMajorKm * semiMajorKm / kMu));
    };
    std::vector<SyntheticSet> out;
    for (std::size_t i = 0; out.size() < count; ++i) {
        Tle t;
        const double pick = uniform(0, 1);
        SyntheticSet s{t, OrbitClass::Low};
        if (pick < 0.55) {
            s.kind = OrbitClass::Low;
            const double perigee = uniform(300, 1800), apogee = perigee + uniform(0, 400);
            const double a = kEarthRadius + (perigee + apogee) / 2;
            t.eccentricity = (apogee - perigee) / (2 * a);
            t.meanMotion = revsPerDay(a);
            const double inclinations[] = {uniform(0, 30), uniform(45, 65), uniform(80, 100)};
            t.inclinationDeg = inclinations[static_cast<int>(uniform(0, 3))];
            t.bstar = uniform(0, 3e-4);
        } else if (pick < 0.70) {
            s.kind = OrbitClass::Medium;
            const double a = kEarthRadius + uniform(19'000, 24'000);
            t.eccentricity = uniform(0, 0.02);
            t.meanMotion = revsPerDay(a);
            t.inclinationDeg = uniform(50, 66);
        } else if (pick < 0.85) {
            s.kind = OrbitClass::Geostationary;
            t.eccentricity = uniform(0, 0.001);
            t.meanMotion = uniform(1.0020, 1.0035);
            t.inclinationDeg = uniform(0, 15);
        } else {
            s.kind = OrbitClass::Eccentric;
            const int which = static_cast<int>(uniform(0, 3));
            if (which == 0) {  // Molniya
                t.meanMotion = uniform(2.004, 2.008);
                t.eccentricity = uniform(0.68, 0.74);
                t.inclinationDeg = uniform(62, 65);
            } else if (which == 1) {  // Tundra
                t.meanMotion = uniform(1.0020, 1.0035);
                t.eccentricity = uniform(0.2, 0.3);
                t.inclinationDeg = uniform(60, 65);
            } else {  // transfer orbits
                const double perigee = uniform(250, 600), apogee = uniform(35'000, 36'500);
                const double a = kEarthRadius + (perigee + apogee) / 2;
                t.eccentricity = (apogee - perigee) / (2 * a);
                t.meanMotion = revsPerDay(a);
                t.inclinationDeg = uniform(5, 30);
            }
        }
        t.raanDeg = uniform(0, 360);
        t.argPerigeeDeg = uniform(0, 360);
        t.meanAnomalyDeg = uniform(0, 360);
        t.catalogNumber = static_cast<int>(90'000 + i);
        t.designator = "99001A";
        t.epoch = epoch - std::chrono::duration_cast<UtcTime::duration>(std::chrono::duration<double>(uniform(0, 5) * 86400));
        // The epoch as a TLE writes it, to the ninth place of the day.
        const auto day = std::chrono::floor<std::chrono::days>(t.epoch);
        const std::chrono::year_month_day ymd{day};
        t.epochYear = static_cast<int>(ymd.year());
        const auto jan1 = std::chrono::sys_days{ymd.year() / std::chrono::January / 1};
        t.epochDay = static_cast<double>((day - jan1).count() + 1) +
                     std::round(std::chrono::duration<double, std::ratio<86400>>(t.epoch - day).count() * 1e8) / 1e8;
        t.name = std::string(OrbitClassName(s.kind)) + " " + std::to_string(i);
        const auto lines = FormatTle(t);
        if (!lines) continue;
        const TleParse parsed = ParseTle(t.name, lines->line1, lines->line2);
        if (!parsed.ok) continue;
        s.tle = parsed.tle;
        out.push_back(s);
    }
    return out;
}

}  // namespace virelo::test_samples
