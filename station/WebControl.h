#pragma once

#include "core/controller_settings.h"
#include "core/rotator_session.h"
#include "core/safety_supervisor.h"
#include "core/web_state.h"
#include "platform/MapFile.h"
#include "platform/WebServer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QTimer;
class QWebSocket;

namespace virelo {

// One rotator as the page shows it: its name, its session and the colour of
// its heading line where several are drawn.
struct WebRotator {
    std::string name;
    RotatorSession* session = nullptr;
    std::uint32_t colour = 0xFF0000;
    // Its protections: a page (behind the page's login) may acknowledge a
    // latched stall, as the desktop may ({"command":"acknowledge"}).
    SafetySupervisor* supervisor = nullptr;
};

// The remote-control page as a client of the rotator sessions, as the
// rotctld server is one: it shows each rotator's state to the pages open in
// browsers and hands their requests (a click on the map, a typed azimuth, a
// preset, STOP, park) to the session as the operator's own. Each page
// chooses which rotator it works with; the choice is its own.
//
// The state goes out at once when a turn starts or ends, the link changes
// or the rotator is replaced, and at most five times a second while only
// the heading moves. The map's picture is served as PNG; the page draws the
// lines over it itself.
class WebControl : public QObject, public SessionObserver {
    Q_OBJECT
public:
    // Where the page's map and presets come from (read when needed).
    struct Sources {
        std::function<std::string()> mapPath;
        std::function<QSize()> mapSize;
        std::function<std::array<Preset, kPresetCount>()> presets;
    };
    explicit WebControl(Sources sources, QObject* parent = nullptr);
    ~WebControl() override;

    // The rotators shown, in order; the sessions must outlive this or be
    // replaced by another call first.
    void SetRotators(std::vector<WebRotator> rotators);
    // Starts, moves or stops the page as settings.web says. Returns the
    // failures, one text each.
    std::vector<std::string> Apply(const ControllerSettings& settings);
    // Where the page runs, or why it does not, for the operator.
    QString StatusText() const;
    // The hosts a page bound to `address` is reached at: the address itself,
    // or for 0.0.0.0 every IPv4 address of this computer.
    static QStringList PageHosts(const std::string& address);

    WebServer& Server() { return server_; }

signals:
    // The stored password was hashed anew at a login (same password, newer
    // form): the owner keeps `to` as [Web] PasswordHash in place of `from`.
    void passwordRehashed(const QString& from, const QString& to);

public:

    void HeadingApplied(RotatorSession&, const std::string&) override { HeadingMoved(); }
    void TurnStarted(RotatorSession&) override { StateChanged(); }
    void TurnEnded(RotatorSession&, TurnEnd) override { StateChanged(); }
    void LinkChanged(RotatorSession&, const std::string&) override { StateChanged(); }
    void LimitsChanged(RotatorSession&) override { StateChanged(); }
    void BackendChanged(RotatorSession&) override { StateChanged(); }
    void Notice(RotatorSession& session, const std::string& text) override;

    // The least time between two pushes of a moving heading.
    static constexpr int kHeadingIntervalMs = 200;

private:
    void HeadingMoved();
    void StateChanged();
    void Push();
    QByteArray State();
    void Request(QWebSocket* client, const QByteArray& text);
    WebServer::Reply MapPicture();
    std::string MapVersion();
    void Unsubscribe();

    Sources sources_;
    std::vector<WebRotator> rotators_;
    WebServer server_;
    QTimer* pushTimer_ = nullptr;
    QTimer* watchTimer_ = nullptr;
    QElapsedTimer lastPush_;
    bool enabled_ = false;
    QString failure_;
    // What the last push showed of what no session reports.
    std::string pushedMap_;
    std::array<Preset, kPresetCount> pushedPresets_{};
    // The map picture as last encoded.
    std::string pictureKey_;
    QByteArray picture_;
    // Requests per page in the current second, to bound a flood.
    struct Budget {
        QElapsedTimer since;
        int used = 0;
    };
    std::map<QWebSocket*, Budget> budgets_;
};

}  // namespace virelo
