#include "platform/UdpServer.h"

#include "core/datagram.h"
#include "core/error.h"

#include <QHostAddress>

namespace virelo {

namespace {

// Datagrams handled per wake-up, so a flood cannot starve the window.
constexpr int kBatch = 256;

}  // namespace

UdpServer::UdpServer(QObject* parent) : QObject(parent) {}

UdpServer::~UdpServer()
{
    Deactivate();
}

void UdpServer::SetBindingPort(std::uint16_t port)
{
    port_ = port;
}

void UdpServer::SetBindingAddress(const std::string& address)
{
    address_ = address;
}

std::uint16_t UdpServer::BindingPort() const
{
    return port_;
}

std::string UdpServer::BindingAddress() const
{
    return address_;
}

void UdpServer::Activate()
{
    if (socket_) return;
    const auto octets = ParseBindAddress(address_);
    if (!octets) throw Error(kBindFailedText);
    const quint32 ip = (quint32{(*octets)[0]} << 24) | (quint32{(*octets)[1]} << 16) |
                       (quint32{(*octets)[2]} << 8) | quint32{(*octets)[3]};
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(QHostAddress(ip), port_, QAbstractSocket::DontShareAddress))
        throw Error(kBindFailedText);
    connect(socket.get(), &QUdpSocket::readyRead, this, &UdpServer::ReadPending);
    // The binding reads back what the socket is bound to (port 0 becomes
    // the port the system chose).
    port_ = socket->localPort();
    address_ = socket->localAddress().toString().toStdString();
    socket_ = std::move(socket);
}

void UdpServer::Deactivate()
{
    if (!socket_) return;
    socket_->disconnect(this);
    socket_->close();
    socket_.reset();
}

void UdpServer::ReadPending()
{
    for (int handled = 0; socket_ && socket_->hasPendingDatagrams(); ++handled) {
        // The socket notifies again for what is left once the window has
        // had its turn.
        if (handled == kBatch) return;
        const qint64 size = socket_->pendingDatagramSize();
        // Read the whole datagram whatever its size: a smaller buffer would
        // truncate it into a "valid" one.
        scratch_.resize(std::max<qint64>(size, 1));
        const qint64 got = socket_->readDatagram(scratch_.data(), scratch_.size());
        if (got <= 0 || got > static_cast<qint64>(kMaxDatagram)) continue;
        emit UDPRead(QByteArray(scratch_.constData(), got));
    }
}

}  // namespace virelo
