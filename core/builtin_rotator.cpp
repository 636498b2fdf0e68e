#include "core/builtin_rotator.h"

#include <exception>

namespace virelo {

void BuiltinRotator::TurnTo(std::int32_t azimuth)
{
    FormatCommand(Command, azimuth);
    SendCommand(Command, port_);
}

void BuiltinRotator::Stop()
{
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
    if (state_ != LinkState::Reporting) SetLinkState(LinkState::Reporting, "");
    if (!events_) return;
    if (report.kind == ReportKind::Valid)
        events_->HeadingReported(*report.value, report.shown);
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
    try {
        port_.ClearBuffer(true, false);
    } catch (const std::exception& e) {
        if (events_) events_->RotatorFault(e.what());
    }
}

}  // namespace virelo
