// The real program as an operator meets it: its own process under a virtual
// X display, input from outside (xdotool), the rotator simulator on the
// serial side and the logbook sender on the UDP side.

#include "tests/support/virtual_display.h"
#include "core/geometry.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>

#ifndef VIRELO_BUILD_DIR
#error "VIRELO_BUILD_DIR must name the build tree"
#endif

namespace virelo {
namespace {

const QString kBuild = QStringLiteral(VIRELO_BUILD_DIR);
constexpr QRgb kMapColour = 0xFF33CC99;
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kBlue = 0xFF0000FF;

bool Eventually(const std::function<bool()>& done, int ms)
{
    for (int waited = 0; waited < ms; waited += 50) {
        if (done()) return true;
        QThread::msleep(50);
    }
    return done();
}

std::string Slurp(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// One Xvfb for the whole suite.
using Display = testing_support::VirtualDisplay;

QString RunTool(const QString& program, const QStringList& args, int ms = 5000)
{
    QProcess p;
    QProcessEnvironment env = Display::Get().ProgramEnvironment();
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(ms);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

class EndToEnd : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QProcess sim, app;
    QString device, ini, map;
    quint16 logbookPort = 0;
    QPoint mapOrigin;  // screen position of map pixel 0,0
    QString window;

    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "xdotool", "import"})
            ASSERT_FALSE(QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) << tool << " is needed";
        ASSERT_TRUE(Display::Get().ok) << "no virtual display";
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QFile::copy(kBuild + "/virelo", dir.filePath("virelo")));
        QFile(dir.filePath("virelo")).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        map = dir.filePath("map.bmp");
        QImage solid(400, 400, QImage::Format_RGB888);
        solid.fill(QColor(kMapColour));
        ASSERT_TRUE(solid.save(map, "BMP"));
        ini = dir.filePath("options.ini");
        device = dir.filePath("rotator");
        QUdpSocket probe;
        ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
        logbookPort = probe.localPort();
    }

    void TearDown() override
    {
        for (QProcess* p : {&app, &sim})
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(3000)) p->kill();
                p->waitForFinished(1000);
            }
    }

    void StartSimulator(const QStringList& extra)
    {
        sim.setStandardErrorFile(dir.filePath("sim.log"));
        sim.start(kBuild + "/rotator_sim", QStringList{"--link", device} + extra);
        ASSERT_TRUE(sim.waitForStarted());
        ASSERT_TRUE(Eventually([&] { return QFile::exists(device); }, 3000));
    }

    void WriteIni(const QString& comPort)
    {
        std::ofstream(ini.toStdString(), std::ios::binary)
            << "[IP]\r\nIdUDPServer1=127.0.0.1\r\n[Port]\r\nIdUDPServer1=" << logbookPort
            << "\r\n[ComPort]\r\nComPort1=" << comPort.toStdString() << "\r\n[Image]\r\nImage1=" << map.toStdString()
            << "\r\n";
    }

    void StartProgram()
    {
        QProcessEnvironment env = Display::Get().ProgramEnvironment();
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.setWorkingDirectory(QDir::tempPath());  // options.ini is found beside the program
        app.start(dir.filePath("virelo"), {});
        ASSERT_TRUE(app.waitForStarted());
    }

    // Waits for the main window and finds where its map is on the screen.
    void FindMainWindow()
    {
        ASSERT_TRUE(Eventually([&] {
            window = RunTool("xdotool", {"search", "--name", "^Virelo v1$"}).section('\n', 0, 0);
            return !window.isEmpty();
        }, 10000)) << "program said: " << app.readAll().toStdString();
        ASSERT_TRUE(Eventually([&] {
            const QImage screen = Screenshot();
            for (int y = 0; y < screen.height(); ++y)
                for (int x = 0; x < screen.width(); ++x)
                    if (screen.pixel(x, y) == kMapColour) {
                        mapOrigin = QPoint(x, y);
                        return screen.pixel(x + 399, y + 399) == kMapColour;
                    }
            return false;
        }, 10000)) << "map not on the screen";
    }

    QImage Screenshot()
    {
        const QString file = dir.filePath("screen.png");
        QFile::remove(file);
        RunTool("import", {"-display", Display::Get().name, "-window", "root", file});
        return QImage(file).convertToFormat(QImage::Format_RGB32);
    }

    // Map pixel (x, y) in the main window's client area: the map sits at its
    // top-left corner, below the menu bar.
    void ClickClient(int x, int y)
    {
        RunTool("xdotool", {"mousemove", QString::number(mapOrigin.x() + x), QString::number(mapOrigin.y() + y),
                        "click", "1"});
    }

    std::string SimLog() { return Slurp(dir.filePath("sim.log")); }

    // Colour `rgb` near the middle and the outer end of the line to `azimuth`.
    bool LineShown(const QImage& screen, int azimuth, QRgb rgb)
    {
        MapGeometry g;
        const MapPoint end = PointFromAzimuth(g, azimuth, 400, 400);
        for (double t : {0.5, 0.9}) {
            const int x = mapOrigin.x() + static_cast<int>(200 + (TruncPixel(end.x) - 200) * t);
            const int y = mapOrigin.y() + static_cast<int>(200 + (TruncPixel(end.y) - 200) * t);
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dx = -1; dx <= 1 && !found; ++dx) found = screen.pixel(x + dx, y + dy) == rgb;
            if (!found) return false;
        }
        return true;
    }

    static bool AnyColour(const QImage& screen, QPoint origin, QRgb rgb)
    {
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 400; ++x)
                if (screen.pixel(origin.x() + x, origin.y() + y) == rgb) return true;
        return false;
    }
};

TEST_F(EndToEnd, ClickTurnsTheRotatorAndTheRedLineFollowsUntilArrival)
{
    StartSimulator({"--heading", "90", "--speed", "15", "--interval", "100"});
    WriteIni(device);
    StartProgram();
    FindMainWindow();
    ASSERT_TRUE(Eventually([&] { return LineShown(Screenshot(), 90, kRed); }, 5000)) << "heading reports draw red";

    ClickClient(300, 100);
    ASSERT_TRUE(Eventually([&] { return SimLog().find("rx 044\\r turn") != std::string::npos; }, 3000))
        << SimLog();
    EXPECT_TRUE(Eventually([&] {
        const QImage s = Screenshot();
        return AnyColour(s, mapOrigin, kBlue) && AnyColour(s, mapOrigin, kRed);
    }, 2000)) << "while turning both lines show";

    ASSERT_TRUE(Eventually([&] { return !AnyColour(Screenshot(), mapOrigin, kBlue); }, 8000))
        << "arrival within 5 degrees removes the target line";
    EXPECT_TRUE(Eventually([&] { return LineShown(Screenshot(), 44, kRed); }, 3000));
}

TEST_F(EndToEnd, LogbookAzimuthWithStartAndStop)
{
    StartSimulator({"--heading", "180"});
    WriteIni(device);
    StartProgram();
    FindMainWindow();
    RunTool(kBuild + "/logbook_send", {"--port", QString::number(logbookPort), "--call", "ua3dx", "--azimuth", "275"});
    // START is usable once the datagram has filled the Azimuth field; until
    // then a click on it does nothing, so click until the turn goes out.
    ASSERT_TRUE(Eventually([&] {
        ClickClient(192 + 136 + 25, 416 + 16 + 25);  // START
        return Eventually([&] { return SimLog().find("rx 275\\r turn") != std::string::npos; }, 300);
    }, 5000)) << SimLog();
    ClickClient(136 + 25, 432 + 25);  // STOP
    ASSERT_TRUE(Eventually([&] { return SimLog().find("rx \\r stop") != std::string::npos; }, 3000)) << SimLog();
}

TEST_F(EndToEnd, ExitFromTheMenuWritesTheSixKeys)
{
    StartSimulator({});
    WriteIni(device);
    StartProgram();
    FindMainWindow();
    RunTool("xdotool", {"mousemove", QString::number(mapOrigin.x() + 25), QString::number(mapOrigin.y() - 8), "click", "1"});
    // The open menu covers the top-left corner of the map.
    ASSERT_TRUE(Eventually([&] { return Screenshot().pixel(mapOrigin + QPoint(20, 20)) != kMapColour; }, 5000));
    RunTool("xdotool", {"key", "Down", "Down", "Down", "Return"});
    ASSERT_TRUE(app.waitForFinished(5000)) << "the program ends";
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_EQ(Slurp(ini), "[IP]\r\nIdUDPServer1=127.0.0.1\r\n[Port]\r\nIdUDPServer1=" + std::to_string(logbookPort) +
                              "\r\n[ComPort]\r\nComPort1=" + device.toStdString() + "\r\n[Image]\r\nImage1=" +
                              map.toStdString() + "\r\n[Form]\r\nForm1Top=130\r\nForm1Left=205\r\n");
}

TEST_F(EndToEnd, SavedPortThatIsGoneEndsTheStartWithoutWriting)
{
    WriteIni(dir.filePath("no-such-device"));
    const std::string before = Slurp(ini);
    StartProgram();
    QString box;
    ASSERT_TRUE(Eventually([&] {
        box = RunTool("xdotool", {"search", "--name", "^Virelo$"}).section('\n', 0, 0);
        return !box.isEmpty();
    }, 10000)) << "the error box appears; the program said: " << app.readAll().toStdString();
    EXPECT_TRUE(RunTool("xdotool", {"search", "--name", "^Virelo v1$"}).isEmpty()) << "no main window";
    RunTool("xdotool", {"windowfocus", box});
    RunTool("xdotool", {"key", "Return"});
    ASSERT_TRUE(app.waitForFinished(5000));
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_EQ(Slurp(ini), before);
}

// Before the main window stands there is nothing to save, and an ending
// signal ends the program at once: while the first start's map dialog waits
// for the operator, and while a start-up error box is shown.
TEST_F(EndToEnd, EndingSignalsEndTheProgramBeforeTheWindowStands)
{
    const struct {
        const char* what;
        bool errorBox;
        int signal;
    } cases[] = {{"map dialog", false, SIGTERM}, {"map dialog", false, SIGINT}, {"error box", true, SIGHUP},
                 {"error box", true, SIGTERM}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.signal));
        if (c.errorBox) {
            WriteIni(dir.filePath("no-such-device"));
        } else {
            QFile::remove(ini);  // the first start: no map chosen yet
        }
        const bool hadIni = QFile::exists(ini);
        const std::string before = hadIni ? Slurp(ini) : std::string();
        StartProgram();
        // Qt's own hidden windows carry the program's pid too; wait for the
        // dialog or the box itself.
        const QString title = c.errorBox ? QStringLiteral("^Virelo$") : QStringLiteral("^Открыть$");
        const QStringList search{"search", "--pid", QString::number(app.processId()), "--name", title};
        ASSERT_TRUE(Eventually([&] { return !RunTool("xdotool", search).isEmpty(); }, 10000))
            << "its window appears; the program said: " << app.readAll().toStdString();
        EXPECT_TRUE(RunTool("xdotool", {"search", "--name", "^Virelo v1$"}).isEmpty()) << "no main window yet";
        ::kill(static_cast<pid_t>(app.processId()), c.signal);
        ASSERT_TRUE(app.waitForFinished(5000)) << "the program ends";
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(QFile::exists(ini), hadIni);
        if (hadIni) {
            EXPECT_EQ(Slurp(ini), before) << "nothing saved";
        }
    }
}

// A desktop logging out, a closed terminal or Ctrl+C ends the program the
// way Exit does: the settings of the session are saved.
TEST_F(EndToEnd, EndingSignalsSaveTheSettingsAsExitDoes)
{
    // No controller: what matters here is only how the program ends.
    for (const int number : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(number);
        WriteIni(QString());
        StartProgram();
        FindMainWindow();
        ::kill(static_cast<pid_t>(app.processId()), number);
        ASSERT_TRUE(app.waitForFinished(5000)) << "the program ends";
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_NE(Slurp(ini).find("[Form]\r\nForm1Top=130\r\nForm1Left=205\r\n"), std::string::npos) << Slurp(ini);
    }
}

}  // namespace
}  // namespace virelo
