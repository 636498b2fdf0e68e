// The remote-control page of the real program: its own process under a
// virtual X display with the page on, the rotator simulator (or the test
// playing the controller on a pseudo-terminal) on the serial side, and on
// the other side Debian's headless Chromium driven by puppeteer-core
// (tests/web/browser_check.js) and plain WebSocket clients.

#include "platform/WebPassword.h"
#include "tests/support/cheap_password.h"
#include "tests/support/pty.h"
#include "tests/support/qt_wait.h"
#include "tests/support/virtual_display.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#ifndef VIRELO_BUILD_DIR
#error "VIRELO_BUILD_DIR must name the build tree"
#endif

namespace virelo {
namespace {

using testing_support::Pump;
using testing_support::VirtualDisplay;
using testing_support::WaitUntil;

// The program, the rotator simulator and the shipped map come from the build tree; the browser
// script is taken from the source tree named by kSource.
const QString kBuild = QStringLiteral(VIRELO_BUILD_DIR);
const QString kSource = QStringLiteral(VIRELO_SOURCE_DIR);
// The one password every test logs in with; WriteIni stores only a hash of it, while Login and the
// browser script send it in plain text.
constexpr const char* kPassword = "antenna-42";

// Reads the whole file as raw bytes, so the CRLF line ends of options.ini survive for exact
// comparisons; a file that cannot be opened gives an empty string.
std::string Slurp(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lets the system pick a free loopback port by listening on port 0 and reports it; the probe
// closes when it leaves scope, so the program can bind that port afterwards. If listening fails
// the result is 0.
quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Each test gets a fresh temporary directory holding its own copy of the program, a map and
// options.ini; TearDown ends whatever app and sim still run.
class WebPage : public ::testing::Test {
protected:
    // Declared first, so it is destroyed last: the directory and everything in it goes only after
    // both processes have been ended.
    QTemporaryDir dir;
    QProcess app, sim;
    QString ini, map, device;
    // The HTTP port of the program's page, written into [Web] by WriteIni and used by every
    // request, curl call and WebSocket URL.
    quint16 port = 0;

    void SetUp() override
    {
        // Only Xvfb is required here; the browser test looks for node and chromium itself and
        // skips without them.
        for (const char* tool : {"Xvfb"})
            ASSERT_FALSE(QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) << tool << " is needed";
        ASSERT_TRUE(VirtualDisplay::Get().ok) << "no virtual display";
        ASSERT_TRUE(dir.isValid());
        // The program finds options.ini beside itself, so a private copy gives each test its own
        // settings file.
        ASSERT_TRUE(QFile::copy(kBuild + "/virelo", dir.filePath("virelo")));
        // The copy is made executable for its owner before it is started.
        QFile(dir.filePath("virelo")).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The shipped map when it was built, else a plain one.
        map = dir.filePath("map.bmp");
        // The copy fails when the build has no shipped map; a solid 400 by 400 image is then saved
        // under the same name.
        if (!QFile::copy(kBuild + "/default_map.bmp", map)) {
            QImage plain(400, 400, QImage::Format_RGB888);
            plain.fill(QColor(0x33, 0xCC, 0x99));
            ASSERT_TRUE(plain.save(map, "BMP"));
        }
        // device is only the path at which the simulator will create its link; nothing exists
        // there yet.
        ini = dir.filePath("options.ini");
        device = dir.filePath("rotator");
        // Chosen once per test, so a program restarted within the same test listens on the same
        // port.
        port = FreePort();
    }

    // terminate first lets the program end its own way; kill follows after three seconds, and the
    // last wait reaps a killed process.
    void TearDown() override
    {
        for (QProcess* p : {&app, &sim})
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(3000)) p->kill();
                p->waitForFinished(1000);
            }
    }

    void WriteIni(const QString& comPort, const std::string& extra = {})
    {
        std::ofstream(ini.toStdString(), std::ios::binary)
            << "[IP]\r\nIdUDPServer1=127.0.0.1\r\n[Port]\r\nIdUDPServer1=" << FreePort() << "\r\n[ComPort]\r\nComPort1="
            << comPort.toStdString() << "\r\n[Image]\r\nImage1=" << map.toStdString()
            << "\r\n[Presets]\r\nName1=Юг\r\nAzimuth1=180\r\nName2=Европа\r\nAzimuth2=290\r\n"
            << "[Web]\r\nEnabled=1\r\nAddress=127.0.0.1\r\nPort=" << port
            << "\r\nPasswordHash=" << testing_support::CheapPbkdf2Hash(kPassword, 20000) << "\r\n" << extra;
    }

    // The simulator's stderr goes to sim.log, which the browser test later searches for the frames
    // it received; returns only once the link at `device` exists.
    void StartSimulator(const QStringList& extra)
    {
        sim.setStandardErrorFile(dir.filePath("sim.log"));
        sim.start(kBuild + "/rotator_sim", QStringList{"--link", device} + extra);
        ASSERT_TRUE(sim.waitForStarted());
        ASSERT_TRUE(WaitUntil([&] { return QFile::exists(device); }, 3000));
    }

    // Starts the program under the virtual display and returns only once GET /login answers 200,
    // so a test may use the page right after it.
    void StartProgram()
    {
        QProcessEnvironment env = VirtualDisplay::Get().ProgramEnvironment();
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        // The working directory is kept away from dir, so options.ini can only be found beside the
        // program.
        app.setWorkingDirectory(QDir::tempPath());
        app.start(dir.filePath("virelo"), {});
        ASSERT_TRUE(app.waitForStarted());
        // A refused or failed request yields an empty array, which does not start with the status
        // line, so polling goes on until the 15 seconds pass.
        ASSERT_TRUE(WaitUntil([&] { return Request("GET /login HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                                                   "\r\n\r\n")
                                               .startsWith("HTTP/1.1 200"); },
                              15000))
            << "the page answers; the program said: " << app.readAll().toStdString();
    }

    // Sends raw bytes over a fresh TCP connection and collects the answer until the server closes
    // it; empty when no connection comes within a second, and whatever arrived when the server
    // keeps the connection open past five seconds.
    QByteArray Request(const QByteArray& bytes)
    {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (!WaitUntil([&] { return s.state() == QAbstractSocket::ConnectedState; }, 1000)) return {};
        s.write(bytes);
        QByteArray got;
        // The answer counts as complete only when the server closes the connection; reading inside
        // the loop keeps bytes that arrive before the close.
        WaitUntil([&] {
            got += s.readAll();
            return s.state() == QAbstractSocket::UnconnectedState;
        }, 5000);
        // A last read picks up bytes that came between the final poll and the change of state.
        return got + s.readAll();
    }

    // Posts the password as a form body and returns the session cookie as name=value, ready for a
    // Cookie header; empty when the answer holds no matching Set-Cookie.
    QByteArray Login()
    {
        // kPassword has no characters that need encoding, so the body is password=antenna-42, 19
        // bytes, and Content-Length says 19.
        const QByteArray body = "password=" + QByteArray(kPassword).toPercentEncoding();
        const QByteArray answer = Request("POST /login HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                                          "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        // Only a lower-case hex value followed by ';' matches, so a Set-Cookie without attributes
        // would not be picked up.
        const QRegularExpressionMatch m = QRegularExpression("Set-Cookie: (virelo_session=[0-9a-f]+);").match(QString::fromLatin1(answer));
        return m.hasMatch() ? m.captured(1).toLatin1() : QByteArray();
    }
};

// What the program sends the controller up to the first CR, reading while
// the test's own sockets go on working.
std::string ReadFrame(const testing_support::PseudoTerminal& controller, int ms)
{
    QElapsedTimer t;
    t.start();
    std::string line;
    // Each pass first runs the event loop, so the test's WebSockets keep sending and receiving,
    // then reads from the controller's side; the loop ends on the pass that brings a CR or when ms
    // have passed.
    while (line.find('\r') == std::string::npos && t.elapsed() < ms) {
        QCoreApplication::processEvents();
        line += controller.Read(1, 2);
    }
    // On timeout the bytes so far come back without a CR, so a comparison with a full frame fails.
    return line;
}

// What one page (a WebSocket client) received: the heading of each state, when.
struct Page {
    // Held by pointer because the Page array exists before each socket is made with its origin.
    std::unique_ptr<QWebSocket> socket;
    std::vector<std::pair<qint64, double>> headings;  // ms of `clock`, azimuth
    // Every state message in arrival order; stateTimes holds the clock reading of each at the same
    // index.
    std::vector<QJsonObject> states;
    std::vector<qint64> stateTimes;
};

TEST_F(WebPage, TwoPagesSeeEachReportWithinHalfASecondAndStopReachesTheControllerAtOnce)
{
    // The test itself plays the controller on a pseudo-terminal: it writes heading reports and
    // reads the frames the program sends.
    testing_support::PseudoTerminal controller;
    ASSERT_TRUE(controller.Ok());
    WriteIni(QString::fromStdString(controller.SlavePath()));
    StartProgram();
    const QByteArray cookie = Login();
    ASSERT_FALSE(cookie.isEmpty());
    // One clock for sends and receptions, so every delay is a difference on the same timer.
    QElapsedTimer clock;
    clock.start();
    Page pages[2];
    for (Page& p : pages) {
        // The origin is the page's own address; the curl test shows a foreign Origin is refused
        // with 403.
        p.socket = std::make_unique<QWebSocket>(QStringLiteral("http://127.0.0.1:%1").arg(port));
        // p and clock are captured by reference; both live until the end of the test, past every
        // message.
        QObject::connect(p.socket.get(), &QWebSocket::textMessageReceived, [&p, &clock](const QString& text) {
            const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
            if (m.value("type") != QStringLiteral("state")) return;
            // Only the first rotator is read; a heading is recorded only when the state marks it
            // known, so states before the first report add none.
            const QJsonObject r = m.value("rotators").toArray().at(0).toObject();
            p.states.push_back(m);
            p.stateTimes.push_back(clock.elapsed());
            if (r.value("known").toBool()) p.headings.emplace_back(clock.elapsed(), r.value("azimuth").toDouble());
        });
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
        request.setRawHeader("Cookie", cookie);
        p.socket->open(request);
    }
    // Each page is sent a state as soon as it connects, before any report exists.
    ASSERT_TRUE(WaitUntil([&] { return !pages[0].states.empty() && !pages[1].states.empty(); }, 5000))
        << "both pages get the state on connecting";

    // The controller reports a turning antenna ten times a second.
    std::vector<std::pair<qint64, int>> reports;
    // Thirty reports, 100 to 129, one every 100 ms, so the reports take about three seconds.
    for (int azimuth = 100; azimuth < 130; ++azimuth) {
        char frame[8];
        // Three digits and a CR, e.g. 100 becomes "100\r"; the 8-byte buffer holds those 4
        // characters and the terminator.
        std::snprintf(frame, sizeof frame, "%03d\r", azimuth);
        controller.Write(frame);
        reports.emplace_back(clock.elapsed(), azimuth);
        Pump(100);
    }
    // Extra time for the last report to reach both pages before anything is checked.
    Pump(600);
    const qint64 reportsEnd = clock.elapsed();
    // For each report: when a page first showed it or a later one.
    qint64 worst = 0;
    // A report counts as shown at the first heading received after it was sent that is at least
    // its azimuth, since throttled pushes may skip values; e.g. report 105 sent at 1000 ms and a
    // push of 107 at 1150 ms gives 150 ms.
    for (const Page& p : pages) {
        for (const auto& [sent, azimuth] : reports) {
            qint64 shown = -1;
            for (const auto& [at, heading] : p.headings)
                if (at >= sent && heading >= azimuth) {
                    shown = at;
                    break;
                }
            ASSERT_GE(shown, 0) << "report " << azimuth << " never shown";
            worst = std::max(worst, shown - sent);
        }
        // The final report must be the last heading each page holds, so throttling did not swallow
        // the end value.
        EXPECT_EQ(p.headings.back().second, 129);
    }
    EXPECT_LT(worst, 500) << "ms from a report to both pages";
    std::cout << "[ figure ] report to both pages: at most " << worst << " ms" << std::endl;
    // At most five pushes a second while only the heading moves (and one for
    // the link coming up with the first report).
    const qint64 from = reports.front().first;
    for (const Page& p : pages) {
        const auto pushed = std::count_if(p.stateTimes.begin(), p.stateTimes.end(),
                                          [&](qint64 t) { return t >= from && t <= reportsEnd; });
        // One push per 200 ms plus two: e.g. 3600 ms of reports allows 3600 / 200 + 2 = 20 states.
        EXPECT_LE(pushed, (reportsEnd - from) / 200 + 2) << "states pushed in " << reportsEnd - from << " ms";
        // At least five pushes show the pages followed the moving heading rather than getting one
        // update at the end.
        EXPECT_GE(pushed, 5) << "the heading moved all the time";
    }

    // A turn from one page; STOP from the other reaches the line at once.
    EXPECT_EQ(controller.Read(1, 50), "") << "nothing sent yet";
    // The azimuth travels as a string; the program frames it as three digits and a CR on the line.
    pages[0].socket->sendTextMessage(QStringLiteral("{\"command\":\"turn\",\"rotator\":0,\"azimuth\":\"200\"}"));
    EXPECT_EQ(ReadFrame(controller, 2000), "200\r");
    // STOP is sent only once the other page knows of the turn, so it ends a turn both pages have
    // seen.
    ASSERT_TRUE(WaitUntil([&] { return pages[1].states.back().value("rotators").toArray().at(0).toObject().value("turning").toBool(); }, 2000))
        << "the other page sees the turn";
    // Timed from the send to the CR on the line; ReadFrame runs the event loop, so the message
    // really leaves meanwhile.
    QElapsedTimer stop;
    stop.start();
    pages[1].socket->sendTextMessage(QStringLiteral("{\"command\":\"stop\",\"rotator\":0}"));
    const std::string line = ReadFrame(controller, 2000);
    const qint64 stopMs = stop.elapsed();
    // With the built-in protocol STOP is a bare CR.
    EXPECT_EQ(line, "\r") << "the built-in protocol's STOP";
    EXPECT_LT(stopMs, 200);
    std::cout << "[ figure ] STOP from a page to the controller: " << stopMs << " ms" << std::endl;
    // Checked on the page that did not send STOP, so the end of the turn must have been pushed to
    // others as well.
    EXPECT_TRUE(WaitUntil([&] {
        return !pages[0].states.back().value("rotators").toArray().at(0).toObject().value("turning").toBool();
    }, 2000)) << "STOP ends the turn on every page";
}

// With several rotators the page lists them all, and each page turns the
// one it chose.
TEST_F(WebPage, EveryRotatorIsListedAndAPageTurnsTheOneItChose)
{
    // One pseudo-terminal per rotator: the first is ComPort1, the second is named in [Rotator2].
    testing_support::PseudoTerminal first, second;
    ASSERT_TRUE(first.Ok() && second.Ok());
    WriteIni(QString::fromStdString(first.SlavePath()));
    // Appended after WriteIni's sections: [Sharing] names the first rotator, and [Rotator2] adds a
    // second with its own device and colour.
    std::ofstream(ini.toStdString(), std::ios::binary | std::ios::app)
        << "[Sharing]\r\nN1mmRotorName=Tower\r\n[Rotator2]\r\nName=VHF\r\nDevice=" << second.SlavePath()
        << "\r\nColour=#00A000\r\n";
    StartProgram();
    const QByteArray cookie = Login();
    ASSERT_FALSE(cookie.isEmpty());
    // With a single page, state just keeps the latest state message.
    QWebSocket page(QStringLiteral("http://127.0.0.1:%1").arg(port));
    QJsonObject state;
    QObject::connect(&page, &QWebSocket::textMessageReceived, [&](const QString& text) {
        const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
        if (m.value("type") == QStringLiteral("state")) state = m;
    });
    QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
    request.setRawHeader("Cookie", cookie);
    page.open(request);
    ASSERT_TRUE(WaitUntil([&] { return !state.isEmpty(); }, 5000));
    const QJsonArray rotators = state.value("rotators").toArray();
    // The list follows the settings: the ComPort1 rotator at index 0 under its N1mmRotorName, then
    // Rotator2.
    ASSERT_EQ(rotators.size(), 2);
    EXPECT_EQ(rotators.at(0).toObject().value("name").toString(), QStringLiteral("Tower"));
    EXPECT_EQ(rotators.at(1).toObject().value("name").toString(), QStringLiteral("VHF"));

    // rotator is an index into that list; 75 goes out as "075\r" on the second line only.
    page.sendTextMessage(QStringLiteral("{\"command\":\"turn\",\"rotator\":1,\"azimuth\":\"75\"}"));
    EXPECT_EQ(ReadFrame(second, 2000), "075\r");
    // A short read on the first terminal must bring nothing at all.
    EXPECT_EQ(first.Read(1, 200), "") << "the first rotator is left alone";
    page.sendTextMessage(QStringLiteral("{\"command\":\"stop\",\"rotator\":1}"));
    EXPECT_EQ(ReadFrame(second, 2000), "\r");
}

// A password kept in the older form: the first login rewrites it in
// options.ini as Argon2id, the page opened with that login stays, and the
// program started again takes the new form.
TEST_F(WebPage, ALoginRewritesAnOlderPasswordInTheSettings)
{
    testing_support::PseudoTerminal controller;
    ASSERT_TRUE(controller.Ok());
    WriteIni(QString::fromStdString(controller.SlavePath()));
    // Kept so the check below can see that WriteIni stored the older pbkdf2-sha256 form the login
    // is to replace.
    const std::string before = Slurp(ini);
    ASSERT_NE(before.find("PasswordHash=pbkdf2-sha256$"), std::string::npos);
    StartProgram();
    const QByteArray cookie = Login();
    ASSERT_FALSE(cookie.isEmpty());
    QWebSocket page(QStringLiteral("http://127.0.0.1:%1").arg(port));
    bool open = false, closed = false;
    QObject::connect(&page, &QWebSocket::connected, [&] { open = true; });
    QObject::connect(&page, &QWebSocket::disconnected, [&] { closed = true; });
    QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
    request.setRawHeader("Cookie", cookie);
    page.open(request);
    // The page is open before the rewrite is awaited, so the check after it can show that an open
    // session survives the rewrite.
    ASSERT_TRUE(WaitUntil([&] { return open; }, 5000));
    // Nothing else reports the rewrite, so the file is polled until the Argon2id form with these
    // parameters appears.
    ASSERT_TRUE(WaitUntil([&] { return Slurp(ini).find("PasswordHash=$argon2id$v=19$m=19456,t=2,p=1$") != std::string::npos; },
                          5000))
        << Slurp(ini);
    EXPECT_EQ(Slurp(ini).find("pbkdf2-sha256"), std::string::npos) << "the older form is gone";
    // Half a second for any close to arrive before checking that the page stayed open.
    Pump(500);
    EXPECT_FALSE(closed) << "nobody is logged out by it";

    // Restarted on the same port with a settings file that now holds only the new form.
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(5000));
    StartProgram();
    EXPECT_FALSE(Login().isEmpty()) << "the same password opens the page";
}

// curl against the real program bound to every address (reached through
// 127.0.0.1 only): no session, a foreign Host or Origin and oversized
// requests are refused; without a password the page does not start there.
TEST_F(WebPage, CurlFindsThePageClosedBeyondLoopback)
{
    const QString curlPath = QStandardPaths::findExecutable(QStringLiteral("curl"));
    ASSERT_FALSE(curlPath.isEmpty()) << "curl is needed";
    testing_support::PseudoTerminal controller;
    ASSERT_TRUE(controller.Ok());
    // Makes the page bind every address; without a password the hash line and all after it are
    // erased, which is only that key because WriteIni writes it last.
    const auto everyAddress = [&](bool password) {
        WriteIni(QString::fromStdString(controller.SlavePath()));
        std::string text = Slurp(ini);
        text.replace(text.find("Address=127.0.0.1"), 17, "Address=0.0.0.0");
        if (!password) text.erase(text.find("PasswordHash="));
        std::ofstream(ini.toStdString(), std::ios::binary | std::ios::trunc) << text;
    };
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    // curl prints only the status code; 000 means no HTTP answer came, as when nothing listens or
    // the time limit passes.
    const auto curl = [&](const QStringList& args) {
        QProcess p;
        p.start(curlPath, QStringList{"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "5"} + args);
        p.waitForFinished(10000);
        return QString::fromLatin1(p.readAllStandardOutput());
    };

    everyAddress(true);
    StartProgram();
    EXPECT_EQ(curl({base + "/"}), "401") << "no session";
    EXPECT_EQ(curl({base + "/map.png"}), "401");
    EXPECT_EQ(curl({base + "/login"}), "200");
    // 421 for a Host naming another site, although the connection itself came through 127.0.0.1.
    EXPECT_EQ(curl({"-H", "Host: rebound.example", base + "/login"}), "421") << "a foreign Host";
    // A 10000-byte header, a 3000-character path and a declared 100000-byte body each get their
    // own refusal: 431, 414 and 413.
    EXPECT_EQ(curl({"-H", "X-Big: " + QString(10000, 'x'), base + "/login"}), "431");
    EXPECT_EQ(curl({base + "/" + QString(3000, 'a')}), "414");
    EXPECT_EQ(curl({"-H", "Content-Length: 100000", "-X", "POST", base + "/login"}), "413");
    const QString cookie = QString::fromLatin1(Login());
    ASSERT_FALSE(cookie.isEmpty());
    // A complete WebSocket upgrade with a valid session, so only the Origin added below decides
    // the 403.
    const QStringList upgrade{"-H", "Connection: Upgrade", "-H", "Upgrade: websocket", "-H",
                              "Sec-WebSocket-Version: 13", "-H", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
                              "-H", "Cookie: " + cookie};
    EXPECT_EQ(curl(upgrade + QStringList{"-H", "Origin: http://evil.example", base + "/ws"}), "403") << "Origin";
    EXPECT_EQ(curl({"-H", "Cookie: " + cookie, base + "/"}), "200") << "the session opens the page";
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(5000));

    everyAddress(false);
    // Started by hand rather than through StartProgram, which would wait for a page that must not
    // come up.
    QProcessEnvironment env = VirtualDisplay::Get().ProgramEnvironment();
    app.setProcessEnvironment(env);
    app.start(dir.filePath("virelo"), {});
    ASSERT_TRUE(app.waitForStarted());
    Pump(3000);  // the window stands and would be listening by now
    EXPECT_EQ(app.state(), QProcess::Running) << "the program runs on, with the page off";
    // Still running yet answering nothing: the page stays off while the rest of the program goes
    // on.
    EXPECT_EQ(curl({base + "/login"}), "000") << "nothing listens without a password";
}

TEST_F(WebPage, ABrowserLogsInClicksTheMapTurnsToAPresetAndStops)
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty() || !QFile::exists(QStringLiteral("/usr/bin/chromium")))
        GTEST_SKIP() << "node or /usr/bin/chromium missing: scripts/install-deps.sh --test installs them";
    // The simulator starts at 90 degrees, which the script's "heading shown" step expects as 090.
    StartSimulator({"--heading", "90", "--speed", "30", "--interval", "100"});
    // ParkAzimuth gives the page's park action its target, reported by the script's "park shown"
    // step as 270.
    WriteIni(device, "[Controller]\r\nParkAzimuth=270\r\n");
    StartProgram();

    QProcess browser;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // NODE_PATH lets node find puppeteer-core in the modules directory the build names.
    env.insert(QStringLiteral("NODE_PATH"), QStringLiteral(VIRELO_NODE_MODULES));
    browser.setProcessEnvironment(env);
    const QString screenshot = dir.filePath("web.png");
    // The script gets the page's URL, the password, a fresh Chromium profile directory and a path
    // for its screenshot.
    browser.start(node, {kSource + "/tests/web/browser_check.js", QStringLiteral("http://127.0.0.1:%1").arg(port),
                         QString::fromLatin1(kPassword), dir.filePath("chromium-profile"), screenshot});
    ASSERT_TRUE(browser.waitForStarted());
    // The whole browser run, with its waits for the antenna to arrive, may take up to 90 seconds.
    ASSERT_TRUE(WaitUntil([&] { return browser.state() == QProcess::NotRunning; }, 90000)) << "the browser run ends";
    const QString out = QString::fromUtf8(browser.readAllStandardOutput());
    const QString err = QString::fromUtf8(browser.readAllStandardError());
    // Exit code 77 from the script is taken as a skip, with its stderr as the reason.
    if (browser.exitCode() == 77) GTEST_SKIP() << err.toStdString();
    ASSERT_EQ(browser.exitCode(), 0) << out.toStdString() << err.toStdString();

    std::map<QString, QJsonObject> steps;
    // The script prints one JSON object per line, each with a step name; a later line with the
    // same step replaces the earlier one.
    for (const QString& l : out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject o = QJsonDocument::fromJson(l.toUtf8()).object();
        steps[o.value("step").toString()] = o;
        EXPECT_NE(o.value("step").toString(), QStringLiteral("page error")) << l.toStdString();
    }
    ASSERT_TRUE(steps.count("done")) << out.toStdString();
    EXPECT_TRUE(steps["login page"].value("url").toString().endsWith("/login"));
    EXPECT_EQ(steps["heading shown"].value("heading").toString(), QStringLiteral("090"));
    EXPECT_EQ(steps["heading shown"].value("link").toString(), QStringLiteral("Связь есть"));
    EXPECT_EQ(steps["heading shown"].value("presets").toArray().at(0).toString(), QStringLiteral("Юг 180°"));
    EXPECT_EQ(steps["map click shown"].value("target").toString(), QStringLiteral("044")) << "as a desktop click there";
    EXPECT_GT(steps["lines drawn"].value("red").toInt(), 50) << "the heading line";
    EXPECT_GT(steps["lines drawn"].value("blue").toInt(), 50) << "the target line";
    EXPECT_EQ(steps["arrived"].value("heading").toString(), QStringLiteral("044"));
    EXPECT_EQ(steps["preset shown"].value("target").toString(), QStringLiteral("180"));
    EXPECT_NE(steps["stopped"].value("heading").toString(), QStringLiteral("180")) << "stopped on the way";
    EXPECT_TRUE(steps["stopped"].value("target").isNull()) << "no target after STOP";
    EXPECT_EQ(steps["typed shown"].value("target").toString(), QStringLiteral("120"));
    EXPECT_EQ(steps["park shown"].value("target").toString(), QStringLiteral("270"));
    EXPECT_TRUE(steps["stopped by Esc"].value("target").isNull());

    // What the controller received, in order.
    const std::string log = Slurp(dir.filePath("sim.log"));
    // Each search starts where the previous frame was found, so the frames must come in this
    // order: click, preset, stop, typed, park, then the stop from Esc; a missing one makes every
    // later search fail as well.
    const auto click = log.find("rx 044\\r turn");
    const auto preset = log.find("rx 180\\r turn", click);
    const auto stop = log.find("rx \\r stop", preset);
    ASSERT_NE(click, std::string::npos) << log;
    ASSERT_NE(preset, std::string::npos) << log;
    ASSERT_NE(stop, std::string::npos) << log;
    const auto typed = log.find("rx 120\\r turn", stop);
    const auto park = log.find("rx 270\\r turn", typed);
    ASSERT_NE(typed, std::string::npos) << log;
    ASSERT_NE(park, std::string::npos) << log;
    EXPECT_NE(log.find("rx \\r stop", park), std::string::npos) << "Esc on the page is STOP: " << log;
    // The simulator's clock of day against the browser's press of STOP.
    const auto stamp = log.rfind('[', stop);
    const QTime received = QTime::fromString(QString::fromStdString(log.substr(stamp + 1, 12)), "hh:mm:ss.zzz");
    // The script's t is milliseconds since the epoch, turned into a local time of day to compare
    // with the simulator's clock.
    const QTime pressed = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(steps["pressing STOP"].value("t").toDouble())).time();
    ASSERT_TRUE(received.isValid());
    const int ms = pressed.msecsTo(received);
    // A few milliseconds below zero are allowed, since the two times are taken by different
    // processes.
    EXPECT_GE(ms, -5);
    EXPECT_LT(ms, 1000) << "browser press to controller, ms";
    std::cout << "[ figure ] STOP pressed in Chromium to the controller's line: " << ms << " ms" << std::endl;

    ASSERT_TRUE(QFile::exists(screenshot));
    // Kept for the guide when asked for (VIRELO_WEB_SCREENSHOT=path).
    const QString keep = qEnvironmentVariable("VIRELO_WEB_SCREENSHOT");
    // Any older file at the requested path is removed first, since QFile::copy does not overwrite.
    if (!keep.isEmpty()) {
        QFile::remove(keep);
        QFile::copy(screenshot, keep);
    }
}

}  // namespace
}  // namespace virelo
