#pragma once

// The remote-control page's server: a small HTTP responder over QTcpServer
// for the page's files (from the program's resources) and a few generated
// ones, and a WebSocket for the live state, taken over from the same port
// by QWebSocketServer once the upgrade request has passed our checks.
//
// Every request must name an allowed Host (core/web_access.h: against DNS
// rebinding); with a password set, every request but the login page and its
// style needs the session cookie the login hands out, and the WebSocket's
// Origin must be the page itself. Everything is bounded: the request's
// parts (core/web_http.h), the time a request may take to arrive, the
// connections and the pages open at once, what waits to be sent to a
// client that does not read. Connections close after one answer.

#include "core/web_access.h"
#include "core/web_http.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;

namespace virelo {

struct WebServerOptions {
    std::string address = "127.0.0.1";  // IPv4; 0.0.0.0 for every address
    std::uint16_t port = 8080;           // 0: any free port (tests)
    std::string passwordHash;            // empty: no login (loopback only)
    std::vector<std::string> hosts;      // further names for Host
    int maxClients = 8;                  // WebSockets open at once
    HttpLimits limits;
    int requestTimeoutMs = 10'000;   // a request must arrive whole within this
    int pingIntervalMs = 15'000;     // a page that answers no ping for two of these is closed
    qint64 maxQueuedBytes = 1 << 20; // a page that reads slower than it is sent to is closed
    std::size_t maxMessageBytes = 4096;

    bool operator==(const WebServerOptions&) const = default;
};

class WebServer : public QObject {
    Q_OBJECT
public:
    struct Reply {
        int status = 200;
        QByteArray contentType;
        QByteArray body;
        std::vector<std::string> headers;
    };
    using Handler = std::function<Reply(const HttpRequest&)>;

    explicit WebServer(QObject* parent = nullptr);
    ~WebServer() override;

    // Listens as `options` say; a running server is moved (its pages and
    // sessions end when the address, port or password change). Raises
    // virelo::Error when it cannot listen, and refuses an address beyond
    // loopback without a password.
    void Start(const WebServerOptions& options);
    void Stop();
    bool Active() const;
    std::uint16_t Port() const;
    const WebServerOptions& Options() const { return options_; }
    // Whether a login is needed (a password is set).
    bool LoginNeeded() const { return !options_.passwordHash.empty(); }

    // GET `path` (after login where one is needed) answered by `handler`.
    void SetHandler(const QString& path, Handler handler);

    int ClientCount() const { return static_cast<int>(clients_.size()); }
    // Sends `text` (UTF-8 JSON) to every page, or to one.
    void Broadcast(const QByteArray& text);
    void Send(QWebSocket* client, const QByteArray& text);

    // The addresses of this machine (for Host when bound to 0.0.0.0).
    static std::vector<std::string> LocalAddresses();

signals:
    void clientConnected(QWebSocket* client);
    void messageReceived(QWebSocket* client, const QByteArray& text);
    void clientDisconnected(QWebSocket* client);

private:
    struct Pending {
        QTimer* timer = nullptr;
        bool answered = false;
    };
    void Accept();
    void Readable(QTcpSocket* socket);
    void Answer(QTcpSocket* socket, const std::string& response);
    void Refuse(QTcpSocket* socket, int status, const QString& text);
    void Drop(QTcpSocket* socket);
    void Handle(QTcpSocket* socket, const HttpRequest& request);
    void Upgrade(QTcpSocket* socket, const HttpRequest& request);
    void Login(QTcpSocket* socket, const HttpRequest& request);
    void WebSocketReady();
    void Ping();
    void CloseClients();
    bool SignedIn(const HttpRequest& request);
    std::int64_t Now() const { return clock_.elapsed(); }
    std::string SourceOf(QTcpSocket* socket) const;

    WebServerOptions options_;
    HostRules hosts_;
    std::unique_ptr<QTcpServer> server_;
    std::unique_ptr<QWebSocketServer> webSockets_;
    QTimer* pingTimer_ = nullptr;
    std::map<QTcpSocket*, Pending> pending_;
    struct Client {
        QElapsedTimer lastPong;
    };
    std::map<QWebSocket*, Client> clients_;
    // Upgrades handed to the WebSocket server and not yet open.
    int upgrading_ = 0;
    std::map<QString, Handler> handlers_;
    WebSessions sessions_;
    LoginThrottle throttle_;
    QElapsedTimer clock_;
};

}  // namespace virelo
