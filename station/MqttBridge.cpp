/*
 * Bridges the rotator sessions to an MQTT broker. Apply configures and starts the client from the
 * settings, and SetRotators chooses the sessions and subscribes to them as an observer. Session
 * events trigger PublishState, which sends only the state values that changed, as retained
 * messages; heading-only moves are throttled through a single-shot timer. On each connection, all
 * retained state and the Home Assistant discovery configs are sent again. Incoming command
 * messages go through Take to the sessions, under a per-second command budget, and every refusal
 * passes through Refuse, which limits the rate both on the broker and toward the operator.
 */
#include "station/MqttBridge.h"

#include "core/mqtt_topics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <exception>

#ifndef VIRELO_VERSION
#error "VIRELO_VERSION must name the program's version"
#endif

namespace virelo {

namespace {

// Retained payloads on prefix/status: online is published on connect, and offline is the will and
// the stop payload.
constexpr const char* kOnline = "online";
constexpr const char* kOffline = "offline";
// Error messages per second on the broker, and the operator's lines.
constexpr int kErrorsPerSecond = 10;
// Minimum gap between refusal lines shown to the operator.
constexpr int kAnnounceQuietMs = 1000;

}  // namespace

MqttBridge::MqttBridge(PresetSource presets, QObject* parent) : QObject(parent), presets_(std::move(presets))
{
    status_ = QStringLiteral("MQTT выключен");
    // A single-shot timer, so many heading updates inside one interval collapse into one
    // PublishState.
    headingTimer_ = new QTimer(this);
    headingTimer_->setSingleShot(true);
    connect(headingTimer_, &QTimer::timeout, this, &MqttBridge::PublishState);
    connect(&client_, &MqttClient::connected, this, &MqttBridge::Connected);
    connect(&client_, &MqttClient::disconnected, this, &MqttBridge::Lost);
    connect(&client_, &MqttClient::messageReceived, this, &MqttBridge::Take);
    // These timers are started here so that elapsed() is meaningful on first use; lastAnnounce_
    // stays invalid until the first refusal.
    lastPublish_.start();
    budgetSince_.start();
    errorSince_.start();
}

MqttBridge::~MqttBridge()
{
    // The bridge leaves the sessions first, then stops the client with the offline payload.
    Unsubscribe();
    client_.Stop(kOffline);
}

void MqttBridge::Unsubscribe()
{
    for (const MqttRotator& r : rotators_)
        if (r.session) r.session->Unsubscribe(this);
}

void MqttBridge::SetRotators(std::vector<MqttRotator> rotators)
{
    Unsubscribe();
    rotators_ = std::move(rotators);
    for (const MqttRotator& r : rotators_)
        if (r.session) r.session->Subscribe(this);
    // Clearing sent_ makes every state topic differ from its last value, so the next PublishState
    // sends all of them.
    sent_.assign(rotators_.size(), Sent{});
    // Without a connection nothing is published now; Connected publishes discovery and state when
    // the link comes up.
    if (!client_.Connected()) return;
    PublishDiscovery();
    PublishState();
}

std::string MqttBridge::Broker() const
{
    return applied_.host + ":" + std::to_string(applied_.port);
}

std::vector<std::string> MqttBridge::Apply(const ControllerSettings& settings)
{
    const MqttSettings& m = settings.mqtt;
    // Same settings are skipped only if the client is running or MQTT is disabled. Unchanged
    // enabled settings with a stopped client, for example after a failed start, go through and try
    // again.
    if (appliedOnce_ && m == applied_ && (client_.Running() || !m.enabled)) return {};
    client_.Stop(kOffline);
    applied_ = m;
    appliedOnce_ = true;
    lostWhy_.clear();
    if (!m.enabled) {
        SetStatus(QStringLiteral("MQTT выключен"));
        return {};
    }
    if (!MqttClient::Available()) {
        SetStatus(QStringLiteral("MQTT недоступен в этой сборке"));
        // Each failure returns the status text as the single failure line.
        return {status_.toStdString()};
    }
    if (auto problem = MqttAccessProblem(m)) {
        SetStatus(QStringLiteral("MQTT: ") + QString::fromStdString(*problem));
        return {status_.toStdString()};
    }
    MqttOptions o;
    o.host = m.host;
    o.port = static_cast<std::uint16_t>(m.port);
    // The client id comes from the node id of rotator 0 under the prefix.
    o.clientId = "virelo-" + MqttNodeId(m.prefix, 0);
    o.user = m.user;
    o.password = m.password;
    o.caFile = m.caFile;
    o.certFile = m.certFile;
    o.keyFile = m.keyFile;
    // The broker publishes the will, offline on prefix/status, if the connection drops without a
    // clean stop.
    o.willTopic = m.prefix + "/status";
    o.willPayload = kOffline;
    o.subscriptions = {MqttCommandFilter(m.prefix)};
    try {
        client_.Start(o);
    } catch (const std::exception& e) {
        SetStatus(QString::fromUtf8(e.what()));
        return {e.what()};
    }
    SetStatus(QStringLiteral("MQTT: соединение с брокером %1…").arg(QString::fromStdString(Broker())));
    // The warning is given only for a non-loopback broker that has neither a password nor a client
    // certificate.
    if (!IsLoopbackAddress(m.host) && m.password.empty() && m.certFile.empty())
        Announce("MQTT: внимание: брокер " + Broker() +
                 " без пароля и сертификата (NoPassword=1): антенну может повернуть любой, кто достигнет брокера");
    return {};
}

void MqttBridge::SetStatus(const QString& text)
{
    status_ = text;
}

void MqttBridge::Announce(const std::string& text)
{
    // Operator messages go through the first rotator's session; with no rotators, or a null first
    // session, they are dropped.
    if (!rotators_.empty() && rotators_.front().session) rotators_.front().session->Announce(text);
}

void MqttBridge::Connected()
{
    // lostWhy_ is cleared so the next loss is announced even if its reason matches the previous
    // one.
    lostWhy_.clear();
    SetStatus(QStringLiteral("MQTT: связь с брокером %1 есть").arg(QString::fromStdString(Broker())));
    Announce(status_.toStdString());
    client_.Publish(applied_.prefix + "/status", kOnline, true);
    // Retained topics are sent again in full on every connection.
    sent_.assign(rotators_.size(), Sent{});
    PublishDiscovery();
    PublishState();
}

void MqttBridge::Lost(const QString& why)
{
    SetStatus(QStringLiteral("MQTT: нет связи с брокером %1: %2").arg(QString::fromStdString(Broker()), why));
    // Every try of a broker that stays away says the same: told once.
    if (why == lostWhy_) return;
    lostWhy_ = why;
    Announce(status_.toStdString());
}

void MqttBridge::HeadingMoved()
{
    // While the timer is pending, further moves are already covered. The delay is the rest of the
    // interval since the last publish. Example: 50 ms ago gives 150 ms, and 300 ms ago gives 0.
    if (!client_.Connected() || headingTimer_->isActive()) return;
    const qint64 since = lastPublish_.elapsed();
    headingTimer_->start(since >= kHeadingIntervalMs ? 0 : static_cast<int>(kHeadingIntervalMs - since));
}

void MqttBridge::PublishState()
{
    if (!client_.Connected()) return;
    // Any publish, including one triggered by a turn or the link, restarts the heading interval.
    lastPublish_.restart();
    for (std::size_t i = 0; i < rotators_.size() && i < sent_.size(); ++i) {
        const RotatorSession& s = *rotators_[i].session;
        Sent& was = sent_[i];
        // A value is published, retained, only when it differs from what the topic last carried.
        const auto put = [&](const char* leaf, std::string& last, const std::string& now) {
            if (now == last) return;
            last = now;
            client_.Publish(MqttRotatorTopic(applied_.prefix, i, leaf), now, true);
        };
        put("link", was.link, s.Link() == LinkState::Reporting ? "up" : "down");
        put("moving", was.moving, s.Moving() ? "yes" : "no");
        // Heading, elevation and target are sent only once the session knows its heading.
        if (s.HeadingKnown()) {
            const AzEl heading = s.MapHeading();
            put("heading", was.heading, MqttNumber(heading.azimuth));
            put("elevation", was.elevation, MqttNumber(heading.elevation));
            // While moving, the target is the turn's goal; at rest it follows the current heading.
            put("target", was.target, MqttNumber(s.Moving() ? s.Target().azimuth : heading.azimuth));
        }
    }
}

void MqttBridge::PublishDiscovery()
{
    if (!applied_.discovery) return;
    const QString availability = QString::fromStdString(applied_.prefix + "/status");
    struct Entity {
        const char* component;
        const char* object;
        const char* name;
    };
    static const Entity kEntities[] = {
        {"number", "target", "Азимут цели"},     {"sensor", "heading", "Азимут"},
        {"sensor", "elevation", "Угол места"},   {"button", "stop", "Стоп"},
        {"button", "park", "Парковка"},          {"binary_sensor", "link", "Связь"},
        {"binary_sensor", "moving", "Поворот"},
    };
    // All kMaxRotators slots are walked, not only the current ones. Slots past rotators_.size()
    // get an empty retained payload, which clears that config on the broker.
    for (std::size_t i = 0; i < static_cast<std::size_t>(kMaxRotators); ++i) {
        const std::string node = MqttNodeId(applied_.prefix, i);
        for (const Entity& e : kEntities) {
            const std::string topic =
                std::string("homeassistant/") + e.component + "/" + node + "/" + e.object + "/config";
            // A rotator that is gone leaves Home Assistant too.
            if (i >= rotators_.size()) {
                client_.Publish(topic, {}, true);
                continue;
            }
            const auto state = [&](const char* leaf) {
                return QString::fromStdString(MqttRotatorTopic(applied_.prefix, i, leaf));
            };
            QJsonObject device{{"identifiers", QJsonArray{QString::fromStdString(node)}},
                               {"name", QString::fromStdString(rotators_[i].name)},
                               {"model", QStringLiteral("Virelo")},
                               {"sw_version", QStringLiteral(VIRELO_VERSION)}};
            QJsonObject c{{"name", QString::fromUtf8(e.name)},
                          {"unique_id", QString::fromStdString(node + "_" + e.object)},
                          {"device", device},
                          {"availability_topic", availability}};
            // The last branch, else, is the moving binary sensor.
            const std::string object = e.object;
            if (object == "target") {
                c.insert("command_topic", state("set/target"));
                c.insert("state_topic", state("target"));
                // Home Assistant's number entity is offered as 0 to 360° in 1° steps, as a box.
                c.insert("min", 0);
                c.insert("max", 360);
                c.insert("step", 1);
                c.insert("mode", "box");
                c.insert("unit_of_measurement", QStringLiteral("°"));
            } else if (object == "heading" || object == "elevation") {
                c.insert("state_topic", state(e.object));
                c.insert("unit_of_measurement", QStringLiteral("°"));
            } else if (object == "stop" || object == "park") {
                c.insert("command_topic", state(object == "stop" ? "set/stop" : "set/park"));
                c.insert("payload_press", object == "stop" ? "STOP" : "PARK");
            } else if (object == "link") {
                c.insert("state_topic", state("link"));
                c.insert("payload_on", "up");
                c.insert("payload_off", "down");
                c.insert("device_class", "connectivity");
            } else {
                c.insert("state_topic", state("moving"));
                c.insert("payload_on", "yes");
                c.insert("payload_off", "no");
                c.insert("device_class", "moving");
            }
            client_.Publish(topic, QJsonDocument(c).toJson(QJsonDocument::Compact).toStdString(), true);
        }
    }
}

void MqttBridge::Take(const QByteArray& topic, const QByteArray& payload)
{
    // Parse failures are refused on the rotator's error topic when the parser names a rotator, and
    // on the general error topic otherwise.
    const MqttCommandRead read =
        ReadMqttCommand(applied_.prefix, topic.toStdString(), payload.toStdString(), rotators_.size());
    if (!read.command) {
        Refuse(read.rotator, read.problem);
        return;
    }
    const MqttCommand& c = *read.command;
    RotatorSession& s = *rotators_.at(c.rotator).session;
    // STOP always bypasses the budget. Other commands count within a window that resets 1000 ms
    // after it began. Example: 25 commands in one second: 20 run, the 21st gets one refusal, and
    // 22 to 25 are dropped silently.
    if (c.kind != MqttCommand::Kind::Stop) {
        if (budgetSince_.elapsed() >= 1000) {
            budgetSince_.restart();
            budgetUsed_ = 0;
        }
        if (++budgetUsed_ > kCommandsPerSecond) {
            if (budgetUsed_ == kCommandsPerSecond + 1) Refuse(c.rotator, "слишком много команд подряд; подождите секунду");
            return;
        }
    }
    try {
        switch (c.kind) {
        case MqttCommand::Kind::Target:
            s.TurnTo(c.azimuth);
            break;
        case MqttCommand::Kind::Stop:
            s.Stop();
            break;
        case MqttCommand::Kind::Park:
            // The session tells the operator itself.
            if (s.Park() == RotatorSession::ParkResult::NotAvailable)
                Refuse(c.rotator, "парковка невозможна: не задан азимут парковки");
            break;
        case MqttCommand::Kind::Preset: {
            // Preset numbers are 1-based. With no preset source, an empty Preset is used and
            // refused as not set.
            const Preset p = presets_ ? presets_()[static_cast<std::size_t>(c.preset - 1)] : Preset{};
            if (!p.azimuth) {
                Refuse(c.rotator, "предустановка " + std::to_string(c.preset) + " не задана");
                break;
            }
            s.TurnTo(*p.azimuth);
            break;
        }
        }
    } catch (const std::exception& e) {
        // Errors thrown by the session, such as a refused turn, become refusals too.
        Refuse(c.rotator, e.what());
    }
}

void MqttBridge::Refuse(std::optional<std::size_t> rotator, const std::string& why)
{
    // At most kErrorsPerSecond non-retained error messages go to the broker per one-second window;
    // further ones that second are not published.
    if (errorSince_.elapsed() >= 1000) {
        errorSince_.restart();
        errorsSent_ = 0;
    }
    if (++errorsSent_ <= kErrorsPerSecond)
        client_.Publish(rotator ? MqttRotatorTopic(applied_.prefix, *rotator, "error") : applied_.prefix + "/error",
                        why, false);
    // A flood of bad commands is one line a second for the operator.
    if (lastAnnounce_.isValid() && lastAnnounce_.elapsed() < kAnnounceQuietMs) return;
    lastAnnounce_.start();
    Announce("MQTT: команда отклонена: " + why);
}

}  // namespace virelo
