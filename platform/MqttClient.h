#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace virelo {

// Where and how to reach the broker.
struct MqttOptions {
    std::string host;
    std::uint16_t port = 1883;
    std::string clientId;
    std::string user, password;
    // TLS when a CA file is given; a client certificate and key with it.
    std::string caFile, certFile, keyFile;
    // The last will: retained, sent by the broker when the connection dies.
    std::string willTopic, willPayload;
    // Filters subscribed to at every connection.
    std::vector<std::string> subscriptions;
};

// One connection to an MQTT broker through libmosquitto. The library runs
// on a thread of this client's own (name lookup, connecting, reading and
// writing, and reconnecting after 1, 2, 4 ... 30 s); what it hears reaches
// this object's thread as signals. Every call is made from the thread the
// client lives on.
//
// Messages that arrive faster than that thread takes them are coalesced:
// a topic keeps only its latest payload, and at most kMaxPendingTopics
// topics wait (further ones are dropped), so a flood costs bounded memory
// and never more than one pending event.
class MqttClient : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kMaxPendingTopics = 64;
    static constexpr std::size_t kMaxPayload = 65;

    explicit MqttClient(QObject* parent = nullptr);
    ~MqttClient() override;

    // Whether this build has MQTT at all.
    static bool Available();

    // Connects (and keeps connecting) as `options` says; a running
    // connection is ended first. Raises virelo::Error when the options
    // cannot be used (a certificate file that cannot be read) or the build
    // has no MQTT.
    void Start(const MqttOptions& options);
    // Publishes `lastWords` (retained) to the will's topic if connected, and
    // ends the connection. Waits for the library's thread to end.
    void Stop(const std::string& lastWords = {});
    bool Running() const { return running_; }
    bool Connected() const { return connected_; }

    // QoS 0; dropped while not connected (the owner publishes its state
    // again at `connected`).
    void Publish(const std::string& topic, const std::string& payload, bool retain);

signals:
    void connected();
    // The connection ended or could not be made; `why` in the operator's words.
    void disconnected(const QString& why);
    void messageReceived(const QByteArray& topic, const QByteArray& payload);

private:
    struct Impl;
    void Drain(unsigned generation);
    void Took(unsigned generation, bool up, const QString& why);

    std::unique_ptr<Impl> impl_;
    bool running_ = false;
    bool connected_ = false;
};

}  // namespace virelo
