#include "platform/RotorDatagramInput.h"

#include "core/datagram.h"
#include "core/error.h"
#include "core/listener_config.h"
#include "platform/DatagramReader.h"
#include "platform/Ipv4.h"

#include <algorithm>
#include <cmath>

namespace virelo {

RotorDatagramInput::RotorDatagramInput(Format format, QObject* parent) : QObject(parent), format_(format)
{
    statusTimer_.setSingleShot(true);
    connect(&statusTimer_, &QTimer::timeout, this, [this] { SendStatus(); });
    idleStatus_.setInterval(kIdleStatusMs);
    connect(&idleStatus_, &QTimer::timeout, this, [this] {
        SendStatus(true);
        SendOtherStatus(true);
    });
    othersTimer_.setSingleShot(true);
    connect(&othersTimer_, &QTimer::timeout, this, [this] { SendOtherStatus(false); });
}

void RotorDatagramInput::SetOtherHeading(const std::string& rotorName, double azimuth)
{
    if (!std::isfinite(azimuth)) return;
    auto it = std::find_if(others_.begin(), others_.end(), [&](const OtherStatus& o) { return o.name == rotorName; });
    if (it == others_.end()) it = others_.insert(others_.end(), OtherStatus{rotorName, azimuth, std::nullopt});
    it->heading = azimuth;
    if (format_ != Format::N1mm || !socket_ || othersTimer_.isActive()) return;
    if (sinceOthers_.isValid() && sinceOthers_.elapsed() < kStatusIntervalMs)
        othersTimer_.start(static_cast<int>(kStatusIntervalMs - sinceOthers_.elapsed()));
    else
        SendOtherStatus(false);
}

void RotorDatagramInput::ForgetOtherHeadings()
{
    others_.clear();
    othersTimer_.stop();
}

void RotorDatagramInput::SendOtherStatus(bool again)
{
    if (!socket_ || statusPort_ == 0) return;
    for (OtherStatus& o : others_) {
        const std::string text = FormatN1mmHeading(o.name, o.heading);
        if (!again && o.sent && FormatN1mmHeading(o.name, *o.sent) == text) continue;
        socket_->writeDatagram(text.data(), static_cast<qint64>(text.size()), statusAddress_, statusPort_);
        o.sent = o.heading;
    }
    sinceOthers_.start();
}

RotorDatagramInput::~RotorDatagramInput()
{
    Stop();
}

void RotorDatagramInput::Start(const std::string& address, std::uint16_t port)
{
    Stop();
    const auto ip = BindableIpv4(address);
    const char* what = format_ == Format::Pst ? "PST rotor input" : "N1MM rotor input";
    if (!ip) throw Error(ErrorKind::Network, std::string(what) + ": \"" + address + "\" is not an IPv4 address.");
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(*ip, port, QAbstractSocket::DontShareAddress))
        throw Error(ErrorKind::Network, std::string(what) + ": cannot listen on " + ip->toString().toStdString() + ":" +
                    std::to_string(port) + ": " + socket->errorString().toStdString());
    connect(socket.get(), &QUdpSocket::readyRead, this, &RotorDatagramInput::ReadPending);
    socket_ = std::move(socket);
    sentHeading_.reset();
    for (OtherStatus& o : others_) o.sent.reset();
    if (format_ == Format::N1mm) {
        idleStatus_.start();
        if (heading_) SendStatus();
    }
}

void RotorDatagramInput::Stop()
{
    statusTimer_.stop();
    othersTimer_.stop();
    idleStatus_.stop();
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
        throw Error(ErrorKind::Network, "N1MM rotor input: \"" + address + "\" is not an address to send to.");
    statusAddress_ = *ip;
    statusPort_ = port;
    sentHeading_.reset();
    for (OtherStatus& o : others_) o.sent.reset();
}

void RotorDatagramInput::SetHeading(double azimuth)
{
    if (!std::isfinite(azimuth)) return;
    heading_ = azimuth;
    if (format_ != Format::N1mm || !socket_ || statusTimer_.isActive()) return;
    if (sinceStatus_.isValid() && sinceStatus_.elapsed() < kStatusIntervalMs)
        statusTimer_.start(static_cast<int>(kStatusIntervalMs - sinceStatus_.elapsed()));
    else
        SendStatus();
}

void RotorDatagramInput::SendStatus(bool again)
{
    if (!socket_ || !heading_ || statusPort_ == 0) return;
    const std::string text = FormatN1mmHeading(rotorName_, *heading_);
    // Reports name the heading in tenths; a change below that is no change.
    if (!again && sentHeading_ && FormatN1mmHeading(rotorName_, *sentHeading_) == text) return;
    socket_->writeDatagram(text.data(), static_cast<qint64>(text.size()), statusAddress_, statusPort_);
    sentHeading_ = heading_;
    sinceStatus_.start();
    idleStatus_.start();  // the next repeat is a full period after any report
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
    const RotorCommand command =
        format_ == Format::Pst ? DecodePstDatagram(bytes) : DecodeN1mmDatagram(bytes, acceptAny_ ? std::string() : rotorName_);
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
        if (heading_ && socket_) {
            const std::string text = FormatPstHeading(*heading_);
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
