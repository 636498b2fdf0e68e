#pragma once

#include <cmath>

namespace virelo::test_samples {

// How far apart two bearings are, in degrees (0..180), across north too.
inline double AngleDiff(double a, double b)
{
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180 ? 360 - d : d;
}

}  // namespace virelo::test_samples
