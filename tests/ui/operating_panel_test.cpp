// Everyday pointing through the operating panel, with the keyboard and the
// mouse: typed azimuths, steps, presets, park, the calibration offset, call
// signs from the prefix table and cluster spots.

#include "tests/ui/window_fixture.h"

#include "core/cty.h"
#include "core/geometry.h"
#include "core/ini.h"
#include "platform/CtyFile.h"
#include "platform/RotctldServer.h"
#include "ui/OperatingPanel.h"
#include "ui/PresetsDialog.h"
#include "ui/RotatorSharing.h"

#include <QDockWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <cmath>

namespace virelo {
namespace {

using namespace testing_support;

class PanelTest : public WindowTest {
protected:
    PseudoTerminal controller;
    std::string map;

    void SetUp() override
    {
        WindowTest::SetUp();
        map = WriteMap("m.bmp", 400, 400, 0xFFFFFF);
    }

    void Start(const std::string& extra = {})
    {
        WriteIni("[ComPort]\r\nComPort1=" + controller.SlavePath() + "\r\n[Image]\r\nImage1=" + map + "\r\n" + extra);
        Build();
    }

    OperatingPanel& OpenPanel()
    {
        form1->N12->trigger();
        EXPECT_TRUE(form1->PanelDock && form1->PanelDock->isVisible());
        return *form1->Panel();
    }

    void Report(const std::string& bytes, const std::string& shown)
    {
        controller.Write(bytes);
        ASSERT_TRUE(WaitUntil([&] { return Label(form1->Label1) == shown; })) << Label(form1->Label1);
    }

    std::string Sent(std::size_t count) { return controller.Read(count); }
    void Key(QWidget* to, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(to, static_cast<Qt::Key>(key), modifiers);
    }
};

// With the panel closed the window is exactly as designed; opening it adds
// the panel beside the designed area, and the choice is kept at once.
TEST_F(PanelTest, ThePanelOpensBesideTheMainWindowAndIsRemembered)
{
    Start();
    const QSize designed = form1->size();
    const QRect mapPlace = form1->Image1->geometry();
    EXPECT_EQ(form1->PanelDock, nullptr) << "nothing built until asked for";
    OperatingPanel& panel = OpenPanel();
    EXPECT_GT(form1->width(), designed.width());
    EXPECT_EQ(form1->Image1->geometry(), mapPlace);
    EXPECT_EQ(form1->Image1->size(), QSize(400, 400));
    EXPECT_EQ(IniReadValue(ReadIni(), "Panel", "Visible", ""), "1") << "kept at once";
    EXPECT_TRUE(panel.isVisible());

    form1->N12->trigger();
    EXPECT_FALSE(form1->PanelDock->isVisible());
    EXPECT_EQ(form1->size(), designed);
    EXPECT_EQ(IniReadValue(ReadIni(), "Panel", "Visible", ""), "0");

    form1->N12->trigger();
    form1.reset();
    Build();
    ASSERT_TRUE(WaitUntil([&] { return form1->PanelDock && form1->PanelDock->isVisible(); }));
}

TEST_F(PanelTest, TheKeyboardAloneTurnsStepsAndStops)
{
    Start();
    OperatingPanel& panel = OpenPanel();
    Report("090\r", "Азимут: 090");
    EXPECT_EQ(panel.HeadingReadout->text(), QStringLiteral("90°"));

    QTest::keyClicks(panel.AzimuthEdit, "123,5");
    Key(panel.AzimuthEdit, Qt::Key_Return);
    EXPECT_EQ(Sent(4), "124\r");
    EXPECT_EQ(panel.TargetReadout->text(), QStringLiteral("→ 124°"));
    Key(form1.get(), Qt::Key_Escape);
    EXPECT_EQ(Sent(1), "\r");
    EXPECT_EQ(panel.TargetReadout->text(), QString());

    // Idle: a step goes from the heading; turning: from the target.
    panel.setFocus();
    Key(&panel, Qt::Key_Right);
    EXPECT_EQ(Sent(4), "095\r");
    Key(&panel, Qt::Key_Right);
    EXPECT_EQ(Sent(4), "100\r");
    Key(&panel, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(Sent(4), "099\r");

    panel.AzimuthEdit->setText(QStringLiteral("361"));
    Key(panel.AzimuthEdit, Qt::Key_Return);
    EXPECT_TRUE(panel.MessageLine->text().startsWith(QStringLiteral("Азимут: от 0 до 360"))) << panel.MessageLine->text().toStdString();
    EXPECT_EQ(controller.Read(1, 300), "") << "nothing sent for a bad value";
}

TEST_F(PanelTest, PresetsAreEditedCheckedKeptAndTurnedToWithTheFunctionKeys)
{
    Start();
    OperatingPanel& panel = OpenPanel();
    {
        PresetsDialog dialog(form1->Controller().presets, form1.get());
        dialog.Azimuths[0]->setText(QStringLiteral("45"));
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Rejected) << "a preset without a name is refused";
        EXPECT_TRUE(dialog.Problem->text().contains(QStringLiteral("F1: дайте предустановке имя")));
    }
    bool edited = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = QApplication::activeModalWidget() ? qobject_cast<PresetsDialog*>(QApplication::activeModalWidget())
                                                        : nullptr;
        ASSERT_NE(dialog, nullptr);
        dialog->Names[0]->setText(QStringLiteral("EU"));
        dialog->Azimuths[0]->setText(QStringLiteral("45"));
        dialog->Names[7]->setText(QStringLiteral("VK"));
        dialog->Azimuths[7]->setText(QStringLiteral("100,5"));
        dialog->accept();
        edited = true;
    });
    QTest::mouseClick(panel.EditPresetsButton, Qt::LeftButton);
    ASSERT_TRUE(edited);
    EXPECT_EQ(panel.PresetButtons[0]->text(), QStringLiteral("F1  EU 45°"));
    const std::string ini = ReadIni();
    EXPECT_EQ(IniReadValue(ini, "Presets", "Name1", ""), "EU");
    EXPECT_EQ(IniReadValue(ini, "Presets", "Azimuth8", ""), "100.5");

    form1->activateWindow();  // as the window manager does when the dialog goes
    QApplication::setActiveWindow(form1.get());
    Key(form1.get(), Qt::Key_F8);
    EXPECT_EQ(Sent(4), "101\r");
    QTest::mouseClick(panel.PresetButtons[0], Qt::LeftButton);
    EXPECT_EQ(Sent(4), "045\r");
    EXPECT_FALSE(panel.PresetButtons[1]->isEnabled()) << "an unused slot";
}

// Park: from the panel, rotctld's K and PST's PARK all turn to the park
// azimuth, and K is answered RPRT 0 because a park really started.
TEST_F(PanelTest, ParkTurnsToTheParkAzimuthFromThePanelRotctldAndPst)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 rotctldPort = probe.serverPort();
    probe.close();
    QUdpSocket pst;
    ASSERT_TRUE(pst.bind(QHostAddress::LocalHost, 0));
    const quint16 pstPort = pst.localPort();
    pst.close();
    Start("[Controller]\r\nParkAzimuth=200\r\n[Sharing]\r\nRotctldEnabled=1\r\nRotctldPort=" +
          std::to_string(rotctldPort) + "\r\nPstEnabled=1\r\nPstPort=" + std::to_string(pstPort) + "\r\n");
    OperatingPanel& panel = OpenPanel();
    QTest::mouseClick(panel.ParkButton, Qt::LeftButton);
    EXPECT_EQ(Sent(4), "200\r");

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, rotctldPort);
    QByteArray reply;
    QObject::connect(&client, &QTcpSocket::readyRead, [&] { reply += client.readAll(); });
    ASSERT_TRUE(WaitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    client.write("K\n");
    ASSERT_TRUE(WaitUntil([&] { return reply.endsWith('\n'); }));
    EXPECT_EQ(reply, QByteArray("RPRT 0\n"));
    EXPECT_EQ(Sent(4), "200\r");

    QUdpSocket sender;
    sender.writeDatagram("<PST><PARK>1</PARK></PST>", QHostAddress::LocalHost, pstPort);
    std::string got;
    ASSERT_TRUE(WaitUntil([&] {
        got += controller.Read(4 - got.size(), 10);
        return got.size() == 4;
    }));
    EXPECT_EQ(got, "200\r");
}

// The calibration offset: the status line shows the controller's characters
// as received, the map and the panel the map azimuth, and a click is sent
// as map azimuth minus offset.
TEST_F(PanelTest, TheOffsetIsAppliedBothWays)
{
    Start("[Controller]\r\nOffset=150\r\n");
    OperatingPanel& panel = OpenPanel();
    Report("300\r", "Азимут: 300");
    EXPECT_EQ(panel.HeadingReadout->text(), QStringLiteral("90°"));
    const QImage shown = form1->Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown.pixel(300, 200), kRed) << "the heading line points east on the map";
    QTest::mouseClick(form1->Image1, Qt::LeftButton, {}, QPoint(200, 380));  // 180 on the map
    EXPECT_EQ(Sent(4), "030\r");
}

TEST_F(PanelTest, ACallSignTurnsByTheShortOrTheLongPath)
{
    const CtyFileRead table = ReadCtyFile({});
    ASSERT_TRUE(table.table) << table.about << " (hamradio-files is needed)";
    Start("[Station]\r\nLocator=KO85ts\r\n");
    OperatingPanel& panel = OpenPanel();
    LatLon station;
    ASSERT_TRUE(LocatorToLatLon("KO85ts", station));
    const CallPath expected = PathToCall(*table.table, "JA1ABC", station);
    ASSERT_TRUE(expected.match);

    QTest::keyClicks(panel.CallEdit, "ja1abc");
    EXPECT_EQ(panel.CallEdit->text(), QStringLiteral("JA1ABC"));
    EXPECT_TRUE(panel.CallInfo->text().startsWith(QStringLiteral("Япония (JA)"))) << panel.CallInfo->text().toStdString();
    EXPECT_TRUE(panel.TableInfo->text().contains(QStringLiteral("Таблица префиксов от")));
    Key(panel.CallEdit, Qt::Key_Return);
    char command[8];
    std::snprintf(command, sizeof command, "%03ld\r", std::lround(expected.path.shortBearing) % 360);
    EXPECT_EQ(Sent(4), command);
    QTest::mouseClick(panel.LongPathButton, Qt::LeftButton);
    std::snprintf(command, sizeof command, "%03ld\r", std::lround(expected.path.longBearing) % 360);
    EXPECT_EQ(Sent(4), command);
    EXPECT_TRUE(form1->session().LongPath()) << "drawn dashed";

    panel.CallEdit->setText(QStringLiteral("QQ9ZZZ"));
    Key(panel.CallEdit, Qt::Key_Return);
    EXPECT_FALSE(panel.MessageLine->text().isEmpty());
    EXPECT_EQ(controller.Read(1, 300), "") << "an unknown prefix turns nothing";
}

TEST_F(PanelTest, WithoutALocatorThePanelSaysHowToSetIt)
{
    Start();
    OperatingPanel& panel = OpenPanel();
    panel.CallEdit->setText(QStringLiteral("JA1ABC"));
    Key(panel.CallEdit, Qt::Key_Return);
    EXPECT_TRUE(panel.MessageLine->text().contains(QStringLiteral("QTH-локатор"))) << panel.MessageLine->text().toStdString();
    EXPECT_EQ(controller.Read(1, 300), "");
}

// A logbook datagram with a call and no azimuth START could use: the
// logbook fields are filled as ever, the panel shows the bearing.
TEST_F(PanelTest, ALogbookCallWithoutAzimuthIsLookedUpOnThePanel)
{
    QUdpSocket probe;
    ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
    const quint16 port = probe.localPort();
    probe.close();
    Start("[IP]\r\nIdUDPServer1=127.0.0.1\r\n[Port]\r\nIdUDPServer1=" + std::to_string(port) +
          "\r\n[Station]\r\nLocator=KO85ts\r\n");
    QUdpSocket logbook;
    logbook.writeDatagram("<CALL>vk2abc</CALL>", QHostAddress::LocalHost, port);
    ASSERT_TRUE(WaitUntil([&] { return form1->Edit1->text() == QStringLiteral("VK2ABC"); }));
    EXPECT_EQ(form1->Edit2->text(), QString()) << "the logbook fields as ever";
    OperatingPanel& panel = *form1->Panel();
    EXPECT_EQ(panel.CallEdit->text(), QStringLiteral("VK2ABC"));
    EXPECT_TRUE(panel.CallInfo->text().startsWith(QStringLiteral("Австралия (VK)"))) << panel.CallInfo->text().toStdString();
}

// A small DX cluster on loopback: the login exchange, a junk line and a
// spot; the spot lists with its country and bearing, and a double-click
// turns to it.
TEST_F(PanelTest, ClusterSpotsAreListedAndTurnedTo)
{
    QTcpServer cluster;
    ASSERT_TRUE(cluster.listen(QHostAddress::LocalHost, 0));
    QTcpSocket* peer = nullptr;
    QByteArray heard;
    QObject::connect(&cluster, &QTcpServer::newConnection, [&] {
        peer = cluster.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, [&] { heard += peer->readAll(); });
        peer->write("Welcome to the test cluster\r\nlogin: ");
    });
    Start("[Station]\r\nLocator=KO85ts\r\n[Cluster]\r\nEnabled=1\r\nHost=127.0.0.1\r\nPort=" +
          std::to_string(cluster.serverPort()) + "\r\nCall=UA3DX\r\n");
    ASSERT_TRUE(WaitUntil([&] { return heard.contains("UA3DX\r\n"); }, 10000)) << heard.toStdString();
    peer->write("UA3DX de TEST >\r\n\x01\x02 junk line\r\n"
                "DX de W3LPL:     14025.0  JA1ABC       CW 599        1234Z\r\n");
    OperatingPanel& panel = OpenPanel();
    ASSERT_TRUE(WaitUntil([&] { return panel.SpotTable->rowCount() == 1; }, 10000));
    EXPECT_EQ(panel.SpotTable->item(0, 1)->text(), QStringLiteral("JA1ABC"));
    EXPECT_EQ(panel.SpotTable->item(0, 3)->text(), QStringLiteral("Япония"));
    EXPECT_TRUE(panel.ClusterStatus->text().startsWith(QStringLiteral("Кластер"))) << panel.ClusterStatus->text().toStdString();
    const QString bearing = panel.SpotTable->item(0, 4)->text();
    EXPECT_FALSE(bearing.isEmpty());
    emit panel.SpotTable->cellDoubleClicked(0, 1);
    char command[8];
    std::snprintf(command, sizeof command, "%03d\r", bearing.chopped(1).toInt() % 360);
    EXPECT_EQ(Sent(4), command);
}

}  // namespace
}  // namespace virelo
