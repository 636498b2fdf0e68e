/*
 * Adapts the station to RotctldBackend. set_pos, stop and park call the window's Actions, and a
 * virelo::Error from any of them becomes -6. get_pos and get_status read the heading and moving
 * flag that the window sets. Elevation is never driven, and Reset and Move always answer not
 * available.
 */
#include "core/rotctld_station.h"

#include "core/azimuth_range.h"

#include "core/error.h"

#include <cmath>

namespace virelo {

std::int32_t MapAzimuthFromRotctld(double azimuth)
{
    return MapAzimuth(azimuth);
}

int StationRotctldBackend::Do(const std::function<void()>& action)
{
    try {
        action();
        return kHamlibOk;
    } catch (const Error&) {
        return kHamlibIoError;
    }
}

int StationRotctldBackend::GetPosition(double& azimuth, double& elevation)
{
    // No heading known yet, or forgotten: -5 (timeout).
    if (!heading_) return kHamlibTimeout;
    azimuth = *heading_;
    elevation = 0;
    return kHamlibOk;
}

int StationRotctldBackend::SetPosition(double azimuth, double)
{
    if (!actions_.turn) return kHamlibNotAvailable;
    // Only the azimuth is mapped and sent; the elevation argument is dropped.
    return Do([&] { actions_.turn(MapAzimuthFromRotctld(azimuth)); });
}

int StationRotctldBackend::Stop()
{
    if (!actions_.stop) return kHamlibNotAvailable;
    return Do(actions_.stop);
}

int StationRotctldBackend::Park()
{
    if (!actions_.park) return kHamlibNotAvailable;
    return Do(actions_.park);
}

int StationRotctldBackend::Reset(int)
{
    return kHamlibNotAvailable;
}

int StationRotctldBackend::Move(int, int)
{
    return kHamlibNotAvailable;
}

std::uint32_t StationRotctldBackend::Status() const
{
    // Reports azimuth motion only, never elevation flags.
    return moving_ ? (kRotStatusMoving | kRotStatusMovingAz) : 0;
}

}  // namespace virelo
