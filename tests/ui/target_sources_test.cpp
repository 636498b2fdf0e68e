// Targets other programs name, on the operating panel: WSJT-X's DX station
// (turned to on the operator's click when so set) and the logbook's <GRID>,
// which adds a bearing line and changes nothing of what the logbook's
// <AZIMUTH> does. Bearings are checked against GeodSolve's (WGS84).

#include "tests/ui/window_fixture.h"
#include "tests/support/angles.h"

#include "ui/OperatingPanel.h"

#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QUdpSocket>

#include <cmath>

namespace virelo {
namespace {

using namespace testing_support;
using test_samples::AngleDiff;

// GeodSolve -i from KO85ts's centre to FN42's: 309.47°, 7224 km.
constexpr double kKo85tsToFn42 = 360 - 50.527755;

// Binds a UDP socket to port 0 on loopback so the system picks a free port, and reads that port
// back. The socket closes on return, so the port is free only at the moment of asking. A failed
// bind is recorded as a test failure, but the port is still returned.
quint16 FreeSourcePort()
{
    QUdpSocket probe;
    EXPECT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
    return probe.localPort();
}

// Runs the helper script under python3 with one JSON message per input line, and reads back one
// hex-encoded datagram per output line. Returns nothing if python3 does not start, and waits at
// most 10 s for the script to finish.
std::vector<QByteArray> EncodeWsjtx(const QStringList& lines)
{
    QProcess p;
    p.start(QStringLiteral("python3"), {QStringLiteral(VIRELO_SOURCE_DIR "/tests/support/wsjtx_encode.py")});
    if (!p.waitForStarted()) return {};
    p.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
    // Closing stdin tells the script its input has ended. Without this it would keep waiting, and
    // waitForFinished would run into its timeout.
    p.closeWriteChannel();
    p.waitForFinished(10000);
    std::vector<QByteArray> out;
    // Blank output lines, such as the one after the final newline, are skipped, so the count check
    // below compares datagrams with input lines.
    for (const QByteArray& hex : p.readAllStandardOutput().split('\n'))
        if (!hex.isEmpty()) out.push_back(QByteArray::fromHex(hex));
    EXPECT_EQ(out.size(), static_cast<std::size_t>(lines.size()));
    return out;
}

// The degrees after "→ " in `line` of `text` that starts with `start`, or NaN.
double BearingIn(const QString& text, const QString& start)
{
    // Lines that start with `start` but lack the "→ N°, M км" form are passed over, and a later
    // line may still match. For "WSJT-X: K1ABC FN42 → 309°, 7224 км" the result is 309, since only
    // whole degrees are captured.
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (line.startsWith(start)) {
            const auto m = QRegularExpression(QStringLiteral("→ (\\d+)°, (\\d+) км")).match(line);
            if (m.hasMatch()) return m.captured(1).toDouble();
        }
    return std::nan("");
}

// Each test gets a window set up this way: the logbook UDP server on one free loopback port, the
// rotator port on a pseudo-terminal, station locator KO85ts, and WSJT-X listening on another free
// port with Turn=click.
class TargetSourcesTest : public WindowTest {
protected:
    // Its slave side becomes ComPort1, so whatever the program sends to the rotator can be read
    // here.
    PseudoTerminal controller;
    QUdpSocket sender;
    quint16 logbook = 0, wsjtx = 0;
    // The latest datagram the logbook server reported. DeliverLogbook waits on it to know its
    // marker has been handled.
    QByteArray last;

    void SetUp() override
    {
        WindowTest::SetUp();
        logbook = FreeSourcePort();
        wsjtx = FreeSourcePort();
        WriteIni("[IP]\r\nIdUDPServer1=127.0.0.1\r\n[Port]\r\nIdUDPServer1=" + std::to_string(logbook) +
                 "\r\n[ComPort]\r\nComPort1=" + controller.SlavePath() + "\r\n[Image]\r\nImage1=" +
                 WriteMap("m.bmp", 400, 400, 0xFFFFFF) + "\r\n[Station]\r\nLocator=KO85ts\r\n[WSJTX]\r\nEnabled=1\r\nPort=" +
                 std::to_string(wsjtx) + "\r\nTurn=click\r\n");
        Build();
        // The connection is made before any datagram is sent, so `last` sees every one of them.
        QObject::connect(form1->IdUDPServer1, &UdpServer::UDPRead, [this](const QByteArray& p) { last = p; });
        form1->N12->trigger();
    }
    OperatingPanel& Panel() { return *form1->Panel(); }
    // Sends the payload and then a numbered marker from the same socket, and waits until the
    // marker is seen. The payload has then been handled, provided datagrams are handled in the
    // order they arrive. The serial is static, so a marker from an earlier call or test never
    // matches a later wait.
    void DeliverLogbook(const QByteArray& payload)
    {
        static int serial = 0;
        const QByteArray marker = "<MARK>" + QByteArray::number(++serial);
        sender.writeDatagram(payload, QHostAddress::LocalHost, logbook);
        sender.writeDatagram(marker, QHostAddress::LocalHost, logbook);
        ASSERT_TRUE(WaitUntil([&] { return last == marker; }));
    }
};

TEST_F(TargetSourcesTest, WsjtxDxStationIsShownAndTurnedToOnTheClick)
{
    OperatingPanel& panel = Panel();
    // Both the sources line and the turn button stay hidden until a source names a target.
    EXPECT_FALSE(panel.SourcesInfo->isVisible());
    EXPECT_FALSE(panel.SourceTurnButton->isVisible());
    // The first status names no DX station. Only the second one gives a call and grid.
    const auto m = EncodeWsjtx({
        R"({"type":"status","id":"WSJT-X","dx_call":"","dx_grid":""})",
        R"({"type":"status","id":"WSJT-X","dx_call":"K1ABC","dx_grid":"FN42","tx_enabled":true})",
    });
    ASSERT_EQ(m.size(), 2u);
    for (const QByteArray& d : m) sender.writeDatagram(d, QHostAddress::LocalHost, wsjtx);
    ASSERT_TRUE(WaitUntil([&] { return panel.SourcesInfo->text().startsWith(QStringLiteral("WSJT-X: K1ABC FN42 → ")); }))
        << panel.SourcesInfo->text().toStdString();
    EXPECT_TRUE(panel.SourcesInfo->isVisible());
    EXPECT_LE(AngleDiff(BearingIn(panel.SourcesInfo->text(), QStringLiteral("WSJT-X:")), kKo85tsToFn42), 1.0)
        << panel.SourcesInfo->text().toStdString();
    // Checks that the distance begins with 72, matching GeodSolve's 7224 km.
    EXPECT_TRUE(panel.SourcesInfo->text().contains(QStringLiteral(", 72")));  // 7 2xx km
    Settle();
    // With Turn=click, no byte may reach the controller within 100 ms of the new DX call.
    EXPECT_EQ(controller.Read(1, 100), "") << "click only: a new DX call turns nothing by itself";

    ASSERT_TRUE(panel.SourceTurnButton->isVisible());
    QTest::mouseClick(panel.SourceTurnButton, Qt::LeftButton);
    // The command is three digits and a CR, and the digits must lie within 1° of 309.47.
    const std::string sent = controller.Read(4);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3], '\r');
    EXPECT_LE(AngleDiff(std::stod(sent.substr(0, 3)), kKo85tsToFn42), 1.0) << sent;
}

// The logbook sends an azimuth (321) and a grid whose bearing is about 309, so the test can tell
// which of the two START uses.
TEST_F(TargetSourcesTest, LogbookGridAddsABearingLineAndStartStillSendsItsAzimuth)
{
    OperatingPanel& panel = Panel();
    DeliverLogbook("<CALL>k1abc</CALL><AZIMUTH>321</AZIMUTH><GRID>FN42</GRID>");
    // The call arrives in lower case and is shown in upper case.
    EXPECT_EQ(form1->Edit1->text(), QStringLiteral("K1ABC"));
    EXPECT_EQ(form1->Edit2->text(), QStringLiteral("321"));
    EXPECT_TRUE(panel.SourcesInfo->text().startsWith(QStringLiteral("Журнал: K1ABC FN42 → ")))
        << panel.SourcesInfo->text().toStdString();
    EXPECT_LE(AngleDiff(BearingIn(panel.SourcesInfo->text(), QStringLiteral("Журнал:")), kKo85tsToFn42), 1.0);
    EXPECT_FALSE(panel.SourceTurnButton->isVisible()) << "the logbook's line has no button of its own";
    EXPECT_EQ(controller.Read(1, 100), "") << "a datagram never moves the antenna";
    ASSERT_TRUE(form1->BitBtn2->isEnabled());
    form1->BitBtn2->click();
    EXPECT_EQ(controller.Read(4), "321\r") << "START turns to the logbook's azimuth, not the grid's";

    // A grid that is no locator says so; an element left open changes nothing.
    DeliverLogbook("<CALL>g4xyz</CALL><GRID>IO9</GRID>");
    EXPECT_TRUE(panel.SourcesInfo->text().startsWith(QStringLiteral("Журнал: G4XYZ IO9")))
        << panel.SourcesInfo->text().toStdString();
    const QString before = panel.SourcesInfo->text();
    DeliverLogbook("<CALL>g4xyz</CALL><GRID>IO91");
    EXPECT_EQ(panel.SourcesInfo->text(), before);
}

}  // namespace
}  // namespace virelo
