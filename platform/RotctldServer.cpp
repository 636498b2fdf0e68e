#include "platform/RotctldServer.h"

#include "core/error.h"
#include "platform/Ipv4.h"

#include <algorithm>

#ifndef _WIN32
#include <sys/socket.h>
#endif

namespace virelo {

namespace {

// Input given to a session at a time, so a share of replies is never
// overshot by much (a dump_caps is about 1.5 KB for two bytes of input).
constexpr std::size_t kFeedStep = 32;

// A reply goes straight to the connection while nothing waits in the
// socket's own buffer: one system call, where the buffered write switches
// the socket's write notifier on and off around it and, in the Unix event
// loop, each switch wakes the loop once more. What the connection does not
// take at once (or an error, which the socket then reports as usual) goes
// the buffered way, as every reply does on Windows.
void SendReply(QTcpSocket& socket, const std::string& reply)
{
    std::size_t sent = 0;
#ifndef _WIN32
    if (socket.bytesToWrite() == 0) {
        const ssize_t n = ::send(static_cast<int>(socket.socketDescriptor()), reply.data(), reply.size(),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) sent = static_cast<std::size_t>(n);
    }
#endif
    if (sent == reply.size()) return;
    socket.write(reply.data() + sent, static_cast<qint64>(reply.size() - sent));
    socket.flush();  // now, not on the next pass of the event loop
}

}  // namespace

RotctldServer::RotctldServer(RotctldBackend& backend, QObject* parent) : QObject(parent), backend_(backend)
{
    watch_.setInterval(1000);
    connect(&watch_, &QTimer::timeout, this, &RotctldServer::Watch);
}

RotctldServer::~RotctldServer()
{
    Stop();
}

void RotctldServer::SetTimeLimits(int unfinishedMs, int stalledMs)
{
    unfinishedMs_ = unfinishedMs;
    stalledMs_ = stalledMs;
    watch_.setInterval(std::max(10, std::min(unfinishedMs, stalledMs) / 4));
}

void RotctldServer::Start(const std::string& address, std::uint16_t port)
{
    Stop();
    const auto ip = BindableIpv4(address);
    if (!ip) throw Error(ErrorKind::Network, "Rotator server: \"" + address + "\" is not an IPv4 address.");
    auto server = std::make_unique<QTcpServer>();
    server->setMaxPendingConnections(kMaxClients);
    if (!server->listen(*ip, port))
        throw Error(ErrorKind::Network, "Rotator server: cannot listen on " + ip->toString().toStdString() + ":" +
                                            std::to_string(port) + ": " + server->errorString().toStdString());
    connect(server.get(), &QTcpServer::newConnection, this, &RotctldServer::Accept);
    server_ = std::move(server);
    watch_.start();
}

void RotctldServer::Stop()
{
    watch_.stop();
    while (!clients_.empty()) {
        QTcpSocket* socket = clients_.begin()->first;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        clients_.erase(clients_.begin());
    }
    if (server_) {
        server_->disconnect(this);
        server_->close();
        server_.reset();
    }
}

std::uint16_t RotctldServer::Port() const
{
    return server_ ? server_->serverPort() : 0;
}

void RotctldServer::Accept()
{
    while (server_ && server_->hasPendingConnections()) {
        QTcpSocket* socket = server_->nextPendingConnection();
        if (!socket) break;
        if (static_cast<int>(clients_.size()) >= kMaxClients) {
            const auto quietest = std::max_element(clients_.begin(), clients_.end(), [](const auto& a, const auto& b) {
                return a.second.sinceCommand.elapsed() < b.second.sinceCommand.elapsed();
            });
            Close(quietest->first);
        }
        socket->setParent(nullptr);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket->setReadBufferSize(kReadChunk);
        Client client{std::make_unique<RotctldSession>(backend_), {}, {}, {}, {}, false};
        client.sinceCommand.start();
        client.sinceSent.start();
        clients_.emplace(socket, std::move(client));
        // A command is answered in the same pass of the event loop that
        // brings it; what is left past a client's share waits for a later pass.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            if (const auto it = clients_.find(socket); it != clients_.end() && !it->second.scheduled) Serve(socket);
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
            const auto it = clients_.find(socket);
            if (it == clients_.end()) return;
            it->second.sinceSent.restart();
            // Reading stopped while replies piled up: go on once they drain.
            if (!it->second.inbox.empty() || socket->bytesAvailable() > 0) Schedule(socket);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Drop(socket); });
        // Bytes may have arrived with the connection.
        if (socket->bytesAvailable() > 0) Schedule(socket);
    }
}

void RotctldServer::Schedule(QTcpSocket* socket)
{
    const auto it = clients_.find(socket);
    if (it == clients_.end() || it->second.scheduled) return;
    it->second.scheduled = true;
    // The rest of a busy client's input is served on a later pass of the
    // event loop, so busy clients take turns with each other and the window.
    QMetaObject::invokeMethod(this, [this, socket] { Serve(socket); }, Qt::QueuedConnection);
}

void RotctldServer::Serve(QTcpSocket* socket)
{
    const auto it = clients_.find(socket);
    if (it == clients_.end()) return;
    Client& client = it->second;
    client.scheduled = false;
    if (socket->bytesToWrite() > kMaxUnsent) return;  // bytesWritten brings it back
    if (client.inbox.empty()) {
        char buffer[kReadChunk];
        const qint64 got = socket->read(buffer, sizeof buffer);
        if (got > 0) client.inbox.assign(buffer, static_cast<std::size_t>(got));
    }
    std::string reply;
    bool close = false;
    std::size_t fed = 0;
    while (fed < client.inbox.size() && reply.size() < kReplyShare && !close) {
        const std::size_t step = std::min(kFeedStep, client.inbox.size() - fed);
        const bool wasUnfinished = client.session->Pending() > 0;
        RotctldSession::Output out = client.session->Feed(std::string_view(client.inbox).substr(fed, step));
        fed += step;
        reply += out.reply;
        close = out.close;
        if (out.commands > 0) client.sinceCommand.restart();
        if (client.session->Pending() == 0) client.sinceUnfinished.invalidate();
        else if (!wasUnfinished || out.commands > 0) client.sinceUnfinished.restart();
    }
    client.inbox.erase(0, fed);
    // Every reply of this share leaves in one write: clients such as gpredict
    // read a reply with a single recv().
    if (!reply.empty()) {
        if (socket->bytesToWrite() == 0) client.sinceSent.restart();
        SendReply(*socket, reply);
    }
    if (close) {
        socket->disconnectFromHost();
        return;
    }
    if (!client.inbox.empty() || socket->bytesAvailable() > 0) Schedule(socket);
}

void RotctldServer::Watch()
{
    std::vector<QTcpSocket*> expired;
    for (auto& [socket, client] : clients_) {
        const bool unfinished = client.sinceUnfinished.isValid() && client.sinceUnfinished.elapsed() >= unfinishedMs_;
        const bool stalled = socket->bytesToWrite() > 0 && client.sinceSent.elapsed() >= stalledMs_;
        if (unfinished || stalled) expired.push_back(socket);
    }
    for (QTcpSocket* socket : expired) Close(socket);
}

void RotctldServer::Close(QTcpSocket* socket)
{
    socket->disconnect(this);
    socket->abort();
    Drop(socket);
}

void RotctldServer::Drop(QTcpSocket* socket)
{
    const auto it = clients_.find(socket);
    if (it == clients_.end()) return;
    clients_.erase(it);
    socket->disconnect(this);
    socket->deleteLater();
}

}  // namespace virelo
