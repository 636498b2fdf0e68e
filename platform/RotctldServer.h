#pragma once

#include "core/rotctld_protocol.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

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
// Bounds, so that no client can lock others out or stall the window:
// - at most kMaxClients connections; when all are taken, the client that has
//   sent no complete command for longest gives its slot to the newcomer
//   (trackers keep quiet connections open for hours, so quiet alone is no
//   reason to close one);
// - a command left unfinished for kUnfinishedMs (a client sending a byte a
//   second) closes its connection;
// - replies are produced for at most kReplyShare bytes per client and
//   wake-up, and nothing more is read from a client while more than
//   kMaxUnsent bytes of its replies wait to be sent (it does not read); one
//   whose replies have not moved for kStalledMs is closed.
class RotctldServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxClients = 16;
    static constexpr qint64 kReadChunk = 4096;
    static constexpr std::size_t kReplyShare = 16 * 1024;
    static constexpr qint64 kMaxUnsent = 64 * 1024;
    static constexpr int kUnfinishedMs = 30000;
    static constexpr int kStalledMs = 30000;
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

    // Time limits, shortened by tests.
    void SetTimeLimits(int unfinishedMs, int stalledMs);

private:
    struct Client {
        std::unique_ptr<RotctldSession> session;
        std::string inbox;          // read, not yet given to the session
        QElapsedTimer sinceCommand;  // since the last complete command (or the connection)
        QElapsedTimer sinceUnfinished;  // since an unfinished command began
        QElapsedTimer sinceSent;        // since replies last moved
        bool scheduled = false;
    };

    void Accept();
    void Serve(QTcpSocket* socket);
    void Schedule(QTcpSocket* socket);
    void Drop(QTcpSocket* socket);
    void Close(QTcpSocket* socket);
    void Watch();

    RotctldBackend& backend_;
    std::unique_ptr<QTcpServer> server_;
    std::map<QTcpSocket*, Client> clients_;
    QTimer watch_;
    int unfinishedMs_ = kUnfinishedMs;
    int stalledMs_ = kStalledMs;
};

}  // namespace virelo
