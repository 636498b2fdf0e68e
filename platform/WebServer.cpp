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

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace virelo {

namespace {

constexpr const char* kCookie = "virelo_session";
constexpr int kLingerMs = 3000;
constexpr int kHandshakeMs = 5000;
constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";

struct StaticFile {
    const char* path;
    const char* resource;
    const char* type;
    bool open;  // served without a session
};
constexpr StaticFile kFiles[] = {
    {"/", ":/web/index.html", kHtml, false},
    {"/app.js", ":/web/app.js", "text/javascript; charset=utf-8", false},
    {"/style.css", ":/web/style.css", "text/css; charset=utf-8", true},
    {"/login", ":/web/login.html", kHtml, true},
};

QByteArray Resource(const char* name)
{
    QFile file(QString::fromLatin1(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::string Std(const QByteArray& bytes) { return bytes.toStdString(); }

// A small page saying `text`, for refusals a person may see.
std::string TextPage(const QString& text)
{
    return Std(QByteArrayLiteral("<!DOCTYPE html><html lang=\"ru\"><meta charset=\"utf-8\"><title>Virelo</title>"
                                 "<link rel=\"stylesheet\" href=\"/style.css\"><body class=\"message\"><p>") +
               text.toHtmlEscaped().toUtf8() + QByteArrayLiteral("</p></body></html>"));
}

// The login page with `message` (may be empty) in its place.
QByteArray LoginPage(const QString& message)
{
    QByteArray page = Resource(":/web/login.html");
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

std::string SessionCookie(const std::string& value, bool expire)
{
    // Appended piece by piece: GCC 12 warns wrongly about chains of +.
    std::string c = "Set-Cookie: ";
    c.append(kCookie).append("=").append(value).append("; HttpOnly; SameSite=Strict; Path=/");
    if (expire) c.append("; Max-Age=0");
    return c;
}

}  // namespace

WebServer::WebServer(QObject* parent) : QObject(parent)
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
    handlers_[path] = std::move(handler);
}

void WebServer::Start(const WebServerOptions& options)
{
    if (options.passwordHash.empty() && !IsLoopbackAddress(options.address))
        throw Error(ErrorKind::Settings, "Веб-страница: на адресе " + options.address +
                                             " она доступна из сети и без пароля не запускается. "
                                             "Задайте пароль в окне «Контроллер», вкладка «Веб»");
    if (!options.passwordHash.empty() && !ParsePasswordHash(options.passwordHash))
        throw Error(ErrorKind::Settings, "Веб-страница: сохранённый пароль не читается; задайте его заново");
    const QHostAddress address(QString::fromStdString(options.address));
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        throw Error(ErrorKind::Network, "Веб-страница: \"" + options.address + "\" не IPv4-адрес");

    const bool same = Active() && options.address == options_.address &&
                      (options.port == options_.port || options.port == 0) &&
                      options.passwordHash == options_.passwordHash;
    if (!same) {
        Stop();
        auto server = std::make_unique<QTcpServer>();
        if (!server->listen(address, options.port))
            throw Error(ErrorKind::Network, "Веб-страница: не удаётся слушать " + options.address + ":" +
                                                std::to_string(options.port) + " (" +
                                                server->errorString().toStdString() + ")");
        connect(server.get(), &QTcpServer::newConnection, this, &WebServer::Accept);
        server_ = std::move(server);
        webSockets_ = std::make_unique<QWebSocketServer>(QStringLiteral("Virelo"), QWebSocketServer::NonSecureMode);
        webSockets_->setHandshakeTimeout(kHandshakeMs);
        connect(webSockets_.get(), &QWebSocketServer::newConnection, this, &WebServer::WebSocketReady);
    }
    options_ = options;
    options_.port = server_->serverPort();
    hosts_ = HostRules{options_.address, options_.port, LocalAddresses(), options_.hosts};
    pingTimer_->start(options_.pingIntervalMs);
    // Fewer pages allowed now: the newest go.
    while (static_cast<int>(clients_.size()) > options_.maxClients) {
        QWebSocket* last = std::prev(clients_.end())->first;
        clients_.erase(last);
        last->disconnect(this);
        last->abort();
        last->deleteLater();
        emit clientDisconnected(last);
    }
}

void WebServer::Stop()
{
    pingTimer_->stop();
    CloseClients();
    for (auto& [socket, p] : std::map<QTcpSocket*, Pending>(pending_)) Drop(socket);
    pending_.clear();
    if (server_) {
        server_->close();
        server_->disconnect(this);
        server_.release()->deleteLater();
    }
    if (webSockets_) {
        webSockets_->disconnect(this);
        webSockets_.release()->deleteLater();
    }
    sessions_.Clear();
}

void WebServer::CloseClients()
{
    const auto clients = clients_;
    clients_.clear();
    for (const auto& [ws, c] : clients) {
        ws->disconnect(this);
        ws->abort();
        ws->deleteLater();
        emit clientDisconnected(ws);
    }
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
    // Every page may hold a few connections while it loads; beyond that a
    // flood gets a short refusal and nothing is kept for it.
    const std::size_t maxConnections = static_cast<std::size_t>(options_.maxClients) * 4 + 16;
    while (server_ && server_->hasPendingConnections()) {
        QTcpSocket* socket = server_->nextPendingConnection();
        socket->setParent(nullptr);
        Pending& p = pending_[socket];
        p.timer = new QTimer(socket);
        p.timer->setSingleShot(true);
        connect(p.timer, &QTimer::timeout, this, [this, socket] {
            auto it = pending_.find(socket);
            if (it == pending_.end()) return;
            if (it->second.answered) Drop(socket);
            else Refuse(socket, 408, QStringLiteral("Запрос не пришёл вовремя"));
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Drop(socket); });
        const HttpLimits& l = options_.limits;
        socket->setReadBufferSize(static_cast<qint64>(l.requestLine + l.head + l.body + 16));
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Readable(socket); });
        if (pending_.size() > maxConnections) {
            Refuse(socket, 503, QStringLiteral("Слишком много соединений; попробуйте позже"));
            continue;
        }
        p.timer->start(options_.requestTimeoutMs);
        if (socket->bytesAvailable() > 0) Readable(socket);
    }
}

void WebServer::Drop(QTcpSocket* socket)
{
    if (pending_.erase(socket) == 0) return;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void WebServer::Answer(QTcpSocket* socket, const std::string& response)
{
    auto it = pending_.find(socket);
    if (it == pending_.end() || it->second.answered) return;
    it->second.answered = true;
    it->second.timer->start(kLingerMs);
    socket->write(response.data(), static_cast<qint64>(response.size()));
    // The client may still be sending (a refused head): its bytes are read
    // and dropped, our side is shut for writing once the answer is out, and
    // the connection ends when the client closes it, so that the answer is
    // not lost to a reset.
    socket->setReadBufferSize(0);
    socket->readAll();
    const auto finish = [this, socket] {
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
    if (status == 503) headers.push_back("Retry-After: 10");
    Answer(socket, HttpResponse(status, kHtml, TextPage(text), headers));
}

void WebServer::Readable(QTcpSocket* socket)
{
    auto it = pending_.find(socket);
    if (it == pending_.end()) return;
    if (it->second.answered) {
        socket->readAll();
        return;
    }
    // Peeked, not read: an upgrade is handed to the WebSocket server with
    // its request still waiting in the socket.
    const QByteArray data = socket->peek(socket->bytesAvailable());
    HttpRequest request;
    const HttpParseResult r = ParseHttpRequest(std::string_view(data.constData(), static_cast<std::size_t>(data.size())),
                                               options_.limits, request);
    if (r.state == HttpParseState::NeedMore) {
        if (socket->bytesAvailable() >= socket->readBufferSize()) Refuse(socket, 431, QStringLiteral("Запрос слишком велик"));
        return;
    }
    if (r.state == HttpParseState::Refused) {
        QString text = QStringLiteral("Неверный запрос");
        if (r.status == 413 || r.status == 414 || r.status == 431) text = QStringLiteral("Запрос слишком велик");
        Refuse(socket, r.status, text);
        return;
    }
    const bool upgrade = request.Header("upgrade") && QByteArray::fromStdString(std::string(*request.Header("upgrade")))
                                                          .toLower()
                                                          .contains("websocket");
    if (!upgrade) socket->read(static_cast<qint64>(r.consumed));
    if (!HostAllowed(*request.Header("host"), hosts_)) {
        Refuse(socket, 421, QStringLiteral("Страница не отвечает по этому имени узла"));
        return;
    }
    if (upgrade) Upgrade(socket, request);
    else Handle(socket, request);
}

bool WebServer::SignedIn(const HttpRequest& request)
{
    if (!LoginNeeded()) return true;
    const auto cookies = request.Header("cookie");
    if (!cookies) return false;
    const auto token = CookieValue(*cookies, kCookie);
    return token && sessions_.Use(*token, Now());
}

void WebServer::Upgrade(QTcpSocket* socket, const HttpRequest& request)
{
    if (request.method != "GET" || request.path != "/ws") {
        Refuse(socket, 404, QStringLiteral("Нет такой страницы"));
        return;
    }
    const auto origin = request.Header("origin");
    if (!origin || !OriginMatchesHost(*origin, *request.Header("host"))) {
        Refuse(socket, 403, QStringLiteral("Соединение с чужой страницы отклонено"));
        return;
    }
    if (!SignedIn(request)) {
        Refuse(socket, 401, QStringLiteral("Нужен вход по паролю"));
        return;
    }
    if (static_cast<int>(clients_.size()) >= options_.maxClients) {
        Refuse(socket, 503, QStringLiteral("Открыто слишком много страниц (не больше %1); закройте одну и обновите эту")
                                .arg(options_.maxClients));
        return;
    }
    Pending p = pending_[socket];
    pending_.erase(socket);
    delete p.timer;
    socket->disconnect(this);
    socket->setReadBufferSize(0);
    webSockets_->handleConnection(socket);
}

void WebServer::WebSocketReady()
{
    while (webSockets_ && webSockets_->hasPendingConnections()) {
        QWebSocket* ws = webSockets_->nextPendingConnection();
        if (static_cast<int>(clients_.size()) >= options_.maxClients) {
            ws->close(QWebSocketProtocol::CloseCodeTooMuchData, QStringLiteral("Слишком много страниц"));
            ws->deleteLater();
            continue;
        }
        ws->setParent(this);
        ws->setMaxAllowedIncomingMessageSize(options_.maxMessageBytes);
        ws->setMaxAllowedIncomingFrameSize(options_.maxMessageBytes);
        clients_[ws].lastPong.start();
        connect(ws, &QWebSocket::textMessageReceived, this, [this, ws](const QString& text) {
            if (clients_.count(ws)) emit messageReceived(ws, text.toUtf8());
        });
        connect(ws, &QWebSocket::binaryMessageReceived, this,
                [ws] { ws->close(QWebSocketProtocol::CloseCodeDatatypeNotSupported); });
        connect(ws, &QWebSocket::pong, this, [this, ws] {
            auto it = clients_.find(ws);
            if (it != clients_.end()) it->second.lastPong.restart();
        });
        connect(ws, &QWebSocket::disconnected, this, [this, ws] {
            if (clients_.erase(ws)) emit clientDisconnected(ws);
            ws->deleteLater();
        });
        emit clientConnected(ws);
    }
}

void WebServer::Ping()
{
    std::vector<QWebSocket*> gone;
    for (auto& [ws, c] : clients_) {
        if (c.lastPong.elapsed() > 2LL * options_.pingIntervalMs || ws->bytesToWrite() > options_.maxQueuedBytes)
            gone.push_back(ws);
        else
            ws->ping();
    }
    for (QWebSocket* ws : gone) ws->abort();
}

void WebServer::Broadcast(const QByteArray& text)
{
    const QString message = QString::fromUtf8(text);
    std::vector<QWebSocket*> slow;
    for (auto& [ws, c] : clients_) {
        if (ws->bytesToWrite() > options_.maxQueuedBytes) slow.push_back(ws);
        else ws->sendTextMessage(message);
    }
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
    if (const auto origin = request.Header("origin"); origin && !OriginMatchesHost(*origin, *request.Header("host"))) {
        Refuse(socket, 403, QStringLiteral("Вход с чужой страницы отклонён"));
        return;
    }
    const std::string source = SourceOf(socket);
    const std::int64_t wait = throttle_.WaitMs(source, Now());
    if (wait > 0) {
        const auto seconds = std::to_string((wait + 999) / 1000);
        const QString text = QStringLiteral("Слишком много неверных паролей: подождите %1 с").arg(QString::fromStdString(seconds));
        Answer(socket, HttpResponse(429, kHtml, Std(LoginPage(text)), Lines("Retry-After: " + seconds)));
        return;
    }
    const auto password = FormValue(request.body, "password");
    if (!password || !CheckWebPassword(*password, options_.passwordHash)) {
        throttle_.Failed(source, Now());
        Answer(socket, HttpResponse(401, kHtml, Std(LoginPage(QStringLiteral("Неверный пароль")))));
        return;
    }
    throttle_.Succeeded(source);
    const std::string token = HexEncode(RandomBytes(32));
    sessions_.Add(token, Now());
    Answer(socket, HttpResponse(303, kText, "", Lines("Location: /", SessionCookie(token, false))));
}

void WebServer::Handle(QTcpSocket* socket, const HttpRequest& request)
{
    if (request.path == "/login" && request.method == "POST") {
        if (!LoginNeeded()) Answer(socket, HttpResponse(303, kText, "", Lines("Location: /")));
        else Login(socket, request);
        return;
    }
    if (request.path == "/logout" && request.method == "POST") {
        if (const auto cookies = request.Header("cookie"))
            if (const auto token = CookieValue(*cookies, kCookie)) sessions_.Remove(*token);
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
    if (request.method == "HEAD") response.resize(response.size() - static_cast<std::size_t>(reply.body.size()));
    Answer(socket, response);
}

}  // namespace virelo
