// Three rotators in one window: the built-in protocol and a GS-232B, each a
// simulator on a pseudo-terminal of its own, and Hamlib's dummy. Each is
// turned through the map, its own rotctld port and N1MM datagrams, each
// line is drawn where it belongs, and one controller falling silent leaves
// the other two reporting at the same rate.

#include "tests/support/simulator.h"
#include "tests/ui/window_fixture.h"

#include "core/geometry.h"
#include "core/ini.h"
#include "platform/RotctldServer.h"
#include "platform/RotorDatagramInput.h"
#include "ui/OperatingPanel.h"
#include "station/RotatorSharing.h"
#include "station/Station.h"
#include "station/StationRotator.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <map>

namespace virelo {
namespace {

using namespace testing_support;

constexpr QRgb kGreen = 0xFF00A000;   // the second rotator's colour
constexpr QRgb kMagenta = 0xFFC000C0; // the third's

// When each session's reports were applied.
class ReportClock : public SessionObserver {
public:
    void HeadingApplied(RotatorSession& session, const std::string&) override
    {
        times[&session].push_back(clock.elapsed());
    }
    // Reports per second between the first and the last one seen, so that a
    // controller polled once a second is not measured a tenth off by where
    // the window happens to fall between two polls. Zero with fewer than two.
    double Rate(RotatorSession& session)
    {
        const std::vector<qint64>& t = times[&session];
        if (t.size() < 2 || t.back() == t.front()) return 0;
        return static_cast<double>(t.size() - 1) * 1000.0 / static_cast<double>(t.back() - t.front());
    }
    // The longest time without a report in [from, to], the edges included.
    qint64 LongestGap(RotatorSession& session, qint64 from, qint64 to)
    {
        qint64 last = from, gap = 0;
        for (qint64 t : times[&session]) {
            gap = std::max(gap, t - last);
            last = t;
        }
        return std::max(gap, to - last);
    }
    QElapsedTimer clock;
    std::map<RotatorSession*, std::vector<qint64>> times;
};

class SeveralRotatorsTest : public WindowTest {
protected:
    QString firstLink, secondLink;
    std::unique_ptr<Simulator> first, second;
    quint16 rotctld2 = 0, rotctld3 = 0, n1mm = 0;

    void SetUp() override
    {
        WindowTest::SetUp();
        firstLink = QString::fromStdString((scratch / "first").string());
        secondLink = QString::fromStdString((scratch / "second").string());
        first = std::make_unique<Simulator>(firstLink);
        second = std::make_unique<Simulator>(secondLink);
        const QString log = QString::fromStdString((scratch / "sim.log").string());
        ASSERT_TRUE(first->Start({"--interval", "50", "--heading", "10", "--speed", "30"}, log));
        ASSERT_TRUE(second->Start({"--dialect", "gs232b", "--heading", "20", "--speed", "30"}, log));
        rotctld2 = FreeTcpPort();
        rotctld3 = FreeTcpPort();
        n1mm = FreeUdpPort();
        WriteIni("[ComPort]\r\nComPort1=" + firstLink.toStdString() + "\r\n[Image]\r\nImage1=" +
                 WriteMap("home.bmp", 400, 400, 0xFFFFFF) +
                 "\r\n[Controller]\r\nBands=7\r\n[Sharing]\r\nRotctldEnabled=1\r\nRotctldPort=" +
                 std::to_string(FreeTcpPort()) + "\r\nN1mmEnabled=1\r\nN1mmPort=" + std::to_string(n1mm) +
                 "\r\nN1mmRotorName=TOWER\r\nN1mmReplyPort=" + std::to_string(FreeUdpPort()) +
                 "\r\n[Rotator2]\r\nName=STACK\r\nKind=hamlib\r\nModel=603\r\nDevice=" + secondLink.toStdString() +
                 "\r\nBands=14,21\r\nRotctldPort=" + std::to_string(rotctld2) +
                 "\r\n[Rotator3]\r\nName=VHF\r\nKind=hamlib\r\nModel=1\r\nBands=144\r\nRotctldPort=" +
                 std::to_string(rotctld3) + "\r\n");
        Build();
    }

    void TearDown() override
    {
        WindowTest::TearDown();
        first.reset();
        second.reset();
    }

    QImage Shown() { return form1->Image1->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // Pixels of `rgb` along the line from the centre toward `azimuth`.
    int ColourAlong(const QImage& image, double azimuth, QRgb rgb)
    {
        MapGeometry g;
        const MapPoint end = PointFromAzimuth(g, static_cast<std::int32_t>(std::lround(azimuth)) % 360, 400, 400);
        int hits = 0;
        for (int i = 4; i < 40; ++i) {
            const int x = 200 + (TruncPixel(end.x) - 200) * i / 40;
            const int y = 200 + (TruncPixel(end.y) - 200) * i / 40;
            bool near = false;
            for (int dx = -1; dx <= 1 && !near; ++dx)
                for (int dy = -1; dy <= 1 && !near; ++dy) near = image.pixel(x + dx, y + dy) == rgb;
            hits += near;
        }
        return hits;
    }

    void SendN1mm(const std::string& body)
    {
        QUdpSocket sender;
        const std::string datagram = "<N1MMRotor>" + body + "</N1MMRotor>";
        sender.writeDatagram(datagram.data(), static_cast<qint64>(datagram.size()), QHostAddress::LocalHost, n1mm);
    }

    bool Reached(std::size_t rotator, double azimuth)
    {
        return WaitUntil([&] {
            RotatorSession& s = form1->SessionAt(rotator);
            return s.EverReported() && std::abs(s.MapHeading().azimuth - azimuth) <= 3;
        }, 20000);
    }
};

TEST_F(SeveralRotatorsTest, EachRotatorTurnsThroughTheMapItsPortAndN1mmAndIsDrawnInItsColour)
{
    ASSERT_EQ(form1->RotatorCount(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(WaitUntil([&] { return form1->SessionAt(i).EverReported(); }, 10000)) << "rotator " << i + 1;
    ASSERT_TRUE(form1->statusBar()->isVisible()) << "the status bar shows every rotator";
    ASSERT_EQ(form1->RotatorLabels.size(), 3u);
    EXPECT_TRUE(form1->RotatorLabels[1]->text().startsWith(QStringLiteral("2 STACK: ●")))
        << form1->RotatorLabels[1]->text().toStdString();

    // The map: the active rotator is the one a click turns, and only it.
    const struct {
        Qt::Key key;
        QPoint click;
        std::int32_t azimuth;
    } clicks[] = {{Qt::Key_1, QPoint(200, 20), 0}, {Qt::Key_3, QPoint(380, 200), 90}, {Qt::Key_2, QPoint(200, 380), 180}};
    for (const auto& c : clicks) {
        QTest::keyClick(form1.get(), c.key, Qt::AltModifier);
        const std::size_t active = static_cast<std::size_t>(c.key - Qt::Key_1);
        ASSERT_EQ(form1->ActiveIndex(), active);
        std::int32_t others[3];
        for (std::size_t i = 0; i < 3; ++i) others[i] = form1->SessionAt(i).TargetAzimuth;
        QTest::mouseClick(form1->Image1, Qt::LeftButton, {}, c.click);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(form1->SessionAt(i).TargetAzimuth, i == active ? c.azimuth : others[i]) << "rotator " << i + 1;
    }
    ASSERT_TRUE(Reached(1, 180));

    // Each rotctld port turns its own rotator.
    const quint16 ports[] = {form1->TheStation().RotatorAt(0).Server().Port(), rotctld2, rotctld3};
    const double turns[] = {30, 90, 150};
    for (std::size_t i = 0; i < 3; ++i) {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, ports[i]);
        ASSERT_TRUE(client.waitForConnected(3000));
        client.write(QStringLiteral("P %1 0\n").arg(turns[i]).toLatin1());
        ASSERT_TRUE(WaitUntil([&] { return client.canReadLine(); }));
        EXPECT_EQ(client.readLine().trimmed(), QByteArray("RPRT 0"));
        EXPECT_EQ(form1->SessionAt(i).TargetAzimuth, static_cast<std::int32_t>(turns[i])) << "rotator " << i + 1;
    }

    // N1MM by name, by band, and refused when neither picks a rotator.
    SendN1mm("<rotor>VHF</rotor><goazi>45</goazi><freqband>14</freqband>");
    ASSERT_TRUE(WaitUntil([&] { return form1->SessionAt(2).TargetAzimuth == 45; })) << "the name wins over the band";
    SendN1mm("<rotor>LOOP</rotor><goazi>60</goazi><freqband>7</freqband>");
    ASSERT_TRUE(WaitUntil([&] { return form1->SessionAt(0).TargetAzimuth == 60; }))
        << "an unknown name goes by its band";
    SendN1mm("<goazi>120</goazi><freqband>21</freqband>");
    ASSERT_TRUE(WaitUntil([&] { return form1->SessionAt(1).TargetAzimuth == 120; })) << "a band alone";
    const std::int32_t before[] = {form1->SessionAt(0).TargetAzimuth, form1->SessionAt(1).TargetAzimuth,
                                   form1->SessionAt(2).TargetAzimuth};
    SendN1mm("<rotor>LOOP</rotor><goazi>300</goazi><freqband>50</freqband>");
    ASSERT_TRUE(WaitUntil([&] { return form1->Label6->toolTip().contains(QStringLiteral("LOOP")); }))
        << "the operator is told: " << form1->Label6->toolTip().toStdString();
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(form1->SessionAt(i).TargetAzimuth, before[i]) << i;
    // The controllers carry the turns out.
    ASSERT_TRUE(Reached(0, 60));
    ASSERT_TRUE(Reached(1, 120));

    // Each line where it belongs: the first red, the second green and on top
    // (active), the third magenta.
    Pump(600);
    const QImage map = Shown();
    EXPECT_GT(ColourAlong(map, form1->SessionAt(0).MapHeading().azimuth, kRed), 25);
    EXPECT_GT(ColourAlong(map, form1->SessionAt(1).MapHeading().azimuth, kGreen), 25);
    EXPECT_GT(ColourAlong(map, form1->SessionAt(2).MapHeading().azimuth, kMagenta), 25);

    // The panel follows the active rotator and can choose another.
    form1->ShowPanel(true);
    OperatingPanel* panel = form1->Panel();
    EXPECT_EQ(&panel->Session(), &form1->SessionAt(1));
    EXPECT_TRUE(panel->RotatorChoice->isVisible());
    panel->RotatorChoice->setCurrentIndex(2);
    emit panel->RotatorChoice->activated(2);
    EXPECT_EQ(form1->ActiveIndex(), 2u);
    EXPECT_EQ(&panel->Session(), &form1->SessionAt(2));
}

TEST_F(SeveralRotatorsTest, ASilentControllerLeavesTheOthersReportingAtTheirRate)
{
    for (std::size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(WaitUntil([&] { return form1->SessionAt(i).EverReported(); }, 10000)) << "rotator " << i + 1;
    ReportClock counter;
    counter.clock.start();
    for (std::size_t i = 0; i < 3; ++i) form1->SessionAt(i).Subscribe(&counter);
    qint64 from = 0, to = 0;
    const auto rates = [&](int ms) {
        counter.times.clear();
        from = counter.clock.elapsed();
        Pump(ms);
        to = counter.clock.elapsed();
        return std::array<double, 3>{counter.Rate(form1->SessionAt(0)), counter.Rate(form1->SessionAt(1)),
                                     counter.Rate(form1->SessionAt(2))};
    };
    // One round: the usual rates, then the GS-232B falls silent for 20 s.
    struct Round {
        std::array<double, 3> usual{}, pulled{};
        double silentRate = 0;  // what the silent one still reported over the whole 20 s
        std::array<qint64, 3> gaps{};
    };
    const auto measure = [&] {
        Round r;
        r.usual = rates(10000);
        second->Signal(SIGUSR1);
        r.pulled = rates(20000);
        r.silentRate = static_cast<double>(counter.times[&form1->SessionAt(1)].size()) / 20.0;
        for (std::size_t i : {0u, 2u}) r.gaps[i] = counter.LongestGap(form1->SessionAt(i), from, to);
        return r;
    };
    const auto keptTheirRate = [](const Round& r) {
        if (r.usual[0] <= 5 || r.usual[1] <= 0.5 || r.usual[2] <= 0.5 || r.silentRate >= r.usual[1] / 2) return false;
        for (std::size_t i : {0u, 2u})
            if (std::fabs(r.pulled[i] - r.usual[i]) > r.usual[i] * 0.1 || r.gaps[i] >= 2500) return false;
        return true;
    };
    // A silent controller's Hamlib timeouts waited out on the window's
    // thread, or on a worker the others share, hold their reports back in
    // every round. A busy machine (other suites, a build) only slips the
    // simulator's timer now and then, and may spoil one round: up to three
    // are measured, each from answering controllers, and the last decides.
    Round r = measure();
    for (int round = 1; round < 3 && !keptTheirRate(r); ++round) {
        second->Signal(SIGUSR2);
        counter.times.clear();
        if (!WaitUntil([&] { return !counter.times[&form1->SessionAt(1)].empty(); }, 20000)) break;
        r = measure();
    }
    for (std::size_t i = 0; i < 3; ++i) form1->SessionAt(i).Unsubscribe(&counter);
    ASSERT_GT(r.usual[0], 5) << "the built-in protocol reports";
    ASSERT_GT(r.usual[1], 0.5) << "the GS-232B answers its polls";
    ASSERT_GT(r.usual[2], 0.5) << "the dummy answers its polls";
    EXPECT_LT(r.silentRate, r.usual[1] / 2) << "the silent one stops reporting";
    for (std::size_t i : {0u, 2u}) {
        EXPECT_NEAR(r.pulled[i], r.usual[i], r.usual[i] * 0.1) << "rotator " << i + 1 << " keeps its rate";
        EXPECT_LT(r.gaps[i], 2500) << "rotator " << i + 1 << " reports all along";
    }
}

// PST turns the active rotator and no other; the N1MM status names each
// rotator with its own heading.
TEST_F(SeveralRotatorsTest, PstTurnsTheActiveRotatorAndN1mmStatusNamesEachRotator)
{
    for (std::size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(WaitUntil([&] { return form1->SessionAt(i).EverReported(); }, 10000)) << "rotator " << i + 1;
    QUdpSocket status;
    ASSERT_TRUE(status.bind(QHostAddress::LocalHost, 0));
    ControllerSettings s = form1->Controller();
    s.pstEnabled = true;
    s.pstPort = FreeUdpPort();
    s.n1mmReplyPort = status.localPort();
    ASSERT_NO_THROW(form1->ApplyController(s));

    QTest::keyClick(form1.get(), Qt::Key_3, Qt::AltModifier);
    ASSERT_EQ(form1->ActiveIndex(), 2u);
    const std::int32_t before[] = {form1->SessionAt(0).TargetAzimuth, form1->SessionAt(1).TargetAzimuth};
    QUdpSocket sender;
    sender.writeDatagram("<PST><AZIMUTH>75</AZIMUTH></PST>", QHostAddress::LocalHost, static_cast<quint16>(s.pstPort));
    ASSERT_TRUE(WaitUntil([&] { return form1->SessionAt(2).TargetAzimuth == 75; })) << "the active rotator turns";
    EXPECT_EQ(form1->SessionAt(0).TargetAzimuth, before[0]);
    EXPECT_EQ(form1->SessionAt(1).TargetAzimuth, before[1]);

    // Status goes out at least every few seconds while the antennas rest.
    std::map<QString, int> heard;
    ASSERT_TRUE(WaitUntil(
        [&] {
            while (status.hasPendingDatagrams()) {
                QByteArray d(static_cast<int>(status.pendingDatagramSize()), '\0');
                status.readDatagram(d.data(), d.size());
                const QList<QByteArray> parts = d.split('@');
                if (parts.size() == 2) heard[QString::fromUtf8(parts[0].trimmed())] = parts[1].trimmed().toInt();
            }
            return heard.size() >= 3;
        },
        15000))
        << heard.size();
    for (std::size_t i = 0; i < 3; ++i) {
        const QString name = QStringList{"TOWER", "STACK", "VHF"}[static_cast<qsizetype>(i)];
        ASSERT_TRUE(heard.count(name)) << name.toStdString();
        EXPECT_NEAR(heard[name] / 10.0, form1->SessionAt(i).MapHeading().azimuth, 5) << name.toStdString();
    }
}

// A rotator given another controller keeps its rotctld port, and two
// rotators may swap theirs: the unit that gives a port up lets it go first.
TEST_F(SeveralRotatorsTest, ANewControllerOrSwappedPortsLeaveEveryRotctldPortAnswering)
{
    ControllerSettings s = form1->Controller();
    ASSERT_EQ(s.rotators.size(), 2u);
    std::swap(s.rotators[0].rotctldPort, s.rotators[1].rotctldPort);
    ASSERT_NO_THROW(form1->ApplyController(s));
    StationRotator* vhf = &form1->TheStation().RotatorAt(2);
    s.rotators[1].speed = 9600;  // VHF: another controller, the same port
    ASSERT_NO_THROW(form1->ApplyController(s));
    EXPECT_NE(&form1->TheStation().RotatorAt(2), vhf) << "a new connection";

    for (std::size_t i = 1; i <= 2; ++i) {
        // A request made before the new controller answers is refused.
        ASSERT_TRUE(WaitUntil([&] { return form1->SessionAt(i).Link() == LinkState::Reporting; }, 10000))
            << "rotator " << i + 1;
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(s.rotators[i - 1].rotctldPort));
        ASSERT_TRUE(client.waitForConnected(3000)) << "rotator " << i + 1;
        client.write(QStringLiteral("P %1 0\n").arg(i * 10).toLatin1());
        ASSERT_TRUE(WaitUntil([&] { return client.canReadLine(); }));
        EXPECT_EQ(client.readLine().trimmed(), QByteArray("RPRT 0"));
        EXPECT_EQ(form1->SessionAt(i).TargetAzimuth, static_cast<std::int32_t>(i * 10)) << "rotator " << i + 1;
    }
}

// Rotators come and go without a restart; the ones that stay keep their
// connection, and a file with one rotator is written back as it was.
TEST_F(SeveralRotatorsTest, RemovingARotatorKeepsTheOthersConnectedAndItsSectionGoes)
{
    ASSERT_TRUE(WaitUntil([&] { return form1->SessionAt(1).EverReported(); }, 10000));
    StationRotator* stack = &form1->TheStation().RotatorAt(1);
    ControllerSettings s = form1->Controller();
    ASSERT_EQ(s.rotators.size(), 2u);
    std::swap(s.rotators[0], s.rotators[1]);  // VHF second, STACK third
    s.rotators[0].name = "VHF-2";
    form1->ApplyController(s);
    EXPECT_EQ(&form1->TheStation().RotatorAt(2), stack) << "moved, not reconnected";
    EXPECT_EQ(IniReadValue(ReadIni(), "Rotator2", "Name", ""), "VHF-2");
    EXPECT_EQ(IniReadValue(ReadIni(), "Rotator3", "Name", ""), "STACK");

    s.rotators.clear();
    form1->ApplyController(s);
    EXPECT_EQ(form1->RotatorCount(), 1u);
    EXPECT_FALSE(form1->statusBar()->isVisible());
    const std::string saved = ReadIni();
    EXPECT_EQ(saved.find("[Rotator"), std::string::npos) << saved;
}

}  // namespace
}  // namespace virelo
