#pragma once

// A rotator controller as a session drives it: controller azimuths and
// elevations in, reports and link states out. Every backend (the built-in
// three-digit protocol on a serial port, a Hamlib model on its worker
// thread) sits behind this, and every call and event happens on the GUI
// thread. Backends keep no turn state of their own: whether a turn is under
// way is the session's decision alone (core/rotator_session.h).

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace virelo {

enum class LinkState {
    Closed,     // no device or connection
    Reporting,  // open, and headings arrive
    Silent,     // open, but the controller has stopped answering
    Lost,       // the device vanished or the connection broke; reopening
};

// A direction: azimuth clockwise from true north and elevation, in degrees.
struct AzEl {
    double azimuth = 0;
    double elevation = 0;
    bool operator==(const AzEl&) const = default;
};

// Where an antenna at a controller position points: azimuth 0..360 and
// elevation up to 90; past the zenith (elevations up to 180, on rotators
// that turn over the top) it looks back over it, so (az + 180, 180 - el)
// points where (az, el) does.
inline AzEl PointingOf(AzEl controller)
{
    const bool over = controller.elevation > 90.0;
    double azimuth = std::fmod(over ? controller.azimuth + 180.0 : controller.azimuth, 360.0);
    if (azimuth < 0) azimuth += 360.0;
    return {azimuth, over ? 180.0 - controller.elevation : controller.elevation};
}

// The controller's mechanical range in degrees (overlap rotators: 0..450,
// -180..180 and so on; elevation 0..90, or 0..180 for rotators that flip
// over the top; an azimuth-only controller has 0..0).
struct RotatorLimits {
    double minAzimuth = 0;
    double maxAzimuth = 360;
    double minElevation = 0;
    double maxElevation = 90;

    bool HasElevation() const { return maxElevation > minElevation; }
    bool operator==(const RotatorLimits&) const = default;
};

// What a backend can do beyond turning and stopping.
struct RotatorCapabilities {
    bool park = false;
    // Turn commands carry whole degrees exactly as the operator gave them
    // (the three-digit protocol: START with 400 sends "400"); the session
    // then sends a click's or START's number unchanged.
    bool wholeDegrees = false;
};

// One position report of the controller.
struct HeadingReport {
    double azimuth = 0;    // the controller's own azimuth, degrees
    double elevation = 0;  // degrees; 0 for azimuth-only controllers
    // The whole number a three-digit report carried (1..360), used by the
    // whole-degree rules of turn control.
    std::optional<std::int32_t> whole;
    // The status line's text for this report ("Азимут: 045").
    std::string shown;
    // Whether the backend sees the antenna moving, where it can tell.
    std::optional<bool> moving;
};

class RotatorEvents {
public:
    virtual ~RotatorEvents() = default;
    virtual void HeadingReported(const HeadingReport& report) = 0;
    // A report that was received but cannot be used. `value` is set when the
    // report did carry a number (one outside the valid range).
    virtual void ReportRejected(const std::string& shown, std::optional<std::int32_t> value) = 0;
    // A fault of the link or the controller, with the text to show.
    virtual void RotatorFault(const std::string& text) = 0;
    // The controller refused a turn or park already handed over (a backend
    // that sends later): nothing is turning after all.
    virtual void CommandRefused(const std::string& text) { RotatorFault(text); }
    // The link changed state; `text` says why (may be empty).
    virtual void LinkStateChanged(LinkState state, const std::string& text) = 0;
    // The backend learnt its range (a rotctld over the network tells it only
    // once it answers).
    virtual void LimitsChanged(const RotatorLimits& limits) = 0;
};

class Rotator {
public:
    virtual ~Rotator() = default;

    // Events go to `events` until it is replaced; nullptr drops them.
    virtual void SetEvents(RotatorEvents* events) = 0;
    // Begins talking to the controller, once events have somewhere to go
    // (a backend with a worker of its own starts it here).
    virtual void Start() {}

    // Turn to a controller azimuth inside Limits() (the session has chosen
    // among the equivalent directions) and an elevation inside them. A
    // backend that sends at once raises virelo::Error when the command
    // cannot be sent; asynchronous backends report failures through
    // RotatorFault instead.
    virtual void TurnTo(double azimuth, double elevation) = 0;
    // Stop at once; ahead of anything still queued.
    virtual void Stop() = 0;
    // The last command was a stop that has not yet left for the controller
    // (a slow line, a busy worker): another stop now would be the same.
    virtual bool StopPending() const { return false; }
    // Send the antenna to the controller's own park position; only called
    // when Capabilities().park.
    virtual void Park() {}
    // Forget requests still waiting for the link: after a lost link nothing
    // may turn by itself once it is back.
    virtual void DropPending() {}

    virtual LinkState State() const = 0;
    // Whether a command can reach the controller now. A request made while
    // it cannot is refused, never held for later.
    virtual bool Connected() const { return State() == LinkState::Reporting || State() == LinkState::Silent; }
    virtual RotatorLimits Limits() const { return {}; }
    virtual RotatorCapabilities Capabilities() const { return {}; }
    // A short description for the status of the link ("GS-232B on /dev/ttyUSB0").
    virtual std::string Description() const = 0;
};

}  // namespace virelo
