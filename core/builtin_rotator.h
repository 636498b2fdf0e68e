#pragma once

#include "core/interfaces.h"
#include "core/rotator.h"
#include "core/rotator_protocol.h"

#include <string>

namespace virelo {

// The built-in three-digit protocol (core/rotator_protocol.h) over a serial
// port. The port adapter tells it when a CR has arrived (ReceiveReport) and
// when the device went away or came back (SetLinkState). Azimuth only:
// whole degrees, no elevation, no park.
class BuiltinRotator : public Rotator {
public:
    explicit BuiltinRotator(SerialPort& port) : port_(port) {}

    // The turn command being sent.
    CommandState Command;

    void SetEvents(RotatorEvents* events) override { events_ = events; }
    // "DDD" CR of the azimuth rounded to whole degrees; the elevation is not
    // sent. A failed transmission raises with the port's error.
    void TurnTo(double azimuth, double elevation) override;
    // A lone CR.
    void Stop() override;
    bool StopPending() const override { return lastWasStop_ && port_.OutputPending(); }
    LinkState State() const override { return state_; }
    // The controller need not have reported yet: an open port takes commands.
    bool Connected() const override { return port_.IsOpen(); }
    // 0..360 and no elevation axis.
    RotatorLimits Limits() const override { return {0, 360, 0, 0}; }
    RotatorCapabilities Capabilities() const override { return {.park = false, .wholeDegrees = true}; }
    std::string Description() const override;

    // One run of the receive procedure, after a CR has arrived: read at
    // most 4 waiting characters, check them (ParseReport), report the
    // result, and empty the input queue so the next report starts clean.
    // Failures of the port or of the event handlers become RotatorFault;
    // nothing raises, so the link never stops listening.
    void ReceiveReport();

    void SetLinkState(LinkState state, const std::string& text);

private:
    void Dispatch(const ParsedReport& report);

    SerialPort& port_;
    RotatorEvents* events_ = nullptr;
    LinkState state_ = LinkState::Closed;
    bool lastWasStop_ = false;
};

}  // namespace virelo
