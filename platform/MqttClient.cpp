/*
 * Connects to an MQTT broker through libmosquitto and hands its events to Qt signals. Start checks
 * the options, creates the client and runs Impl::Run on a thread of its own, which connects,
 * serves, and retries with a growing delay. The library's callbacks run on that thread and reach
 * the Qt object only through queued calls that carry a generation number. Took and Drain ignore
 * any call from an older generation, so events from a client already stopped are never emitted.
 * Incoming messages are merged per topic under a mutex, with at most one Drain posted at a time.
 * Without the library, Start throws and the other methods do nothing.
 */
#include "platform/MqttClient.h"

#include "core/error.h"

#include <QFile>
#include <QMetaObject>

#ifdef VIRELO_HAVE_MQTT
#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#endif

namespace virelo {

#ifdef VIRELO_HAVE_MQTT

namespace {

constexpr int kKeepAliveSeconds = 30;
constexpr int kLoopSliceMs = 100;
constexpr int kLongestBackOffSeconds = 30;

// MQTT 3.1.1's refusals (CONNACK return codes) in the operator's words.
QString Refusal(int code)
{
    switch (code) {
    case 1: return QStringLiteral("брокер не поддерживает протокол MQTT 3.1.1");
    case 2: return QStringLiteral("брокер отверг имя клиента");
    case 3: return QStringLiteral("брокер сейчас не принимает клиентов");
    case 4: return QStringLiteral("брокер отверг имя или пароль");
    case 5: return QStringLiteral("брокер не дал доступа (нужны имя и пароль или сертификат)");
    default: return QStringLiteral("брокер отказал в соединении (код %1)").arg(code);
    }
}

// Why a connection failed or ended, in the operator's words.
QString Failure(int rc)
{
    switch (rc) {
    case MOSQ_ERR_CONN_LOST: return QStringLiteral("соединение прервано");
    case MOSQ_ERR_NO_CONN: return QStringLiteral("соединение не установлено");
    case MOSQ_ERR_KEEPALIVE: return QStringLiteral("брокер перестал отвечать");
    case MOSQ_ERR_EAI: return QStringLiteral("имя брокера не найдено");
    case MOSQ_ERR_TLS: return QStringLiteral("TLS: сертификат брокера не принят или соединение не защищено");
    case MOSQ_ERR_ERRNO: return QStringLiteral("брокер недоступен (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    default: return QStringLiteral("ошибка MQTT (%1)").arg(QString::fromUtf8(mosquitto_strerror(rc)));
    }
}

}  // namespace

struct MqttClient::Impl {
    MqttClient* owner = nullptr;
    // Number of the Start that made this Impl; compared by Took and Drain to drop queued calls
    // meant for a replaced client.
    unsigned generation = 0;
    MqttOptions options;
    mosquitto* mosq = nullptr;
    std::thread thread;
    // Set by Stop on the Qt thread and polled by Run's loops.
    std::atomic<bool> stop{false};
    // True once the broker accepted the current connection attempt; Run uses it to reset the retry
    // delay.
    std::atomic<bool> accepted{false};

    // Guards pending, drainPosted and refusal, which both the library thread and the Qt thread
    // touch.
    std::mutex mutex;
    std::vector<std::pair<QByteArray, QByteArray>> pending;
    bool drainPosted = false;
    QString refusal;

    ~Impl()
    {
        if (mosq) mosquitto_destroy(mosq);
    }

    // Copies the owner and the generation into the queued call so it never touches this Impl. Took
    // then runs on the owner's thread and discards the call if the generation has changed.
    void Tell(bool up, const QString& why)
    {
        MqttClient* o = owner;
        const unsigned g = generation;
        QMetaObject::invokeMethod(o, [o, g, up, why] { o->Took(g, up, why); }, Qt::QueuedConnection);
    }

    static void OnConnect(mosquitto* m, void* data, int code)
    {
        auto* self = static_cast<Impl*>(data);
        // A refusal is only recorded here. Run reports it as the reason once the loop ends, in
        // place of the library's error code.
        if (code != 0) {
            std::lock_guard lock(self->mutex);
            self->refusal = Refusal(code);
            return;
        }
        // Subscribing again on every accepted connection restores the filters after a reconnect;
        // each filter uses QoS 1.
        for (const std::string& filter : self->options.subscriptions)
            mosquitto_subscribe(m, nullptr, filter.c_str(), 1);
        self->accepted = true;
        self->Tell(true, {});
    }

    static void OnMessage(mosquitto*, void* data, const mosquitto_message* message)
    {
        auto* self = static_cast<Impl*>(data);
        QByteArray topic(message->topic);
        // A longer payload than any command is cut, and still refused as too long.
        QByteArray payload(static_cast<const char*>(message->payload),
                           std::min<int>(message->payloadlen, static_cast<int>(kMaxPayload)));
        std::lock_guard lock(self->mutex);
        // A topic already waiting is moved to the end with its new payload. For example, pending A
        // then B plus a new A gives B then A with the latest A. A new topic beyond
        // kMaxPendingTopics is dropped.
        auto same = std::find_if(self->pending.begin(), self->pending.end(),
                                 [&](const auto& p) { return p.first == topic; });
        // The latest payload of a topic, in the order the topics last arrived.
        if (same != self->pending.end()) self->pending.erase(same);
        else if (self->pending.size() >= kMaxPendingTopics) return;
        self->pending.emplace_back(std::move(topic), std::move(payload));
        // Later messages join the batch already posted; Drain clears the flag when it takes the
        // batch.
        if (self->drainPosted) return;
        self->drainPosted = true;
        MqttClient* o = self->owner;
        const unsigned g = self->generation;
        QMetaObject::invokeMethod(o, [o, g] { o->Drain(g); }, Qt::QueuedConnection);
    }

    // The library's thread: connect, serve, and after a failure wait 1, 2,
    // 4 ... 30 s before the next try; until Stop.
    void Run()
    {
        int delay = 1;
        while (!stop) {
            accepted = false;
            // The connection is started without waiting. mosquitto_loop then serves it in 100 ms
            // slices until Stop is requested or the loop reports an error, and that error becomes
            // rc.
            int rc = mosquitto_connect_async(mosq, options.host.c_str(), options.port, kKeepAliveSeconds);
            if (rc == MOSQ_ERR_SUCCESS) {
                while (!stop && (rc = mosquitto_loop(mosq, kLoopSliceMs, 1)) == MOSQ_ERR_SUCCESS) {
                }
            }
            if (stop) break;
            // A connection that had been accepted and then dropped retries after 1 s. Failed
            // attempts double the delay: 1, 2, 4, 8, 16, then 30 (32 capped) and 30 thereafter.
            if (accepted) delay = 1;
            QString why;
            {
                std::lock_guard lock(mutex);
                // The broker's own refusal, if one was recorded, is a better reason than the bare
                // library code.
                why = refusal.isEmpty() ? Failure(rc) : refusal;
                refusal.clear();
            }
            Tell(false, why);
            // The wait is sliced into 100 ms steps so that Stop is not held up for the full
            // back-off.
            for (int waited = 0; waited < delay * 1000 && !stop; waited += kLoopSliceMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(kLoopSliceMs));
            delay = std::min(delay * 2, kLongestBackOffSeconds);
        }
        // What Stop queued (the last words, DISCONNECT) goes out before the end.
        for (int i = 0; i < 10 && mosquitto_loop(mosq, 20, 1) == MOSQ_ERR_SUCCESS; ++i) {
        }
    }
};

MqttClient::MqttClient(QObject* parent) : QObject(parent)
{
    // The library is initialised once per process, however many clients are made.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

MqttClient::~MqttClient()
{
    Stop();
}

bool MqttClient::Available()
{
    return true;
}

void MqttClient::Start(const MqttOptions& options)
{
    // A running client is stopped first, so each Start begins from a fresh Impl and a new
    // generation.
    Stop();
    // Each configured file is opened once only to check it can be read, so an unreadable file is
    // reported here as a File error.
    for (const std::string* file : {&options.caFile, &options.certFile, &options.keyFile}) {
        if (file->empty()) continue;
        QFile f(QString::fromStdString(*file));
        if (!f.open(QIODevice::ReadOnly))
            throw Error("MQTT: файл " + *file + " не читается: " + f.errorString().toStdString(), ErrorKind::File);
    }
    if (options.certFile.empty() != options.keyFile.empty())
        throw Error("MQTT: сертификат клиента нужен вместе с его ключом (CertFile= и KeyFile=)", ErrorKind::Settings);
    if (!options.certFile.empty() && options.caFile.empty())
        throw Error("MQTT: сертификат клиента работает только с TLS: задайте CaFile=", ErrorKind::Settings);

    // Counts across all clients; each new Impl gets a number no earlier Impl had.
    static unsigned generations = 0;
    auto impl = std::make_unique<Impl>();
    impl->owner = this;
    impl->generation = ++generations;
    impl->options = options;
    // Clean session is requested, and the Impl is passed to the callbacks as their user data.
    impl->mosq = mosquitto_new(options.clientId.c_str(), true, impl.get());
    if (!impl->mosq) throw Error("MQTT: клиент не создан (нет памяти)");
    mosquitto_threaded_set(impl->mosq, true);
    mosquitto_connect_callback_set(impl->mosq, &Impl::OnConnect);
    mosquitto_message_callback_set(impl->mosq, &Impl::OnMessage);
    const auto check = [](int rc, const char* what) {
        if (rc != MOSQ_ERR_SUCCESS)
            throw Error(std::string("MQTT: ") + what + ": " + mosquitto_strerror(rc), ErrorKind::Settings);
    };
    // Credentials are set if either the user or the password is given; an empty password is passed
    // as null.
    if (!options.user.empty() || !options.password.empty())
        check(mosquitto_username_pw_set(impl->mosq, options.user.c_str(),
                                        options.password.empty() ? nullptr : options.password.c_str()),
              "имя или пароль не приняты");
    if (!options.caFile.empty())
        check(mosquitto_tls_set(impl->mosq, options.caFile.c_str(), nullptr,
                                options.certFile.empty() ? nullptr : options.certFile.c_str(),
                                options.keyFile.empty() ? nullptr : options.keyFile.c_str(), nullptr),
              "TLS не настроен");
    if (!options.willTopic.empty())
        check(mosquitto_will_set(impl->mosq, options.willTopic.c_str(), static_cast<int>(options.willPayload.size()),
                                 options.willPayload.data(), 1, true),
              "последняя воля не принята");
    // The thread holds a raw pointer; the Impl stays alive because Stop joins the thread before
    // resetting impl_.
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->Run(); });
    impl_ = std::move(impl);
    running_ = true;
}

void MqttClient::Stop(const std::string& lastWords)
{
    if (!impl_) return;
    // Last words go out only when connected and a will topic is configured, retained with QoS 1 on
    // the will topic.
    if (connected_ && !lastWords.empty() && !impl_->options.willTopic.empty())
        mosquitto_publish(impl_->mosq, nullptr, impl_->options.willTopic.c_str(), static_cast<int>(lastWords.size()),
                          lastWords.data(), 1, true);
    // The disconnect is queued before stop is set, so Run's final loop can send it before the
    // thread ends.
    mosquitto_disconnect(impl_->mosq);
    impl_->stop = true;
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_.reset();
    running_ = false;
    connected_ = false;
}

void MqttClient::Publish(const std::string& topic, const std::string& payload, bool retain)
{
    // Publishing while not connected is silently dropped; messages go at QoS 0.
    if (!impl_ || !connected_) return;
    mosquitto_publish(impl_->mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0,
                      retain);
}

void MqttClient::Drain(unsigned generation)
{
    if (!impl_ || impl_->generation != generation) return;
    std::vector<std::pair<QByteArray, QByteArray>> taken;
    {
        std::lock_guard lock(impl_->mutex);
        // Taking the whole batch under the lock and clearing drainPosted lets the next message
        // post a new Drain while these are emitted.
        taken.swap(impl_->pending);
        impl_->drainPosted = false;
    }
    for (const auto& [topic, payload] : taken) {
        // A handler may stop or restart this client.
        if (!impl_ || impl_->generation != generation) return;
        emit messageReceived(topic, payload);
    }
}

void MqttClient::Took(unsigned generation, bool up, const QString& why)
{
    if (!impl_ || impl_->generation != generation) return;
    if (up) {
        connected_ = true;
        emit connected();
        return;
    }
    // A drop is reported if the client had been connected, or if there is a reason. A first
    // attempt that fails therefore still reports why.
    const bool was = connected_;
    connected_ = false;
    if (was || !why.isEmpty()) emit disconnected(why);
}

#else  // no libmosquitto in this build

struct MqttClient::Impl {};

MqttClient::MqttClient(QObject* parent) : QObject(parent) {}
MqttClient::~MqttClient() = default;
bool MqttClient::Available() { return false; }
void MqttClient::Start(const MqttOptions&)
{
    // Builds without libmosquitto refuse every Start as a settings error.
    throw Error("MQTT недоступен в этой сборке", ErrorKind::Settings);
}
void MqttClient::Stop(const std::string&) {}
void MqttClient::Publish(const std::string&, const std::string&, bool) {}
void MqttClient::Drain(unsigned) {}
void MqttClient::Took(unsigned, bool, const QString&) {}

#endif

}  // namespace virelo
