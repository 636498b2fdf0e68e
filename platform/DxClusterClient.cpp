/*
 * Runs one cluster connection through four single-shot timers: retry reconnects, silence gives up
 * on a connect or an idle link, probe pokes the server halfway through the silence, and grace
 * accepts the login after our call. Each attempt gets a fresh socket and ClusterSession from
 * Connect, and DropSocket tears both down and stops every timer. Every failure path ends in
 * WaitAndRetry, which reports the state and re-arms retry only while running_. nextDelay_ doubles
 * on ordinary failures, jumps to maxRetry on a refusal and returns to firstRetry once Connected.
 */
#include "platform/DxClusterClient.h"

#include "core/cp1251.h"
#include "core/error.h"

#include <QTcpSocket>

#include <algorithm>

namespace virelo {

namespace {

// Qt stops taking bytes from the system once this much is unread, so a
// flooding server costs no more memory than this and our line limit.
constexpr qint64 kReadBuffer = 64 * 1024;

// Four common errors get short texts of their own. Any other error shows Qt's text.
QString SocketProblem(QAbstractSocket::SocketError error, const QString& qtText)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return QStringLiteral("соединение отвергнуто");
    case QAbstractSocket::HostNotFoundError: return QStringLiteral("узел не найден");
    case QAbstractSocket::SocketTimeoutError: return QStringLiteral("время ожидания истекло");
    case QAbstractSocket::NetworkError: return QStringLiteral("ошибка сети");
    default: return qtText;
    }
}

// Rejects an empty call, one over 20 bytes, and any byte outside ASCII letters, digits, '/' and
// '-', including spaces and line breaks.
bool UsableCall(const std::string& call)
{
    if (call.empty() || call.size() > 20) return false;
    for (char c : call)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-'))
            return false;
    return true;
}

}  // namespace

QString InSeconds(std::chrono::milliseconds delay)
{
    // Rounds up with a floor of one second. For example, 1500 ms gives (1500+999)/1000 = 2, and 0
    // ms gives 0, which is raised to 1.
    const long long seconds = std::max<long long>(1, (delay.count() + 999) / 1000);
    return QStringLiteral("через %1 с").arg(seconds);
}

DxClusterClient::DxClusterClient(QObject* parent) : QObject(parent)
{
    for (QTimer* t : {&retryTimer_, &silenceTimer_, &probeTimer_, &graceTimer_}) t->setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &DxClusterClient::Connect);
    connect(&silenceTimer_, &QTimer::timeout, this, &DxClusterClient::Silence);
    connect(&graceTimer_, &QTimer::timeout, this, &DxClusterClient::GraceOver);
    connect(&probeTimer_, &QTimer::timeout, this, [this] {
        if (state_ == DxClusterState::Connected) Send("\r\n");
    });
}

// Signals are disconnected before abort, so the close cannot call Closed or Failed on an object
// being destroyed.
DxClusterClient::~DxClusterClient()
{
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        delete socket_;
    }
}

void DxClusterClient::Start(const DxClusterOptions& options)
{
    // Dropping the old connection first means a failed validation below leaves the client Off,
    // with running_ false.
    Stop();
    if (options.host.empty() || options.host.find_first_of(" \t\r\n") != std::string::npos)
        throw Error(ErrorKind::Settings, "Кластер: не указан адрес сервера");
    if (options.port == 0) throw Error(ErrorKind::Settings, "Кластер: не указан порт сервера");
    if (!UsableCall(options.loginCall))
        throw Error(ErrorKind::Settings,
                    "Кластер: позывной для входа должен состоять из латинских букв, цифр, «/» и «-»");
    options_ = options;
    // A floor of 1 ms lets the doubling in Failed grow (0*2 stays 0). Raising maxRetry to at least
    // firstRetry keeps the min() in Failed from cutting the first delay short.
    options_.firstRetry = std::max(options_.firstRetry, std::chrono::milliseconds(1));
    options_.maxRetry = std::max(options_.maxRetry, options_.firstRetry);
    running_ = true;
    nextDelay_ = options_.firstRetry;
    Connect();
}

void DxClusterClient::Stop()
{
    running_ = false;
    retryTimer_.stop();
    DropSocket();
    // The state is only emitted on a change, so stopping a client that is already Off stays
    // silent.
    if (state_ != DxClusterState::Off) SetState(DxClusterState::Off, QStringLiteral("Кластер: выключен"));
}

std::size_t DxClusterClient::Buffered() const
{
    return session_ ? session_->Buffered() : 0;
}

QString DxClusterClient::Where() const
{
    return QString::fromStdString(options_.host) + ':' + QString::number(options_.port);
}

void DxClusterClient::Connect()
{
    if (!running_) return;
    DropSocket();
    SetState(DxClusterState::Connecting, QStringLiteral("Кластер: подключение к %1…").arg(Where()));
    if (!running_) return;  // stopped by a handler of the state change
    session_ = std::make_unique<ClusterSession>(options_.loginCall);
    socket_ = new QTcpSocket(this);
    socket_->setReadBufferSize(kReadBuffer);
    connect(socket_, &QTcpSocket::connected, this, &DxClusterClient::Connected);
    connect(socket_, &QTcpSocket::readyRead, this, &DxClusterClient::Read);
    connect(socket_, &QTcpSocket::disconnected, this, &DxClusterClient::Closed);
    // A remote close is routed to Closed so that a close right after our call counts as a refusal.
    // Once either handler drops the socket, its other signals no longer reach us.
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError) return Closed();
        Failed(SocketProblem(error, socket_->errorString()));
    });
    // One timer covers both the name lookup and the connect. When it fires while still Connecting,
    // Silence reports "no answer" through Failed.
    silenceTimer_.start(options_.connectTimeout);
    socket_->connectToHost(QString::fromStdString(options_.host), options_.port);
}

void DxClusterClient::Connected()
{
    silenceTimer_.start(options_.idleTimeout);
    SetState(DxClusterState::LoggingIn, QStringLiteral("Кластер: вход на %1…").arg(Where()));
}

void DxClusterClient::Read()
{
    // A handler of our signals may stop or restart us: then the socket and
    // session read here are gone.
    const QTcpSocket* socket = socket_;
    while (socket_ == socket && socket_->bytesAvailable() > 0) {
        const QByteArray chunk = socket_->read(kReadBuffer);
        if (chunk.isEmpty()) break;
        // Any received bytes restart the idle clock. The probe is rescheduled only when Connected,
        // since GraceOver starts it on login.
        silenceTimer_.start(options_.idleTimeout);
        if (state_ == DxClusterState::Connected) probeTimer_.start(options_.idleTimeout / 2);
        ClusterSession::Output out = session_->Feed(std::string_view(chunk.constData(), chunk.size()));
        if (!out.send.empty()) {
            Send(out.send);
            // Each reply the session sends, such as our call, restarts the grace period. If it
            // runs out with no refusal, GraceOver accepts the login.
            graceTimer_.start(options_.loginGrace);
        }
        if (out.refused) return Refuse(out.refusal);
        // Reaching Accepted early, for example on a spot, makes the client Connected without
        // waiting out the grace. The stateChanged handler may stop or restart us, hence the socket
        // check.
        if (state_ != DxClusterState::Connected && session_->CurrentPhase() == ClusterSession::Phase::Accepted) {
            GraceOver();
            if (socket_ != socket) return;
        }
        for (const DxSpot& spot : out.spots) {
            emit spotReceived(spot);
            if (socket_ != socket) return;
        }
    }
}

void DxClusterClient::GraceOver()
{
    if (!session_ || state_ == DxClusterState::Connected) return;
    session_->Accept();
    if (session_->CurrentPhase() != ClusterSession::Phase::Accepted) return;
    graceTimer_.stop();
    // A successful login resets the back-off.
    nextDelay_ = options_.firstRetry;
    probeTimer_.start(options_.idleTimeout / 2);
    SetState(DxClusterState::Connected, QStringLiteral("Кластер: подключено к %1").arg(Where()));
}

void DxClusterClient::Closed()
{
    // A close while our call is still unanswered is treated as a refusal with no server text.
    if (session_ && session_->CurrentPhase() == ClusterSession::Phase::CallSent) return Refuse({});
    Failed(QStringLiteral("соединение разорвано"));
}

void DxClusterClient::Failed(const QString& why)
{
    // The current delay is used and the next one doubled. With the defaults, the waits are 5 s, 10
    // s, 20 s and so on, capped at 300 s.
    const auto delay = nextDelay_;
    nextDelay_ = std::min(nextDelay_ * 2, options_.maxRetry);
    const QString text = state_ == DxClusterState::Connecting
                             ? QStringLiteral("Кластер: не удалось подключиться к %1 (%2), повтор %3")
                                   .arg(Where(), why, InSeconds(delay))
                             : QStringLiteral("Кластер: %1, переподключение %2").arg(why, InSeconds(delay));
    WaitAndRetry(DxClusterState::Waiting, text, delay);
}

// Silence after the connect has finished is a dropped link, not a failed connect, so it gets its
// own text.
void DxClusterClient::Silence()
{
    if (!socket_) return;
    if (state_ == DxClusterState::Connecting) return Failed(QStringLiteral("нет ответа"));
    const auto delay = nextDelay_;
    nextDelay_ = std::min(nextDelay_ * 2, options_.maxRetry);
    WaitAndRetry(DxClusterState::Waiting,
                 QStringLiteral("Кластер: нет ответа, переподключение %1").arg(InSeconds(delay)), delay);
}

void DxClusterClient::Refuse(const std::string& serverText)
{
    // A refusal waits the longest delay and leaves nextDelay_ there too, so only a later
    // successful login shortens it again.
    const auto delay = options_.maxRetry;
    nextDelay_ = options_.maxRetry;
    const QString quoted = QString::fromStdString(QuoteExcerpt(serverText));
    const QString why = quoted.isEmpty() ? QStringLiteral("сервер закрыл соединение после позывного")
                                         : QStringLiteral("«%1»").arg(quoted);
    WaitAndRetry(DxClusterState::Refused,
                 QStringLiteral("Кластер: вход отклонён (%1), повтор %2").arg(why, InSeconds(delay)), delay);
}

void DxClusterClient::WaitAndRetry(DxClusterState state, const QString& text, std::chrono::milliseconds delay)
{
    DropSocket();
    SetState(state, text);
    // A stateChanged handler may have called Stop, so retry is armed only if still running.
    if (running_) retryTimer_.start(delay);
}

void DxClusterClient::DropSocket()
{
    silenceTimer_.stop();
    probeTimer_.stop();
    graceTimer_.stop();
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        // deleteLater is used because DropSocket can run inside the socket's own signal handlers,
        // and deleting the emitting object there would be unsafe.
        socket_->deleteLater();
        socket_ = nullptr;
    }
    // The session goes with the socket, so Buffered reports 0 between attempts.
    session_.reset();
}

void DxClusterClient::Send(const std::string& bytes)
{
    if (socket_) socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
}

void DxClusterClient::SetState(DxClusterState state, const QString& text)
{
    // The state and text are stored before the emit, so handlers calling State or StatusText see
    // the new values.
    state_ = state;
    status_ = text;
    emit stateChanged(state, text);
}

}  // namespace virelo
