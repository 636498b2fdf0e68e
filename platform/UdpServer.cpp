#include "platform/UdpServer.h"

#include "core/datagram.h"
#include "core/error.h"
#include "platform/DatagramReader.h"
#include "platform/Ipv4.h"

#include <QHostAddress>
#include <QNetworkProxy>

namespace virelo {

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

std::unique_ptr<QUdpSocket> UdpServer::Bind(const std::string& address, std::uint16_t port) const
{
    const auto ip = BindableIpv4(address);
    if (!ip) return nullptr;
    auto socket = std::make_unique<QUdpSocket>();
    // A local listener has nothing to do with proxies; asking the system's
    // proxy settings would only cost time.
    socket->setProxy(QNetworkProxy::NoProxy);
    if (!socket->bind(*ip, port, QAbstractSocket::DontShareAddress)) return nullptr;
    return socket;
}

void UdpServer::Activate()
{
    std::unique_ptr<QUdpSocket> socket;
    if (!socket_) {
        socket = Bind(address_, port_);
        if (!socket) throw Error(ErrorKind::Network, kBindFailedText);
    } else {
        const std::uint16_t oldPort = socket_->localPort();
        const std::string oldAddress = socket_->localAddress().toString().toStdString();
        const auto wanted = ParseBindAddress(address_);
        const auto current = ParseBindAddress(oldAddress);
        if (wanted && current && *wanted == *current && port_ == oldPort && port_ != 0) return;
        socket = Bind(address_, port_);
        if (!socket) {
            // The new place may overlap the old one (the same port on every
            // address): try again with the old socket out of the way, and
            // take the old place back when that fails too.
            Deactivate();
            socket = Bind(address_, port_);
            if (!socket) {
                port_ = oldPort;
                address_ = oldAddress;
                socket = Bind(address_, port_);
                if (socket) {
                    connect(socket.get(), &QUdpSocket::readyRead, this, &UdpServer::ReadPending);
                    socket_ = std::move(socket);
                }
                throw Error(ErrorKind::Network, kBindFailedText);
            }
        } else {
            Deactivate();
        }
    }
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
    ReadDatagrams(socket_, scratch_, static_cast<qint64>(kMaxDatagram),
                  [this](const QByteArray& payload, const QHostAddress&) { emit UDPRead(payload); });
}

}  // namespace virelo
