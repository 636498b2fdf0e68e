#pragma once

// Between map azimuths (0..359, what the operator clicks and sees) and the
// controller's own range, which may overlap north (0..450) or be centred on
// it (-180..180).

#include "core/rotator.h"

#include <cstdint>
#include <optional>
#include <string>

namespace virelo {

// The controller azimuth for a map azimuth: of the equivalent directions
// (map + k * 360) inside the limits, the one nearest the current heading, so
// the antenna takes the shortest legal way. Without a known heading the one
// inside 0..360 is preferred. Nothing when the limits hold no equivalent
// direction (a controller restricted to a sector).
std::optional<double> ControllerAzimuth(double mapAzimuth, std::optional<double> heading,
                                        const RotatorLimits& limits);

// A controller heading as a map azimuth: rounded to whole degrees, 0..359.
std::int32_t MapAzimuth(double heading);

// The status line for a heading, with the whole degrees as the controller
// gave them ("Азимут: 450", "Азимут: -90").
std::string HeadingText(double heading);

// Where a controller azimuth stands on a controller that turns more than a
// full circle (0..450, -180..270 ...): in the overlap past north clockwise,
// past north counter-clockwise, or in the main circle. Empty for a range of
// a full circle or less.
std::string OverlapSide(double controllerAzimuth, const RotatorLimits& limits);

// A warning when a turn to `controllerTarget` ends within `margin` degrees of
// one of the controller's stops (or past it), for the operator; nothing
// otherwise. A controller with a full circle and no overlap (0..360) has its
// stops at the ends.
std::optional<std::string> StopWarning(double controllerTarget, const RotatorLimits& limits, double margin = 5);

}  // namespace virelo
