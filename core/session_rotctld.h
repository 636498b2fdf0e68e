#pragma once

// A rotator session behind the rotctld server: a client's set_pos turns the
// antenna (to the shared azimuth it names, so a client may choose the side
// of an overlap), stop stops it as the STOP button does, park parks it where
// the session can, and get_pos and get_status read the session. Elevation is
// passed on as given; a controller without an elevation axis turns the
// azimuth of any set_pos, answers RPRT 0 and the operator is told.
//
// Azimuths are the session's shared ones (the controller's moved by the
// calibration offset), which keep the side of an overlap and the place of
// the stops. A controller that turns once round and no further, with an
// offset, is the exception: every map azimuth is reached one way only, so
// the server speaks map azimuths in the controller's own range (0..360 or
// -180..180), as a client that knows nothing of the offset expects.

#include "core/rotctld_protocol.h"
#include "core/rotator_session.h"

#include <string>

namespace virelo {

// The notice for a set_pos whose elevation an azimuth-only controller drops.
std::string ElevationIgnoredText(double elevation);

class SessionRotctldBackend : public RotctldBackend {
public:
    // `session` must outlive the backend.
    explicit SessionRotctldBackend(RotatorSession& session) : session_(session) {}

    // No heading known (link closed or lost): get_pos answers "RPRT -5", as
    // rotctld does for a controller that does not answer.
    int GetPosition(double& azimuth, double& elevation) override;
    // A session that cannot send answers "RPRT -6".
    int SetPosition(double azimuth, double elevation) override;
    int Stop() override;
    // "RPRT -11" where the session cannot park.
    int Park() override;
    int Reset(int kind) override;
    int Move(int direction, int speed) override;
    RotatorLimits Limits() const override;
    std::string Info() const override { return session_.Backend().Description(); }
    std::uint32_t Status() const override;
    RotctldCapabilities Capabilities() const override;

private:
    template <class F>
    int Do(F&& action);
    // The exception above applies.
    bool SpeaksMapAzimuths() const;

    RotatorSession& session_;
};

}  // namespace virelo
