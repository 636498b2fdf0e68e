#include "ui/RotatorSharing.h"

#include "core/azimuth_range.h"
#include "core/error.h"
#include "platform/RotctldServer.h"
#include "platform/RotorDatagramInput.h"

#include <exception>

namespace virelo {

namespace {

// Runs `start`; a failure is added to `failures` with what failed in front.
void Try(std::vector<std::string>& failures, const char* what, const std::function<void()>& start)
{
    try {
        start();
    } catch (const std::exception& e) {
        failures.push_back(std::string(what) + ": " + e.what());
    }
}

}  // namespace

RotatorSharing::RotatorSharing(Actions actions, QObject* parent)
    : QObject(parent),
      actions_(std::move(actions)),
      backend_(StationRotctldBackend::Actions{actions_.turn, actions_.stop, actions_.park}),
      server_(std::make_unique<RotctldServer>(backend_)),
      pst_(std::make_unique<RotorDatagramInput>(RotorDatagramInput::Format::Pst)),
      n1mm_(std::make_unique<RotorDatagramInput>(RotorDatagramInput::Format::N1mm))
{
    for (RotorDatagramInput* input : {pst_.get(), n1mm_.get()}) {
        connect(input, &RotorDatagramInput::turnRequested, this, [this](double azimuth) {
            try {
                actions_.turn(MapAzimuth(azimuth));
            } catch (const std::exception&) {
                // The turn's failure is the controller's, and is shown as
                // such; the datagram's sender gets no answer either way.
            }
        });
        connect(input, &RotorDatagramInput::stopRequested, this, [this] {
            try {
                actions_.stop();
            } catch (const std::exception&) {
            }
        });
        connect(input, &RotorDatagramInput::parkRequested, this, [this] {
            try {
                if (actions_.park) actions_.park();
            } catch (const std::exception&) {
            }
        });
    }
}

RotatorSharing::~RotatorSharing() = default;

std::vector<std::string> RotatorSharing::Apply(const ControllerSettings& s)
{
    std::vector<std::string> failures;
    const ControllerSettings& was = applied_;
    const bool rotctldSame = was.rotctldAddress == s.rotctldAddress && was.rotctldPort == s.rotctldPort;
    const bool pstSame = was.pstAddress == s.pstAddress && was.pstPort == s.pstPort;
    const bool n1mmSame = was.n1mmAddress == s.n1mmAddress && was.n1mmPort == s.n1mmPort &&
                          was.n1mmRotorName == s.n1mmRotorName && was.n1mmReplyAddress == s.n1mmReplyAddress &&
                          was.n1mmReplyPort == s.n1mmReplyPort;
    applied_ = s;
    if (!s.rotctldEnabled)
        server_->Stop();
    else if (!rotctldSame || !server_->Active())
        Try(failures, "rotctld", [&] { server_->Start(s.rotctldAddress, static_cast<std::uint16_t>(s.rotctldPort)); });
    if (!s.pstEnabled)
        pst_->Stop();
    else if (!pstSame || !pst_->Active())
        Try(failures, "PST", [&] { pst_->Start(s.pstAddress, static_cast<std::uint16_t>(s.pstPort)); });
    if (!s.n1mmEnabled) {
        n1mm_->Stop();
    } else if (!n1mmSame || !n1mm_->Active()) {
        Try(failures, "N1MM", [&] {
            n1mm_->SetRotorName(s.n1mmRotorName);
            n1mm_->SetStatusDestination(s.n1mmReplyAddress, static_cast<std::uint16_t>(s.n1mmReplyPort));
            n1mm_->Start(s.n1mmAddress, static_cast<std::uint16_t>(s.n1mmPort));
        });
    }
    return failures;
}

void RotatorSharing::SetHeading(std::int32_t mapAzimuth)
{
    const std::int32_t shown = MapAzimuth(mapAzimuth);
    backend_.SetHeading(shown);
    pst_->SetHeading(shown);
    n1mm_->SetHeading(shown);
}

void RotatorSharing::ForgetHeading()
{
    backend_.ForgetHeading();
}

void RotatorSharing::SetRotator(const Rotator& rotator)
{
    backend_.SetLimits(rotator.Limits());
    backend_.SetDescription(rotator.Description());
}

void RotatorSharing::SetMoving(bool moving)
{
    backend_.SetMoving(moving);
}

}  // namespace virelo
