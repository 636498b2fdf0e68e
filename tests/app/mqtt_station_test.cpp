// virelo --station on a real broker (Debian's mosquitto on loopback, a free
// port and a configuration of its own), watched and driven with Debian's
// mosquitto_sub and mosquitto_pub, the built-in protocol's simulator on a
// pseudo-terminal behind it.

#include "tests/support/station_client.h"
#include "tests/support/process_memory.h"
#include "tests/support/simulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <thread>

#ifndef VIRELO_BUILD_DIR
#error "VIRELO_BUILD_DIR must name the build tree"
#endif

namespace virelo {
namespace {

using testing_support::Simulator;
using testing_support::WaitUntil;
using namespace testing_support;

// station/MqttBridge.h's kCommandsPerSecond, as the operator's documentation states it.
constexpr int MqttBridgeCommandsPerSecond = 20;

// Searches only /usr/sbin and /usr/bin, where mosquitto and its clients are found; returns empty
// when missing, which SetUp turns into a failed assertion.
QString Tool(const char* name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
}

// mosquitto on 127.0.0.1:port with a configuration of its own; started
// again on the same port by Restart.
class Broker {
public:
    // The configuration listens on loopback only, allows anonymous clients, keeps no persistence
    // (so a restarted broker starts empty) and raises the queued-message limit.
    Broker(const QString& dir, quint16 port) : dir_(dir), port_(port)
    {
        QFile conf(dir_ + QStringLiteral("/mosquitto.conf"));
        if (conf.open(QIODevice::WriteOnly))
            conf.write("listener " + QByteArray::number(port_) +
                       " 127.0.0.1\nallow_anonymous true\npersistence false\nmax_queued_messages 100000\n");
    }
    ~Broker() { End(); }
    bool Start()
    {
        // Both streams are appended to one log, so output from a restarted broker follows the
        // first run's.
        process_.setStandardErrorFile(dir_ + QStringLiteral("/broker.log"), QIODevice::Append);
        process_.setStandardOutputFile(dir_ + QStringLiteral("/broker.log"), QIODevice::Append);
        process_.start(Tool("mosquitto"), {QStringLiteral("-c"), dir_ + QStringLiteral("/mosquitto.conf")});
        if (!process_.waitForStarted()) return false;
        // Listening once a client gets in.
        return WaitUntil(
            [&] {
                QTcpSocket s;
                s.connectToHost(QHostAddress::LocalHost, port_);
                return s.waitForConnected(200);
            },
            5000);
    }
    // A polite terminate first, then kill after 3 s; the final wait reaps the process either way.
    void End()
    {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(3000)) process_.kill();
        process_.waitForFinished(1000);
    }
    quint16 Port() const { return port_; }

private:
    QString dir_;
    quint16 port_;
    QProcess process_;
};

class MqttStationTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString settings, journal;
    QProcess station;
    quint16 rotctld = 0;
    std::unique_ptr<Broker> broker;
    std::unique_ptr<Simulator> sim;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_FALSE(Tool("mosquitto").isEmpty()) << "Debian's mosquitto is needed (scripts/install-deps.sh --test)";
        ASSERT_FALSE(Tool("mosquitto_sub").isEmpty()) << "Debian's mosquitto-clients are needed";
        settings = dir.filePath(QStringLiteral("options.ini"));
        journal = dir.filePath(QStringLiteral("journal.txt"));
        // Each test gets a fresh broker on a free port, so parallel or repeated runs do not share
        // retained state.
        broker = std::make_unique<Broker>(dir.path(), FreeTcpPort());
        ASSERT_TRUE(broker->Start());
    }
    void TearDown() override
    {
        if (station.state() != QProcess::NotRunning) {
            station.kill();
            station.waitForFinished();
        }
    }
    QString Journal() const
    {
        QFile f(journal);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The simulator at `heading` and the station on the broker; returns once
    // the heading is known.
    void StartStation(const char* heading, const QByteArray& more = {})
    {
        const QString link = dir.filePath(QStringLiteral("rotator"));
        sim = std::make_unique<Simulator>(link);
        ASSERT_TRUE(sim->Start({"--heading", heading, "--speed", "60"}, dir.filePath(QStringLiteral("sim.log"))));
        rotctld = FreeTcpPort();
        QFile f(settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[ComPort]\r\nComPort1=" + link.toUtf8() + "\r\n[Sharing]\r\nRotctldEnabled=1\r\nRotctldPort=" +
                QByteArray::number(rotctld) + "\r\n" + more + "[MQTT]\r\nEnabled=1\r\nPort=" +
                QByteArray::number(broker->Port()) + "\r\nPrefix=shack\r\n");
        f.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without a display, any attempt by station mode to open a window fails loudly.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
        station.setProcessEnvironment(env);
        // The station's stderr is its journal, which the tests search for operator messages.
        station.setStandardErrorFile(journal);
        station.start(QStringLiteral(VIRELO_BUILD_DIR "/virelo"),
                      {QStringLiteral("--station"), QStringLiteral("--settings"), settings});
        ASSERT_TRUE(station.waitForStarted());
        // Waits until rotctld reports within 1° of the simulator's starting heading, proving the
        // whole chain works before the test goes on.
        ASSERT_TRUE(WaitUntil([&] { return std::abs(Heading(rotctld) - std::atof(heading)) < 1; }, 10000))
            << Journal().toStdString();
    }
    // What mosquitto_sub hears on `filter` within `ms`: topic → last payload
    // (retained messages arrive at once).
    std::map<QString, QString> Listen(const QString& filter, int count, int ms = 5000)
    {
        // -C stops after `count` messages and -W after whole seconds (ms / 1000, so 2000 gives 2
        // s). -v prints "topic payload" per line; a later payload on the same topic overwrites the
        // earlier one in the map.
        QProcess sub;
        sub.start(Tool("mosquitto_sub"), {"-p", QString::number(broker->Port()), "-h", "127.0.0.1", "-t", filter,
                                          "-v", "-C", QString::number(count), "-W", QString::number(ms / 1000)});
        sub.waitForFinished(ms + 2000);
        std::map<QString, QString> got;
        for (const QByteArray& line : sub.readAllStandardOutput().split('\n')) {
            const qsizetype space = line.indexOf(' ');
            if (space > 0) got[QString::fromUtf8(line.left(space))] = QString::fromUtf8(line.mid(space + 1));
        }
        return got;
    }
    // Relies on retained messages arriving at once; a topic with nothing retained gives an empty
    // string after about 2 s.
    QString Retained(const QString& topic) { return Listen(topic, 1, 2000)[topic]; }
    void Publish(const QString& topic, const QString& payload)
    {
        QProcess pub;
        pub.start(Tool("mosquitto_pub"),
                  {"-p", QString::number(broker->Port()), "-h", "127.0.0.1", "-t", topic, "-m", payload});
        ASSERT_TRUE(pub.waitForFinished(5000));
        ASSERT_EQ(pub.exitCode(), 0);
    }
};

TEST_F(MqttStationTest, StateIsRetainedAndTargetStopAndParkTurnTheRotator)
{
    // Starts at 100° with the park azimuth set to 30°, the value the PARK step checks against.
    StartStation("100", "[Controller]\r\nParkAzimuth=30\r\n");
    EXPECT_TRUE(WaitUntil([&] { return Retained("shack/1/heading") == "100"; }, 5000)) << Journal().toStdString();
    EXPECT_EQ(Retained("shack/status"), "online");
    EXPECT_EQ(Retained("shack/1/link"), "up");
    EXPECT_EQ(Retained("shack/1/moving"), "no");

    Publish("shack/1/set/target", "160.5");
    EXPECT_TRUE(WaitUntil([&] { return std::abs(Heading(rotctld) - 160) <= 5; }, 10000)) << Journal().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return Retained("shack/1/moving") == "no"; }, 5000));
    EXPECT_TRUE(WaitUntil([&] { return std::abs(Retained("shack/1/heading").toDouble() - 160) <= 5; }, 5000));

    // A refused target turns nothing and is told on the error topic.
    QProcess errors;
    errors.start(Tool("mosquitto_sub"), {"-p", QString::number(broker->Port()), "-t", "shack/1/error", "-C", "1", "-W", "5"});
    ASSERT_TRUE(errors.waitForStarted());
    // Gives the subscriber time to subscribe, so the error cannot be published before it listens.
    QThread::msleep(300);
    // 400 lies outside 0–360, so it must be refused with a message naming the azimuth.
    Publish("shack/1/set/target", "400");
    ASSERT_TRUE(errors.waitForFinished(7000));
    EXPECT_TRUE(QString::fromUtf8(errors.readAllStandardOutput()).contains(QStringLiteral("азимут")));

    // STOP in the middle of a turn.
    const double before = Heading(rotctld);
    Publish("shack/1/set/target", "340");
    // The STOP must come while the turn is under way, so the test waits for more than 10° of
    // movement first.
    ASSERT_TRUE(WaitUntil([&] { return std::abs(Heading(rotctld) - before) > 10; }, 5000));
    Publish("shack/1/set/stop", "STOP");
    EXPECT_TRUE(WaitUntil([&] { return Retained("shack/1/moving") == "no"; }, 5000));
    const double stopped = Heading(rotctld);
    QThread::msleep(1500);
    EXPECT_NEAR(Heading(rotctld), stopped, 2) << "STOP held";
    // Stopping short of 330 shows the turn toward 340 was cut off, not completed.
    EXPECT_LT(stopped, 330);

    // PARK: to the park azimuth.
    Publish("shack/1/set/park", "PARK");
    EXPECT_TRUE(WaitUntil([&] { return std::abs(Heading(rotctld) - 30) <= 5; }, 15000)) << Journal().toStdString();
    EXPECT_TRUE(Journal().contains(QStringLiteral("связь с брокером"))) << Journal().toStdString();
}

TEST_F(MqttStationTest, HomeAssistantFindsEveryEntityWithItsFields)
{
    StartStation("100");
    // Seven discovery configs are expected: one number, two sensors, two buttons and two binary
    // sensors, counted again below.
    const auto configs = Listen(QStringLiteral("homeassistant/+/shack_1/+/config"), 7);
    ASSERT_EQ(configs.size(), 7u) << Journal().toStdString();
    std::map<QString, int> components;
    for (const auto& [topic, text] : configs) {
        SCOPED_TRACE(topic.toStdString());
        const QStringList levels = topic.split('/');
        ASSERT_EQ(levels.size(), 5);
        const QString component = levels[1];
        ++components[component];
        QJsonParseError error;
        const QJsonObject c = QJsonDocument::fromJson(text.toUtf8(), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
        EXPECT_FALSE(c["name"].toString().isEmpty());
        EXPECT_EQ(c["unique_id"].toString(), "shack_1_" + levels[3]);
        const QJsonObject device = c["device"].toObject();
        EXPECT_EQ(device["identifiers"].toArray().first().toString(), "shack_1");
        EXPECT_EQ(device["name"].toString(), QStringLiteral("Ротатор 1"));
        EXPECT_FALSE(device["model"].toString().isEmpty());
        EXPECT_FALSE(device["sw_version"].toString().isEmpty());
        EXPECT_EQ(c["availability_topic"].toString(), "shack/status");
        if (component == "number") {
            EXPECT_EQ(c["command_topic"].toString(), "shack/1/set/target");
            EXPECT_EQ(c["state_topic"].toString(), "shack/1/target");
            EXPECT_EQ(c["min"].toDouble(-1), 0);
            EXPECT_EQ(c["max"].toDouble(), 360);
            EXPECT_GT(c["step"].toDouble(), 0);
            EXPECT_EQ(c["unit_of_measurement"].toString(), QStringLiteral("°"));
        } else if (component == "sensor") {
            EXPECT_EQ(c["state_topic"].toString(), "shack/1/" + levels[3]);
            EXPECT_EQ(c["unit_of_measurement"].toString(), QStringLiteral("°"));
            // What the state topic carries is what the sensor reads.
            EXPECT_FALSE(Retained(c["state_topic"].toString()).isEmpty());
        } else if (component == "button") {
            EXPECT_EQ(c["command_topic"].toString(), "shack/1/set/" + levels[3]);
            EXPECT_FALSE(c["payload_press"].toString().isEmpty());
        } else if (component == "binary_sensor") {
            const QString state = Retained(c["state_topic"].toString());
            EXPECT_TRUE(state == c["payload_on"].toString() || state == c["payload_off"].toString()) << state.toStdString();
            EXPECT_NE(c["payload_on"].toString(), c["payload_off"].toString());
        } else {
            ADD_FAILURE() << "unexpected component";
        }
    }
    EXPECT_EQ(components["number"], 1);
    EXPECT_EQ(components["sensor"], 2);
    EXPECT_EQ(components["button"], 2);
    EXPECT_EQ(components["binary_sensor"], 2);

    // The button's own payload works as Home Assistant sends it.
    Publish("shack/1/set/target", "250");
    ASSERT_TRUE(WaitUntil([&] { return Heading(rotctld) > 110; }, 5000));
    // Sends "STOP" only if the stop button's config carries it; otherwise "?" is sent and the wait
    // that follows fails.
    Publish("shack/1/set/stop", configs.at("homeassistant/button/shack_1/stop/config").contains("STOP") ? "STOP" : "?");
    EXPECT_TRUE(WaitUntil([&] { return Retained("shack/1/moving") == "no"; }, 5000));
}

TEST_F(MqttStationTest, ABrokerRestartedUnderTheStationIsReconnectedWithStateRepublished)
{
    StartStation("100");
    ASSERT_TRUE(WaitUntil([&] { return Retained("shack/1/heading") == "100"; }, 5000)) << Journal().toStdString();
    // The broker is ended under a running station to check that it reconnects.
    broker->End();
    // persistence false: the new broker knows nothing until the station tells it.
    ASSERT_TRUE(broker->Start());
    QElapsedTimer since;
    since.start();
    ASSERT_TRUE(WaitUntil([&] { return Retained("shack/1/heading") == "100"; }, 10000)) << Journal().toStdString();
    // The station must reconnect and republish within 5 s of the broker's return.
    EXPECT_LT(since.elapsed(), 5000) << "reconnected and published again";
    EXPECT_EQ(Retained("shack/status"), "online");
    EXPECT_EQ(Listen(QStringLiteral("homeassistant/#"), 7, 3000).size(), 7u);
    // And it takes commands again.
    Publish("shack/1/set/target", "130");
    EXPECT_TRUE(WaitUntil([&] { return std::abs(Heading(rotctld) - 130) <= 5; }, 10000)) << Journal().toStdString();

    // A station that ends says so: "offline", also the broker's last will otherwise.
    station.terminate();
    ASSERT_TRUE(station.waitForFinished(10000));
    EXPECT_EQ(Retained("shack/status"), "offline");
}

// A client floods the target topic with 10,000 messages a second, good and
// bad mixed: the station stays alive, its memory bounded, a rotctld `p` probe
// never waits a second, and only the good azimuth ever reaches the controller.
TEST_F(MqttStationTest, ACommandFloodNeverStallsTheStationNorTurnsItAstray)
{
    StartStation("100");
    ASSERT_TRUE(WaitUntil([&] { return Retained("shack/status") == "online"; }, 5000));
    // Resident memory before the flood, compared with the value taken afterwards.
    const long before = ResidentKbOf(station.processId());

    RotctldProbe probe(rotctld);

    // mosquitto_pub -l: one message per line read, as fast as they come.
    QProcess pub;
    pub.start(Tool("mosquitto_pub"),
              {"-p", QString::number(broker->Port()), "-h", "127.0.0.1", "-t", "shack/1/set/target", "-l"});
    ASSERT_TRUE(pub.waitForStarted());
    // Numbers out of range, trailing junk, exponent form, a letter O for zero, NaN, an empty line
    // and a non-ASCII sign.
    const QByteArray bad[] = {"abc", "400", "-5", "150x", "1e2", "", "15O", "nan", "150;200", "∞"};
    QByteArray second;
    for (int i = 0; i < 1000; ++i) {
        // Each block of ten lines is "150" followed by bad[1] through bad[9], so one message in
        // ten is good.
        second += i % 10 == 0 ? QByteArray("150") : bad[i % 10];
        second += '\n';
    }
    QElapsedTimer flood;
    flood.start();
    int sent = 0;
    while (flood.elapsed() < 3000) {
        // 10,000 a second in tenths.
        pub.write(second);
        pub.waitForBytesWritten(1000);
        sent += 1000;
        // Paces the writes: after `sent` messages, waits until sent / 10 ms have passed. 1000
        // messages take 100 ms, which is 10,000 a second, or about 30,000 messages over the 3 s,
        // 3,000 of them good.
        const qint64 next = sent / 10;
        while (flood.elapsed() < next) QThread::msleep(5);
    }
    pub.closeWriteChannel();
    pub.waitForFinished(10000);
    // The probe ran `p` on rotctld for the whole flood; its answer count and longest wait are
    // checked below.
    probe.Stop();

    const long after = ResidentKbOf(station.processId());

    EXPECT_EQ(station.state(), QProcess::Running);
    EXPECT_GT(probe.Answered(), 10) << "the probe was answered while the flood ran";
    EXPECT_LT(probe.LongestMs(), 1000) << "the longest wait for `p`, ms, with " << sent << " messages sent";
    if (testing_support::kMemoryIsMeaningful) {
        // Growth is allowed up to 30 MB, and checked only where resident memory can be read
        // meaningfully.
        EXPECT_LT(after - before, 30 * 1024) << "kB grown";
    }
    EXPECT_TRUE(WaitUntil([&] { return std::abs(Heading(rotctld) - 150) <= 5; }, 10000)) << "the good ones turned it";
    const QString told = Journal();
    EXPECT_TRUE(told.contains(QStringLiteral("MQTT: команда отклонена: азимут"))) << "the bad ones reached it";
    // Rejections are rate-limited, so fewer than 30 notes may appear across the whole flood.
    EXPECT_LT(told.count(QStringLiteral("команда отклонена")), 30) << "the operator hears of it once a second";
    QFile log(dir.filePath(QStringLiteral("sim.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    int turns = 0;
    // Every turn the simulator logged must be the good azimuth, sent to the controller as "150"
    // followed by CR.
    for (const QByteArray& line : log.readAll().split('\n'))
        if (line.contains(" turn")) {
            ++turns;
            EXPECT_TRUE(line.contains("rx 150\\r")) << line.toStdString();
        }
    // 3,000 good ones were sent; turns are held to 20 a second.
    EXPECT_LE(turns, 5 * MqttBridgeCommandsPerSecond) << "turns that reached the controller";
    std::printf("MQTT flood: %d sent, %d turns on the line, longest `p` %lld ms, %ld kB grown\n", sent, turns,
                static_cast<long long>(probe.LongestMs()), after - before);
}

}  // namespace
}  // namespace virelo
