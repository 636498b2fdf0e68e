#pragma once

// A DX-cluster user connection over telnet (DX Spider, AR-Cluster, CC
// Cluster), on the GUI thread. The login exchange and spot lines are read
// by core/cluster_session.h; this class owns the socket and the clock:
//
//   event                                what follows
//   connect fails or does not finish     retry after the back-off
//     within connectTimeout
//   server closes, socket error          retry after the back-off
//   nothing comes for idleTimeout        drop, retry after the back-off (an
//                                        empty line is sent halfway through
//                                        the silence: a live cluster answers
//                                        it with its prompt)
//   login refused, or the server closes  wait the longest back-off: a server
//     within loginGrace of our call      that refuses us is not asked again
//                                        and again
//   loginGrace after the call, or the    Connected; the back-off starts
//     first spot                         again from firstRetry
//
// The back-off doubles from firstRetry up to maxRetry. Off until Start.

#include "core/cluster_session.h"
#include "core/dx_spot.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QTcpSocket;

namespace virelo {

enum class DxClusterState {
    Off,
    Connecting,
    LoggingIn,  // connected; the server has not yet taken our call
    Connected,
    Refused,    // the login was refused; waiting the longest back-off
    Waiting,    // lost or never reached; waiting to reconnect
};

struct DxClusterOptions {
    std::string host;
    std::uint16_t port = 7300;
    std::string loginCall;

    std::chrono::milliseconds connectTimeout{15000};
    std::chrono::milliseconds idleTimeout{300000};
    std::chrono::milliseconds loginGrace{5000};
    std::chrono::milliseconds firstRetry{5000};
    std::chrono::milliseconds maxRetry{300000};
};

class DxClusterClient : public QObject {
    Q_OBJECT
public:
    explicit DxClusterClient(QObject* parent = nullptr);
    ~DxClusterClient() override;

    // Connects (again, when running) with these options. Raises
    // virelo::Error (Settings) when the host, port or call cannot be used;
    // the client is then off.
    void Start(const DxClusterOptions& options);
    // Closes the connection and stops reconnecting.
    void Stop();

    DxClusterState State() const { return state_; }
    QString StatusText() const { return status_; }
    // Bytes of the unfinished line held: never more than a line's limit.
    std::size_t Buffered() const;

signals:
    void spotReceived(const virelo::DxSpot& spot);
    void stateChanged(virelo::DxClusterState state, const QString& text);

private:
    void Connect();
    void Connected();
    void Read();
    void Closed();
    void Failed(const QString& why);
    void Silence();
    void GraceOver();
    void Refuse(const std::string& serverText);
    void DropSocket();
    void WaitAndRetry(DxClusterState state, const QString& text, std::chrono::milliseconds delay);
    void SetState(DxClusterState state, const QString& text);
    void Send(const std::string& bytes);
    QString Where() const;

    DxClusterOptions options_;
    bool running_ = false;
    DxClusterState state_ = DxClusterState::Off;
    QString status_;
    QTcpSocket* socket_ = nullptr;
    std::unique_ptr<ClusterSession> session_;
    std::chrono::milliseconds nextDelay_{0};
    QTimer retryTimer_;
    QTimer silenceTimer_;
    QTimer probeTimer_;
    QTimer graceTimer_;
};

// "через 5 с": a delay as the status line gives it, in whole seconds
// rounded up.
QString InSeconds(std::chrono::milliseconds delay);

}  // namespace virelo
