#pragma once

#include "core/controller_settings.h"
#include "core/rotator_session.h"
#include "platform/MqttClient.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QTimer;

namespace virelo {

// One rotator as the broker knows it: its name (Home Assistant's device
// name) and its session.
struct MqttRotator {
    std::string name;
    RotatorSession* session = nullptr;
};

// The station on an MQTT broker ([MQTT]), a client of the rotator sessions
// as the rotctld server is one: each rotator's state goes out on retained
// topics, commands on its set/ topics go to its session as a rotctld
// client's do (the session's refusals apply; STOP always passes), and Home
// Assistant finds every rotator by its discovery messages. The topics are
// in core/mqtt_topics.h.
//
// State goes out at once when a turn starts or ends or the link changes,
// and at most five times a second while only the heading moves; all of it
// again, with discovery, at every connection. Turns, park and presets are
// held to kCommandsPerSecond; a refused command is told on the rotator's
// error topic and to the operator, both at a bounded rate.
class MqttBridge : public QObject, public SessionObserver {
    Q_OBJECT
public:
    using PresetSource = std::function<std::array<Preset, kPresetCount>()>;
    explicit MqttBridge(PresetSource presets, QObject* parent = nullptr);
    ~MqttBridge() override;

    // The rotators published, in order; the sessions must outlive this or
    // be replaced by another call first.
    void SetRotators(std::vector<MqttRotator> rotators);
    // Starts, moves or stops the client as settings.mqtt says; unchanged
    // settings leave a connection alone. Returns the failures, one text each.
    std::vector<std::string> Apply(const ControllerSettings& settings);
    // Whether the client runs and where, or why not, for the operator.
    QString StatusText() const { return status_; }

    MqttClient& Client() { return client_; }

    static constexpr int kHeadingIntervalMs = 200;
    static constexpr int kCommandsPerSecond = 20;

    void HeadingApplied(RotatorSession&, const std::string&) override { HeadingMoved(); }
    void TurnStarted(RotatorSession&) override { PublishState(); }
    void TurnEnded(RotatorSession&, TurnEnd) override { PublishState(); }
    void LinkChanged(RotatorSession&, const std::string&) override { PublishState(); }
    void BackendChanged(RotatorSession&) override { PublishState(); }

private:
    void Connected();
    void Lost(const QString& why);
    void Take(const QByteArray& topic, const QByteArray& payload);
    void Refuse(std::optional<std::size_t> rotator, const std::string& why);
    void HeadingMoved();
    void PublishState();
    void PublishDiscovery();
    void Announce(const std::string& text);
    void SetStatus(const QString& text);
    void Unsubscribe();
    std::string Broker() const;

    PresetSource presets_;
    MqttClient client_;
    std::vector<MqttRotator> rotators_;
    MqttSettings applied_;
    bool appliedOnce_ = false;
    QString status_;
    QString lostWhy_;
    // What each rotator's state topics last carried.
    struct Sent {
        std::string heading, elevation, target, moving, link;
    };
    std::vector<Sent> sent_;
    QTimer* headingTimer_ = nullptr;
    QElapsedTimer lastPublish_;
    QElapsedTimer budgetSince_;
    int budgetUsed_ = 0;
    QElapsedTimer errorSince_;
    int errorsSent_ = 0;
    QElapsedTimer lastAnnounce_;
};

}  // namespace virelo
