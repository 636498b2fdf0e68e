// Everyday pointing through the operating panel, with the keyboard and the
// mouse: typed azimuths, steps, presets, park, the calibration offset, call
// signs from the prefix table and cluster spots.

#include "tests/ui/window_fixture.h"
#include "tests/support/spot_flood.h"

#include "core/cty.h"
#include "core/geometry.h"
#include "core/ini.h"
#include "platform/CtyFile.h"
#include "platform/RotctldServer.h"
#include "ui/OperatingPanel.h"
#include "ui/PresetsDialog.h"
#include "station/RotatorSharing.h"
#include "station/Station.h"
#include "station/StationRotator.h"

#include <QDockWidget>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <algorithm>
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

    static int Rows(OperatingPanel& panel) { return panel.SpotTable->model()->rowCount(); }
    static QString Cell(OperatingPanel& panel, int row, int column)
    {
        return panel.SpotTable->model()->index(row, column).data().toString();
    }
    // The azimuth command a spot's bearing cell stands for.
    static std::string Command(const QString& bearing)
    {
        char command[8];
        std::snprintf(command, sizeof command, "%03d\r", bearing.chopped(1).toInt() % 360);
        return command;
    }

    std::string WithCluster(std::uint16_t port)
    {
        return "[Station]\r\nLocator=KO85ts\r\n[Cluster]\r\nEnabled=1\r\nHost=127.0.0.1\r\nPort=" +
               std::to_string(port) + "\r\nCall=UA3DX\r\n";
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
    ASSERT_TRUE(WaitUntil([&] { return Rows(panel) == 1; }, 10000));
    EXPECT_EQ(Cell(panel, 0, 1), QStringLiteral("JA1ABC"));
    EXPECT_EQ(Cell(panel, 0, 3), QStringLiteral("Япония"));
    EXPECT_TRUE(panel.ClusterStatus->text().startsWith(QStringLiteral("Кластер"))) << panel.ClusterStatus->text().toStdString();
    const QString bearing = Cell(panel, 0, 4);
    EXPECT_FALSE(bearing.isEmpty());
    emit panel.SpotTable->doubleClicked(panel.SpotTable->model()->index(0, 1));
    char command[8];
    std::snprintf(command, sizeof command, "%03d\r", bearing.chopped(1).toInt() % 360);
    EXPECT_EQ(Sent(4), command);
}

// The operator's chosen spot stays chosen while newer spots push it down
// the list, and follows its station to the top when it is spotted again;
// Enter then turns to it.
TEST_F(PanelTest, TheChosenSpotStaysChosenAsSpotsArrive)
{
    QTcpServer cluster;
    ASSERT_TRUE(cluster.listen(QHostAddress::LocalHost, 0));
    QTcpSocket* peer = nullptr;
    QByteArray heard;
    QObject::connect(&cluster, &QTcpServer::newConnection, [&] {
        peer = cluster.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, [&] { heard += peer->readAll(); });
        peer->write("login: ");
    });
    Start(WithCluster(cluster.serverPort()));
    OperatingPanel& panel = OpenPanel();
    panel.Tabs->setCurrentIndex(1);
    ASSERT_TRUE(WaitUntil([&] { return heard.contains("UA3DX\r\n"); }, 10000)) << heard.toStdString();
    const auto send = [&](std::initializer_list<int> spots) {
        for (int i : spots) peer->write(SpotFlood::Line(i).c_str());
    };
    const auto chosen = [&] {
        const QModelIndexList rows = panel.SpotTable->selectionModel()->selectedRows();
        return rows.size() == 1 ? rows[0].row() : -1;
    };
    const QString call = QString::fromStdString(SpotFlood::Call(1));

    send({0, 1, 2});
    ASSERT_TRUE(WaitUntil([&] { return Rows(panel) == 3; }, 10000));
    panel.SpotTable->selectRow(1);
    ASSERT_EQ(Cell(panel, chosen(), 1), call);

    send({3, 4});
    ASSERT_TRUE(WaitUntil([&] { return Rows(panel) == 5; }, 10000));
    EXPECT_EQ(chosen(), 3);
    EXPECT_EQ(Cell(panel, chosen(), 1), call);

    // Spotted again 0.5 kHz higher: one line per station.
    peer->write(("DX de K1TTT:     14000.6  " + call.toStdString() + "       CW 599      1240Z\r\n").c_str());
    ASSERT_TRUE(WaitUntil([&] { return Cell(panel, 0, 1) == call; }, 10000));
    EXPECT_EQ(Rows(panel), 5);
    EXPECT_EQ(chosen(), 0);
    EXPECT_EQ(Cell(panel, 0, 2), QStringLiteral("14000,6"));
    const QString bearing = Cell(panel, 0, 4);
    ASSERT_FALSE(bearing.isEmpty());
    panel.SpotTable->setFocus();
    Key(panel.SpotTable, Qt::Key_Return);
    EXPECT_EQ(Sent(4), Command(bearing));

    // Without a station the bearings go; the rows and the choice stay.
    panel.SetStation(std::nullopt);
    EXPECT_EQ(Cell(panel, 0, 4), QString());
    EXPECT_EQ(Cell(panel, 0, 1), call);
    EXPECT_EQ(chosen(), 0);
}

// How long the window may stop answering while a cluster floods it: many
// frames, and still far below the seconds that redrawing the whole list for
// every spot took; a busy machine running two suites at once stays under it.
constexpr qint64 kLongestPauseMs = 500;
constexpr qint64 kClickDrawnMs = 1000;

// A contest weekend: the cluster sends 200 spots a second for 5 s while the
// cluster tab is shown. The window keeps answering, a click on the map
// meanwhile is drawn at once, and the list ends with the newest spots.
TEST_F(PanelTest, ABusyClusterNeverStallsTheWindow)
{
    constexpr int kSpots = 1000;
    SpotFlood cluster;
    ASSERT_NE(cluster.Port(), 0);
    Start(WithCluster(cluster.Port()));
    OperatingPanel& panel = OpenPanel();
    panel.Tabs->setCurrentIndex(1);
    ASSERT_TRUE(WaitUntil([&] { return cluster.LoggedIn(); }, 10000));
    ASSERT_TRUE(panel.SpotTable->isVisible());

    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
    sinceTick.start();
    tick.start(10);
    cluster.Flood(kSpots, 200);

    ASSERT_TRUE(WaitUntil([&] { return cluster.Sent() >= kSpots / 2; }, 60000));
    // Posted, the click waits its turn behind the spots as the operator's
    // would; (300, 100) is 44 degrees from the centre.
    QCoreApplication::postEvent(form1->Image1, new QMouseEvent(QEvent::MouseButtonPress, QPointF(300, 100),
                                                               QPointF(300, 100), Qt::LeftButton, Qt::LeftButton,
                                                               Qt::NoModifier));
    QCoreApplication::postEvent(form1->Image1, new QMouseEvent(QEvent::MouseButtonRelease, QPointF(300, 100),
                                                               QPointF(300, 100), Qt::LeftButton, Qt::NoButton,
                                                               Qt::NoModifier));
    QElapsedTimer sinceClick;
    sinceClick.start();
    const QPoint map = form1->Image1->mapTo(form1.get(), QPoint(0, 0));
    const auto targetShown = [&] {
        const QImage shown = form1->screen()
                                 ->grabWindow(form1->winId(), map.x(), map.y(), 400, 400)
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        for (const QPoint along : {QPoint(220, 180), QPoint(250, 150), QPoint(280, 120)})
            if (shown.pixel(along) != kBlue) return false;
        return true;
    };
    ASSERT_TRUE(WaitUntil(targetShown, 60000));
    const qint64 clickMs = sinceClick.elapsed();
    EXPECT_EQ(Sent(4), "044\r");

    const QString newest = QString::fromStdString(SpotFlood::Call(kSpots - 1));
    ASSERT_TRUE(WaitUntil([&] { return cluster.Done() && Rows(panel) > 0 && Cell(panel, 0, 1) == newest; }, 120000))
        << cluster.Sent() << " sent";
    tick.stop();
    RecordProperty("longest_pause_ms", std::to_string(longest));
    RecordProperty("click_drawn_ms", std::to_string(clickMs));
    EXPECT_LT(longest, kLongestPauseMs);
    EXPECT_LT(clickMs, kClickDrawnMs);

    ASSERT_EQ(Rows(panel), static_cast<int>(SpotList::kDefaultCapacity));
    int misplaced = 0;
    for (int row = 0; row < Rows(panel); ++row)
        misplaced += Cell(panel, row, 1) != QString::fromStdString(SpotFlood::Call(kSpots - 1 - row));
    EXPECT_EQ(misplaced, 0) << "newest first, none missing";
    EXPECT_FALSE(Cell(panel, 0, 4).isEmpty()) << "with its bearing";
}

}  // namespace
}  // namespace virelo
