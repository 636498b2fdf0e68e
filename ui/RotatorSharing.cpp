/*
 * Connects three outside control inputs (a rotctld server, PST datagrams and N1MM datagrams) to
 * rotator sessions. The main session comes from the constructor; SetRotators adds other named
 * sessions with their bands and chooses the active one. PST commands go to Active(), N1MM turn and
 * stop go through Route, and N1MM park goes to the main session. Apply starts, restarts or stops
 * each input from ControllerSettings and keeps the applied settings, which Route also reads. As a
 * session observer it passes headings back to the inputs.
 */
#include "ui/RotatorSharing.h"

#include "core/error.h"
#include "platform/RotctldServer.h"
#include "platform/RotorDatagramInput.h"

#include "core/rotor_datagrams.h"

#include <exception>

namespace virelo {

namespace {

// Runs `start`; a failure is added to `failures` with what failed in front.
void Try(std::vector<std::string>& failures, const char* what, const std::function<void()>& start)
{
    // Each input starts on its own, so one failure does not keep the others from starting; the
    // caller receives every failure together.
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
    // PST datagrams name no rotor. Active() is read again for each command, so a change made by
    // SetRotators applies from the next command on.
    connect(pst_.get(), &RotorDatagramInput::turnRequested, this, [this](double azimuth, bool bothWays) {
        RotatorSession& s = Active();
        Request(s, "PST", [&] { s.TurnTo(azimuth, std::nullopt, false, bothWays); });
    });
    connect(pst_.get(), &RotorDatagramInput::stopRequested, this, [this] {
        RotatorSession& s = Active();
        Request(s, "PST", [&] { s.Stop(); });
    });
    connect(pst_.get(), &RotorDatagramInput::parkRequested, this, [this] {
        RotatorSession& s = Active();
        Request(s, "PST", [&] { s.Park(); });
    });
    // When Route returns null it has already announced the refusal, and the command is dropped.
    connect(n1mm_.get(), &RotorDatagramInput::turnRequested, this,
            [this](double azimuth, bool bothWays, const QString& rotor, double band) {
                if (RotatorSession* s = Route(rotor, band))
                    Request(*s, "N1MM", [&] { s->TurnTo(azimuth, std::nullopt, false, bothWays); });
            });
    connect(n1mm_.get(), &RotorDatagramInput::stopRequested, this, [this](const QString& rotor, double band) {
        if (RotatorSession* s = Route(rotor, band)) Request(*s, "N1MM", [&] { s->Stop(); });
    });
    // Park from N1MM is not routed and always goes to the main session.
    connect(n1mm_.get(), &RotorDatagramInput::parkRequested, this,
            [this] { Request(session_, "N1MM", [&] { session_.Park(); }); });
    for (RotorDatagramInput* input : {pst_.get(), n1mm_.get()}) {
        const char* who = input == pst_.get() ? "PST" : "N1MM";
        connect(input, &RotorDatagramInput::datagramRejected, this, [this, who](const QString& reason) {
            session_.Announce(std::string(who) + ": команда отклонена: " + reason.toStdString());
        });
    }
    // After subscribing, the current heading is passed on once, so the inputs can report it before
    // the first change arrives.
    session_.Subscribe(this);
    if (session_.HeadingKnown()) HeadingApplied(session_, {});
}

// Unsubscribes from every session it subscribed to, so those sessions must still exist when this
// runs.
RotatorSharing::~RotatorSharing()
{
    session_.Unsubscribe(this);
    for (const Rotator& r : others_) r.session->Unsubscribe(this);
}

template <class F>
void RotatorSharing::Request(RotatorSession& session, const char* who, F&& request)
{
    try {
        request();
    } catch (const std::exception& e) {
        // The datagram's sender gets no answer either way; the operator must hear of it.
        session.Announce(std::string(who) + ": " + e.what());
    }
}

RotatorSession& RotatorSharing::Active() const
{
    // active_ 0 is the main session and 1..size are others_ shifted by one. An out-of-range value
    // falls back to the main session: with two others, active_ 3 gives the main session.
    if (active_ == 0 || active_ > others_.size()) return session_;
    return *others_[active_ - 1].session;
}

RotatorSession* RotatorSharing::Route(const QString& rotor, double band)
{
    // One rotator: the input itself refused commands for another name.
    if (others_.empty()) return &session_;
    // Index 0 is the main session under applied_'s N1MM rotor name and bands, and index i is
    // others_[i-1], matching active_'s numbering.
    std::vector<RotorRoute> routes;
    routes.push_back({applied_.n1mmRotorName, applied_.bands});
    for (const Rotator& r : others_) routes.push_back({r.name, r.bands});
    const std::string name = rotor.toStdString();
    RotorCommand command;
    command.rotor = name;
    // A band of 0 or less counts as no band given and is left unset.
    if (band > 0) command.band = band;
    if (const auto index = RouteRotorCommand(command, routes, active_))
        return *index == 0 ? &session_ : others_[*index - 1].session;
    // The refusal names whichever of the rotor and the band the command carried.
    std::string what = "N1MM: команда отклонена: нет ротатора";
    if (!name.empty()) what += " «" + name + "»";
    if (band > 0) what += (name.empty() ? " для диапазона " : " и ротатора для диапазона ") + QString::number(band).toStdString() + " МГц";
    session_.Announce(what);
    return nullptr;
}

void RotatorSharing::SetRotators(std::vector<Rotator> others, std::size_t active)
{
    // Sessions are unsubscribed before the list is replaced, so a session dropped from the new
    // list no longer calls back; those kept are subscribed again below.
    for (const Rotator& r : others_) r.session->Unsubscribe(this);
    others_ = std::move(others);
    active_ = active;
    // With several rotators the input accepts any rotor name and Route chooses; with one rotator
    // the input refuses other names itself.
    n1mm_->SetAcceptAnyRotor(!others_.empty());
    // Headings of the previous rotators are forgotten, and the loop below re-sends those of
    // sessions whose heading is known.
    n1mm_->ForgetOtherHeadings();
    if (Active().HeadingKnown()) pst_->SetHeading(Active().MapHeading().azimuth);
    for (const Rotator& r : others_) {
        r.session->Subscribe(this);
        if (r.session->HeadingKnown()) HeadingApplied(*r.session, {});
    }
}

std::vector<std::string> RotatorSharing::Apply(const ControllerSettings& s)
{
    std::vector<std::string> failures;
    const ControllerSettings& was = applied_;
    // was refers to applied_ itself, so every comparison must be made before applied_ is
    // overwritten two lines below, or all three flags would read as unchanged.
    const bool rotctldSame = was.rotctldAddress == s.rotctldAddress && was.rotctldPort == s.rotctldPort;
    const bool pstSame = was.pstAddress == s.pstAddress && was.pstPort == s.pstPort;
    const bool n1mmSame = was.n1mmAddress == s.n1mmAddress && was.n1mmPort == s.n1mmPort &&
                          was.n1mmRotorName == s.n1mmRotorName && was.n1mmReplyAddress == s.n1mmReplyAddress &&
                          was.n1mmReplyPort == s.n1mmReplyPort;
    applied_ = s;
    // A disabled input is stopped. An enabled one restarts only if its settings changed or it is
    // not running, for example after a failed start.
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
        // Rotor name, rotor acceptance and reply destination are set before Start, and a change to
        // any of them restarts the input.
        Try(failures, "N1MM", [&] {
            n1mm_->SetRotorName(s.n1mmRotorName);
            n1mm_->SetAcceptAnyRotor(!others_.empty());
            n1mm_->SetStatusDestination(s.n1mmReplyAddress, static_cast<std::uint16_t>(s.n1mmReplyPort));
            n1mm_->Start(s.n1mmAddress, static_cast<std::uint16_t>(s.n1mmPort));
        });
    }
    return failures;
}

void RotatorSharing::HeadingApplied(RotatorSession& session, const std::string&)
{
    const double heading = session.MapHeading().azimuth;
    // "AZ?" tells where the rotator that PST turns points.
    if (&session == &Active()) pst_->SetHeading(heading);
    if (&session == &session_) {
        n1mm_->SetHeading(heading);
        return;
    }
    // Other rotators' headings reach N1MM under their names; unnamed rotators are skipped.
    for (const Rotator& r : others_)
        if (r.session == &session && !r.name.empty()) n1mm_->SetOtherHeading(r.name, heading);
}

}  // namespace virelo
