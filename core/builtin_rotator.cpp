/*
 * Drives the built-in three-digit protocol over a serial port. It turns azimuth commands into
 * CommandState text sent on port_, and turns incoming frames into RotatorEvents calls.
 * ReceiveReport reads a frame, and Dispatch reports it.
 */
#include "core/builtin_rotator.h"

#include <cmath>
#include <exception>
#include <limits>

namespace virelo {

void BuiltinRotator::TurnTo(double azimuth, double)
{
    // Whole numbers pass unchanged (START may carry any 32-bit number).
    const double whole = std::round(azimuth);
    // A rounded value outside the 32-bit range is sent as 0.
    const auto value = whole >= std::numeric_limits<std::int32_t>::min() && whole <= std::numeric_limits<std::int32_t>::max()
                           ? static_cast<std::int32_t>(whole)
                           : 0;
    // Cleared so that StopPending reflects only a stop that is still queued.
    lastWasStop_ = false;
    FormatCommand(Command, value);
    SendCommand(Command, port_);
}

void BuiltinRotator::Stop()
{
    lastWasStop_ = true;
    SendStop(port_);
}

std::string BuiltinRotator::Description() const
{
    return "DDD CR";
}

void BuiltinRotator::SetLinkState(LinkState state, const std::string& text)
{
    state_ = state;
    if (events_) events_->LinkStateChanged(state, text);
}

void BuiltinRotator::Dispatch(const ParsedReport& report)
{
    // The first report of any kind marks the link as Reporting, even with no events attached.
    if (state_ != LinkState::Reporting) SetLinkState(LinkState::Reporting, "");
    if (!events_) return;
    if (report.kind == ReportKind::Valid)
        events_->HeadingReported(HeadingReport{static_cast<double>(*report.value), 0.0, report.value, report.shown, {}});
    else
        events_->ReportRejected(report.shown, report.value);
}

void BuiltinRotator::ReceiveReport()
{
    try {
        std::string frame;
        port_.ReadStr(frame, 4);
        Dispatch(ParseReport(frame));
    } catch (const std::exception& e) {
        if (events_) events_->RotatorFault(e.what());
    }
    // A separate try block, so the input queue is emptied even when reading or dispatching threw.
    try {
        port_.ClearBuffer(true, false);
    } catch (const std::exception& e) {
        if (events_) events_->RotatorFault(e.what());
    }
}

}  // namespace virelo
