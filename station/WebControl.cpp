/*
 * Runs the remote-control page. A WebServer carries the pages' WebSockets and serves the map as
 * PNG, while WebControl subscribes to each rotator's session and pushes one JSON state to every
 * open page. Session events call StateChanged, which pushes on the next event-loop pass, or
 * HeadingMoved, which holds a push until kHeadingIntervalMs after the last one. The map picture
 * and the presets raise no events, so a one-second timer compares them with what the last push
 * showed; it runs only while pages are connected. Each page request goes through Request, which
 * counts requests per page, picks the rotator by index and calls its session. An exception from
 * that call goes back to the asking page as a notice.
 */
#include "station/WebControl.h"

#include "core/error.h"
#include "core/web_access.h"
#include "core/web_limits.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkInterface>
#include <QPainter>
#include <QTimer>
#include <QWebSocket>

#include <cmath>
#include <exception>

namespace virelo {

namespace {

// Period of the check for a changed map picture or changed presets.
constexpr int kWatchMs = 1000;
// Requests a page may make in a second (STOP is never held back).
constexpr int kRequestsPerSecond = web_limits::kRequestsPerSecond;
// Around a map smaller than the control, as the desktop's window background.
constexpr QRgb kMapSurround = 0xFFF0F0F0;

}  // namespace

WebControl::WebControl(Sources sources, QObject* parent) : QObject(parent), sources_(std::move(sources))
{
    pushTimer_ = new QTimer(this);
    pushTimer_->setSingleShot(true);
    connect(pushTimer_, &QTimer::timeout, this, &WebControl::Push);
    // Nothing tells of a new map picture or new presets: looked at while
    // pages are open.
    watchTimer_ = new QTimer(this);
    watchTimer_->setInterval(kWatchMs);
    connect(watchTimer_, &QTimer::timeout, this, [this] {
        // The check compares with pushedMap_ and pushedPresets_, which State records. A push
        // follows only when one of them differs.
        if (MapVersion() != pushedMap_ || (sources_.presets && sources_.presets() != pushedPresets_)) StateChanged();
    });
    lastPush_.start();
    server_.SetHandler(QStringLiteral("/map.png"), [this](const HttpRequest&) { return MapPicture(); });
    // A new page gets a fresh request window and the whole state at once.
    connect(&server_, &WebServer::clientConnected, this, [this](QWebSocket* client) {
        budgets_[client].since.start();
        server_.Send(client, State());
        watchTimer_->start();
    });
    // The departed page's budget is dropped, and the check timer stops when no page is left.
    connect(&server_, &WebServer::clientDisconnected, this, [this](QWebSocket* client) {
        budgets_.erase(client);
        if (server_.ClientCount() == 0) watchTimer_->stop();
    });
    connect(&server_, &WebServer::messageReceived, this, &WebControl::Request);
    connect(&server_, &WebServer::passwordRehashed, this, &WebControl::passwordRehashed);
}

WebControl::~WebControl()
{
    // Sessions are unsubscribed before the server stops, so no session calls into this object
    // while it is being destroyed.
    Unsubscribe();
    server_.Stop();
}

void WebControl::Unsubscribe()
{
    for (const WebRotator& r : rotators_)
        if (r.session) r.session->Unsubscribe(this);
}

void WebControl::SetRotators(std::vector<WebRotator> rotators)
{
    // The old sessions are unsubscribed first, so a session dropped from the list stops notifying.
    // Null sessions are skipped both ways.
    Unsubscribe();
    rotators_ = std::move(rotators);
    for (const WebRotator& r : rotators_)
        if (r.session) r.session->Subscribe(this);
    StateChanged();
}

std::vector<std::string> WebControl::Apply(const ControllerSettings& settings)
{
    const WebSettings& web = settings.web;
    enabled_ = web.enabled;
    failure_.clear();
    // A disabled page stops the server and leaves no failure text.
    if (!web.enabled) {
        server_.Stop();
        return {};
    }
    // Starts from the server's current options, so any field not set here keeps its value.
    WebServerOptions o = server_.Options();
    o.address = web.address;
    o.port = static_cast<std::uint16_t>(web.port);
    o.passwordHash = web.passwordHash;
    o.hosts = SplitHostNames(web.hosts);
    o.maxClients = web.maxClients;
    // If Start throws, the server is stopped. The message is kept for StatusText and returned as
    // the only failure.
    try {
        server_.Start(o);
    } catch (const std::exception& e) {
        server_.Stop();
        failure_ = QString::fromStdString(e.what());
        return {e.what()};
    }
    return {};
}

QStringList WebControl::PageHosts(const std::string& address)
{
    if (address != "0.0.0.0") return {QString::fromStdString(address)};
    // Every address of this computer: the ones other computers use first.
    QStringList hosts, loopback;
    // Only IPv4 addresses are listed, with non-loopback ones before loopback ones.
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        if (a.protocol() != QAbstractSocket::IPv4Protocol) continue;
        (a.isLoopback() ? loopback : hosts) << a.toString();
    }
    return hosts + loopback;
}

QString WebControl::StatusText() const
{
    // A start failure is shown first, then the off state, then one link per host with the port the
    // server actually uses.
    if (!failure_.isEmpty()) return QStringLiteral("Страница не запущена: ") + failure_;
    if (!enabled_ || !server_.Active()) return QStringLiteral("Страница выключена");
    const WebServerOptions& o = server_.Options();
    QStringList links;
    for (const QString& host : PageHosts(o.address))
        links << QStringLiteral("http://%1:%2/").arg(host).arg(server_.Port());
    return QStringLiteral("Страница работает: %1 (%2; открыто страниц: %3)")
        .arg(links.join(QStringLiteral(", ")))
        .arg(server_.LoginNeeded() ? QStringLiteral("вход по паролю") : QStringLiteral("без пароля"))
        .arg(server_.ClientCount());
}

void WebControl::Notice(RotatorSession& session, const std::string& text)
{
    // A single rotator's notices go out bare; with several, the session's name is put in front.
    if (server_.ClientCount() == 0) return;
    std::string who;
    if (rotators_.size() > 1)
        for (const WebRotator& r : rotators_)
            if (r.session == &session) who = r.name + ": ";
    server_.Broadcast(QByteArray::fromStdString(WebNoticeJson(who + text)));
}

void WebControl::HeadingMoved()
{
    // Does nothing while a push is pending. Otherwise the push is due kHeadingIntervalMs after the
    // last one: 50 ms since the last push waits 150 ms, and 250 ms since goes at once.
    if (server_.ClientCount() == 0 || pushTimer_->isActive()) return;
    const qint64 since = lastPush_.elapsed();
    pushTimer_->start(since >= kHeadingIntervalMs ? 0 : static_cast<int>(kHeadingIntervalMs - since));
}

void WebControl::StateChanged()
{
    if (server_.ClientCount() == 0) return;
    // At once, and once for everything the same event-loop pass changes.
    pushTimer_->start(0);
}

void WebControl::Push()
{
    if (server_.ClientCount() == 0) return;
    server_.Broadcast(State());
    // The interval is measured from the last push actually sent.
    lastPush_.restart();
}

std::string WebControl::MapVersion()
{
    // A missing path or file gives "none". Otherwise the key joins the path, the file's identity,
    // size and times, and the picture size, so a change to any of them changes the hashed hex
    // version.
    const std::string path = sources_.mapPath ? sources_.mapPath() : std::string();
    FileStamp stamp;
    if (path.empty() || !StampOf(path, stamp)) return "none";
    // The map is 400 by 400 when no size source is given.
    const QSize size = sources_.mapSize ? sources_.mapSize() : QSize(400, 400);
    const std::string key = path + '\n' + std::to_string(stamp.device) + ':' + std::to_string(stamp.inode) + ':' +
                            std::to_string(stamp.size) + ':' + std::to_string(stamp.modifiedNs) + ':' +
                            std::to_string(stamp.changedNs) + ':' + std::to_string(size.width()) + 'x' +
                            std::to_string(size.height());
    return QByteArray::number(qHash(QByteArray::fromStdString(key)), 16).toStdString();
}

// Records the map version and presets it sends, so the check timer compares with the state last
// sent.
QByteArray WebControl::State()
{
    std::vector<WebRotatorView> views;
    for (const WebRotator& r : rotators_) views.push_back({r.name, r.colour, r.session});
    const QSize size = sources_.mapSize ? sources_.mapSize() : QSize(400, 400);
    WebMapInfo map{size.width(), size.height(), MapVersion()};
    const auto presets = sources_.presets ? sources_.presets() : std::array<Preset, kPresetCount>{};
    pushedMap_ = map.version;
    pushedPresets_ = presets;
    return QByteArray::fromStdString(WebStateJson(views, presets, map));
}

WebServer::Reply WebControl::MapPicture()
{
    const std::string version = MapVersion();
    // Encodes again only when the version changed or nothing has been encoded yet; otherwise the
    // cached PNG is served.
    if (version != pictureKey_ || picture_.isEmpty()) {
        const QSize size = sources_.mapSize ? sources_.mapSize() : QSize(400, 400);
        QImage image(size, QImage::Format_RGB32);
        image.fill(kMapSurround);
        try {
            // The bitmap is loaded for the target size; its pixels are four bytes each, so a row
            // is width × 4 bytes.
            const Picture pic = LoadBitmapFile(sources_.mapPath(), size.width(), size.height());
            const QImage decoded(reinterpret_cast<const uchar*>(pic.pixels.data()), pic.width, pic.height,
                                 pic.width * 4, QImage::Format_RGB32);
            QPainter painter(&image);
            painter.drawImage(0, 0, decoded);
        } catch (const std::exception&) {
            // No picture: the page shows the plain surround, as the desktop
            // shows its window background.
        }
        QBuffer buffer(&picture_);
        // The buffer writes into picture_, which is emptied first so the new PNG replaces the old
        // one.
        picture_.clear();
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        pictureKey_ = version;
    }
    return {200, "image/png", picture_, {}};
}

void WebControl::Request(QWebSocket* client, const QByteArray& text)
{
    // Text that is not a JSON object gives an empty object, and so an empty command.
    const QJsonObject r = QJsonDocument::fromJson(text).object();
    const QString command = r.value(QStringLiteral("command")).toString();
    const auto tell = [&](const std::string& what) {
        server_.Send(client, QByteArray::fromStdString(WebNoticeJson(what)));
    };
    // STOP is never counted. Every other command opens a new window when a second has passed since
    // the window began.
    if (command != QStringLiteral("stop")) {
        Budget& b = budgets_[client];
        if (!b.since.isValid() || b.since.elapsed() >= 1000) {
            b.since.start();
            b.used = 0;
        }
        // With a limit of N, request N+1 in a window gets one notice, and later ones are dropped
        // silently until the window resets.
        if (++b.used > kRequestsPerSecond) {
            if (b.used == kRequestsPerSecond + 1) tell("Слишком много команд подряд; подождите секунду");
            return;
        }
    }
    // A missing index reads as −1. An index out of range or one pointing at a null session is
    // refused.
    const int index = r.value(QStringLiteral("rotator")).toInt(-1);
    if (index < 0 || index >= static_cast<int>(rotators_.size()) || !rotators_[static_cast<std::size_t>(index)].session) {
        tell("Нет такого поворотного устройства");
        return;
    }
    RotatorSession& session = *rotators_[static_cast<std::size_t>(index)].session;
    try {
        if (command == QStringLiteral("stop")) {
            session.Stop();
        } else if (command == QStringLiteral("park")) {
            // Only the NotAvailable result is told to the page.
            if (session.Park() == RotatorSession::ParkResult::NotAvailable) tell(kParkUnavailableText);
        } else if (command == QStringLiteral("click")) {
            const QSize size = sources_.mapSize ? sources_.mapSize() : QSize(400, 400);
            // Missing coordinates read as −1. A click that gives no azimuth is ignored without a
            // notice.
            const auto azimuth = AzimuthOfMapClick(r.value(QStringLiteral("x")).toInt(-1), r.value(QStringLiteral("y")).toInt(-1),
                                                   size.width(), size.height());
            if (azimuth) session.TurnToWhole(*azimuth);
        } else if (command == QStringLiteral("turn")) {
            std::string problem;
            const auto azimuth = ParseMapAzimuth(r.value(QStringLiteral("azimuth")).toString().toStdString(), &problem);
            if (!azimuth) {
                tell("Азимут: " + problem);
                return;
            }
            std::optional<double> elevation;
            const std::string elText = r.value(QStringLiteral("elevation")).toString().trimmed().toStdString();
            // Elevation is parsed only when text was sent and the rotator has an elevation axis,
            // within its limits. Otherwise the turn leaves elevation unset.
            if (!elText.empty() && session.Limits().HasElevation()) {
                elevation = ParseDegrees(elText, session.Limits().minElevation, session.Limits().maxElevation, &problem);
                if (!elevation) {
                    tell("Угол места: " + problem);
                    return;
                }
            }
            session.TurnTo(*azimuth, TurnHow::Elevation(elevation));
        } else if (command == QStringLiteral("acknowledge")) {
            // A rotator without a supervisor ignores the acknowledge.
            if (SafetySupervisor* guard = rotators_[static_cast<std::size_t>(index)].supervisor) guard->Acknowledge();
        } else if (command == QStringLiteral("preset")) {
            const int k = r.value(QStringLiteral("index")).toInt(-1);
            const auto presets = sources_.presets ? sources_.presets() : std::array<Preset, kPresetCount>{};
            // An index out of range or a preset without an azimuth is refused with a notice.
            if (k < 0 || k >= kPresetCount || !presets[static_cast<std::size_t>(k)].azimuth) {
                tell("Предустановка не задана");
                return;
            }
            session.TurnTo(*presets[static_cast<std::size_t>(k)].azimuth);
        } else {
            tell("Неизвестная команда");
        }
    } catch (const std::exception& e) {
        tell(e.what());
    }
}

}  // namespace virelo
