#pragma once

#include "core/listener_config.h"

#include <QByteArray>
#include <QObject>
#include <QUdpSocket>

#include <memory>
#include <string>

namespace virelo {

// The logbook listener: one IPv4 binding, no address reuse. Datagrams are
// handed to UDPRead one at a time on the GUI thread. Empty datagrams and
// datagrams longer than 8192 bytes are dropped whole, never truncated.
class UdpServer : public QObject, public Listener {
    Q_OBJECT
public:
    explicit UdpServer(QObject* parent = nullptr);
    ~UdpServer() override;

    void SetBindingPort(std::uint16_t port) override;
    void SetBindingAddress(const std::string& address) override;
    void Activate() override;

    bool Active() const override { return socket_ != nullptr; }
    // The binding: the values last given, or what the socket was bound to
    // when it was bound after that. Giving values while active moves the
    // socket at the next Activate.
    std::uint16_t BindingPort() const override;
    std::string BindingAddress() const override;
    // Stops listening and closes the socket.
    void Deactivate();

signals:
    void UDPRead(const QByteArray& payload);

private:
    void ReadPending();
    std::unique_ptr<QUdpSocket> Bind(const std::string& address, std::uint16_t port) const;

    std::string address_ = "0";
    std::uint16_t port_ = 0;
    std::unique_ptr<QUdpSocket> socket_;
    QByteArray scratch_;
};

}  // namespace virelo
