#pragma once

// A rotator as the station sees it: azimuths in, headings and link states
// out. Every backend (the built-in three-digit protocol on the serial port, a
// Hamlib model on its worker thread, a network rotator) sits behind this, and
// every call and event happens on the GUI thread.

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

// The controller's mechanical range in degrees (overlap rotators: 0..450,
// -180..180 and so on). Map azimuths are always 0..360.
struct RotatorLimits {
    double minAzimuth = 0;
    double maxAzimuth = 360;
    double minElevation = 0;
    double maxElevation = 90;
};

// What a rotator reports to the station.
class RotatorEvents {
public:
    virtual ~RotatorEvents() = default;
    // A heading the controller reported, as a map azimuth (whole degrees),
    // and the text the status line shows for it.
    virtual void HeadingReported(std::int32_t azimuth, const std::string& shown) = 0;
    // A report that was received but cannot be used. `value` is set when the
    // report did carry a number (one outside the valid range).
    virtual void ReportRejected(const std::string& shown, std::optional<std::int32_t> value) = 0;
    // A fault of the link or the controller, with the text to show.
    virtual void RotatorFault(const std::string& text) = 0;
    // The link changed state; `text` says why (may be empty).
    virtual void LinkStateChanged(LinkState state, const std::string& text) = 0;
};

class Rotator {
public:
    virtual ~Rotator() = default;

    // Events go to `events` until it is replaced; nullptr drops them.
    virtual void SetEvents(RotatorEvents* events) = 0;

    // Turn toward a map azimuth. A backend that sends at once raises
    // virelo::Error when the command cannot be sent; asynchronous backends
    // report failures through RotatorFault instead.
    virtual void TurnTo(std::int32_t azimuth) = 0;
    // Stop at once; ahead of anything still queued.
    virtual void Stop() = 0;
    // Send the antenna to its park position, where the controller has one.
    virtual void Park() { }

    virtual LinkState State() const = 0;
    virtual RotatorLimits Limits() const { return {}; }
    // A short description for the status of the link ("GS-232B on /dev/ttyUSB0").
    virtual std::string Description() const = 0;
};

}  // namespace virelo
