/*
 * Routes rotator commands that arrive as UDP datagrams from PST, N1MM and WSJT-X inputs to the
 * rotator sessions, and feeds headings back to those inputs. SetRotators sets the rotator list and
 * the active index. Apply starts or stops each input from the settings, restarting an input only
 * when its settings changed or it is not running. PST commands go to the active rotator; N1MM
 * turns and stops are routed by rotor name and band, and N1MM park goes to the first rotator.
 * Command failures and rejected datagrams are announced to the operator through the first
 * rotator's session.
 */
#include "station/RotatorSharing.h"

#include "core/error.h"
#include "core/rotor_datagrams.h"
#include "platform/RotorDatagramInput.h"
#include "station/WsjtxInput.h"

#include <exception>

namespace virelo {

namespace {

// What an input listens on and how it answers: when this is unchanged, a
// running input is left alone.
struct InputSettings {
    bool enabled = false;
    std::string address;
    int port = 0;
    std::string rotorName, replyAddress;
    int replyPort = 0;
    // The defaulted comparison covers every field; PST has no rotor name or reply destination, so
    // those stay empty and zero.
    bool operator==(const InputSettings&) const = default;
};

InputSettings PstSettings(const ControllerSettings& s)
{
    return {s.pstEnabled, s.pstAddress, s.pstPort, {}, {}, 0};
}

InputSettings N1mmSettings(const ControllerSettings& s)
{
    return {s.n1mmEnabled, s.n1mmAddress, s.n1mmPort, s.n1mmRotorName, s.n1mmReplyAddress, s.n1mmReplyPort};
}

}  // namespace

RotatorSharing::RotatorSharing(QObject* parent)
    : QObject(parent),
      pst_(std::make_unique<RotorDatagramInput>(RotorDatagramFormatNamed("pst"))),
      n1mm_(std::make_unique<RotorDatagramInput>(RotorDatagramFormatNamed("n1mm"))),
      wsjtx_(std::make_unique<WsjtxInput>())
{
    // The active rotator is looked up for each datagram, so a change of active rotator applies to
    // the next command.
    connect(pst_.get(), &RotorDatagramInput::turnRequested, this, [this](double azimuth, bool bothWays) {
        RotatorSession& s = Active();
        Request(s, "PST", [&] { s.TurnTo(azimuth, TurnHow::EitherEnd(bothWays)); });
    });
    connect(pst_.get(), &RotorDatagramInput::stopRequested, this, [this] {
        RotatorSession& s = Active();
        Request(s, "PST", [&] { s.Stop(); });
    });
    connect(pst_.get(), &RotorDatagramInput::parkRequested, this, [this] {
        RotatorSession& s = Active();
        Request(s, "PST", [&] { s.Park(); });
    });
    connect(n1mm_.get(), &RotorDatagramInput::turnRequested, this,
            [this](double azimuth, bool bothWays, const QString& rotor, double band) {
                if (RotatorSession* s = Route(rotor, band))
                    Request(*s, "N1MM", [&] { s->TurnTo(azimuth, TurnHow::EitherEnd(bothWays)); });
            });
    connect(n1mm_.get(), &RotorDatagramInput::stopRequested, this, [this](const QString& rotor, double band) {
        if (RotatorSession* s = Route(rotor, band)) Request(*s, "N1MM", [&] { s->Stop(); });
    });
    // Park carries no rotor name or band, so it always goes to the first rotator.
    connect(n1mm_.get(), &RotorDatagramInput::parkRequested, this, [this] {
        if (!rotators_.empty()) Request(First(), "N1MM", [&] { First().Park(); });
    });
    for (RotorDatagramInput* input : {pst_.get(), n1mm_.get()}) {
        const char* who = input == pst_.get() ? "PST" : "N1MM";
        connect(input, &RotorDatagramInput::datagramRejected, this, [this, who](const QString& reason) {
            Announce(std::string(who) + ": команда отклонена: " + reason.toStdString());
        });
    }
}

RotatorSharing::~RotatorSharing()
{
    Unsubscribe();
}

void RotatorSharing::Unsubscribe()
{
    for (const Rotator& r : rotators_) r.session->Unsubscribe(this);
}

template <class F>
void RotatorSharing::Request(RotatorSession& session, const char* who, F&& request)
{
    // The request runs synchronously, so the by-reference captures of the callers stay valid.
    try {
        request();
    } catch (const std::exception& e) {
        // The datagram's sender gets no answer either way; the operator must hear of it.
        session.Announce(std::string(who) + ": " + e.what());
    }
}

void RotatorSharing::Announce(const std::string& text)
{
    if (!rotators_.empty()) First().Announce(text);
}

RotatorSession& RotatorSharing::Active() const
{
    // An active_ out of range falls back to the first rotator.
    return *rotators_.at(active_ < rotators_.size() ? active_ : 0).session;
}

RotatorSession* RotatorSharing::Route(const QString& rotor, double band)
{
    if (rotators_.empty()) return nullptr;
    // One rotator: the input itself refused commands for another name.
    if (rotators_.size() == 1) return &First();
    std::vector<RotorRoute> routes;
    for (const Rotator& r : rotators_) routes.push_back({r.name, r.bands});
    const std::string name = rotor.toStdString();
    RotorCommand command;
    command.rotor = name;
    // A band of zero or less means that no band was given.
    if (band > 0) command.band = band;
    if (const auto index = RouteRotorCommand(command, routes, active_)) return rotators_[*index].session;
    std::string what = "N1MM: команда отклонена: нет ротатора";
    if (!name.empty()) what += " «" + name + "»";
    // Example: rotor "A" on 14 MHz that cannot be routed yields the message ending «A» и ротатора
    // для диапазона 14 МГц.
    if (band > 0)
        what += (name.empty() ? " для диапазона " : " и ротатора для диапазона ") +
                QString::number(band).toStdString() + " МГц";
    Announce(what);
    return nullptr;
}

void RotatorSharing::SetRotators(std::vector<Rotator> rotators, std::size_t active)
{
    Unsubscribe();
    rotators_ = std::move(rotators);
    active_ = active;
    // With several rotators the input passes every rotor name on, and Route decides which one
    // takes it.
    n1mm_->SetAcceptAnyRotor(rotators_.size() > 1);
    n1mm_->ForgetOtherHeadings();
    std::vector<WsjtxInput::Rotator> wsjtx;
    for (const Rotator& r : rotators_) wsjtx.push_back({r.session, r.bands});
    wsjtx_->SetRotators(std::move(wsjtx), active);
    if (rotators_.empty()) return;
    // The input's own rotor name is the first rotator's name.
    n1mm_->SetRotorName(rotators_.front().name);
    for (const Rotator& r : rotators_) {
        r.session->Subscribe(this);
        // Known headings are pushed at once, so the inputs can answer before the next report.
        if (r.session->HeadingKnown()) HeadingApplied(*r.session, {});
    }
}

std::vector<std::string> RotatorSharing::Apply(const ControllerSettings& s)
{
    std::vector<std::string> failures;
    const auto start = [&](RotorDatagramInput& input, const InputSettings& now, const InputSettings& was,
                           const char* who, const std::function<void()>& setUp) {
        // A disabled input is stopped on every Apply.
        if (!now.enabled) {
            input.Stop();
            return;
        }
        // The first Apply always starts the enabled inputs; after that, unchanged settings with a
        // running input are left alone.
        if (appliedOnce_ && now == was && input.Active()) return;
        try {
            setUp();
            input.Start(now.address, static_cast<std::uint16_t>(now.port));
        } catch (const std::exception& e) {
            // A failed start is reported with the input's label; the input stays inactive, so the
            // next Apply tries it again.
            failures.push_back(std::string(who) + ": " + e.what());
        }
    };
    start(*pst_, PstSettings(s), PstSettings(applied_), "PST", [] {});
    start(*n1mm_, N1mmSettings(s), N1mmSettings(applied_), "N1MM", [&] {
        n1mm_->SetRotorName(s.n1mmRotorName);
        n1mm_->SetAcceptAnyRotor(rotators_.size() > 1);
        n1mm_->SetStatusDestination(s.n1mmReplyAddress, static_cast<std::uint16_t>(s.n1mmReplyPort));
    });
    for (auto& f : wsjtx_->Apply(s)) failures.push_back(std::move(f));
    // applied_ is stored even when inputs failed, because retries depend on Active(), not on the
    // settings differing.
    applied_ = s;
    appliedOnce_ = true;
    return failures;
}

void RotatorSharing::HeadingApplied(RotatorSession& session, const std::string&)
{
    // PST reports the active rotator's heading and N1MM reports the first rotator's. Other
    // rotators reach N1MM by name, and unnamed ones are not reported. One session can be both
    // active and first.
    const double heading = session.MapHeading().azimuth;
    // "AZ?" tells where the rotator that PST turns points.
    if (&session == &Active()) pst_->SetHeading(heading);
    if (&session == &First()) {
        n1mm_->SetHeading(heading);
        return;
    }
    for (const Rotator& r : rotators_)
        if (r.session == &session && !r.name.empty()) n1mm_->SetOtherHeading(r.name, heading);
}

}  // namespace virelo
