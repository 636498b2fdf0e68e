/*
 * Listens for WSJT-X datagrams on UDP. Without a group it binds the given IPv4 address with the
 * port unshared. With a multicast group it binds any address with the port shared, then joins the
 * group on the interface that holds the given address. Each readable batch is read in datagrams of
 * at most kMaxWsjtxDatagram bytes and decoded. A datagram that fails to decode raises
 * datagramRejected with its reason, and a decoded one goes to take_ when that is set. Start stops
 * any earlier socket first and stores the new one only after every step succeeds, so a failure
 * leaves the listener stopped.
 */
#include "platform/WsjtxListener.h"

#include "core/error.h"
#include "platform/DatagramReader.h"
#include "platform/Ipv4.h"

#include <QNetworkInterface>

namespace virelo {

namespace {

// The interface that holds `address`, or an invalid one (the system's choice).
QNetworkInterface InterfaceOf(const QHostAddress& address)
{
    // AnyIPv4 sits on no interface, so the invalid interface makes the group join use the system's
    // choice.
    if (address == QHostAddress::AnyIPv4) return {};
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
        for (const QNetworkAddressEntry& e : i.addressEntries())
            if (e.ip() == address) return i;
    return {};
}

}  // namespace

WsjtxListener::WsjtxListener(QObject* parent) : QObject(parent) {}

WsjtxListener::~WsjtxListener()
{
    Stop();
}

void WsjtxListener::Start(const std::string& address, std::uint16_t port, const std::string& group)
{
    // Closing our own socket first keeps a restart on the same port from clashing with itself.
    Stop();
    const auto ip = BindableIpv4(address);
    if (!ip) throw Error(ErrorKind::Network, "WSJT-X: «" + address + "» — не IPv4-адрес");
    std::optional<QHostAddress> multicast;
    if (!group.empty()) {
        multicast = BindableIpv4(group);
        if (!multicast || !multicast->isMulticast())
            throw Error(ErrorKind::Network, "WSJT-X: «" + group + "» — не адрес группы 224.0.0.0..239.255.255.255");
    }
    auto socket = std::make_unique<QUdpSocket>();
    const std::string where = (multicast ? group : ip->toString().toStdString()) + ":" + std::to_string(port);
    // A group is shared: WSJT-X's other listeners (loggers, GridTracker) bind the same port.
    const bool bound = multicast ? socket->bind(QHostAddress::AnyIPv4, port,
                                                QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)
                                 : socket->bind(*ip, port, QAbstractSocket::DontShareAddress);
    if (!bound)
        throw Error(ErrorKind::Network, "WSJT-X: не удалось слушать " + where + ": " +
                                            socket->errorString().toStdString());
    if (multicast) {
        // With a group, the given address picks the interface for the join, not the address bound.
        const QNetworkInterface face = InterfaceOf(*ip);
        const bool joined = face.isValid() ? socket->joinMulticastGroup(*multicast, face)
                                           : socket->joinMulticastGroup(*multicast);
        if (!joined)
            throw Error(ErrorKind::Network, "WSJT-X: не удалось войти в группу " + group + ": " +
                                                socket->errorString().toStdString());
    }
    connect(socket.get(), &QUdpSocket::readyRead, this, &WsjtxListener::ReadPending);
    // If Start throws, the local unique_ptr deletes the unfinished socket and socket_ stays empty.
    socket_ = std::move(socket);
}

void WsjtxListener::Stop()
{
    if (!socket_) return;
    // Disconnecting before closing keeps any further readyRead from reaching ReadPending during
    // teardown.
    socket_->disconnect(this);
    socket_->close();
    socket_.reset();
}

std::uint16_t WsjtxListener::Port() const
{
    // When stopped this gives 0. When running it gives the port actually bound, which is the
    // useful value after a request for port 0.
    return socket_ ? socket_->localPort() : 0;
}

void WsjtxListener::ReadPending()
{
    ReadDatagrams(socket_, scratch_, static_cast<qint64>(kMaxWsjtxDatagram),
                  [this](const QByteArray& payload, const QHostAddress&) {
                      const WsjtxMessage m =
                          DecodeWsjtxMessage(std::string_view(payload.constData(), static_cast<std::size_t>(payload.size())));
                      if (!m.ok) {
                          emit datagramRejected(QString::fromUtf8(m.reason.data(), static_cast<qsizetype>(m.reason.size())));
                          return;
                      }
                      // With no take_ set, decoded messages are dropped.
                      if (take_) take_(m);
                  });
}

}  // namespace virelo
