// The new capabilities as the operator meets them in the main window: a
// Hamlib controller, other programs turning the antenna through the rotctld
// server and rotor datagrams, the long path, the generated map and the
// pointer readout, and a pulled serial adapter that comes back.

#include "tests/ui/window_fixture.h"

#include "core/geometry.h"
#include "core/ini.h"
#include "platform/RotctldServer.h"
#include "platform/RotorDatagramInput.h"
#include "station/RotatorSharing.h"
#include "station/Station.h"
#include "station/StationRotator.h"
#include "ui/Virelo_Kontroller.h"
#include "ui/Virelo_Nastrojka.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QProcess>
#include <QTcpServer>
#include <QStandardPaths>
#include <QUdpSocket>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <sys/wait.h>
#include <unistd.h>

namespace virelo {
namespace {

using namespace testing_support;

class ControllerTest : public WindowTest {
protected:
    QImage Shown() { return form1->Image1->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // Pixels of `rgb` along the line from the centre to azimuth `azimuth`,
    // sampled at 40 points.
    int ColourAlong(const QImage& image, int azimuth, QRgb rgb)
    {
        MapGeometry g;
        const MapPoint end = PointFromAzimuth(g, azimuth, 400, 400);
        int hits = 0;
        for (int i = 2; i < 40; ++i) {
            const int x = 200 + (TruncPixel(end.x) - 200) * i / 40;
            const int y = 200 + (TruncPixel(end.y) - 200) * i / 40;
            hits += image.pixel(x, y) == rgb;
        }
        return hits;
    }

    // What the program sends, while its event loop runs (a datagram or a
    // client's command is handled there).
    static std::string ReadPumping(const PseudoTerminal& controller, std::size_t count)
    {
        std::string got;
        WaitUntil([&] {
            got += controller.Read(count - got.size(), 10);
            return got.size() >= count;
        });
        return got;
    }
};

TEST_F(ControllerTest, HamlibDummyTurnsFromAClickDrawsItsHeadingsAndStops)
{
    const std::string map = WriteMap("home.bmp", 400, 400, 0xFFFFFF);
    WriteIni("[Image]\r\nImage1=" + map + "\r\n[Controller]\r\nKind=hamlib\r\nModel=1\r\n");
    Build();
    EXPECT_EQ(form1->ActiveRotator().Description().empty(), false);
    EXPECT_FALSE(form1->ComPort1->Connected()) << "the serial port is left to Hamlib";
    // A turn is taken once the controller answers (before, it is refused).
    ASSERT_TRUE(WaitUntil([&] { return form1->session().Link() == LinkState::Reporting; }, 10000));

    QTest::mouseClick(form1->Image1, Qt::LeftButton, {}, QPoint(380, 200));  // 90 degrees
    ASSERT_TRUE(WaitUntil([&] { return Label(form1->Label1).rfind("Азимут: ", 0) == 0; }, 10000));
    ASSERT_TRUE(WaitUntil([&] { return form1->session().CurrentAzimuth >= 30; }, 20000))
        << "the dummy turns toward the target: " << Label(form1->Label1);
    EXPECT_GT(ColourAlong(Shown(), form1->session().CurrentAzimuth, kRed), 20) << "its headings are drawn";

    QTest::mouseClick(form1->BitBtn1, Qt::LeftButton);  // STOP
    Settle();
    const std::int32_t stopped = form1->session().CurrentAzimuth;
    Pump(1500);
    EXPECT_LE(std::abs(form1->session().CurrentAzimuth - stopped), 1) << "it stays where it stopped";
    EXPECT_LT(form1->session().CurrentAzimuth, 85);

    form1->close();
    const std::string saved = ReadIni();
    EXPECT_EQ(IniReadValue(saved, "Controller", "Kind", ""), "hamlib");
    EXPECT_EQ(IniReadValue(saved, "Controller", "Model", ""), "1");
}

// A port chosen in «Связь» belongs to the built-in protocol: while Hamlib
// drives rotator 1 (perhaps on that very device) the name is kept for later
// and the port is not opened under Hamlib's feet.
TEST_F(ControllerTest, APortChosenInTheSettingsWindowWhileHamlibDrivesRotatorOneIsOnlyKept)
{
    WriteIni("[Image]\r\nImage1=" + WriteMap("home.bmp", 400, 400, 0xFFFFFF) +
             "\r\n[Controller]\r\nKind=hamlib\r\nModel=1\r\n");
    Build();
    PseudoTerminal device;
    const QString pty = QString::fromStdString(device.SlavePath());
    TForm2::PortEnumerator = [&] { return QStringList{pty}; };
    form1->N4->trigger();
    ASSERT_TRUE(form2->isVisible());
    form2->ComComboBox1DropDown();
    form2->ComComboBox1->setCurrentIndex(0);
    form2->ComComboBox1Change();
    TForm2::PortEnumerator = EnumComPorts;

    EXPECT_FALSE(form1->ComPort1->Connected()) << "the port stays closed while Hamlib drives rotator 1";
    EXPECT_EQ(form1->ComPort1->Port(), pty) << "the name is kept for the built-in protocol";
    EXPECT_NE(Label(form1->Label6).find("сохранён для встроенного протокола"), std::string::npos) << Label(form1->Label6);
    form1->close();
    EXPECT_EQ(IniReadValue(ReadIni(), "ComPort", "ComPort1", ""), pty.toStdString());
}

// Hamlib's library named in the controller window after it could not be
// loaded: the rotator starts with it at once, its models are listed, and the
// choice is kept.
TEST_F(ControllerTest, AHamlibLibraryNamedInTheControllerWindowIsUsedAtOnce)
{
    const std::string folder = VIRELO_HAMLIB_DIR;
    ASSERT_TRUE(std::filesystem::exists(folder + "/libhamlib.so.4")) << "libhamlib4 must be installed";
    const std::string map = WriteMap("home.bmp", 400, 400, 0xFFFFFF);
    WriteIni("[Image]\r\nImage1=" + map +
             "\r\n[Controller]\r\nKind=hamlib\r\nModel=1\r\n[Station]\r\nHamlibLibrary=/nonexistent/hamlib\r\n");
    Build();
    form1->N9Click();
    ASSERT_NE(Form4, nullptr);
    EXPECT_EQ(Form4->ModelList->count(), 0);
    EXPECT_TRUE(Form4->ModelNeeds->text().contains(QStringLiteral("/nonexistent/hamlib")))
        << Form4->ModelNeeds->text().toStdString();

    Form4->HamlibLibraryEdit->setText(QString::fromStdString(folder));
    QTest::mouseClick(Form4->ApplyButton, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return form1->session().Link() == LinkState::Reporting; }, 10000));
    QTest::mouseClick(form1->Image1, Qt::LeftButton, {}, QPoint(380, 200));  // 90 degrees
    ASSERT_TRUE(WaitUntil([&] { return form1->session().CurrentAzimuth >= 20; }, 20000))
        << "the dummy turns through the library named: " << Label(form1->Label1);

    form1->N9Click();
    EXPECT_GT(Form4->ModelList->count(), 20) << "Hamlib's models are listed once it is loaded";
    // Another library now waits for the next start.
    Form4->HamlibLibraryEdit->setText(QStringLiteral("/opt/other"));
    EXPECT_TRUE(Form4->ModelNeeds->text().contains(QStringLiteral("после перезапуска")))
        << Form4->ModelNeeds->text().toStdString();
    QTest::mouseClick(Form4->CancelButton, Qt::LeftButton);

    form1->close();
    EXPECT_EQ(IniReadValue(ReadIni(), "Station", "HamlibLibrary", ""), folder);
}

// A copy of Hamlib's library that was interrupted, named in the settings:
// the window opens (loading it would kill the program), and it and the
// controller window say why there is no Hamlib.
TEST_F(ControllerTest, AHamlibLibraryCutShortIsToldAndTheWindowRunsOn)
{
    const QString debian = QFileInfo(QStringLiteral(VIRELO_HAMLIB_DIR "/libhamlib.so.4")).canonicalFilePath();
    ASSERT_FALSE(debian.isEmpty()) << "libhamlib4 must be installed";
    QFile source(debian);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray library = source.readAll();
    const std::string cut = (scratch / "libhamlib.so.4").string();
    std::ofstream(cut, std::ios::binary).write(library.constData(), library.size() * 4 / 10);
    WriteIni("[Image]\r\nImage1=" + WriteMap("home.bmp", 400, 400, 0xFFFFFF) +
             "\r\n[Controller]\r\nKind=hamlib\r\nModel=1\r\n[Station]\r\nHamlibLibrary=" + cut + "\r\n");
    Build();
    const std::string told = "Hamlib не загружается: файл " + cut + " неполон";
    EXPECT_TRUE(WaitUntil([&] { return Label(form1->Label1).find(told) != std::string::npos; }, 10000))
        << Label(form1->Label1);
    form1->N9Click();
    EXPECT_TRUE(Form4->ModelNeeds->text().contains(QString::fromStdString(told))) << Form4->ModelNeeds->text().toStdString();
}

// Killed by a signal, or ended by a sanitizer that caught it.
bool DiedInsideTheLoader(int status) { return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0); }

// A start that died while loading Hamlib's library: the next one opens
// without it and says why, until the operator names the library again.
TEST_F(ControllerTest, AfterAStartThatDiedLoadingHamlibTheWindowOpensWithoutItUntilTheLibraryIsNamedAgain)
{
    const std::string folder = (scratch / "hamlib").string();
    std::filesystem::create_directory(folder);
    ASSERT_TRUE(QFile::copy(QStringLiteral(VIRELO_FAKE_HAMLIB), QString::fromStdString(folder + "/libhamlib.so.4")));
    WriteIni("[Image]\r\nImage1=" + WriteMap("home.bmp", 400, 400, 0xFFFFFF) +
             "\r\n[Controller]\r\nKind=hamlib\r\nModel=1\r\n[Station]\r\nHamlibLibrary=" + folder + "\r\n");
    // A start of its own, in a child process, killed by the library.
    EXPECT_EXIT(
        {
            qputenv("VIRELO_FAKE_HAMLIB_DIES", "1");
            Build();
            std::_Exit(0);
        },
        DiedInsideTheLoader, "");

    Build();
    const std::string told = "аварийно завершилась, загружая " + folder + "/libhamlib.so.4";
    EXPECT_TRUE(WaitUntil([&] { return Label(form1->Label1).find(told) != std::string::npos; }, 10000))
        << Label(form1->Label1);
    form1->N9Click();
    EXPECT_TRUE(Form4->ModelNeeds->text().contains(QString::fromStdString(told))) << Form4->ModelNeeds->text().toStdString();
    QTest::mouseClick(Form4->ApplyButton, Qt::LeftButton);
    Settle();
    EXPECT_NE(form1->session().Link(), LinkState::Reporting) << "applying other settings does not load it";

    form1->N9Click();
    Form4->HamlibLibraryEdit->clear();
    QTest::keyClicks(Form4->HamlibLibraryEdit, QString::fromStdString(folder));
    QTest::mouseClick(Form4->ApplyButton, Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return form1->session().Link() == LinkState::Reporting; }, 10000))
        << "named again, it is loaded and the controller reports: " << Label(form1->Label1);
}

// Another program, with Hamlib's own rotctl, turns, reads, stops and parks
// the antenna through the window's rotctld server; the controller is the
// built-in protocol on a pseudo-terminal.
TEST_F(ControllerTest, HamlibsRotctlTurnsTheAntennaThroughTheWindow)
{
    const QString rotctl = QStandardPaths::findExecutable(QStringLiteral("rotctl"));
    ASSERT_FALSE(rotctl.isEmpty()) << "Hamlib's rotctl (libhamlib-utils) must be installed";
    PseudoTerminal controller;
    const quint16 port = FreeTcpPort();
    WriteIni("[ComPort]\r\nComPort1=" + controller.SlavePath() + "\r\n[Image]\r\nImage1=" +
             WriteMap("home.bmp", 400, 400, 0xFFFFFF) + "\r\n[Sharing]\r\nRotctldEnabled=1\r\nRotctldPort=" +
             std::to_string(port) + "\r\n");
    Build();
    ASSERT_TRUE(form1->TheStation().RotatorAt(0).Server().Active());
    controller.Write("100\r");
    ASSERT_TRUE(WaitUntil([&] { return Label(form1->Label1) == "Азимут: 100"; }));

    // rotctl runs as its own process; the window keeps serving meanwhile.
    const auto run = [&](const QStringList& commands) {
        QProcess process;
        process.start(rotctl, QStringList{"-m", "2", "-r", QStringLiteral("127.0.0.1:%1").arg(port)} + commands);
        EXPECT_TRUE(WaitUntil([&] { return process.state() == QProcess::NotRunning; }, 15000));
        return QString::fromUtf8(process.readAllStandardOutput());
    };
    run({"P", "45", "0"});
    EXPECT_EQ(controller.Read(4), "045\r") << "the turn reaches the controller";
    EXPECT_GT(ColourAlong(Shown(), 45, kBlue), 20) << "and the map shows the target";
    EXPECT_TRUE(run({"p"}).contains(QStringLiteral("100.00"))) << "get_pos reports the latest heading";
    run({"S"});
    EXPECT_EQ(controller.Read(1), "\r") << "stop is the controller's stop";
    // The built-in protocol has no park command: the client is told so,
    // rather than told that it worked.
    EXPECT_FALSE(run({"K"}).contains(QStringLiteral("RPRT 0")));
    EXPECT_EQ(controller.Read(1, 300), "");
}

TEST_F(ControllerTest, PstDatagramsTurnStopAndAreAnsweredOnlyWhenEnabled)
{
    PseudoTerminal controller;
    // A free port whose next port is free too: answers go there.
    QUdpSocket answers;
    quint16 pstPort = 0;
    for (int tries = 0; tries < 50 && pstPort == 0; ++tries) {
        QUdpSocket probe;
        ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
        if (probe.localPort() < 65535 &&
            answers.bind(QHostAddress::LocalHost, static_cast<quint16>(probe.localPort() + 1)))
            pstPort = probe.localPort();
    }
    ASSERT_NE(pstPort, 0);
    WriteIni("[ComPort]\r\nComPort1=" + controller.SlavePath() + "\r\n[Image]\r\nImage1=" +
             WriteMap("home.bmp", 400, 400, 0xFFFFFF) + "\r\n");
    Build();
    EXPECT_FALSE(form1->Sharing().Pst()->Active()) << "off until the operator enables it";

    ControllerSettings s = form1->Controller();
    s.pstEnabled = true;
    s.pstPort = pstPort;
    form1->ApplyController(s);
    ASSERT_TRUE(form1->Sharing().Pst()->Active());
    controller.Write("200\r");
    ASSERT_TRUE(WaitUntil([&] { return Label(form1->Label1) == "Азимут: 200"; }));

    QUdpSocket sender;
    ASSERT_TRUE(sender.bind(QHostAddress::LocalHost, 0));
    sender.writeDatagram("<PST><AZIMUTH>85.0</AZIMUTH></PST>", QHostAddress::LocalHost, pstPort);
    EXPECT_EQ(ReadPumping(controller, 4), "085\r");
    sender.writeDatagram("<PST>AZ?</PST>", QHostAddress::LocalHost, pstPort);
    ASSERT_TRUE(WaitUntil([&] { return answers.hasPendingDatagrams(); }));
    QByteArray reply(static_cast<int>(answers.pendingDatagramSize()), '\0');
    answers.readDatagram(reply.data(), reply.size());
    EXPECT_EQ(reply, QByteArray("AZ:200"));
    sender.writeDatagram("<PST><STOP>1</STOP></PST>", QHostAddress::LocalHost, pstPort);
    EXPECT_EQ(ReadPumping(controller, 1), "\r");

    form1->close();
    EXPECT_EQ(IniReadValue(ReadIni(), "Sharing", "PstEnabled", ""), "1");
}

TEST_F(ControllerTest, LongPathTurnsOppositeTheLogbookAzimuthWithADashedTarget)
{
    PseudoTerminal controller;
    WriteIni("[ComPort]\r\nComPort1=" + controller.SlavePath() + "\r\n[Image]\r\nImage1=" +
             WriteMap("home.bmp", 400, 400, 0xFFFFFF) + "\r\n");
    Build();
    EXPECT_FALSE(form1->BitBtn3->isEnabled());
    form1->Edit2->setText(QStringLiteral("300"));
    ASSERT_TRUE(form1->BitBtn3->isEnabled());
    QTest::mouseClick(form1->BitBtn3, Qt::LeftButton);
    EXPECT_EQ(controller.Read(4), "120\r");
    const int blueLongPath = ColourAlong(Shown(), 120, kBlue);
    EXPECT_GT(blueLongPath, 8);
    EXPECT_LT(blueLongPath, 34) << "dashed: gaps along the line";

    QTest::mouseClick(form1->BitBtn2, Qt::LeftButton);  // START: the short path, solid
    EXPECT_EQ(controller.Read(4), "300\r");
    EXPECT_GE(ColourAlong(Shown(), 300, kBlue), 36);

    form1->activateWindow();
    QApplication::setActiveWindow(form1.get());
    QTest::keyClick(form1.get(), Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(controller.Read(4), "120\r") << "Ctrl+L is the same";
}

TEST_F(ControllerTest, TheStationsOwnMapIsDrawnUsedAndReadUnderThePointer)
{
    PseudoTerminal controller;
    WriteIni("[ComPort]\r\nComPort1=" + controller.SlavePath() + "\r\n[Image]\r\nImage1=" +
             WriteMap("home.bmp", 400, 400, 0xFFFFFF) + "\r\n");
    Build();
    {
        MessageBoxCatcher boxes;
        form1->N10->trigger();
        ASSERT_EQ(boxes.texts.size(), 1u) << "no locator yet: the operator is told where to set it";
        EXPECT_NE(boxes.texts[0].find("локатор"), std::string::npos);
    }
    ControllerSettings s = form1->Controller();
    s.locator = "FN31pr";
    form1->ApplyController(s);
    form1->N10->trigger();
    EXPECT_EQ(form1->map().MapPath, form1->WorldMapPath());
    EXPECT_EQ(std::filesystem::path(form1->WorldMapPath()).parent_path(), scratch) << "beside the settings";
    controller.Write("052\r");
    ASSERT_TRUE(WaitUntil([&] { return Label(form1->Label1) == "Азимут: 052"; }));
    EXPECT_GT(ColourAlong(Shown(), 52, kRed), 25) << "the heading is drawn over the generated map";

    // London from Connecticut: 52 degrees, about 5400 km.
    const double r = 180.0 * 5415 / 20015.1;
    const int x = static_cast<int>(200 + r * std::sin(52.2 * M_PI / 180));
    const int y = static_cast<int>(200 - r * std::cos(52.2 * M_PI / 180));
    QTest::mouseMove(form1->Image1, QPoint(x, y));
    ASSERT_TRUE(WaitUntil([&] { return !form1->Label6->text().isEmpty(); }));
    const QString readout = form1->Label6->text();
    EXPECT_TRUE(readout.contains(QStringLiteral("км"))) << readout.toStdString();
    EXPECT_TRUE(readout.contains(QStringLiteral("IO91"))) << readout.toStdString();
    EXPECT_EQ(Label(form1->Label1), "Азимут: 052") << "the window's own labels are left alone";

    form1->close();
    const std::string saved = ReadIni();
    EXPECT_EQ(IniReadValue(saved, "Image", "Image1", ""), form1->WorldMapPath());
    EXPECT_EQ(IniReadValue(saved, "Station", "Locator", ""), "FN31pr");
}

// The beam sector: on the station's own world map a translucent wedge of the
// set width around the heading; on the operator's own bitmap nothing but the
// lines, as always.
TEST_F(ControllerTest, TheBeamSectorShowsOnTheStationsMapOnly)
{
    PseudoTerminal controller;
    WriteIni("[ComPort]\r\nComPort1=" + controller.SlavePath() + "\r\n[Image]\r\nImage1=" +
             WriteMap("home.bmp", 400, 400, 0xFFFFFF) + "\r\n[Station]\r\nLocator=FN31pr\r\n[Beam]\r\nWidth1=40\r\n");
    Build();
    const auto at = [](int azimuth, double radius) {
        return QPoint(static_cast<int>(std::lround(200 + radius * std::sin(azimuth * M_PI / 180))),
                      static_cast<int>(std::lround(200 - radius * std::cos(azimuth * M_PI / 180))));
    };
    controller.Write("052\r");
    ASSERT_TRUE(WaitUntil([&] { return Label(form1->Label1) == "Азимут: 052"; }));
    EXPECT_EQ(Shown().pixel(at(67, 100)), qRgb(255, 255, 255)) << "no sector on the operator's own bitmap";

    form1->N10->trigger();
    controller.Write("052\r");
    ASSERT_TRUE(WaitUntil([&] { return Label(form1->Label1) == "Азимут: 052"; }));
    controller.Write("053\r");
    ASSERT_TRUE(WaitUntil([&] { return Label(form1->Label1) == "Азимут: 053"; }));
    const QImage map(QString::fromStdString(form1->WorldMapPath()));
    const QImage shown = Shown();
    for (const int azimuth : {40, 53, 66}) {
        const QRgb under = map.pixel(at(azimuth, 100)), over = shown.pixel(at(azimuth, 100));
        EXPECT_GT(qRed(over) - qBlue(over), qRed(under) - qBlue(under)) << "tinted red inside the beam at " << azimuth;
    }
    for (const int azimuth : {20, 86, 233})
        EXPECT_EQ(shown.pixel(at(azimuth, 100)), map.pixel(at(azimuth, 100))) << "untouched outside it at " << azimuth;
}

// A USB adapter pulled and plugged in again: the status line says so, and the
// reports resume without the operator doing anything.
TEST_F(ControllerTest, APulledSerialAdapterIsReopenedWhenItComesBack)
{
    auto first = std::make_unique<PseudoTerminal>();
    const std::string link = (scratch / "ttyUSB-rotator").string();
    std::filesystem::create_symlink(first->SlavePath(), link);
    WriteIni("[ComPort]\r\nComPort1=" + link + "\r\n[Image]\r\nImage1=" +
             WriteMap("home.bmp", 400, 400, 0xFFFFFF) + "\r\n");
    Build();
    first->Write("010\r");
    ASSERT_TRUE(WaitUntil([&] { return Label(form1->Label1) == "Азимут: 010"; }));

    first->CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return Label(form1->Label1) == "ReadFile function failed (Error: 5)"; }));
    first.reset();
    PseudoTerminal second;
    std::filesystem::remove(link);
    std::filesystem::create_symlink(second.SlavePath(), link);
    ASSERT_TRUE(WaitUntil([&] { return form1->ComPort1->Connected(); }, 15000)) << "reopened with a back-off";
    second.Write("020\r");
    EXPECT_TRUE(WaitUntil([&] { return Label(form1->Label1) == "Азимут: 020"; }));
}

}  // namespace
}  // namespace virelo
