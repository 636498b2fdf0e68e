#include "core/geometry.h"

#include <cmath>

namespace virelo {

namespace {

using Extended = long double;

constexpr double kPi = 3.14159265;  // the short literal, not full-precision pi
constexpr float kMargin = 20.0f;
const Extended kInv180 = 1.0L / 180.0L;
const Extended kInvPi = 1.0L / static_cast<Extended>(kPi);

}  // namespace

void UpdateCentre(MapGeometry& g, int width, int height)
{
    g.CentreY = static_cast<float>(height / 2);
    g.CentreX = static_cast<float>(width / 2);
}

MapPoint PointFromAzimuth(MapGeometry& g, std::int32_t azimuth, int width, int height)
{
    UpdateCentre(g, width, height);
    const std::int32_t radius = HeadingRadius(g);
    // a - 90 in 32-bit arithmetic: extreme azimuths wrap (START takes any
    // 32-bit number), so every integer has its one point.
    const auto offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(azimuth) - 90u);
    g.Angle = static_cast<double>(static_cast<Extended>(offset) * static_cast<Extended>(kPi) * kInv180);
    const Extended angle = g.Angle;
    MapPoint p;
    p.x = static_cast<float>(std::cos(angle) * radius + static_cast<Extended>(g.CentreX));
    p.y = static_cast<float>(std::sin(angle) * radius + static_cast<Extended>(g.CentreY));
    return p;
}

std::int32_t HeadingRadius(const MapGeometry& g)
{
    return static_cast<std::int32_t>(static_cast<Extended>(g.CentreX) - kMargin);
}

PolarPoint PointAt(const MapGeometry& g, double azimuthDegrees, double distance)
{
    const double a = azimuthDegrees * 3.14159265358979323846 / 180.0;
    return {g.CentreX + distance * std::sin(a), g.CentreY - distance * std::cos(a)};
}

std::int32_t AzimuthFromTarget(MapGeometry& g)
{
    const Extended dx = static_cast<Extended>(g.TargetX) - g.CentreX;
    const Extended dy = static_cast<Extended>(g.TargetY) - g.CentreY;
    const float d = static_cast<float>(std::sqrt(dx * dx + dy * dy));
    if (d == 0.0f) {
        g.Angle = 0;
        return 0;
    }
    const double c = static_cast<double>(dx / static_cast<Extended>(d));
    const Extended arc = std::acos(static_cast<Extended>(c));
    g.Angle = static_cast<double>(g.TargetY > g.CentreY ? arc : -arc);
    Extended r = static_cast<Extended>(g.Angle) * 180 * kInvPi + 90;
    if (g.TargetX < g.CentreX && g.TargetY <= g.CentreY) r += 360;
    return static_cast<std::int32_t>(r);
}

}  // namespace virelo
