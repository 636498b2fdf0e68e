// `virelo --station` with a rotator's protections on, against the
// simulator misbehaving on purpose on a pseudo-terminal: through the
// built-in protocol and through Hamlib's GS-232B (model 603). Each injected
// fault is told in the journal within twice its threshold; a latched stall
// and a cool-down refuse rotctld's P with RPRT -9 and PST with a text, and
// STOP always passes.

#include "tests/support/station_client.h"
#include "tests/support/simulator.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <cmath>

#ifndef VIRELO_BUILD_DIR
#error "VIRELO_BUILD_DIR must name the build tree"
#endif

namespace virelo {
namespace {

using testing_support::Pump;
using testing_support::Simulator;
using testing_support::WaitUntil;
using namespace testing_support;

struct Dialect {
    const char* name;
    QStringList simArgs;
    QByteArray controller;  // the settings that reach the simulator at LINK
};

void PrintTo(const Dialect& d, std::ostream* os) { *os << d.name; }

class SafetyProgramTest : public ::testing::TestWithParam<Dialect> {
protected:
    QTemporaryDir dir;
    QString settings, journal, link;
    QProcess station;
    quint16 rotctld = 0, web = 0, pst = 0;
    std::unique_ptr<Simulator> sim;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        settings = dir.filePath(QStringLiteral("options.ini"));
        journal = dir.filePath(QStringLiteral("journal.txt"));
        link = dir.filePath(QStringLiteral("rotator"));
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
    // Starts the simulator and the station with `safety` as [Safety1].
    void Start(const QByteArray& safety)
    {
        sim = std::make_unique<Simulator>(link);
        ASSERT_TRUE(sim->Start(QStringList{"--heading", "180", "--speed", "5"} + GetParam().simArgs,
                               dir.filePath(QStringLiteral("sim.log"))));
        rotctld = FreeTcpPort();
        web = FreeTcpPort();
        QUdpSocket probe;
        ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
        pst = probe.localPort();
        probe.close();
        QByteArray controller = GetParam().controller;
        controller.replace("LINK", link.toUtf8());
        QFile f(settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(controller + "[Sharing]\r\nRotctldEnabled=1\r\nRotctldPort=" + QByteArray::number(rotctld) +
                "\r\nPstEnabled=1\r\nPstAddress=127.0.0.1\r\nPstPort=" + QByteArray::number(pst) +
                "\r\n[Web]\r\nEnabled=1\r\nPort=" + QByteArray::number(web) + "\r\n[Safety1]\r\n" + safety);
        f.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
        station.setProcessEnvironment(env);
        station.setStandardErrorFile(journal);
        station.start(QStringLiteral(VIRELO_BUILD_DIR "/virelo"), {"--station", "--settings", settings});
        ASSERT_TRUE(station.waitForStarted());
        ASSERT_TRUE(WaitUntil([&] { return std::abs(Heading(rotctld) - 180) < 1.5; }, 15000))
            << Journal().toStdString();
    }
    // A line on the simulator's control socket, and its answer.
    QString Fault(const QString& what)
    {
        QLocalSocket control;
        control.connectToServer(link + QStringLiteral(".control"));
        if (!control.waitForConnected(2000)) return QStringLiteral("no control socket");
        control.write(("fault " + what + "\n").toUtf8());
        WaitUntil([&] { return control.canReadLine(); }, 3000);
        return QString::fromUtf8(control.readLine()).trimmed();
    }
    // Stopped and standing still.
    void Rest()
    {
        EXPECT_EQ(Ask(rotctld, "S\n"), QStringLiteral("RPRT 0"));
        double last = std::nan("");
        WaitUntil(
            [&] {
                Pump(600);
                const double now = Heading(rotctld);
                const bool still = std::abs(now - last) < 0.5;
                last = now;
                return still;
            },
            10000);
    }
    void Acknowledge()
    {
        QWebSocket page(QStringLiteral("http://127.0.0.1:%1").arg(web));
        bool open = false;
        QObject::connect(&page, &QWebSocket::connected, [&] { open = true; });
        page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(web)));
        ASSERT_TRUE(WaitUntil([&] { return open; }, 5000));
        page.sendTextMessage(QStringLiteral(R"({"command":"acknowledge","rotator":0})"));
        ASSERT_TRUE(WaitUntil([&] { return Journal().contains(QStringLiteral("Блокировка защиты снята")); }, 5000));
        page.close();
    }
};

TEST_P(SafetyProgramTest, EveryInjectedFaultIsToldWithinTwiceItsThreshold)
{
    Start("AzimuthStall=1\r\nAzimuthTimeout=1\r\nAzimuthTimeoutSeconds=8\r\nAzimuthWrongWay=1\r\n");
    // At 5°/s: 5° the wrong way take a second, 10° past a target or off
    // the rest heading two.
    struct Case {
        const char* fault;
        double delta;  // the turn, toward the middle of the range (0: none)
        const char* told;
        double threshold;  // seconds from the turn (or the fault) to the text
    };
    const Case cases[] = {
        {"stall", 60, "антенна не поворачивается", 4},
        {"slow 0.05", 60, "антенна не поворачивается", 4},
        {"stall", -40, "антенна не поворачивается", 4},
        {"reverse", 60, "не в ту сторону", 1},
        {"reverse", -40, "не в ту сторону", 1},
        {"noise 15", 60, "не в ту сторону", 1},
        {"noise 25", -40, "не в ту сторону", 1},
        {"coast 30", 30, "прошла цель", 30.0 / 5 + 2},
        {"slip 3", 0, "сдвинулась", 10.0 / 3 + 1},
        {"slow 0.5", 60, "длится дольше 8 с", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(Fault(QStringLiteral("none")), QStringLiteral("ok"));
        Rest();
        const double heading = Heading(rotctld);
        ASSERT_FALSE(std::isnan(heading));
        const qsizetype mark = Journal().size();
        ASSERT_EQ(Fault(QString::fromLatin1(c.fault)), QStringLiteral("ok"));
        QElapsedTimer took;
        took.start();
        if (c.delta != 0) {
            const double toward = heading < 180 ? 1 : -1;
            const double target = std::round(heading + toward * c.delta);
            EXPECT_EQ(Ask(rotctld, "P " + QByteArray::number(target) + " 0\n"), QStringLiteral("RPRT 0"));
            // Timed from the turn's acceptance: the client's round trip on a
            // busy machine is not the supervisor's.
            took.restart();
        }
        const bool told = WaitUntil([&] { return Journal().mid(mark).contains(QString::fromUtf8(c.told)); },
                                    static_cast<int>(c.threshold * 2000) + 3000);
        const double seconds = static_cast<double>(took.elapsed()) / 1000;
        EXPECT_TRUE(told) << Journal().mid(mark).toStdString();
        EXPECT_LE(seconds, 2 * c.threshold) << Journal().mid(mark).toStdString();
        if (QString::fromUtf8(c.told) == QStringLiteral("антенна не поворачивается")) {
            // Latched: rotctld and PST are refused, STOP passes, the page
            // acknowledges.
            EXPECT_EQ(Ask(rotctld, "P 100 0\n"), QStringLiteral("RPRT -9"));
            QUdpSocket sender;
            const qsizetype before = Journal().size();
            sender.writeDatagram("<PST><AZIMUTH>100</AZIMUTH></PST>", QHostAddress::LocalHost, pst);
            EXPECT_TRUE(WaitUntil([&] { return Journal().mid(before).contains(QStringLiteral("PST: Ротатор заблокирован")); },
                                  5000))
                << Journal().mid(before).toStdString();
            EXPECT_EQ(Ask(rotctld, "S\n"), QStringLiteral("RPRT 0"));
            Acknowledge();
        }
    }
}

TEST_P(SafetyProgramTest, ACoolingMotorRefusesRotctldAndLetsStopThrough)
{
    // Six seconds of motion in a minute, then twelve seconds of rest.
    Start("Duty=1\r\nDutyMinutes=0.1\r\nDutyWindowMinutes=1\r\nCoolMinutes=0.2\r\n");
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(Ask(rotctld, "P 40 0\n"), QStringLiteral("RPRT 0"));
    ASSERT_TRUE(WaitUntil([&] { return Journal().contains(QStringLiteral("остановлен для охлаждения")); }, 15000))
        << Journal().toStdString();
    EXPECT_LE(took.elapsed(), 12000);
    // Where it came to rest: a polled controller's heading may lag the stop
    // by a poll.
    double stopped = Heading(rotctld);
    WaitUntil(
        [&] {
            Pump(1200);
            const double now = Heading(rotctld);
            const bool still = std::abs(now - stopped) < 0.5;
            stopped = now;
            return still;
        },
        10000);
    EXPECT_GT(stopped, 40 + 10) << "stopped on the way";
    EXPECT_EQ(Ask(rotctld, "P 300 0\n"), QStringLiteral("RPRT -9"));
    EXPECT_TRUE(Journal().contains(QStringLiteral("rotctld: Двигатель ротатора остывает: поворот возможен через")))
        << Journal().toStdString();
    EXPECT_EQ(Ask(rotctld, "S\n"), QStringLiteral("RPRT 0"));
    Pump(1000);
    EXPECT_NEAR(Heading(rotctld), stopped, 1.5) << "turned while cooling";
}

INSTANTIATE_TEST_SUITE_P(
    Dialects, SafetyProgramTest,
    ::testing::Values(Dialect{"builtin", {}, "[ComPort]\r\nComPort1=LINK\r\n"},
                      Dialect{"hamlib603", {"--dialect", "gs232b"},
                              "[Controller]\r\nKind=hamlib\r\nModel=603\r\nDevice=LINK\r\n"}),
    [](const ::testing::TestParamInfo<Dialect>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace virelo
