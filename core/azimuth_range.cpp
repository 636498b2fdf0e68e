/*
 * Converts between map azimuths and a rotator controller's own range, and builds the Russian
 * status and warning texts. ControllerAzimuth picks the equivalent direction to command, and
 * OverlapSide and StopWarning judge a controller azimuth against the same RotatorLimits.
 * MapAzimuth and HeadingText go the other way, from a reported heading.
 */
#include "core/azimuth_range.h"

#include <cmath>

namespace virelo {

namespace {

// Tolerance that keeps a candidate lying exactly on a limit, or on a 360° step, from being lost to
// rounding.
constexpr double kEpsilon = 1e-9;

}  // namespace

std::optional<double> ControllerAzimuth(double mapAzimuth, std::optional<double> heading,
                                        const RotatorLimits& limits)
{
    if (!std::isfinite(mapAzimuth) || limits.maxAzimuth < limits.minAzimuth) return std::nullopt;
    // Folds any finite azimuth into 0..360. The inner fmod keeps the sign, so -30 becomes 330 only
    // after adding 360.
    const double base = std::fmod(std::fmod(mapAzimuth, 360.0) + 360.0, 360.0);
    // With no usable heading, distances are measured from 180, so the candidate inside 0..360
    // comes out nearest.
    const double reference = heading && std::isfinite(*heading) ? *heading : 180.0;
    std::optional<double> best;
    // Start at the lowest equivalent direction at or above the lower limit.
    double candidate = base + 360.0 * std::ceil((limits.minAzimuth - base) / 360.0 - kEpsilon);
    for (; candidate <= limits.maxAzimuth + kEpsilon; candidate += 360.0) {
        if (candidate < limits.minAzimuth - kEpsilon) continue;
        const double distance = std::fabs(candidate - reference);
        const double bestDistance = best ? std::fabs(*best - reference) : 0;
        // As far either way: the direction as the map names it (0..360) wins.
        const bool tie = best && std::fabs(distance - bestDistance) <= kEpsilon;
        // Example: map 10, limits 0..450, heading 400. The candidates are 10 (390 away) and 370
        // (30 away), so 370 wins. With limits -180..180, heading 0 and map 180, -180 and 180 tie,
        // and 180 wins.
        if (!best || distance < bestDistance - kEpsilon || (tie && candidate >= 0 && candidate < 360)) best = candidate;
    }
    return best;
}

std::int32_t MapAzimuth(double heading)
{
    if (!std::isfinite(heading)) return 0;
    const double whole = std::fmod(std::round(heading), 360.0);
    // Rounds first, then folds negatives up: a heading of -90.4 rounds to -90 and gives 270.
    return static_cast<std::int32_t>(whole < 0 ? whole + 360.0 : whole) % 360;
}

std::string HeadingText(double heading)
{
    const long whole = std::isfinite(heading) ? std::lround(heading) : 0;
    return "Азимут: " + std::to_string(whole);
}

std::string OverlapSide(double controllerAzimuth, const RotatorLimits& limits)
{
    if (limits.maxAzimuth - limits.minAzimuth <= 360 + kEpsilon || !std::isfinite(controllerAzimuth)) return {};
    const long whole = std::lround(controllerAzimuth);
    if (controllerAzimuth >= 360) return "Перекрытие по часовой: " + std::to_string(whole) + "°";
    if (controllerAzimuth < 0) return "Перекрытие против часовой: " + std::to_string(whole) + "°";
    return "Основной круг: " + std::to_string(whole) + "°";
}

std::optional<std::string> StopWarning(double controllerTarget, const RotatorLimits& limits, double margin)
{
    if (!std::isfinite(controllerTarget)) return std::nullopt;
    const double toMin = controllerTarget - limits.minAzimuth;
    const double toMax = limits.maxAzimuth - controllerTarget;
    if (toMin < 0 || toMax < 0) return std::string("Поворот упрётся в упор блока управления");
    // On equal distances the lower stop is the one named. Example: limits 0..360 and target 357
    // give 3° from the stop at 360.
    const double nearest = std::min(toMin, toMax);
    if (nearest > margin) return std::nullopt;
    return "Поворот закончится в " + std::to_string(std::lround(nearest)) + "° от упора (" +
           std::to_string(std::lround(toMin <= toMax ? limits.minAzimuth : limits.maxAzimuth)) + "°)";
}

}  // namespace virelo
