/*
 * Listens on a UDP port for rotor datagrams, decodes each through format_.decode, and turns them
 * into turn, stop, park or rejection signals. It also sends headings back in one of two ways: as
 * an answer to a query, to the asker one port above the listening port, or as status reports to a
 * set destination. statuses_ keeps one status per rotor; the first is this input's own rotor and
 * the rest are other rotors' headings added by name. Each status throttles its reports to one per
 * kStatusIntervalMs and repeats the last one after repeatPeriod_.
 */
#include "platform/RotorDatagramInput.h"

#include "core/datagram.h"
#include "core/error.h"
#include "core/listener_config.h"
#include "platform/DatagramReader.h"
#include "platform/Ipv4.h"

#include <algorithm>
#include <cmath>

namespace virelo {

RotorDatagramInput::RotorDatagramInput(const RotorDatagramFormat& format, QObject* parent) : QObject(parent), format_(format)
{
    // The own rotor's status comes first and is never removed; SetRotorName, SetHeading and
    // ForgetOtherHeadings rely on index 0 existing.
    AddStatus({});
}

RotorDatagramInput::RotorStatus& RotorDatagramInput::AddStatus(const std::string& name)
{
    auto status = std::make_unique<RotorStatus>();
    // The status is held through a unique_ptr, so its address, captured by the timer lambdas,
    // stays valid as statuses_ grows.
    RotorStatus* s = status.get();
    s->name = name;
    s->throttle.setSingleShot(true);
    connect(&s->throttle, &QTimer::timeout, this, [this, s] { SendStatus(*s, false); });
    s->repeat.setSingleShot(true);
    connect(&s->repeat, &QTimer::timeout, this, [this, s] { SendStatus(*s, true); });
    statuses_.push_back(std::move(status));
    return *s;
}

void RotorDatagramInput::SetRotorName(const std::string& name)
{
    rotorName_ = name;
    statuses_.front()->name = name;
}

void RotorDatagramInput::SetStatusRepeat(std::chrono::milliseconds period)
{
    repeatPeriod_ = period;
    for (auto& status : statuses_)
        if (status->repeat.isActive()) status->repeat.start(period);
}

void RotorDatagramInput::SetOtherHeading(const std::string& rotorName, double azimuth)
{
    // The search skips the first entry, so a rotor with the same name as the own one still gets
    // its own status.
    auto it = std::find_if(statuses_.begin() + 1, statuses_.end(),
                           [&](const std::unique_ptr<RotorStatus>& s) { return s->name == rotorName; });
    Update(it != statuses_.end() ? **it : AddStatus(rotorName), azimuth);
}

void RotorDatagramInput::ForgetOtherHeadings()
{
    // Destroying the removed statuses destroys their timers too, so no pending report fires for
    // them.
    statuses_.erase(statuses_.begin() + 1, statuses_.end());
}

void RotorDatagramInput::Update(RotorStatus& status, double azimuth)
{
    if (!std::isfinite(azimuth)) return;
    status.heading = azimuth;
    // An armed throttle will send the newest heading when it fires, since heading was just stored.
    if (format_.reply != RotorDatagramFormat::Reply::StatusReports || !socket_ || status.throttle.isActive()) return;
    // Example: if the last report left 100 ms ago, the throttle fires after kStatusIntervalMs
    // minus 100 ms.
    if (status.since.isValid() && status.since.elapsed() < kStatusIntervalMs)
        status.throttle.start(static_cast<int>(kStatusIntervalMs - status.since.elapsed()));
    else
        SendStatus(status, false);
}

void RotorDatagramInput::SendStatus(RotorStatus& status, bool again)
{
    // Nothing is sent before a heading is known or while no destination port is set.
    if (!socket_ || !status.heading || statusPort_ == 0) return;
    const std::string text = format_.heading(status.name, *status.heading);
    // Reports name the heading in tenths; a change below that is no change.
    if (!again && status.sent && format_.heading(status.name, *status.sent) == text) return;
    socket_->writeDatagram(text.data(), static_cast<qint64>(text.size()), statusAddress_, statusPort_);
    status.sent = status.heading;
    status.since.start();
    // Every report, repeated or not, restarts the repeat timer, so an unchanged heading goes out
    // again each repeatPeriod_.
    status.repeat.start(repeatPeriod_);
}

RotorDatagramInput::~RotorDatagramInput()
{
    Stop();
}

void RotorDatagramInput::Start(const std::string& address, std::uint16_t port)
{
    Stop();
    const auto ip = BindableIpv4(address);
    const std::string what(format_.inputName);
    if (!ip) throw Error(ErrorKind::Network, what + ": \"" + address + "\" is not an IPv4 address.");
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(*ip, port, QAbstractSocket::DontShareAddress))
        throw Error(ErrorKind::Network, what + ": cannot listen on " + ip->toString().toStdString() + ":" +
                    std::to_string(port) + ": " + socket->errorString().toStdString());
    connect(socket.get(), &QUdpSocket::readyRead, this, &RotorDatagramInput::ReadPending);
    socket_ = std::move(socket);
    if (format_.reply != RotorDatagramFormat::Reply::StatusReports) return;
    // Clearing what was sent makes a (re)start report every known heading at once, even one equal
    // to the last report.
    for (auto& status : statuses_) {
        status->sent.reset();
        if (status->heading) SendStatus(*status, false);
    }
}

void RotorDatagramInput::Stop()
{
    for (auto& status : statuses_) {
        status->throttle.stop();
        status->repeat.stop();
    }
    if (!socket_) return;
    socket_->disconnect(this);
    socket_->close();
    socket_.reset();
}

std::uint16_t RotorDatagramInput::Port() const
{
    return socket_ ? socket_->localPort() : 0;
}

void RotorDatagramInput::SetStatusDestination(const std::string& address, std::uint16_t port)
{
    const auto ip = BindableIpv4(address);
    if (!ip || ip->isNull() || *ip == QHostAddress::AnyIPv4)
        throw Error(ErrorKind::Network, std::string(format_.inputName) + ": \"" + address + "\" is not an address to send to.");
    statusAddress_ = *ip;
    statusPort_ = port;
    // The new destination has heard nothing yet, so the next report goes out even if it is
    // unchanged.
    for (auto& status : statuses_) status->sent.reset();
}

void RotorDatagramInput::SetHeading(double azimuth)
{
    if (!std::isfinite(azimuth)) return;
    heading_ = azimuth;
    Update(*statuses_.front(), azimuth);
}

void RotorDatagramInput::ReadPending()
{
    ReadDatagrams(socket_, scratch_, static_cast<qint64>(kMaxDatagram),
                  [this](const QByteArray& payload, const QHostAddress& sender) { Handle(payload, sender); });
}

namespace {

QString RotorName(const RotorCommand& command)
{
    return QString::fromUtf8(command.rotor.data(), static_cast<qsizetype>(command.rotor.size()));
}

}  // namespace

void RotorDatagramInput::Handle(const QByteArray& payload, const QHostAddress& sender)
{
    const std::string_view bytes(payload.constData(), static_cast<std::size_t>(payload.size()));
    const RotorCommand command = format_.decode(bytes, acceptAny_ ? std::string() : rotorName_);
    switch (command.kind) {
    case RotorCommandKind::TurnTo:
        emit turnRequested(command.azimuth, command.bidirectional, RotorName(command), command.band.value_or(0));
        break;
    case RotorCommandKind::Stop:
        emit stopRequested(RotorName(command), command.band.value_or(0));
        break;
    case RotorCommandKind::Park:
        emit parkRequested();
        break;
    case RotorCommandKind::Query:
        if (heading_ && socket_ && format_.reply == RotorDatagramFormat::Reply::ToAsker) {
            const std::string text = format_.heading(rotorName_, *heading_);
            // At listening port 65535 this wraps to 0, and no answer is sent.
            const quint16 replyPort = static_cast<quint16>(socket_->localPort() + 1);
            if (replyPort != 0)
                socket_->writeDatagram(text.data(), static_cast<qint64>(text.size()), sender, replyPort);
        }
        break;
    case RotorCommandKind::Rejected:
        emit datagramRejected(QString::fromUtf8(command.reason.data(), static_cast<qsizetype>(command.reason.size())));
        break;
    }
}

}  // namespace virelo
