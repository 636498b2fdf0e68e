// WSJT-X and JTDX as a station's target source. The messages are written by
// tests/support/wsjtx_encode.py, first shown to be what WSJT-X's own
// udp_daemon (Debian's wsjtx package) reads; then `virelo --station` hears
// them, unicast and on a multicast group, and turns the rotator of the dial
// frequency's band (the simulator on a pseudo-terminal for 20 m, Hamlib's
// dummy for 2 m) to the bearing GeodSolve gives for the DX grid.

#include "tests/support/station_client.h"
#include "tests/support/simulator.h"

#include <QFile>
#include <QNetworkInterface>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <iostream>

#ifndef VIRELO_BUILD_DIR
#error "VIRELO_BUILD_DIR must name the build tree"
#endif

namespace virelo {
namespace {

using testing_support::Simulator;
using testing_support::WaitUntil;
using namespace testing_support;

// How long messages that must turn nothing are given to do it anyway: the
// station is another process, and a heading reaches rotctld a report later.
constexpr int kNothingTurnsMs = 1500;

double AngleDiff(double a, double b)
{
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180 ? 360 - d : d;
}

// Each JSON line encoded by the test's encoder.
std::vector<QByteArray> Encode(const QStringList& lines)
{
    QProcess p;
    p.start(QStringLiteral("python3"), {QStringLiteral(VIRELO_SOURCE_DIR "/tests/support/wsjtx_encode.py")});
    if (!p.waitForStarted()) return {};
    p.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
    p.closeWriteChannel();
    p.waitForFinished(10000);
    std::vector<QByteArray> out;
    for (const QByteArray& hex : p.readAllStandardOutput().split('\n'))
        if (!hex.isEmpty()) out.push_back(QByteArray::fromHex(hex));
    EXPECT_EQ(out.size(), static_cast<std::size_t>(lines.size())) << p.readAllStandardError().toStdString();
    return out;
}

// GeodSolve's (WGS84) initial bearing from one point to another.
double GeodBearing(double lat1, double lon1, double lat2, double lon2)
{
    QProcess p;
    p.start(QStringLiteral("GeodSolve"), {QStringLiteral("-i"), QStringLiteral("-p"), QStringLiteral("6")});
    if (!p.waitForStarted()) return std::nan("");
    p.write(QStringLiteral("%1 %2 %3 %4\n").arg(lat1, 0, 'f', 9).arg(lon1, 0, 'f', 9).arg(lat2, 0, 'f', 9).arg(lon2, 0, 'f', 9).toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(10000);
    bool ok = false;
    const double azi = p.readAllStandardOutput().simplified().split(' ').value(0).toDouble(&ok);
    return ok ? azi : std::nan("");
}

TEST(WsjtxEncoder, WsjtxOwnUdpDaemonReadsWhatItWrites)
{
    const quint16 port = FreeUdpPort();
    QProcess daemon;
    daemon.setProcessChannelMode(QProcess::MergedChannels);
    daemon.start(QStringLiteral("udp_daemon"), {QStringLiteral("-p"), QString::number(port)});
    ASSERT_TRUE(daemon.waitForStarted()) << "udp_daemon (Debian's wsjtx package) did not start";
    const auto m = Encode({
        R"({"type":"heartbeat","id":"WSJT-X","version":"2.6.1"})",
        R"({"type":"status","id":"WSJT-X","dial":144174000,"mode":"MSK144","dx_call":"JA1ABC","dx_grid":"PM95"})",
        R"({"type":"decode","id":"WSJT-X","message":"CQ K1ABC FN42","snr":-17,"df":1834})",
        R"({"type":"decode","id":"WSJT-X","message":"R1ABC G4XYZ IO91","off_air":true})",
        R"({"type":"qso_logged","id":"WSJT-X","dx_call":"VK2XYZ","dx_grid":"QF56","dial":7074000})",
    });
    ASSERT_EQ(m.size(), 5u);
    QUdpSocket sender;
    QByteArray said;
    // The daemon may not listen yet: the heartbeat again until it says it heard one.
    ASSERT_TRUE(WaitUntil(
        [&] {
            sender.writeDatagram(m[0], QHostAddress::LocalHost, port);
            said += daemon.readAll();
            return said.contains("Discovered WSJT-X instance: WSJT-X");
        },
        10000))
        << said.toStdString();
    for (std::size_t i = 1; i < m.size(); ++i) sender.writeDatagram(m[i], QHostAddress::LocalHost, port);
    const QByteArray wanted[] = {"Dial frequency changed to 144174000", "Mode changed to MSK144",
                                 "Decoded CQ K1ABC FN42", "snr: -17", "Df: 1834", "Decoded R1ABC G4XYZ IO91",
                                 "On air: false", "Logged VK2XYZ grid: QF56", "freq: 7074000"};
    const bool all = WaitUntil(
        [&] {
            said += daemon.readAll();
            for (const QByteArray& w : wanted)
                if (!said.contains(w)) return false;
            return true;
        },
        10000);
    daemon.kill();
    daemon.waitForFinished();
    EXPECT_TRUE(all) << said.toStdString();
}

class WsjtxStationTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QProcess station;
    quint16 first = 0, second = 0, wsjtx = 0;
    QUdpSocket sender;
    QHostAddress to{QHostAddress::LocalHost};

    void TearDown() override
    {
        if (station.state() != QProcess::NotRunning) {
            station.kill();
            station.waitForFinished();
        }
    }
    QString Journal() const
    {
        QFile f(dir.filePath(QStringLiteral("journal.txt")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The station with the simulator (20 m) and Hamlib's dummy (2 m), listening
    // for WSJT-X as `wsjtxKeys` add.
    void Start(const QString& link, const QByteArray& wsjtxKeys)
    {
        first = FreeTcpPort();
        second = FreeTcpPort();
        wsjtx = FreeUdpPort();
        QFile f(dir.filePath(QStringLiteral("options.ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[ComPort]\r\nComPort1=" + link.toUtf8() + "\r\n[Controller]\r\nBands=14\r\n[Sharing]\r\nRotctldEnabled=1\r\nRotctldPort=" +
                QByteArray::number(first) + "\r\n[Station]\r\nLocator=KO85ts\r\n[Rotator2]\r\nName=VHF\r\nKind=hamlib\r\nModel=1\r\nBands=144\r\nRotctldPort=" +
                QByteArray::number(second) + "\r\n[WSJTX]\r\nEnabled=1\r\nPort=" + QByteArray::number(wsjtx) + "\r\n" +
                wsjtxKeys);
        f.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
        station.setProcessEnvironment(env);
        station.setStandardErrorFile(dir.filePath(QStringLiteral("journal.txt")));
        station.start(QStringLiteral(VIRELO_BUILD_DIR "/virelo"),
                      {QStringLiteral("--station"), QStringLiteral("--settings"), f.fileName()});
        ASSERT_TRUE(station.waitForStarted());
        ASSERT_TRUE(WaitUntil([&] { return std::abs(Heading(first) - 100) < 1; }, 10000)) << Journal().toStdString();
        ASSERT_TRUE(WaitUntil([&] { return !std::isnan(Heading(second)); }, 10000)) << Journal().toStdString();
    }
    void Send(const std::vector<QByteArray>& messages)
    {
        for (const QByteArray& m : messages) ASSERT_EQ(sender.writeDatagram(m, to, wsjtx), m.size());
    }
    // Sends `message` and waits for the rotator on `port` to stop within
    // `tolerance` of `bearing`; returns how long the turn took to start (ms).
    qint64 TurnsTo(quint16 port, const QByteArray& message, double bearing, double tolerance)
    {
        const double from = Heading(port);
        const auto sent = std::chrono::steady_clock::now();
        Send({message});
        qint64 started = -1;
        const bool reached = WaitUntil(
            [&] {
                const double h = Heading(port);
                if (started < 0 && AngleDiff(h, from) > 0.05)
                    started = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
                return AngleDiff(h, bearing) <= tolerance;
            },
            30000);
        EXPECT_TRUE(reached) << "heading " << Heading(port) << ", wanted " << bearing << "\n" << Journal().toStdString();
        return started;
    }
};

TEST_F(WsjtxStationTest, StatusTurnsTheRotatorOfItsBandAndNothingElseTurns)
{
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("rotator"));
    Simulator sim(link);
    ASSERT_TRUE(sim.Start({"--heading", "100", "--speed", "60"}, dir.filePath(QStringLiteral("sim.log"))));
    Start(link, {});
    const double secondFrom = Heading(second);

    const auto m = Encode({
        // 0: first heard, JA1ABC was set before the station listened: no turn
        R"({"type":"status","id":"WSJT-X","dial":14074000,"dx_call":"JA1ABC","dx_grid":"PM95","tx_enabled":true})",
        // 1..3: decodes, a played-back one among them, and a reply: nothing turns
        R"({"type":"decode","id":"WSJT-X","message":"CQ K1ABC FN42"})",
        R"({"type":"decode","id":"WSJT-X","message":"CQ VK2XYZ QF56","new":false,"off_air":true})",
        R"({"type":"reply","id":"WSJT-X","message":"CQ VK2XYZ QF56"})",
        // 4..7: a new DX call, but cut short, with a foreign magic, of schema 9, or its length lying
        R"({"type":"status","id":"WSJT-X","dx_call":"VK2XYZ","dx_grid":"QF56","truncate":60})",
        R"({"type":"status","id":"WSJT-X","magic":305419896,"dx_call":"VK2XYZ","dx_grid":"QF56"})",
        R"({"type":"status","id":"WSJT-X","schema":9,"dx_call":"VK2XYZ","dx_grid":"QF56"})",
        R"({"type":"status","id":"WSJT-X","dx_call":"VK2XYZ","dx_grid":"QF56","mode":"FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8FT8","truncate":200})",
        // 8: the same Status again (as after a Replay): nothing new
        R"({"type":"status","id":"WSJT-X","dial":14074000,"dx_call":"JA1ABC","dx_grid":"PM95","tx_enabled":true})",
        // 9: a new DX call on 20 m: the simulator turns
        R"({"type":"status","id":"WSJT-X","dial":14074000,"dx_call":"K1ABC","dx_grid":"FN42","tx_enabled":true})",
        // 10, 11: JTDX on 2 m, heard first, then a new DX: the dummy turns
        R"({"type":"status","schema":2,"id":"JTDX","dial":144174000,"mode":"MSK144","dx_call":"OH1AA","dx_grid":"KP20"})",
        R"({"type":"status","schema":2,"id":"JTDX","dial":144174000,"mode":"MSK144","dx_call":"G4XYZ","dx_grid":"IO91wm"})",
    });
    ASSERT_EQ(m.size(), 12u);
    Send({m.begin(), m.begin() + 9});
    testing_support::Pump(kNothingTurnsMs);
    EXPECT_LE(std::abs(Heading(first) - 100), 0.5) << Journal().toStdString();
    EXPECT_LE(AngleDiff(Heading(second), secondFrom), 0.05) << Journal().toStdString();

    // KO85ts's centre, and the DX grids' centres.
    const double lat = 55.0 + 18.5 / 24, lon = 36.0 + 19.5 / 12;
    const double toFn42 = GeodBearing(lat, lon, 42.5, -71.0);
    const double toIo91wm = GeodBearing(lat, lon, 51.0 + 12.5 / 24, -2.0 + 22.5 / 12);
    ASSERT_FALSE(std::isnan(toFn42)) << "GeodSolve (geographiclib-tools) did not run";
    // The built-in protocol turns in whole degrees: half a degree more.
    const qint64 firstStarted = TurnsTo(first, m[9], toFn42, 1.0);
    EXPECT_LE(AngleDiff(Heading(second), secondFrom), 0.05) << "20 m turns only the 20 m rotator";
    Send({m[10]});
    const qint64 secondStarted = TurnsTo(second, m[11], toIo91wm, 0.5);
    RecordProperty("turn_started_ms_simulator", std::to_string(firstStarted));
    RecordProperty("turn_started_ms_dummy", std::to_string(secondStarted));
    std::cout << "turn started after " << firstStarted << " ms (simulator), " << secondStarted << " ms (dummy)\n";
}

TEST_F(WsjtxStationTest, AMulticastGroupIsHeardAlongsideAnotherListener)
{
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("rotator"));
    Simulator sim(link);
    ASSERT_TRUE(sim.Start({"--heading", "100", "--speed", "60"}, dir.filePath(QStringLiteral("sim.log"))));
    // A group of this test's own, from its port: two runs at once do not meet.
    const QByteArray group = "239.255.77." + QByteArray::number(1 + FreeUdpPort() % 250);
    Start(link, "Group=" + group + "\r\n");
    // Another program on the same group and port, as GridTracker or a logger would be.
    QUdpSocket other;
    ASSERT_TRUE(other.bind(QHostAddress::AnyIPv4, wsjtx, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
    ASSERT_TRUE(other.joinMulticastGroup(QHostAddress(QString::fromLatin1(group)), QNetworkInterface::interfaceFromName(QStringLiteral("lo"))));
    ASSERT_TRUE(sender.bind(QHostAddress::LocalHost, 0));
    sender.setMulticastInterface(QNetworkInterface::interfaceFromName(QStringLiteral("lo")));
    to = QHostAddress(QString::fromLatin1(group));

    const auto m = Encode({
        R"({"type":"status","id":"WSJT-X","dial":14074000,"dx_call":"","dx_grid":""})",
        R"({"type":"status","id":"WSJT-X","dial":14074000,"dx_call":"VK2XYZ","dx_grid":"QF56"})",
    });
    ASSERT_EQ(m.size(), 2u);
    Send({m[0]});
    const double lat = 55.0 + 18.5 / 24, lon = 36.0 + 19.5 / 12;
    TurnsTo(first, m[1], GeodBearing(lat, lon, -33.5, 151.0), 1.0);
    EXPECT_TRUE(WaitUntil([&] { return other.hasPendingDatagrams(); }, 5000)) << "the other listener heard nothing";
}

}  // namespace
}  // namespace virelo
