/*
 * Serves the remote-control page over plain HTTP and WebSocket on one QTcpServer. Each accepted
 * socket stays in pending_ while Readable parses its request by peeking. Ordinary requests go to
 * Handle, which serves built-in files, login, logout and registered handlers, and each gets one
 * reply through Answer. Upgrades pass through handovers_ to the QWebSocketServer and become
 * clients_ in WebSocketReady. Password checks queue in waitingChecks_, run on checker_'s threads
 * and return to CheckDone, which ignores results from before the last Stop by comparing
 * generation_. Start must succeed before anything is accepted; Stop ends every connection, page
 * and session.
 */
#include "platform/WebServer.h"

#include "core/controller_settings.h"
#include "core/error.h"
#include "platform/WebPassword.h"

#include <QFile>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace virelo {

namespace {

// The same name is used when the session token is set, when it is read back and when it is expired
// on logout.
constexpr const char* kCookie = "virelo_session";
constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";

struct StaticFile {
    const char* path;
    const char* resource;
    const char* type;
    bool open;  // served without a session
};
// Built-in pages, matched by exact path. Entries with open false need a session; paths not listed
// go to handlers_ or get 404.
constexpr StaticFile kFiles[] = {
    {"/", ":/web/index.html", kHtml, false},
    {"/app.js", ":/web/app.js", "text/javascript; charset=utf-8", false},
    {"/style.css", ":/web/style.css", "text/css; charset=utf-8", true},
    {"/login", ":/web/login.html", kHtml, true},
};

QByteArray Resource(const char* name)
{
    QFile file(QString::fromLatin1(name));
    // A resource that cannot be opened gives an empty body rather than an error.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::string Std(const QByteArray& bytes) { return bytes.toStdString(); }

// A small page saying `text`, for refusals a person may see.
std::string TextPage(const QString& text)
{
    // The text is HTML-escaped, so any markup in it is shown literally.
    return Std(QByteArrayLiteral("<!DOCTYPE html><html lang=\"ru\"><meta charset=\"utf-8\"><title>Virelo</title>"
                                 "<link rel=\"stylesheet\" href=\"/style.css\"><body class=\"message\"><p>") +
               text.toHtmlEscaped().toUtf8() + QByteArrayLiteral("</p></body></html>"));
}

// The login page with `message` (may be empty) in its place.
QByteArray LoginPage(const QString& message)
{
    QByteArray page = Resource(":/web/login.html");
    // An empty message removes the placeholder and leaves nothing in its place.
    page.replace("<!--message-->", message.isEmpty() ? QByteArray()
                                                     : "<p class=\"error\">" + message.toHtmlEscaped().toUtf8() + "</p>");
    return page;
}

// Header lines for a response (built one by one: GCC 12 warns wrongly about
// brace-initialised lists of string temporaries).
std::vector<std::string> Lines(std::string first, std::string second = {})
{
    std::vector<std::string> lines;
    lines.push_back(std::move(first));
    if (!second.empty()) lines.push_back(std::move(second));
    return lines;
}

// With expire, Max-Age=0 tells the browser to delete the cookie; logout passes an empty value with
// it.
std::string SessionCookie(const std::string& value, bool expire)
{
    // Appended piece by piece: GCC 12 warns wrongly about chains of +.
    std::string c = "Set-Cookie: ";
    c.append(kCookie).append("=").append(value).append("; HttpOnly; SameSite=Strict; Path=/");
    if (expire) c.append("; Max-Age=0");
    return c;
}

}  // namespace

// The worker has as many threads as StartChecks lets checks run at once.
WebServer::WebServer(QObject* parent)
    : QObject(parent), checker_(std::make_unique<PasswordWorker>(web_limits::kConcurrentPasswordChecks))
{
    clock_.start();
    pingTimer_ = new QTimer(this);
    connect(pingTimer_, &QTimer::timeout, this, &WebServer::Ping);
}

WebServer::~WebServer()
{
    Stop();
}

std::vector<std::string> WebServer::LocalAddresses()
{
    std::vector<std::string> out;
    // Only IPv4 addresses are kept, matching Start, which accepts nothing else; they feed the Host
    // rules.
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol) out.push_back(a.toString().toStdString());
    return out;
}

bool WebServer::Active() const
{
    return server_ && server_->isListening();
}

std::uint16_t WebServer::Port() const
{
    return Active() ? server_->serverPort() : 0;
}

void WebServer::SetHandler(const QString& path, Handler handler)
{
    // A second handler for the same path replaces the first.
    handlers_[path] = std::move(handler);
}

void WebServer::Start(const WebServerOptions& options)
{
    // No password is allowed only on a loopback address.
    if (options.passwordHash.empty() && !IsLoopbackAddress(options.address))
        throw Error(ErrorKind::Settings, "Веб-страница: на адресе " + options.address +
                                             " она доступна из сети и без пароля не запускается. "
                                             "Задайте пароль в окне «Контроллер», вкладка «Веб»");
    // A stored text that is not a recognised hash stops the start instead of leaving the page
    // open.
    if (!options.passwordHash.empty() && !IsPasswordHash(options.passwordHash))
        throw Error(ErrorKind::Settings, "Веб-страница: сохранённый пароль не читается; задайте его заново");
    const QHostAddress address(QString::fromStdString(options.address));
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        throw Error(ErrorKind::Network, "Веб-страница: \"" + options.address + "\" не IPv4-адрес");

    // No restart is needed when the server is listening on the same address with the same hash and
    // the port is unchanged or 0. Example: running on 8080, Start with port 0 keeps 8080 and its
    // connections; only the other options are applied.
    const bool same = Active() && options.address == options_.address &&
                      (options.port == options_.port || options.port == 0) &&
                      options.passwordHash == options_.passwordHash;
    if (!same) {
        Stop();
        auto server = std::make_unique<QTcpServer>();
        // Port 0 lets the system choose one. On failure the server stays stopped, since Stop has
        // already run.
        if (!server->listen(address, options.port))
            throw Error(ErrorKind::Network, "Веб-страница: не удаётся слушать " + options.address + ":" +
                                                std::to_string(options.port) + " (" +
                                                server->errorString().toStdString() + ")");
        connect(server.get(), &QTcpServer::newConnection, this, &WebServer::Accept);
        server_ = std::move(server);
        // This server never listens by itself; Upgrade hands it each socket through
        // handleConnection.
        webSockets_ = std::make_unique<QWebSocketServer>(QStringLiteral("Virelo"), QWebSocketServer::NonSecureMode);
        webSockets_->setHandshakeTimeout(web_limits::kHandshakeMs);
        connect(webSockets_.get(), &QWebSocketServer::newConnection, this, &WebServer::WebSocketReady);
    }
    options_ = options;
    // Holds the real port, so a requested 0 becomes the chosen one and later comparisons in Start
    // see it.
    options_.port = server_->serverPort();
    hosts_ = HostRules{options_.address, options_.port, LocalAddresses(), options_.hosts};
    pingTimer_->start(options_.pingIntervalMs);
    // Fewer pages allowed now: the newest go.
    while (static_cast<int>(clients_.size()) > options_.maxClients) {
        // Example: maxClients goes from 5 to 3 with 5 pages open; the two with the latest since
        // values are removed.
        const auto newest = std::max_element(clients_.begin(), clients_.end(),
                                             [](const auto& a, const auto& b) { return a.second.since < b.second.since; });
        RemoveClient(newest->first);
    }
}

void WebServer::Stop()
{
    pingTimer_->stop();
    CloseClients();
    // Iterates over a copy because Drop erases from pending_.
    for (auto& [socket, p] : std::map<QTcpSocket*, Pending>(pending_)) Drop(socket);
    pending_.clear();
    for (const Handover& h : handovers_)
        if (h.socket) h.socket->abort();
    handovers_.clear();
    // Checks under way finish on their threads; their results are dropped.
    ++generation_;
    // Queued checks are thrown away unstarted, and checking_ is cleared so every address can log
    // in again after a restart.
    waitingChecks_.clear();
    checking_.clear();
    if (server_) {
        server_->close();
        // Signals are cut before deletion is deferred to the event loop, so no newConnection
        // reaches this object meanwhile.
        server_->disconnect(this);
        server_.release()->deleteLater();
    }
    if (webSockets_) {
        webSockets_->disconnect(this);
        webSockets_.release()->deleteLater();
    }
    // Every session ends, so after a restart every page must log in again.
    sessions_.Clear();
}

void WebServer::RemoveClient(QWebSocket* ws)
{
    const auto it = clients_.find(ws);
    if (it == clients_.end()) return;
    // Cuts the TCP socket's readyRead link to AfterQtRead before the client entry goes.
    if (it->second.socket) it->second.socket->disconnect(this);
    clients_.erase(it);
    ws->disconnect(this);
    ws->abort();
    ws->deleteLater();
    // Emitted after the erase; the QWebSocket pointer stays valid until the event loop deletes it.
    emit clientDisconnected(ws);
}

void WebServer::CloseClients()
{
    while (!clients_.empty()) RemoveClient(clients_.begin()->first);
}

void WebServer::ClosePagesOf(const std::string& token)
{
    // Collected first because RemoveClient erases from clients_.
    std::vector<QWebSocket*> pages;
    for (const auto& [ws, c] : clients_)
        if (!c.token.empty() && ConstantTimeEqual(c.token, token)) pages.push_back(ws);
    for (QWebSocket* ws : pages) RemoveClient(ws);
}

std::string WebServer::SourceOf(QTcpSocket* socket) const
{
    QHostAddress peer = socket->peerAddress();
    bool v4 = false;
    const quint32 ip = peer.toIPv4Address(&v4);
    if (v4) peer = QHostAddress(ip);
    return peer.toString().toStdString();
}

void WebServer::Accept()
{
    const auto maxConnections = static_cast<std::size_t>(web_limits::HttpConnections(options_.maxClients));
    while (server_ && server_->hasPendingConnections()) {
        QTcpSocket* socket = server_->nextPendingConnection();
        // Unparented so that deleting server_ in Stop does not delete sockets still pending or
        // handed to the WebSocket server; they go through deleteLater.
        socket->setParent(nullptr);
        const std::string source = SourceOf(socket);
        // A newcomer gets in, as on the rotctld port: its address's oldest
        // unfinished connection gives way to it, and when all are taken,
        // anyone's.
        const auto fromSource = std::count_if(pending_.begin(), pending_.end(),
                                              [&](const auto& p) { return p.second.source == source; });
        // Example: when this address already holds the per-address limit, one of its own
        // connections is dropped. If every one is being checked, nothing gives way.
        if (fromSource >= web_limits::kConnectionsPerAddress) GiveWay(&source);
        if (pending_.size() >= maxConnections) GiveWay(nullptr);
        // Inserted only after giving way, so GiveWay can never choose the newcomer.
        Pending& p = pending_[socket];
        p.id = ++nextId_;
        p.source = source;
        // Parented to the socket so it is deleted with it. The one timer first bounds the wait for
        // a request, then the linger after the answer.
        p.timer = new QTimer(socket);
        p.timer->setSingleShot(true);
        connect(p.timer, &QTimer::timeout, this, [this, socket] {
            auto it = pending_.find(socket);
            if (it == pending_.end()) return;
            // After an answer the linger has run out, so the socket is just dropped; otherwise the
            // request was too slow and gets 408.
            if (it->second.stage == Pending::Stage::Answered) Drop(socket);
            else Refuse(socket, 408, QStringLiteral("Запрос не пришёл вовремя"));
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Drop(socket); });
        const HttpLimits& l = options_.limits;
        // Room for one whole request plus 16 bytes. A full buffer with the parse still wanting
        // more therefore means the request is too large (431 in Readable).
        socket->setReadBufferSize(static_cast<qint64>(l.requestLine + l.head + l.body + 16));
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Readable(socket); });
        // Reached only when nothing could give way, because every other connection is being
        // checked. The newcomer is refused, and it stays in pending_ until its linger ends.
        if (pending_.size() > maxConnections) {
            Refuse(socket, 503, QStringLiteral("Слишком много соединений; попробуйте позже"));
            continue;
        }
        p.timer->start(options_.requestTimeoutMs);
        // Bytes can arrive before readyRead is connected; they are read now rather than waiting
        // for more.
        if (socket->bytesAvailable() > 0) Readable(socket);
    }
}

bool WebServer::GiveWay(const std::string* source)
{
    // The oldest connection whose request has not arrived whole, else the
    // oldest one answered; never one whose password is being checked.
    const auto rank = [](const Pending& x) { return x.stage == Pending::Stage::Reading ? 0 : 1; };
    QTcpSocket* chosen = nullptr;
    const Pending* best = nullptr;
    for (const auto& [socket, p] : pending_) {
        if (p.stage == Pending::Stage::Checking || (source && p.source != *source)) continue;
        // Ids grow with each accepted socket, so among equal ranks the lowest id is the oldest.
        if (!best || rank(p) < rank(*best) || (rank(p) == rank(*best) && p.id < best->id)) {
            best = &p;
            chosen = socket;
        }
    }
    if (!chosen) return false;
    Drop(chosen);
    return true;
}

void WebServer::Drop(QTcpSocket* socket)
{
    const auto it = pending_.find(socket);
    if (it == pending_.end()) return;
    // A login gone before its check started frees its place in the queue.
    const std::uint64_t id = it->second.id;
    const auto waiting = std::find_if(waitingChecks_.begin(), waitingChecks_.end(),
                                      [&](const Check& c) { return c.connection == id; });
    if (waiting != waitingChecks_.end()) {
        checking_.erase(waiting->source);
        waitingChecks_.erase(waiting);
    }
    pending_.erase(it);
    // Signals are cut first, so the abort's disconnected signal cannot call Drop again.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void WebServer::Answer(QTcpSocket* socket, const std::string& response)
{
    auto it = pending_.find(socket);
    // At most one answer per connection; later calls are ignored.
    if (it == pending_.end() || it->second.stage == Pending::Stage::Answered) return;
    it->second.stage = Pending::Stage::Answered;
    // The same timer now bounds the linger, after which Drop runs.
    it->second.timer->start(web_limits::kLingerMs);
    socket->write(response.data(), static_cast<qint64>(response.size()));
    // The client may still be sending (a refused head): its bytes are read
    // and dropped, our side is shut for writing once the answer is out, and
    // the connection ends when the client closes it, so that the answer is
    // not lost to a reset.
    socket->setReadBufferSize(0);
    socket->readAll();
    const auto finish = [this, socket] {
        // Runs after each write; it shuts the socket only once nothing is left to send, and only
        // while the socket is still pending.
        if (!pending_.count(socket) || socket->bytesToWrite() > 0) return;
#ifdef Q_OS_UNIX
        ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
#else
        socket->disconnectFromHost();
#endif
    };
    connect(socket, &QTcpSocket::bytesWritten, this, finish);
    socket->flush();
    finish();
}

void WebServer::Refuse(QTcpSocket* socket, int status, const QString& text)
{
    std::vector<std::string> headers;
    // Tells the client to retry after 10 seconds.
    if (status == 503) headers.push_back("Retry-After: 10");
    Answer(socket, HttpResponse(status, kHtml, TextPage(text), headers));
}

void WebServer::Readable(QTcpSocket* socket)
{
    auto it = pending_.find(socket);
    if (it == pending_.end()) return;
    // Once a request is checked or answered, further input is read and discarded.
    if (it->second.stage != Pending::Stage::Reading) {
        socket->readAll();
        return;
    }
    // Peeked, not read: an upgrade is handed to the WebSocket server with
    // its request still waiting in the socket.
    const QByteArray data = socket->peek(socket->bytesAvailable());
    HttpRequest request;
    // The whole buffer is parsed from the start each time, since peeked bytes stay in the socket
    // until a request is complete.
    const HttpParseResult r = ParseHttpRequest(std::string_view(data.constData(), static_cast<std::size_t>(data.size())),
                                               options_.limits, request);
    if (r.state == HttpParseState::NeedMore) {
        // The buffer cannot grow any further, so an unfinished request that fills it is refused.
        if (socket->bytesAvailable() >= socket->readBufferSize()) Refuse(socket, 431, QStringLiteral("Запрос слишком велик"));
        return;
    }
    if (r.state == HttpParseState::Refused) {
        QString text = QStringLiteral("Неверный запрос");
        if (r.status == 413 || r.status == 414 || r.status == 431) text = QStringLiteral("Запрос слишком велик");
        Refuse(socket, r.status, text);
        return;
    }
    // Case-insensitive: any Upgrade header containing "websocket" counts.
    const bool upgrade = request.Header("upgrade") && QByteArray::fromStdString(std::string(*request.Header("upgrade")))
                                                          .toLower()
                                                          .contains("websocket");
    // Only an ordinary request takes its r.consumed bytes out of the socket.
    if (!upgrade) socket->read(static_cast<qint64>(r.consumed));
    // The Host header must match the names in hosts_, built in Start; otherwise the answer is 421.
    if (!HostAllowed(*request.Header("host"), hosts_)) {
        Refuse(socket, 421, QStringLiteral("Страница не отвечает по этому имени узла"));
        return;
    }
    if (upgrade) Upgrade(socket, request);
    else Handle(socket, request);
}

bool WebServer::SignedIn(const HttpRequest& request)
{
    // Without a password every request counts as signed in.
    if (!LoginNeeded()) return true;
    const auto cookies = request.Header("cookie");
    if (!cookies) return false;
    const auto token = CookieValue(*cookies, kCookie);
    return token && sessions_.Use(*token, Now());
}

int WebServer::PagesFrom(const std::string& source)
{
    // Handshakes whose socket is gone or no longer connected are pruned before counting.
    std::erase_if(handovers_, [](const Handover& h) { return !h.socket || h.socket->state() != QAbstractSocket::ConnectedState; });
    // Open pages and handshakes in progress both count toward the address.
    const auto open = std::count_if(clients_.begin(), clients_.end(), [&](const auto& c) { return c.second.source == source; });
    const auto coming = std::count_if(handovers_.begin(), handovers_.end(), [&](const Handover& h) { return h.source == source; });
    return static_cast<int>(open + coming);
}

bool WebServer::MakeRoomForPage(const std::string& source)
{
    // The address holding the most pages gives its oldest one to a newcomer
    // from an address holding at least two fewer.
    std::map<std::string, int> held;
    // held counts pages per address.
    for (const auto& [ws, c] : clients_) ++held[c.source];
    QWebSocket* oldest = nullptr;
    int most = 0;
    for (const auto& [ws, c] : clients_) {
        if (c.source == source) continue;
        const int n = held[c.source];
        // most starts at 0 and every held count is at least 1, so the first candidate always wins
        // by n > most, and clients_.at(oldest) is only reached once oldest is set.
        if (n > most || (n == most && c.since < clients_.at(oldest).since)) {
            most = n;
            oldest = ws;
        }
    }
    // Example: address A holds 4 pages and the newcomer 1: 4 >= 1+2, so A's oldest goes. If A
    // holds 2, then 2 < 3 and nothing is removed.
    if (!oldest || most < PagesFrom(source) + 2) return false;
    RemoveClient(oldest);
    return true;
}

void WebServer::Upgrade(QTcpSocket* socket, const HttpRequest& request)
{
    if (request.method != "GET" || request.path != "/ws") {
        Refuse(socket, 404, QStringLiteral("Нет такой страницы"));
        return;
    }
    const auto origin = request.Header("origin");
    // A WebSocket upgrade must carry an Origin that matches its Host.
    if (!origin || !OriginMatchesHost(*origin, *request.Header("host"))) {
        Refuse(socket, 403, QStringLiteral("Соединение с чужой страницы отклонено"));
        return;
    }
    if (!SignedIn(request)) {
        Refuse(socket, 401, QStringLiteral("Нужен вход по паролю"));
        return;
    }
    const std::string source = SourceOf(socket);
    const int perAddress = web_limits::PagesPerAddress(options_.maxClients);
    if (PagesFrom(source) >= perAddress) {
        Refuse(socket, 503,
               QStringLiteral("С одного адреса открыто слишком много страниц (не больше %1); закройте одну и обновите эту")
                   .arg(perAddress));
        return;
    }
    // Handshakes in progress count toward maxClients as well as open pages.
    if (static_cast<int>(clients_.size() + handovers_.size()) >= options_.maxClients && !MakeRoomForPage(source)) {
        Refuse(socket, 503, QStringLiteral("Открыто слишком много страниц (не больше %1); закройте одну и обновите эту")
                                .arg(options_.maxClients));
        return;
    }
    Handover h;
    h.socket = socket;
    h.source = source;
    if (const auto cookies = request.Header("cookie"))
        if (const auto token = CookieValue(*cookies, kCookie)) h.token = *token;
    handovers_.push_back(std::move(h));
    // Copied before the erase; the timer is deleted by hand because its parent, the socket, lives
    // on.
    Pending p = pending_[socket];
    pending_.erase(socket);
    delete p.timer;
    // Cuts the links to Readable, Drop and the timeout, since the socket now belongs to the
    // handshake.
    socket->disconnect(this);
    // Read a bounded amount at a time: what one pass of the event loop
    // takes in is all it can queue in answers before they are looked at.
    socket->setReadBufferSize(web_limits::kPageReadBytes);
    // Connected before Qt's own reader, which connects once the handshake is done.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { BeforeQtReads(socket); });
    // The server reads the handshake from the request bytes left unread in the socket.
    webSockets_->handleConnection(socket);
}

void WebServer::WebSocketReady()
{
    while (webSockets_ && webSockets_->hasPendingConnections()) {
        QWebSocket* ws = webSockets_->nextPendingConnection();
        // The server makes a new QWebSocket, so it is matched to its handover by peer address and
        // port.
        const auto h = std::find_if(handovers_.begin(), handovers_.end(), [&](const Handover& x) {
            return x.socket && x.socket->peerPort() == ws->peerPort() && x.socket->peerAddress() == ws->peerAddress();
        });
        // A lost handover, or a full set of pages, closes the new page at once.
        if (h == handovers_.end() || static_cast<int>(clients_.size()) >= options_.maxClients) {
            if (h != handovers_.end()) handovers_.erase(h);
            ws->close(QWebSocketProtocol::CloseCodeTooMuchData, QStringLiteral("Слишком много страниц"));
            ws->deleteLater();
            continue;
        }
        Client& c = clients_[ws];
        c.socket = h->socket;
        c.token = h->token;
        c.source = h->source;
        c.since = Now();
        c.frames = ClientFrameWatch(options_.maxMessageBytes);
        c.lastPong.start();
        handovers_.erase(h);
        // Parented to this object, so the pages are deleted with the server.
        ws->setParent(this);
        ws->setMaxAllowedIncomingMessageSize(options_.maxMessageBytes);
        ws->setMaxAllowedIncomingFrameSize(options_.maxMessageBytes);
        connect(ws, &QWebSocket::textMessageReceived, this, [this, ws](const QString& text) {
            if (clients_.count(ws)) emit messageReceived(ws, text.toUtf8());
        });
        connect(ws, &QWebSocket::binaryMessageReceived, this,
                [ws] { ws->close(QWebSocketProtocol::CloseCodeDatatypeNotSupported); });
        connect(ws, &QWebSocket::pong, this, [this, ws] {
            auto it = clients_.find(ws);
            if (it != clients_.end()) it->second.lastPong.restart();
        });
        // Reached when the peer leaves or after abort in Ping, Broadcast or Send. RemoveClient
        // cuts these signals before its own abort.
        connect(ws, &QWebSocket::disconnected, this, [this, ws] {
            if (const auto it = clients_.find(ws); it != clients_.end()) {
                if (it->second.socket) it->second.socket->disconnect(this);
                clients_.erase(it);
                emit clientDisconnected(ws);
            }
            ws->deleteLater();
        });
        // After Qt's own reader: what its reading queued in answers.
        QTcpSocket* socket = c.socket;
        connect(socket, &QTcpSocket::readyRead, this, [this, ws] { AfterQtRead(ws); });
        // Frames sent along with the handshake wait in the buffer until more arrive.
        BeforeQtReads(socket);
        // BeforeQtReads may already have removed the page, so it is announced only if it is still
        // there.
        if (clients_.count(ws)) emit clientConnected(ws);
    }
}

void WebServer::BeforeQtReads(QTcpSocket* socket)
{
    const auto it = std::find_if(clients_.begin(), clients_.end(), [&](const auto& c) { return c.second.socket == socket; });
    if (it == clients_.end()) return;  // still in its handshake
    Client& c = it->second;
    // Recorded before Qt reads, so that AfterQtRead can tell how many bytes Qt took.
    c.availableBefore = socket->bytesAvailable();
    const QByteArray bytes = socket->peek(c.availableBefore);
    // The watcher gets every buffered byte along with taken, the count Qt has read so far. Any
    // verdict other than Fine removes the page.
    if (c.frames.Look(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), c.taken) !=
        ClientFrameWatch::Verdict::Fine)
        RemoveClient(it->first);
}

void WebServer::AfterQtRead(QWebSocket* ws)
{
    const auto it = clients_.find(ws);
    if (it == clients_.end() || !it->second.socket) return;
    Client& c = it->second;
    const qint64 left = c.socket->bytesAvailable();
    // Example: 100 bytes before and 30 left adds 70 to taken. The difference is clamped at 0 when
    // more bytes arrived than were read.
    c.taken += static_cast<std::uint64_t>(std::max<qint64>(0, c.availableBefore - left));
    c.availableBefore = left;
    // Qt answers every ping by itself: a page that pings and never reads
    // would have those answers pile up.
    if (ws->bytesToWrite() > options_.maxQueuedBytes) RemoveClient(ws);
}

void WebServer::Ping()
{
    std::vector<QWebSocket*> gone;
    for (auto& [ws, c] : clients_) {
        // Example: with a 10000 ms interval, 20000 ms without a pong, or a backlog over
        // maxQueuedBytes, ends the page.
        if (c.lastPong.elapsed() > 2LL * options_.pingIntervalMs || ws->bytesToWrite() > options_.maxQueuedBytes)
            gone.push_back(ws);
        else
            ws->ping();
    }
    // Aborted after the loop because the disconnected handler erases from clients_.
    for (QWebSocket* ws : gone) ws->abort();
}

void WebServer::Broadcast(const QByteArray& text)
{
    // Converted once and sent to every page.
    const QString message = QString::fromUtf8(text);
    std::vector<QWebSocket*> slow;
    for (auto& [ws, c] : clients_) {
        if (ws->bytesToWrite() > options_.maxQueuedBytes) slow.push_back(ws);
        else ws->sendTextMessage(message);
    }
    // Pages whose unsent backlog is too large are ended instead of being sent more.
    for (QWebSocket* ws : slow) ws->abort();
}

void WebServer::Send(QWebSocket* client, const QByteArray& text)
{
    if (!clients_.count(client)) return;
    if (client->bytesToWrite() > options_.maxQueuedBytes) client->abort();
    else client->sendTextMessage(QString::fromUtf8(text));
}

void WebServer::Login(QTcpSocket* socket, const HttpRequest& request)
{
    // Login accepts a missing Origin, but one that is present must match the Host.
    if (const auto origin = request.Header("origin"); origin && !OriginMatchesHost(*origin, *request.Header("host"))) {
        Refuse(socket, 403, QStringLiteral("Вход с чужой страницы отклонён"));
        return;
    }
    const std::string source = SourceOf(socket);
    // Only one check per address runs at a time; a second login from it gets 429.
    if (checking_.count(source)) {
        Answer(socket, HttpResponse(429, kHtml,
                                    Std(LoginPage(QStringLiteral("Пароль с этого адреса ещё проверяется; подождите"))),
                                    Lines("Retry-After: 1")));
        return;
    }
    // The throttle is told how many checks from untrusted addresses are under way.
    const std::int64_t wait = throttle_.WaitMs(source, Now(), UntrustedChecks());
    if (wait > 0) {
        // Rounded up to whole seconds: 1500 ms gives 2.
        const auto seconds = std::to_string((wait + 999) / 1000);
        const QString text = QStringLiteral("Слишком много неверных паролей: подождите %1 с").arg(QString::fromStdString(seconds));
        Answer(socket, HttpResponse(429, kHtml, Std(LoginPage(text)), Lines("Retry-After: " + seconds)));
        return;
    }
    const auto password = FormValue(request.body, "password");
    if (!password) {
        // A form without a password field counts as a failed attempt.
        throttle_.Failed(source, Now());
        Answer(socket, HttpResponse(401, kHtml, Std(LoginPage(QStringLiteral("Неверный пароль")))));
        return;
    }
    // The queue is bounded; past it the login is refused with 503.
    if (waitingChecks_.size() >= static_cast<std::size_t>(web_limits::kWaitingPasswordChecks)) {
        Answer(socket, HttpResponse(503, kHtml,
                                    Std(LoginPage(QStringLiteral("Слишком много входов сразу; попробуйте через несколько секунд"))),
                                    Lines("Retry-After: 5")));
        return;
    }
    Pending& p = pending_[socket];
    // The Checking stage keeps GiveWay from choosing this connection while its check waits or
    // runs.
    p.stage = Pending::Stage::Checking;
    checking_[source] = 1;
    waitingChecks_.push_back({p.id, source, *password});
    StartChecks();
}

int WebServer::UntrustedChecks() const
{
    // Counts addresses with a check under way that the throttle does not trust.
    return static_cast<int>(std::count_if(checking_.begin(), checking_.end(),
                                          [&](const auto& c) { return !throttle_.Trusted(c.first); }));
}

void WebServer::StartChecks()
{
    while (runningChecks_ < web_limits::kConcurrentPasswordChecks && !waitingChecks_.empty()) {
        Check check = std::move(waitingChecks_.front());
        waitingChecks_.pop_front();
        ++runningChecks_;
        // The lambda captures copies, and the hash as it stood at the start, so CheckDone can tell
        // whether it has changed since.
        checker_->Run([this, check = std::move(check), stored = options_.passwordHash,
                       generation = generation_]() -> std::function<void()> {
            // On a worker thread: only the copies above are used here.
            const bool right = CheckWebPassword(check.password, stored);
            std::string fresh;
            // A right password under an outdated hash is hashed again; if that fails, fresh stays
            // empty.
            if (right && WebPasswordOutdated(stored)) {
                try {
                    fresh = HashWebPassword(check.password);
                } catch (const std::exception&) {
                    // Kept in its older form until a later login.
                }
            }
            // PasswordWorker runs this step back on this object's thread.
            return [this, check, right, stored, fresh, generation] { CheckDone(generation, check, right, stored, fresh); };
        });
    }
}

void WebServer::CheckDone(std::uint64_t generation, const Check& check, bool right, const std::string& stored,
                          const std::string& fresh)
{
    --runningChecks_;
    // The result belongs to the time before a Stop; only the freed slot is used, to start the next
    // check.
    if (generation != generation_) {
        StartChecks();
        return;
    }
    checking_.erase(check.source);
    QTcpSocket* socket = nullptr;
    for (const auto& [s, p] : pending_)
        if (p.id == check.connection && p.stage == Pending::Stage::Checking) socket = s;
    bool rehashed = false;
    if (!right) {
        throttle_.Failed(check.source, Now());
        if (socket) Answer(socket, HttpResponse(401, kHtml, Std(LoginPage(QStringLiteral("Неверный пароль")))));
    } else {
        throttle_.Succeeded(check.source);
        // Replaced only if the stored hash did not change while the check ran.
        if (!fresh.empty() && stored == options_.passwordHash) {
            options_.passwordHash = fresh;
            rehashed = true;
        }
        if (socket) {
            // 32 random bytes give a 64-character hex token.
            const std::string token = HexEncode(RandomBytes(32));
            sessions_.Add(token, Now());
            Answer(socket, HttpResponse(303, kText, "", Lines("Location: /", SessionCookie(token, false))));
        }
    }
    StartChecks();
    // Emitted last, with both texts, so a listener can replace the old hash with the new one.
    if (rehashed) emit passwordRehashed(QString::fromStdString(stored), QString::fromStdString(fresh));
}

void WebServer::Handle(QTcpSocket* socket, const HttpRequest& request)
{
    if (request.path == "/login" && request.method == "POST") {
        if (!LoginNeeded()) Answer(socket, HttpResponse(303, kText, "", Lines("Location: /")));
        else Login(socket, request);
        return;
    }
    if (request.path == "/logout" && request.method == "POST") {
        if (const auto origin = request.Header("origin"); origin && !OriginMatchesHost(*origin, *request.Header("host"))) {
            Refuse(socket, 403, QStringLiteral("Выход с чужой страницы отклонён"));
            return;
        }
        if (const auto cookies = request.Header("cookie"))
            if (const auto token = CookieValue(*cookies, kCookie)) {
                // Ends the session and closes every page opened with it.
                sessions_.Remove(*token);
                ClosePagesOf(*token);
            }
        // The cookie is expired even when no session was found.
        Answer(socket, HttpResponse(303, kText, "", Lines("Location: /login", SessionCookie("", true))));
        return;
    }
    if (request.method != "GET" && request.method != "HEAD") {
        Answer(socket, HttpResponse(405, kHtml, TextPage(QStringLiteral("Метод не поддерживается")), Lines("Allow: GET, POST")));
        return;
    }
    const StaticFile* file = nullptr;
    for (const StaticFile& f : kFiles)
        if (request.path == f.path) file = &f;
    const bool open = file && file->open;
    if (!open && !SignedIn(request)) {
        // A browser goes on to the login page by itself.
        Answer(socket, HttpResponse(401, kHtml,
                                    "<!DOCTYPE html><html lang=\"ru\"><meta charset=\"utf-8\">"
                                    "<meta http-equiv=\"refresh\" content=\"0;url=/login\"><title>Virelo</title>"
                                    "<p>Нужен вход по паролю: <a href=\"/login\">войти</a></p></html>"));
        return;
    }
    // With no password the login page is not shown; the browser is sent to /.
    if (file && request.path == "/login" && !LoginNeeded()) {
        Answer(socket, HttpResponse(303, kText, "", Lines("Location: /")));
        return;
    }
    Reply reply;
    if (file) {
        reply.contentType = file->type;
        reply.body = request.path == "/login" ? LoginPage({}) : Resource(file->resource);
    } else if (auto h = handlers_.find(QString::fromStdString(request.path)); h != handlers_.end()) {
        reply = h->second(request);
    } else {
        reply = {404, kHtml, QByteArray::fromStdString(TextPage(QStringLiteral("Нет такой страницы"))), {}};
    }
    std::string response = HttpResponse(reply.status, Std(reply.contentType), Std(reply.body), reply.headers);
    // For HEAD the body is cut off the end and the headers are left as they were built for GET.
    if (request.method == "HEAD") response.resize(response.size() - static_cast<std::size_t>(reply.body.size()));
    Answer(socket, response);
}

}  // namespace virelo
