/*
 * Carries out rotctld commands on a RotatorSession. Do runs each command that sends something to
 * the controller and turns a thrown Error into a Hamlib status. SpeaksMapAzimuths decides, for
 * position reads, position writes and the reported limits, whether azimuths are the session's
 * shared ones or map azimuths in the controller's range. Reset and Move always answer
 * kHamlibNotAvailable.
 */
#include "core/session_rotctld.h"

#include "core/error.h"

#include <cmath>

namespace virelo {

// The elevation is printed with one decimal, so 45 becomes "45.0".
std::string ElevationIgnoredText(double elevation)
{
    return "rotctld: угол места " + FormatFixed(elevation, 1) +
           " не передан, блок управления поворачивает только по азимуту";
}

// Only Error is caught: a Refused kind gives kHamlibRejected and every other kind gives
// kHamlibIoError, after the text is announced with a "rotctld: " prefix. Other exceptions pass
// through to the caller.
template <class F>
int SessionRotctldBackend::Do(F&& action)
{
    try {
        action();
        return kHamlibOk;
    } catch (const Error& e) {
        // The client hears the failure; the operator reads why.
        session_.Announce(std::string("rotctld: ") + e.what());
        return e.Kind() == ErrorKind::Refused ? kHamlibRejected : kHamlibIoError;
    }
}

// True only with a nonzero offset and a span of exactly 360 degrees (to within 1e-9), such as
// 0..360 or -180..180. Limits of 0..450 keep shared azimuths even with an offset.
bool SessionRotctldBackend::SpeaksMapAzimuths() const
{
    const RotatorLimits limits = session_.Limits();
    return session_.Offset() != 0 && std::fabs(limits.maxAzimuth - limits.minAzimuth - 360) < 1e-9;
}

RotatorLimits SessionRotctldBackend::Limits() const
{
    return SpeaksMapAzimuths() ? session_.Limits() : session_.SharedLimits();
}

int SessionRotctldBackend::GetPosition(double& azimuth, double& elevation)
{
    if (!session_.HeadingKnown()) return kHamlibTimeout;
    const AzEl shared = session_.SharedHeading();
    azimuth = shared.azimuth;
    elevation = shared.elevation;
    if (SpeaksMapAzimuths()) {
        // In the controller's range, its upper end excluded.
        const double low = session_.Limits().minAzimuth;
        // The double fmod also folds negative differences. With low = -180 and a shared azimuth of
        // 190: fmod(370, 360) is 10, plus 360 is 370, fmod again is 10, and the result is -170.
        azimuth = low + std::fmod(std::fmod(azimuth - low, 360.0) + 360.0, 360.0);
    }
    return kHamlibOk;
}

int SessionRotctldBackend::SetPosition(double azimuth, double elevation)
{
    return Do([&] {
        // The notice about a dropped elevation is reached only if the turn did not throw; a
        // refused turn is announced by Do instead.
        if (SpeaksMapAzimuths()) session_.TurnTo(azimuth, TurnHow::Elevation(elevation));
        else session_.TurnToShared(azimuth, elevation);
        // The client asked for an elevation the controller has no axis for:
        // the azimuth turns, and the operator learns why the rest did not.
        if (!session_.Limits().HasElevation() && elevation != 0)
            session_.Announce(ElevationIgnoredText(elevation));
    });
}

int SessionRotctldBackend::Stop()
{
    return Do([&] { session_.Stop(); });
}

int SessionRotctldBackend::Park()
{
    // A park that is sent but not Started leaves kHamlibNotAvailable. A park that throws returns
    // Do's error status in place of that value.
    int status = kHamlibNotAvailable;
    const int sent = Do([&] {
        if (session_.Park() == RotatorSession::ParkResult::Started) status = kHamlibOk;
    });
    return sent == kHamlibOk ? status : sent;
}

int SessionRotctldBackend::Reset(int)
{
    return kHamlibNotAvailable;
}

int SessionRotctldBackend::Move(int, int)
{
    return kHamlibNotAvailable;
}

std::uint32_t SessionRotctldBackend::Status() const
{
    // Not moving reports no bits. Moving always sets the general and azimuth bits. The elevation
    // bit needs an elevation axis, a known heading and more than 0.5 degree between the
    // controller's elevation target and its heading.
    if (!session_.Moving()) return 0;
    std::uint32_t bits = kRotStatusMoving | kRotStatusMovingAz;
    if (session_.Limits().HasElevation() && session_.HeadingKnown() &&
        std::fabs(session_.ControllerTargetElevation() - session_.ControllerHeading().elevation) > 0.5)
        bits |= kRotStatusMovingEl;
    return bits;
}

RotctldCapabilities SessionRotctldBackend::Capabilities() const
{
    // Only park can be offered, and it follows CanPark; reset and move are always reported as
    // absent.
    return {.park = session_.CanPark(), .reset = false, .move = false};
}

}  // namespace virelo
