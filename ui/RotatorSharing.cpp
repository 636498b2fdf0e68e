#include "ui/RotatorSharing.h"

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

RotatorSharing::RotatorSharing(RotatorSession& session, QObject* parent)
    : QObject(parent),
      session_(session),
      backend_(session),
      server_(std::make_unique<RotctldServer>(backend_)),
      pst_(std::make_unique<RotorDatagramInput>(RotorDatagramInput::Format::Pst)),
      n1mm_(std::make_unique<RotorDatagramInput>(RotorDatagramInput::Format::N1mm))
{
    for (RotorDatagramInput* input : {pst_.get(), n1mm_.get()}) {
        const char* who = input == pst_.get() ? "PST" : "N1MM";
        connect(input, &RotorDatagramInput::turnRequested, this, [this, who](double azimuth, bool bothWays) {
            Request(who, [&] { session_.TurnTo(azimuth, std::nullopt, false, bothWays); });
        });
        connect(input, &RotorDatagramInput::stopRequested, this,
                [this, who] { Request(who, [&] { session_.Stop(); }); });
        connect(input, &RotorDatagramInput::parkRequested, this,
                [this, who] { Request(who, [&] { session_.Park(); }); });
        connect(input, &RotorDatagramInput::datagramRejected, this, [this, who](const QString& reason) {
            session_.Announce(std::string(who) + ": команда отклонена: " + reason.toStdString());
        });
    }
    session_.Subscribe(this);
    if (session_.HeadingKnown()) HeadingApplied(session_, {});
}

RotatorSharing::~RotatorSharing()
{
    session_.Unsubscribe(this);
}

template <class F>
void RotatorSharing::Request(const char* who, F&& request)
{
    try {
        request();
    } catch (const std::exception& e) {
        // The datagram's sender gets no answer either way; the operator must hear of it.
        session_.Announce(std::string(who) + ": " + e.what());
    }
}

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

void RotatorSharing::HeadingApplied(RotatorSession& session, const std::string&)
{
    const double heading = session.MapHeading().azimuth;
    pst_->SetHeading(heading);
    n1mm_->SetHeading(heading);
}

}  // namespace virelo
