#pragma once

#include "core/wsjtx_messages.h"

#include <QByteArray>
#include <QObject>
#include <QUdpSocket>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace virelo {

// The socket WSJT-X and JTDX send their UDP messages to (core/wsjtx_messages.h):
// unicast on one address, or a multicast group other programs share. Each
// datagram is decoded here and handed on whole; nothing is sent back.
class WsjtxListener : public QObject {
    Q_OBJECT
public:
    explicit WsjtxListener(QObject* parent = nullptr);
    ~WsjtxListener() override;

    // Unicast (`group` empty): binds `address` (dotted IPv4, "0.0.0.0" for
    // every one) and `port`. Multicast: binds every address at `port`,
    // shared with the other programs that listen there, and joins `group`
    // on the interface that holds `address` (every interface for 0.0.0.0).
    // Raises virelo::Error with the reason when it cannot; it then stays
    // stopped. Restarts when running.
    void Start(const std::string& address, std::uint16_t port, const std::string& group);
    void Stop();
    bool Active() const { return socket_ != nullptr; }
    std::uint16_t Port() const;

    // Called with each datagram that decoded (any type).
    void OnMessage(std::function<void(const WsjtxMessage&)> take) { take_ = std::move(take); }

signals:
    // A datagram that is no WSJT-X message; `reason` is for the operator.
    void datagramRejected(const QString& reason);

private:
    void ReadPending();

    std::unique_ptr<QUdpSocket> socket_;
    QByteArray scratch_;
    std::function<void(const WsjtxMessage&)> take_;
};

}  // namespace virelo
