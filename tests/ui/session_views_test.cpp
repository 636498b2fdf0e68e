// The rotator's session as the window and the programs sharing it see it:
// one turn state for the map, the status lines and the rotctld server, through
// a pulled controller, refused requests and ranges learnt late.

#include "tests/ui/window_fixture.h"

#include "core/geometry.h"
#include "platform/RotctldServer.h"
#include "station/RotatorSharing.h"
#include "station/Station.h"
#include "station/StationRotator.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <filesystem>


namespace virelo {
namespace {

using namespace testing_support;

// One rotctld command and its whole reply (`lines` lines), the event loop
// running meanwhile (the server lives in this process).
std::string Ask(quint16 port, const QByteArray& command, int lines)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    QByteArray reply;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { reply += socket.readAll(); });
    if (!WaitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; })) return "<no connection>";
    socket.write(command);
    WaitUntil([&] { return reply.count('\n') >= lines; });
    return reply.toStdString();
}

class SessionViewsTest : public WindowTest {
protected:
    QImage Shown() { return form1->Image1->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    int ColourCount(QRgb rgb)
    {
        const QImage image = Shown();
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) == rgb;
        return n;
    }
};

// A turn cut off by a pulled controller ends: the target line goes, the
// server no longer reports it moving, the operator reads why (and the next
// reports do not wipe that out), and the controller, once back, is sent
// nothing it was not asked for again.
TEST_F(SessionViewsTest, ATurnCutOffByAPulledControllerEndsEverywhereAndDoesNotResume)
{
    auto first = std::make_unique<PseudoTerminal>();
    const auto link = scratch / "rotator";
    std::filesystem::create_symlink(first->SlavePath(), link);
    const quint16 port = FreeTcpPort();
    WriteIni("[ComPort]\r\nComPort1=" + link.string() + "\r\n[Image]\r\nImage1=" +
             WriteMap("m.bmp", 400, 400, 0xFFFFFF) + "\r\n[Sharing]\r\nRotctldEnabled=1\r\nRotctldPort=" +
             std::to_string(port) + "\r\n");
    Build();
    first->Write("045\r");
    ASSERT_TRUE(WaitUntil([&] { return Label(form1->Label1) == "Азимут: 045"; }));
    QTest::mouseClick(form1->Image1, Qt::LeftButton, {}, QPoint(100, 300));
    EXPECT_EQ(first->Read(4), "225\r");
    EXPECT_GT(ColourCount(kBlue), 100);
    EXPECT_EQ(Ask(port, "s\n", 1), "MOVING MOVING_AZ \n");

    first->CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return Label(form1->Label1) == "ReadFile function failed (Error: 5)"; }));
    EXPECT_EQ(form1->session().TurnInProgress, 0);
    EXPECT_EQ(ColourCount(kBlue), 0) << "the target line is gone";
    EXPECT_GT(ColourCount(kRed), 100) << "the last heading stays";
    EXPECT_EQ(Ask(port, "s\np\n", 2), "\nRPRT -5\n");
    EXPECT_EQ(Label(form1->Label6), kTurnInterruptedText);

    // The adapter comes back under the same name; the port opens by itself.
    PseudoTerminal second;
    std::filesystem::remove(link);
    std::filesystem::create_symlink(second.SlavePath(), link);
    ASSERT_TRUE(WaitUntil([&] { return form1->ComPort1->Connected(); }, 15000));
    second.Write("050\r");
    ASSERT_TRUE(WaitUntil([&] { return Label(form1->Label1) == "Азимут: 050"; }));
    EXPECT_EQ(Label(form1->Label6), kTurnInterruptedText) << "news stays readable while reports come";
    Settle();
    EXPECT_EQ(second.Read(1, 300), "") << "nothing turns by itself";
    EXPECT_EQ(Ask(port, "s\n", 1), "\n");
    EXPECT_EQ(ColourCount(kBlue), 0);
}

// Park where the controller has none: the client hears the failure (as
// Debian's rotctld -m 603 answers), dump_caps says so, and the operator can
// read why; a PST park and a refused PST datagram are told the same way.
TEST_F(SessionViewsTest, AParkTheControllerCannotDoIsRefusedAndToldReadably)
{
    PseudoTerminal controller;
    const quint16 port = FreeTcpPort();
    QUdpSocket pstSender;
    quint16 pstPort = 0;
    {
        QUdpSocket probe;
        ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
        pstPort = probe.localPort();
    }
    WriteIni("[ComPort]\r\nComPort1=" + controller.SlavePath() + "\r\n[Image]\r\nImage1=" +
             WriteMap("m.bmp", 400, 400, 0xFFFFFF) + "\r\n[Sharing]\r\nRotctldEnabled=1\r\nRotctldPort=" +
             std::to_string(port) + "\r\nPstEnabled=1\r\nPstPort=" + std::to_string(pstPort) + "\r\n");
    Build();
    EXPECT_EQ(Ask(port, "K\n", 1), "RPRT -11\n");
    EXPECT_NE(Ask(port, "1\n", 60).find("Can Park:\t\tN\n"), std::string::npos);
    EXPECT_EQ(Label(form1->Label6), kParkUnavailableText);
    controller.Write("100\r");
    ASSERT_TRUE(WaitUntil([&] { return Label(form1->Label1) == "Азимут: 100"; }));
    EXPECT_EQ(Label(form1->Label6), kParkUnavailableText) << "a report does not wipe the news out";

    pstSender.writeDatagram("<PST><AZIMUTH>1e9</AZIMUTH></PST>", QHostAddress::LocalHost, pstPort);
    ASSERT_TRUE(WaitUntil([&] { return Label(form1->Label6).rfind("PST: команда отклонена", 0) == 0; }))
        << Label(form1->Label6);
    EXPECT_EQ(controller.Read(1, 300), "") << "never a number the sender did not mean";
    pstSender.writeDatagram("<PST><PARK>1</PARK></PST>", QHostAddress::LocalHost, pstPort);
    ASSERT_TRUE(WaitUntil([&] { return Label(form1->Label6) == kParkUnavailableText; }));
}

// A network controller tells its range only once it answers: the server
// takes the range the real rotctld behind it has (-180..450), and Hamlib's
// rotctl, through this program, turns it to 300.
TEST_F(SessionViewsTest, ANetworkControllersRangeReachesTheServerAndRotctlTurnsTo300)
{
    const QString rotctld = QStandardPaths::findExecutable(QStringLiteral("rotctld"));
    const QString rotctl = QStandardPaths::findExecutable(QStringLiteral("rotctl"));
    ASSERT_FALSE(rotctld.isEmpty() || rotctl.isEmpty()) << "libhamlib-utils is needed";
    QProcess daemon;
    quint16 daemonPort = 0;
    for (int attempt = 0; attempt < 5 && daemon.state() != QProcess::Running; ++attempt) {
        daemonPort = FreeTcpPort();
        daemon.start(rotctld, {"-m", "1", "-T", "127.0.0.1", "-t", QString::number(daemonPort)});
        ASSERT_TRUE(daemon.waitForStarted());
        const bool up = WaitUntil([&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, daemonPort);
            return probe.waitForConnected(100) || daemon.state() != QProcess::Running;
        }, 5000);
        if (!up || daemon.state() != QProcess::Running) {
            daemon.kill();
            daemon.waitForFinished();
        }
    }
    ASSERT_EQ(daemon.state(), QProcess::Running);

    const quint16 port = FreeTcpPort();
    WriteIni("[Image]\r\nImage1=" + WriteMap("m.bmp", 400, 400, 0xFFFFFF) +
             "\r\n[Controller]\r\nKind=hamlib\r\nModel=2\r\nAddress=127.0.0.1:" + std::to_string(daemonPort) +
             "\r\n[Sharing]\r\nRotctldEnabled=1\r\nRotctldPort=" + std::to_string(port) + "\r\n");
    Build();
    ASSERT_TRUE(WaitUntil([&] { return form1->session().HeadingKnown(); }, 15000));
    EXPECT_DOUBLE_EQ(form1->session().Limits().maxAzimuth, 450);

    QProcess client;
    client.start(rotctl, {"-m", "2", "-r", QStringLiteral("127.0.0.1:%1").arg(port), "P", "300", "0"});
    ASSERT_TRUE(WaitUntil([&] { return client.state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
    EXPECT_EQ(form1->session().TargetAzimuth, 300);
    // The dummy behind rotctld turns 6 degrees a second, up from 0 toward 300.
    ASSERT_TRUE(WaitUntil([&] { return form1->session().ControllerHeading().azimuth > 12; }, 15000))
        << "at " << form1->session().ControllerHeading().azimuth;

    form1.reset();
    daemon.terminate();
    if (!daemon.waitForFinished(3000)) daemon.kill();
    daemon.waitForFinished();
}

// A Hamlib controller's heading is checked as the three-digit protocol's
// is: one no controller can mean is shown as refused, never drawn or shared.
TEST_F(SessionViewsTest, AHamlibHeadingNoControllerCanMeanIsRefused)
{
    PseudoTerminal line;
    WriteIni("[Image]\r\nImage1=" + WriteMap("m.bmp", 400, 400, 0xFFFFFF) +
             "\r\n[Controller]\r\nKind=hamlib\r\nModel=603\r\nDevice=" + line.SlavePath() + "\r\n");
    Build();
    // Every position request is answered with a number no controller means.
    std::string asked;
    ASSERT_TRUE(WaitUntil([&] {
        asked += line.Read(1, 10);
        for (auto at = asked.find("C2\r"); at != std::string::npos; at = asked.find("C2\r")) {
            asked.erase(0, at + 3);
            line.Write("AZ=999999999  EL=000\r\n");
        }
        return Label(form1->Label1).rfind("Азимут вне диапазона: ", 0) == 0;
    }, 15000)) << Label(form1->Label1);
    EXPECT_FALSE(form1->session().HeadingKnown());
    EXPECT_EQ(ColourCount(kRed), 0) << "nothing drawn";
}

// The station's own map can always be drawn again: gone (cleaned away as a
// generated file) it is drawn at start; older than a redraw period it is
// redrawn as soon as the window stands, off the window's thread.
TEST_F(SessionViewsTest, TheStationsMapIsDrawnAgainWhenGoneOrStale)
{
    const std::string worldMap = (scratch / "worldmap.bmp").string();
    WriteIni("[Image]\r\nImage1=" + worldMap + "\r\n[Station]\r\nLocator=KO85ts\r\n");
    Build();
    ASSERT_TRUE(std::filesystem::exists(worldMap)) << "drawn at start, not an error";
    EXPECT_EQ(form1->map().MapPath, worldMap);
    form1.reset();

    // Ten minutes old: the grey line has moved.
    const auto old = std::filesystem::last_write_time(worldMap) - std::chrono::minutes(10);
    std::filesystem::last_write_time(worldMap, old);
    Build();
    EXPECT_EQ(std::filesystem::last_write_time(worldMap), old) << "the window stands before the redraw";
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::last_write_time(worldMap) > old; }, 10000));
}

// A value the program cannot read is the operator's to correct: it is
// named, the rest of the controller runs, and closing the window writes the
// six keys of the main window only, never the controller's over it.
TEST_F(SessionViewsTest, ASettingTheProgramCannotReadSurvivesAClose)
{
    const std::string controller =
        "[Controller]\r\nKind=hamlib\r\nModel=1\r\nDevice=\r\nSpeed=14400\r\nAddress=\r\n";
    WriteIni("[Image]\r\nImage1=" + WriteMap("m.bmp", 400, 400, 0xFFFFFF) + "\r\n" + controller);
    MessageBoxCatcher boxes;
    Build();
    ASSERT_TRUE(WaitUntil([&] { return !boxes.texts.empty(); }));
    EXPECT_NE(boxes.texts[0].find("Speed=\"14400\""), std::string::npos) << boxes.texts[0];
    EXPECT_FALSE(form1->ActiveRotator().Description().empty());
    EXPECT_EQ(form1->Controller().kind, ControllerKind::Hamlib) << "the rest of the setup runs";
    form1->close();
    EXPECT_NE(ReadIni().find(controller), std::string::npos) << ReadIni();
}

}  // namespace
}  // namespace virelo
