#pragma once

// The remote-control page's server: a small HTTP responder over QTcpServer
// for the page's files (from the program's resources) and a few generated
// ones, and a WebSocket for the live state, taken over from the same port
// by QWebSocketServer once the upgrade request has passed our checks.
//
// Every request must name an allowed Host (core/web_access.h: against DNS
// rebinding); with a password set, every request but the login page and its
// style needs the session cookie the login hands out, and the WebSocket's
// Origin must be the page itself. A logout closes the pages opened with its
// session; a new password ends every session and page. Connections close
// after one answer.
//
// Everything an outsider can make it spend is bounded (core/web_limits.h
// says how much and why): the request's parts (core/web_http.h), the time a
// request may take to arrive, the connections and pages open at once in all
// and per address (a newcomer gets in: the oldest unfinished connection, or
// the oldest page of an address holding more than its share, gives way),
// what waits to be sent to a page that does not read (Qt's answers to its
// pings included) and the password checks, which run on worker threads, a
// few at a time, one per address, behind a slowdown per address and over all
// addresses. Frames a page sends without a mask close it before Qt reads them.

#include "core/web_access.h"
#include "core/web_http.h"
#include "core/web_limits.h"
#include "core/websocket_frames.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QTcpServer;
class QTimer;
class QWebSocket;
class QWebSocketServer;

namespace virelo {

class PasswordWorker;

struct WebServerOptions {
    std::string address = "127.0.0.1";  // IPv4; 0.0.0.0 for every address
    std::uint16_t port = 8080;           // 0: any free port (tests)
    std::string passwordHash;            // empty: no login (loopback only)
    std::vector<std::string> hosts;      // further names for Host
    int maxClients = web_limits::kDefaultPages;  // WebSockets open at once
    HttpLimits limits;
    int requestTimeoutMs = web_limits::kRequestMs;           // a request must arrive whole within this
    int pingIntervalMs = web_limits::kPingIntervalMs;        // a page that answers no ping for two of these is closed
    qint64 maxQueuedBytes = web_limits::kQueuedBytes;        // a page that reads slower than it is sent to is closed
    std::size_t maxMessageBytes = web_limits::kMessageBytes;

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
    // The stored password `from` was found in an older or weaker form at a
    // right login and is now `to` (the same password): the owner keeps `to`
    // in the settings. The server already uses it; sessions go on.
    void passwordRehashed(const QString& from, const QString& to);

private:
    struct Pending {
        enum class Stage { Reading, Checking, Answered };
        QTimer* timer = nullptr;
        std::uint64_t id = 0;
        std::string source;
        Stage stage = Stage::Reading;
    };
    // An upgrade handed to the WebSocket server and not yet open.
    struct Handover {
        QPointer<QTcpSocket> socket;
        std::string token;
        std::string source;
    };
    struct Client {
        QElapsedTimer lastPong;
        QPointer<QTcpSocket> socket;  // the connection under the WebSocket
        std::string token;            // the session it was opened with
        std::string source;
        std::int64_t since = 0;
        ClientFrameWatch frames{0};
        std::uint64_t taken = 0;      // bytes of its stream the WebSocket has read
        qint64 availableBefore = 0;
    };
    struct Check {
        std::uint64_t connection = 0;
        std::string source;
        std::string password;
    };

    void Accept();
    bool GiveWay(const std::string* source);
    void Readable(QTcpSocket* socket);
    void Answer(QTcpSocket* socket, const std::string& response);
    void Refuse(QTcpSocket* socket, int status, const QString& text);
    void Drop(QTcpSocket* socket);
    void Handle(QTcpSocket* socket, const HttpRequest& request);
    void Upgrade(QTcpSocket* socket, const HttpRequest& request);
    int PagesFrom(const std::string& source);
    bool MakeRoomForPage(const std::string& source);
    void Login(QTcpSocket* socket, const HttpRequest& request);
    void StartChecks();
    void CheckDone(std::uint64_t generation, const Check& check, bool right, const std::string& stored,
                   const std::string& fresh);
    int UntrustedChecks() const;
    void WebSocketReady();
    void BeforeQtReads(QTcpSocket* socket);
    void AfterQtRead(QWebSocket* ws);
    void RemoveClient(QWebSocket* ws);
    void ClosePagesOf(const std::string& token);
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
    std::uint64_t nextId_ = 0;
    std::vector<Handover> handovers_;
    std::map<QWebSocket*, Client> clients_;
    std::map<QString, Handler> handlers_;
    WebSessions sessions_;
    LoginThrottle throttle_;
    // Password checks: waiting in order of arrival, and the addresses with
    // one waiting or running. Results of an earlier generation (before a
    // stop or a new password) only free their thread.
    std::deque<Check> waitingChecks_;
    std::map<std::string, int> checking_;
    int runningChecks_ = 0;
    std::uint64_t generation_ = 0;
    std::unique_ptr<PasswordWorker> checker_;
    QElapsedTimer clock_;
};

}  // namespace virelo
