#include "platform/RotctldServer.h"

#include "core/error.h"
#include "core/listener_config.h"

#include <QHostAddress>

namespace virelo {

namespace {

// Chunks read per wake-up, so one busy client cannot starve the window.
constexpr int kChunksPerWake = 16;

}  // namespace

RotctldServer::RotctldServer(RotctldBackend& backend, QObject* parent) : QObject(parent), backend_(backend) {}

RotctldServer::~RotctldServer()
{
    Stop();
}

void RotctldServer::Start(const std::string& address, std::uint16_t port)
{
    Stop();
    const auto octets = ParseBindAddress(address);
    if (!octets) throw Error("Rotator server: \"" + address + "\" is not an IPv4 address.");
    const quint32 ip = (quint32{(*octets)[0]} << 24) | (quint32{(*octets)[1]} << 16) |
                       (quint32{(*octets)[2]} << 8) | quint32{(*octets)[3]};
    auto server = std::make_unique<QTcpServer>();
    server->setMaxPendingConnections(kMaxClients);
    if (!server->listen(QHostAddress(ip), port))
        throw Error("Rotator server: cannot listen on " + QHostAddress(ip).toString().toStdString() + ":" +
                    std::to_string(port) + ": " + server->errorString().toStdString());
    connect(server.get(), &QTcpServer::newConnection, this, &RotctldServer::Accept);
    server_ = std::move(server);
}

void RotctldServer::Stop()
{
    const bool hadClients = !clients_.empty();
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
    if (hadClients) emit clientCountChanged(0);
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
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setParent(nullptr);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket->setReadBufferSize(kReadChunk * kChunksPerWake);
        clients_.emplace(socket, Client{std::make_unique<RotctldSession>(backend_)});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Drop(socket); });
        emit clientCountChanged(ClientCount());
        // Bytes may have arrived with the connection.
        if (socket->bytesAvailable() > 0) Read(socket);
    }
}

void RotctldServer::Read(QTcpSocket* socket)
{
    const auto it = clients_.find(socket);
    if (it == clients_.end()) return;
    RotctldSession& session = *it->second.session;
    char buffer[kReadChunk];
    std::string reply;
    bool close = false;
    for (int chunk = 0; chunk < kChunksPerWake && !close; ++chunk) {
        const qint64 got = socket->read(buffer, sizeof buffer);
        if (got <= 0) break;
        RotctldSession::Output out = session.Feed(std::string_view(buffer, static_cast<std::size_t>(got)));
        reply += out.reply;
        close = out.close;
    }
    // Every reply of this segment leaves in one write: clients such as
    // gpredict read a reply with a single recv().
    if (!reply.empty()) {
        socket->write(reply.data(), static_cast<qint64>(reply.size()));
        socket->flush();
    }
    if (close) {
        socket->disconnectFromHost();
        return;
    }
    if (socket->bytesToWrite() > kMaxUnsent) {
        socket->abort();
        Drop(socket);
        return;
    }
    // What is left past this wake-up's share is read on the next turn.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, [this, socket] { Read(socket); }, Qt::QueuedConnection);
}

void RotctldServer::Drop(QTcpSocket* socket)
{
    const auto it = clients_.find(socket);
    if (it == clients_.end()) return;
    clients_.erase(it);
    socket->disconnect(this);
    socket->deleteLater();
    emit clientCountChanged(ClientCount());
}

}  // namespace virelo
