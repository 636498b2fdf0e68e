// `virelo --station` as a service runs it: no display at all (DISPLAY,
// WAYLAND_DISPLAY and QT_QPA_PLATFORM unset), the built-in protocol's
// simulator on a pseudo-terminal and Hamlib's dummy, driven through their
// rotctld ports, PST and the page; a port that is not there yet is a lost
// link that heals; SIGTERM ends it with its settings as they were; a second
// station on one settings file is refused; tracking goes on across restarts.

#include "tests/support/station_client.h"
#include "tests/support/process_memory.h"
#include "tests/support/simulator.h"

#include "core/locator.h"
#include "platform/Ephemeris.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QThread>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#ifndef VIRELO_BUILD_DIR
#error "VIRELO_BUILD_DIR must name the build tree"
#endif

namespace virelo {
namespace {

using testing_support::Simulator;
using testing_support::WaitUntil;
using namespace testing_support;

class StationProgramTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString settings, journal;
    QProcess station;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        settings = dir.filePath(QStringLiteral("options.ini"));
        journal = dir.filePath(QStringLiteral("journal.txt"));
    }
    void TearDown() override
    {
        if (station.state() != QProcess::NotRunning) {
            station.kill();
            station.waitForFinished();
        }
    }
    void WriteSettings(const QByteArray& text)
    {
        QFile f(settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QByteArray Read(const QString& path) const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString Journal() const { return QString::fromUtf8(Read(journal)); }
    void StartStation(QProcess& p, const QString& log)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
        p.setProcessEnvironment(env);
        p.setStandardErrorFile(log);
        p.start(QStringLiteral(VIRELO_BUILD_DIR "/virelo"), {QStringLiteral("--station"), QStringLiteral("--settings"), settings});
        ASSERT_TRUE(p.waitForStarted());
    }
};

TEST_F(StationProgramTest, TwoRotatorsAnswerRotctldPstAndThePageWithoutADisplay)
{
    const QString link = dir.filePath(QStringLiteral("rotator"));
    Simulator sim(link);
    ASSERT_TRUE(sim.Start({"--heading", "100", "--speed", "60"}, dir.filePath(QStringLiteral("sim.log"))));
    const quint16 first = FreeTcpPort(), second = FreeTcpPort(), web = FreeTcpPort();
    QUdpSocket pstProbe;
    ASSERT_TRUE(pstProbe.bind(QHostAddress::LocalHost, 0));
    const quint16 pst = pstProbe.localPort();
    pstProbe.close();
    WriteSettings("[ComPort]\r\nComPort1=" + link.toUtf8() +
                  "\r\n[Sharing]\r\nRotctldEnabled=1\r\nRotctldPort=" + QByteArray::number(first) +
                  "\r\nPstEnabled=1\r\nPstAddress=127.0.0.1\r\nPstPort=" + QByteArray::number(pst) +
                  "\r\n[Web]\r\nEnabled=1\r\nPort=" + QByteArray::number(web) +
                  "\r\n[Rotator2]\r\nName=VHF\r\nKind=hamlib\r\nModel=1\r\nRotctldPort=" + QByteArray::number(second) +
                  "\r\n");
    const QByteArray before = Read(settings);
    StartStation(station, journal);

    ASSERT_TRUE(WaitUntil([&] { return std::abs(Heading(first) - 100) < 1; }, 10000)) << Journal().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return !std::isnan(Heading(second)); }, 10000)) << Journal().toStdString();

    // rotctld: each rotator its own port.
    EXPECT_EQ(Ask(first, "P 150 0\n"), QStringLiteral("RPRT 0"));
    EXPECT_EQ(Ask(second, "P 30 0\n"), QStringLiteral("RPRT 0"));
    EXPECT_TRUE(WaitUntil([&] { return std::abs(Heading(first) - 150) <= 5; }, 10000)) << Heading(first);
    EXPECT_TRUE(WaitUntil([&] { return std::abs(Heading(second) - 30) < 1; }, 20000)) << Heading(second);

    // PST turns the active rotator, the first.
    QUdpSocket sender;
    sender.writeDatagram("<PST><AZIMUTH>200</AZIMUTH></PST>", QHostAddress::LocalHost, pst);
    EXPECT_TRUE(WaitUntil([&] { return std::abs(Heading(first) - 200) <= 5; }, 10000)) << Heading(first);

    // The page: both rotators in its state, and a turn of the second.
    QWebSocket page(QStringLiteral("http://127.0.0.1:%1").arg(web));
    QJsonObject state;
    QObject::connect(&page, &QWebSocket::textMessageReceived, [&](const QString& text) {
        const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
        if (m.value(QStringLiteral("type")) == QStringLiteral("state")) state = m;
    });
    page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(web)));
    ASSERT_TRUE(WaitUntil([&] { return state.value(QStringLiteral("rotators")).toArray().size() == 2; }, 5000))
        << Journal().toStdString();
    page.sendTextMessage(QStringLiteral(R"({"command":"turn","rotator":1,"azimuth":"60"})"));
    EXPECT_TRUE(WaitUntil([&] { return std::abs(Heading(second) - 60) < 1; }, 20000)) << Heading(second);
    page.close();

    // SIGTERM: a clean end, the settings as they were, the journal told.
    station.terminate();
    ASSERT_TRUE(station.waitForFinished(10000));
    EXPECT_EQ(station.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(station.exitCode(), 0);
    EXPECT_EQ(Read(settings), before);
    const QString told = Journal();
    EXPECT_TRUE(told.contains(QStringLiteral("Ротатор 1: поворот на 150°"))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("VHF: поворот на 60°"))) << told.toStdString();
    EXPECT_TRUE(told.trimmed().endsWith(QStringLiteral("Станция остановлена"))) << told.toStdString();
}

TEST_F(StationProgramTest, APortThatIsNotThereIsALostLinkThatHealsAndASecondStationIsRefused)
{
    const QString link = dir.filePath(QStringLiteral("adapter"));
    const quint16 port = FreeTcpPort();
    WriteSettings("[ComPort]\r\nComPort1=" + link.toUtf8() + "\r\n[Sharing]\r\nRotctldEnabled=1\r\nRotctldPort=" +
                  QByteArray::number(port) + "\r\n");
    StartStation(station, journal);
    ASSERT_TRUE(WaitUntil([&] { return Journal().contains(QStringLiteral("Unable to open com port")); }, 5000))
        << Journal().toStdString();
    EXPECT_EQ(station.state(), QProcess::Running) << "a missing adapter never ends the station";
    EXPECT_EQ(Ask(port, "P 10 0\n"), QStringLiteral("RPRT -6")) << "refused while there is no link";

    // One station per settings file.
    QProcess second;
    const QString secondLog = dir.filePath(QStringLiteral("second.txt"));
    StartStation(second, secondLog);
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(Read(secondLog)).contains(QStringLiteral("уже занят другой станцией")))
        << Read(secondLog).toStdString();

    // The adapter is plugged in: the station finds it by itself.
    Simulator sim(link);
    ASSERT_TRUE(sim.Start({"--heading", "77"}, dir.filePath(QStringLiteral("sim.log"))));
    EXPECT_TRUE(WaitUntil([&] { return std::abs(Heading(port) - 77) < 1; }, 15000)) << Journal().toStdString();
    EXPECT_EQ(Ask(port, "P 80 0\n"), QStringLiteral("RPRT 0"));
    EXPECT_TRUE(Journal().contains(QStringLiteral("Ротатор 1: связь есть"))) << Journal().toStdString();
}

// The tracked Moon: a station without windows follows it, and one started
// again (after a power cut, an update) takes the tracking up by itself,
// because the settings say it was under way; STOP from a client ends it,
// and so does the next start.
TEST_F(StationProgramTest, ATrackedMoonKeepsBeingFollowedAcrossARestart)
{
    // A place where the Moon stands high now, so that it is tracked at once.
    const auto now = std::chrono::system_clock::now();
    std::string locator;
    double moonAzimuth = 0, best = 0;
    for (double lat = -60; lat <= 60; lat += 20)
        for (double lon = -180; lon < 180; lon += 15) {
            const std::string candidate = LatLonToLocator({lat, lon}, 6);
            LatLon centre;
            ASSERT_TRUE(LocatorToLatLon(candidate, centre));
            const SkyPosition moon = MoonPosition(now, {centre, 0});
            // Not at the zenith, where the azimuth runs round quickly.
            if (moon.elevation > best && moon.elevation < 70) {
                best = moon.elevation;
                locator = candidate;
                moonAzimuth = moon.azimuth;
            }
        }
    ASSERT_GT(best, 30) << "somewhere the Moon is up";
    const auto nearMoon = [&](double heading) {
        return std::abs(std::remainder(heading - moonAzimuth, 360.0)) <= 3;
    };

    const QString link = dir.filePath(QStringLiteral("rotator"));
    const quint16 port = FreeTcpPort();
    WriteSettings("[ComPort]\r\nComPort1=" + link.toUtf8() + "\r\n[Sharing]\r\nRotctldEnabled=1\r\nRotctldPort=" +
                  QByteArray::number(port) + "\r\n[Station]\r\nLocator=" + QByteArray::fromStdString(locator) +
                  "\r\n[Tracking]\r\nObject=moon\r\nActive=1\r\n");
    const QByteArray away = QByteArray::number(std::lround(std::fmod(moonAzimuth + 180, 360)));
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run == 1 ? "the first start" : "started again");
        Simulator sim(link);
        ASSERT_TRUE(sim.Start({"--heading", away.constData(), "--speed", "60"},
                              dir.filePath(QStringLiteral("sim%1.log")).arg(run)));
        StartStation(station, journal);
        EXPECT_TRUE(WaitUntil([&] { return nearMoon(Heading(port)); }, 20000))
            << Heading(port) << " against the Moon at " << moonAzimuth << "\n" << Journal().toStdString();
        EXPECT_TRUE(Journal().contains(QStringLiteral("Слежение: Луна"))) << Journal().toStdString();
        station.terminate();
        ASSERT_TRUE(station.waitForFinished(10000));
        EXPECT_EQ(station.exitCode(), 0);
        EXPECT_TRUE(Read(settings).contains("Active=1")) << "a station ended by a signal keeps tracking";
    }

    // STOP from a client ends the tracking, and the settings say so.
    Simulator sim(link);
    ASSERT_TRUE(sim.Start({"--heading", away.constData(), "--speed", "5"}, dir.filePath(QStringLiteral("sim3.log"))));
    StartStation(station, journal);
    ASSERT_TRUE(WaitUntil([&] { return Journal().contains(QStringLiteral("Ротатор 1: поворот на")); }, 10000))
        << Journal().toStdString();
    EXPECT_EQ(Ask(port, "S\n"), QStringLiteral("RPRT 0"));
    EXPECT_TRUE(WaitUntil([&] { return Journal().contains(QStringLiteral("Слежение остановлено")); }, 5000))
        << Journal().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return Read(settings).contains("Active=0"); }, 5000)) << Read(settings).toStdString();
}

// A page that sends STOP as fast as TCP goes: the station keeps answering
// (a rotctld `p` probe, from a thread of its own, never waits a second) and
// its memory stays bounded. A pseudo-terminal takes every STOP at once, so
// they all reach the controller here; on a slow line repeated ones are
// coalesced (the session's own tests).
TEST_F(StationProgramTest, AStopFloodFromThePageNeverStallsTheStation)
{
    const QString link = dir.filePath(QStringLiteral("rotator"));
    Simulator sim(link);
    const QString simLog = dir.filePath(QStringLiteral("sim.log"));
    ASSERT_TRUE(sim.Start({"--heading", "100"}, simLog));
    const quint16 rotctld = FreeTcpPort(), web = FreeTcpPort();
    WriteSettings("[ComPort]\r\nComPort1=" + link.toUtf8() + "\r\n[Sharing]\r\nRotctldEnabled=1\r\nRotctldPort=" +
                  QByteArray::number(rotctld) + "\r\n[Web]\r\nEnabled=1\r\nPort=" + QByteArray::number(web) + "\r\n");
    StartStation(station, journal);
    ASSERT_TRUE(WaitUntil([&] { return std::abs(Heading(rotctld) - 100) < 1; }, 10000)) << Journal().toStdString();

    QWebSocket page(QStringLiteral("http://127.0.0.1:%1").arg(web));
    bool open = false;
    QObject::connect(&page, &QWebSocket::connected, [&] { open = true; });
    page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(web)));
    ASSERT_TRUE(WaitUntil([&] { return open; }, 5000));
    const long before = ResidentKbOf(station.processId());

    // A blocking client of its own asks `p` every 100 ms.
    RotctldProbe probe(rotctld);
    const QString stop = QStringLiteral(R"({"command":"stop","rotator":0})");
    QElapsedTimer flood;
    flood.start();
    int sent = 0;
    while (flood.elapsed() < 3000) {
        for (int i = 0; i < 100; ++i) page.sendTextMessage(stop);
        sent += 100;
        page.flush();
        QCoreApplication::processEvents();
    }
    page.close();
    probe.Stop();

    const long after = ResidentKbOf(station.processId());
    EXPECT_EQ(station.state(), QProcess::Running);
    EXPECT_GT(probe.Answered(), 10) << "the probe was answered while the flood ran";
    EXPECT_LT(probe.LongestMs(), 1000) << "the longest wait for `p`, ms, with " << sent << " STOPs sent";
    // Under the sanitizers freed memory is held back on purpose.
    if (testing_support::kMemoryIsMeaningful) {
        EXPECT_LT(after - before, 30 * 1024) << "kB grown";
    }
    QFile log(simLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const qsizetype stopsOnLine = log.readAll().count("stop");
    EXPECT_GT(stopsOnLine, 1000) << "the flood reached the controller";
    EXPECT_TRUE(std::abs(Heading(rotctld) - 100) < 1) << "the station still answers after the flood";
    std::printf("STOP flood: %d sent, %lld on the line, longest `p` %lld ms, %ld kB grown\n", sent,
                static_cast<long long>(stopsOnLine), static_cast<long long>(probe.LongestMs()), after - before);
}

}  // namespace
}  // namespace virelo