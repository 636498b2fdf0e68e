#pragma once

#include "core/rotctld_protocol.h"

#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace virelo {

// A rotctld-compatible TCP server (see core/rotctld_protocol.h for the
// wire format). Every client has its own session; all of them call the one
// backend on the GUI thread. The protocol has no authentication: bind a
// loopback address unless the operator asks otherwise.
//
// Bounds: at most kMaxClients connections (more are closed at once), input
// read in chunks of kReadChunk bytes per wake-up, and a client whose unsent
// replies pass kMaxUnsent bytes (it does not read) is disconnected.
class RotctldServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxClients = 16;
    static constexpr qint64 kReadChunk = 4096;
    static constexpr qint64 kMaxUnsent = 64 * 1024;
    static constexpr std::uint16_t kDefaultPort = 4533;

    // `backend` must outlive the server.
    explicit RotctldServer(RotctldBackend& backend, QObject* parent = nullptr);
    ~RotctldServer() override;

    // Binds `address` (dotted IPv4; empty or "0.0.0.0" = every local
    // address) and `port` (0 = any free port) and starts accepting. Raises
    // virelo::Error with the reason when the address is not valid or the
    // bind fails; then the server stays stopped. Restarts when running.
    void Start(const std::string& address, std::uint16_t port);
    // Closes every client and stops listening.
    void Stop();

    bool Active() const { return server_ != nullptr; }
    // The bound port (the chosen one when 0 was given); 0 when stopped.
    std::uint16_t Port() const;
    int ClientCount() const { return static_cast<int>(clients_.size()); }

signals:
    void clientCountChanged(int count);

private:
    struct Client {
        std::unique_ptr<RotctldSession> session;
    };

    void Accept();
    void Read(QTcpSocket* socket);
    void Drop(QTcpSocket* socket);

    RotctldBackend& backend_;
    std::unique_ptr<QTcpServer> server_;
    std::map<QTcpSocket*, Client> clients_;
};

}  // namespace virelo
