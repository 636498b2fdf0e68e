// Azimuth and elevation in the main window: an az/el controller (the
// simulator's GS-232B dialect through Hamlib, and Hamlib's dummy) turned
// from the operating panel, by a tracker speaking to the rotctld server as
// gpredict does (a decimal comma, a pass over the top with elevations past
// 90), and by the tracking window following the Moon and a satellite pass in
// accelerated time.

#include "tests/support/iss_elements.h"
#include "tests/support/angles.h"
#include "tests/support/event_loop_pauses.h"
#include "tests/support/process_memory.h"
#include "tests/support/simulator.h"
#include "tests/ui/window_fixture.h"

#include "core/ini.h"
#include "core/locator.h"
#include "core/passes.h"
#include "platform/Ephemeris.h"
#include "platform/RotctldServer.h"
#include "ui/OperatingPanel.h"
#include "station/RotatorSharing.h"
#include "station/Station.h"
#include "station/StationRotator.h"
#include "ui/SkyViews.h"
#include "ui/TrackingWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>

#include <cmath>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace virelo {
namespace {

using test_samples::AngleDiff;

using test_samples::kIss1;
using test_samples::kIss2;

using namespace testing_support;
using namespace std::chrono_literals;

class AzElTest : public WindowTest {
protected:
    QString SimLog() const
    {
        QFile f(QString::fromStdString((scratch / "sim.log").string()));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The turn commands the simulator received, in order ("W174 045").
    QStringList Received(const QString& pattern) const
    {
        QStringList out;
        QRegularExpression re(QStringLiteral("rx (") + pattern + QStringLiteral(")\\\\r"));
        for (auto it = re.globalMatch(SimLog()); it.hasNext();) out << it.next().captured(1);
        return out;
    }
    // The simulator as a fast GS-232B az/el controller that turns over the
    // top, driven through Hamlib's model 603.
    void StartAzEl(Simulator& sim, const std::string& extra = {})
    {
        ASSERT_TRUE(sim.Start({"--dialect", "gs232b", "--heading", "100", "--speed", "60", "--elevation-speed", "40",
                               "--max-elevation", "180"},
                              QString::fromStdString((scratch / "sim.log").string())));
        WriteIni("[Image]\r\nImage1=" + WriteMap("home.bmp", 400, 400, 0xFFFFFF) +
                 "\r\n[Controller]\r\nKind=hamlib\r\nModel=603\r\nDevice=" + (scratch / "gs232b").string() + "\r\n" +
                 extra);
        Build();
        ASSERT_TRUE(WaitUntil([&] { return form1->session().HeadingKnown(); }, 10000)) << Label(form1->Label1);
        ASSERT_TRUE(form1->session().Limits().HasElevation());
    }
    // The simulator, with the station at KO85UT; the station's place.
    LatLon StartInMoscow(Simulator& sim)
    {
        StartAzEl(sim, "[Station]\r\nLocator=KO85UT\r\n");
        LatLon station{};
        EXPECT_TRUE(LocatorToLatLon("KO85UT", station));
        return station;
    }
    static constexpr TrackTime kMoonDay{std::chrono::seconds(1797379200)};  // 2026-12-15 00:00 UTC
    // The first hour of that day with the Moon at least 20 degrees up.
    static TrackTime MoonUp(const LatLon& station)
    {
        TrackTime at = kMoonDay;
        for (int hour = 0; hour < 24 && MoonPosition(at, {station, 0}).elevation < 20; ++hour) at += 1h;
        return at;
    }
    // The pass table once the search on the worker thread has answered.
    static bool WaitForPasses(TrackingWindow* window, int ms = 60000)
    {
        return WaitUntil(
            [&] {
                const QTableWidgetItem* first = window->PassTable->item(0, 0);
                return !first || first->text() != QStringLiteral("считаю пролёты…");
            },
            ms);
    }
    bool WaitForHeading(AzEl want, int ms = 15000)
    {
        return WaitUntil(
            [&] {
                const AzEl at = form1->session().MapHeading();
                return form1->session().HeadingKnown() && AngleDiff(at.azimuth, want.azimuth) <= 1 &&
                       std::fabs(at.elevation - want.elevation) <= 1;
            },
            ms);
    }
};

// A tracker's line protocol over one connection, as gpredict keeps it.
class TrackerClient {
public:
    explicit TrackerClient(quint16 port)
    {
        socket_.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(WaitUntil([&] { return socket_.state() == QAbstractSocket::ConnectedState; }));
    }
    // Sends `line` and returns the reply of `lines` lines.
    QString Ask(const QByteArray& line, int lines = 1)
    {
        socket_.write(line);
        QString reply;
        WaitUntil([&] {
            reply += QString::fromUtf8(socket_.readAll());
            return reply.count(QLatin1Char('\n')) >= lines;
        });
        return reply;
    }

private:
    QTcpSocket socket_;
};

TEST_F(AzElTest, BothAxesTurnFromThePanelAndFromATrackerThroughTheServer)
{
    Simulator sim(QString::fromStdString((scratch / "gs232b").string()));
    const quint16 port = FreeTcpPort();
    StartAzEl(sim, "[Sharing]\r\nRotctldEnabled=1\r\nRotctldPort=" + std::to_string(port) + "\r\n");

    // The panel shows the elevation and takes one beside the azimuth.
    form1->ShowPanel(true);
    OperatingPanel* panel = form1->Panel();
    ASSERT_TRUE(panel->Elevation->isVisible());
    EXPECT_EQ(panel->AzimuthEdit->nextInFocusChain(), panel->ElevationEdit) << "Tab goes on to the elevation";
    panel->AzimuthEdit->setText(QStringLiteral("200"));
    panel->ElevationEdit->setText(QStringLiteral("30"));
    QTest::keyClick(panel->ElevationEdit, Qt::Key_Return);
    EXPECT_EQ(panel->MessageLine->text(), QString());
    ASSERT_TRUE(WaitForHeading({200, 30})) << panel->ElevationReadout->text().toStdString();
    EXPECT_TRUE(Received(QStringLiteral("W\\d+ \\d+")).contains(QStringLiteral("W200 030")));
    EXPECT_EQ(panel->ElevationReadout->text(), QStringLiteral("УМ 30,0°"));
    EXPECT_EQ(panel->Elevation->Elevation(), std::optional<double>(30));

    // gpredict under a locale with a decimal comma, polling with p.
    TrackerClient gpredict(port);
    EXPECT_EQ(gpredict.Ask("P 174,46 45,00\n"), QStringLiteral("RPRT 0\n"));
    ASSERT_TRUE(WaitUntil([&] { return gpredict.Ask("p\n", 2) == QStringLiteral("174.00\n45.00\n"); }, 15000));
    EXPECT_TRUE(Received(QStringLiteral("W\\d+ \\d+")).contains(QStringLiteral("W174 045")));

    // A pass over the top: the server hears the mechanism, the window shows
    // where the antenna points.
    EXPECT_EQ(gpredict.Ask("P 354,00 120,00\n"), QStringLiteral("RPRT 0\n"));
    ASSERT_TRUE(WaitUntil([&] { return gpredict.Ask("p\n", 2) == QStringLiteral("354.00\n120.00\n"); }, 15000));
    EXPECT_TRUE(WaitForHeading({174, 60}, 2000));
    EXPECT_EQ(form1->session().CurrentAzimuth, 174) << "the map's red line points where the antenna looks";
    EXPECT_EQ(panel->ElevationReadout->text(), QStringLiteral("УМ 60,0°  (через зенит)"));
    EXPECT_EQ(gpredict.Ask("P 354 181\n"), QStringLiteral("RPRT -1\n")) << "past the elevation range";
    EXPECT_NE(gpredict.Ask("\\dump_state\n", 9).indexOf(QStringLiteral("max_el=180.000000\n")), -1);
}

// Hamlib's dummy has elevation 0..90; Hamlib's own rotctl turns it through
// the window's server, and a pass over the top is refused, not clipped.
TEST_F(AzElTest, HamlibsDummyTurnsBothAxesForRotctl)
{
    const QString rotctl = QStandardPaths::findExecutable(QStringLiteral("rotctl"));
    ASSERT_FALSE(rotctl.isEmpty()) << "Hamlib's rotctl (libhamlib-utils) must be installed";
    const quint16 port = FreeTcpPort();
    WriteIni("[Image]\r\nImage1=" + WriteMap("home.bmp", 400, 400, 0xFFFFFF) +
             "\r\n[Controller]\r\nKind=hamlib\r\nModel=1\r\n[Sharing]\r\nRotctldEnabled=1\r\nRotctldPort=" +
             std::to_string(port) + "\r\n");
    Build();
    ASSERT_TRUE(WaitUntil([&] { return form1->session().HeadingKnown(); }, 10000));
    const auto run = [&](const QStringList& commands) {
        QProcess process;
        process.start(rotctl, QStringList{"-m", "2", "-r", QStringLiteral("127.0.0.1:%1").arg(port)} + commands);
        EXPECT_TRUE(WaitUntil([&] { return process.state() == QProcess::NotRunning; }, 15000));
        return QString::fromUtf8(process.readAllStandardOutput());
    };
    run({"P", "15", "12"});
    ASSERT_TRUE(WaitUntil([&] { return run({"p"}) == QStringLiteral("15.00\n12.00\n"); }, 30000))
        << run({"p"}).toStdString();
    EXPECT_NEAR(form1->session().MapHeading().elevation, 12, 0.01);
    TrackerClient raw(port);
    EXPECT_EQ(raw.Ask("P 195 100\n"), QStringLiteral("RPRT -1\n"));
}

// gpredict's pattern through a whole pass: a set_pos a second (here ten a
// second) in the decimal-comma form of a Russian locale, a p poll after
// each, one connection throughout. The controller takes the targets in
// order (the latest wins while one is on its way) and ends where the pass
// ends; over the top on a controller whose elevation goes to 180, to 90 on
// Hamlib's dummy.
TEST_F(AzElTest, AWholePassInGpredictsPatternIsFollowedInOrder)
{
    struct Step {
        int azimuth, elevation;
    };
    const auto pass = [](int from, int count, int azimuthStep, int elevationStep) {
        std::vector<Step> steps;
        for (int i = 0; i < count; ++i) steps.push_back({from + i * azimuthStep, 10 + i * elevationStep});
        return steps;
    };
    const quint16 port = FreeTcpPort();
    const std::string sharing = "[Sharing]\r\nRotctldEnabled=1\r\nRotctldPort=" + std::to_string(port) + "\r\n";
    for (const bool dummy : {false, true}) {
        SCOPED_TRACE(dummy ? "Hamlib's dummy" : "GS-232B simulator");
        Simulator sim(QString::fromStdString((scratch / "gs232b").string()));
        if (dummy) {
            WriteIni("[Image]\r\nImage1=" + WriteMap("home.bmp", 400, 400, 0xFFFFFF) +
                     "\r\n[Controller]\r\nKind=hamlib\r\nModel=1\r\n" + sharing);
            Build();
            ASSERT_TRUE(WaitUntil([&] { return form1->session().HeadingKnown(); }, 10000));
        } else {
            StartAzEl(sim, sharing);
        }
        // Over the top on the simulator (to 130), up to 80 on the dummy
        // (near where it rests: it turns slowly).
        const std::vector<Step> steps = dummy ? pass(5, 25, 1, 3) : pass(150, 31, 2, 4);
        TrackerClient gpredict(port);
        for (const Step& step : steps) {
            const QByteArray set = QStringLiteral("P %1,00 %2,00\n").arg(step.azimuth).arg(step.elevation).toLatin1();
            ASSERT_EQ(gpredict.Ask(set), QStringLiteral("RPRT 0\n")) << set.toStdString();
            const QStringList at = gpredict.Ask("p\n", 2).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            ASSERT_EQ(at.size(), 2);
            bool azOk = false, elOk = false;
            const double az = at[0].toDouble(&azOk), el = at[1].toDouble(&elOk);
            EXPECT_TRUE(azOk && elOk && az >= 0 && az <= 360 && el >= 0 && el <= 180) << at.join(' ').toStdString();
            Pump(100);
        }
        const Step last = steps.back();
        const QString end = QStringLiteral("%1.00\n%2.00\n").arg(last.azimuth).arg(last.elevation);
        ASSERT_TRUE(WaitUntil([&] { return gpredict.Ask("p\n", 2) == end; }, 30000))
            << "the pass ends where it should: " << gpredict.Ask("p\n", 2).toStdString();
        if (!dummy) {
            // Each target at most once, in the order sent, the last one last.
            QStringList sent;
            for (const Step& step : steps)
                sent << QString::asprintf("W%03d %03d", step.azimuth, step.elevation);
            const QStringList got = Received(QStringLiteral("W\\d+ \\d+"));
            qsizetype next = 0;
            for (const QString& w : got) {
                const qsizetype at = sent.indexOf(w, next);
                if (at < 0) continue;  // the turn from before the pass
                next = at + 1;
            }
            EXPECT_EQ(next, sent.size()) << got.join(", ").toStdString();
            QStringList inPass;
            for (const QString& w : got)
                if (sent.contains(w)) inPass << w;
            for (qsizetype i = 1; i < inPass.size(); ++i)
                EXPECT_LT(sent.indexOf(inPass[i - 1]), sent.indexOf(inPass[i])) << "in order: " << inPass.join(", ").toStdString();
            EXPECT_TRUE(WaitForHeading({std::fmod(last.azimuth + 180.0, 360.0), 180.0 - last.elevation}, 2000))
                << "the window shows where the antenna looks";
        }
        form1->close();
        form1.reset();
    }
}

// The Moon stands where libnova says; the tracking window sends the antenna
// there at once when it is up.
TEST_F(AzElTest, TheTrackingWindowPointsAtTheMoon)
{
    Simulator sim(QString::fromStdString((scratch / "gs232b").string()));
    const LatLon station = StartInMoscow(sim);
    // The Moon is well up over Moscow then (about 35 degrees).
    const TrackTime now = MoonUp(station);
    const SkyPosition moon = MoonPosition(now, {station, 0});
    ASSERT_GE(moon.elevation, 20);

    form1->N13->trigger();
    TrackingWindow* window = form1->Tracking();
    ASSERT_TRUE(window->isVisible());
    window->SetClock([&] { return now; });
    window->ObjectChoice->setCurrentIndex(0);
    window->ThresholdEdit->setText(QStringLiteral("3"));
    window->StartButton->click();
    ASSERT_TRUE(window->Tracking()) << window->PhaseLine->text().toStdString();
    ASSERT_TRUE(WaitForHeading({moon.azimuth, moon.elevation})) << window->PhaseLine->text().toStdString();
    EXPECT_TRUE(window->PhaseLine->text().startsWith(QStringLiteral("Луна: сопровождение")))
        << window->PhaseLine->text().toStdString();
    EXPECT_LT(AngleDiff(window->Sky->Object()->azimuth, moon.azimuth), 0.01);
    ASSERT_TRUE(window->Sky->Antenna());

    // The operator's STOP ends tracking.
    form1->BitBtn1->click();
    window->Tick();
    EXPECT_FALSE(window->Tracking());
    EXPECT_EQ(window->PhaseLine->text(), QStringLiteral("Слежение остановлено: антенну повернули или остановили вручную"));
    form1->close();
    const std::string saved = ReadIni();
    EXPECT_NE(saved.find("[Tracking]\r\nThreshold=3\r\n"), std::string::npos) << saved;
}

// Hamlib's dummy (elevation 0..90) follows the Moon from the tracking
// window too: both of its axes move toward it.
TEST_F(AzElTest, HamlibsDummyTurnsBothAxesForTheTrackingWindow)
{
    WriteIni("[Image]\r\nImage1=" + WriteMap("home.bmp", 400, 400, 0xFFFFFF) +
             "\r\n[Controller]\r\nKind=hamlib\r\nModel=1\r\n[Station]\r\nLocator=KO85UT\r\n");
    Build();
    ASSERT_TRUE(WaitUntil([&] { return form1->session().HeadingKnown(); }, 10000));
    LatLon station;
    ASSERT_TRUE(LocatorToLatLon("KO85UT", station));
    const TrackTime now = MoonUp(station);
    const SkyPosition moon = MoonPosition(now, {station, 0});
    ASSERT_GE(moon.elevation, 20);
    const AzEl start = form1->session().MapHeading();

    form1->N13->trigger();
    TrackingWindow* window = form1->Tracking();
    window->SetClock([&] { return now; });
    window->ObjectChoice->setCurrentIndex(0);
    window->StartButton->click();
    ASSERT_TRUE(window->Tracking()) << window->PhaseLine->text().toStdString();
    EXPECT_LT(AngleDiff(form1->session().Target().azimuth, moon.azimuth), 0.5);
    EXPECT_NEAR(form1->session().Target().elevation, moon.elevation, 0.5);
    // The dummy turns a few degrees a second: both axes on their way is enough.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const AzEl at = form1->session().MapHeading();
            return AngleDiff(at.azimuth, start.azimuth) >= 3 && at.elevation - start.elevation >= 3;
        },
        20000))
        << "heading " << form1->session().MapHeading().azimuth << "/" << form1->session().MapHeading().elevation;
    window->StopTracking();
}

// Refraction, off unless chosen, lifts the object near the horizon; the
// choice is kept once tracking starts with it.
TEST_F(AzElTest, RefractionChosenInTheTrackingWindowLiftsTheObjectAndIsKept)
{
    Simulator sim(QString::fromStdString((scratch / "gs232b").string()));
    const LatLon station = StartInMoscow(sim);
    TrackTime now = kMoonDay;
    const auto low = [&] {
        const double e = MoonPosition(now, {station, 0}).elevation;
        return e > 0.5 && e < 3;
    };
    for (int step = 0; step < 48 * 12 && !low(); ++step) now += 5min;
    ASSERT_TRUE(low()) << "the Moon rises or sets within two days";

    form1->N13->trigger();
    TrackingWindow* window = form1->Tracking();
    window->SetClock([&] { return now; });
    window->ObjectChoice->setCurrentIndex(0);
    EXPECT_FALSE(window->RefractionCheck->isChecked()) << "off by default";
    window->Tick();
    ASSERT_TRUE(window->Sky->Object());
    const double geometric = MoonPosition(now, {station, 0}).elevation;
    EXPECT_NEAR(window->Sky->Object()->elevation, geometric, 0.01);

    window->RefractionCheck->click();
    window->Tick();
    const double refracted = MoonPosition(now, {station, 0}, {.refraction = true}).elevation;
    EXPECT_GT(refracted - geometric, 0.2) << "near the horizon refraction lifts by a few tenths of a degree";
    EXPECT_NEAR(window->Sky->Object()->elevation, refracted, 0.01);

    window->StartButton->click();
    ASSERT_TRUE(window->Tracking()) << window->PhaseLine->text().toStdString();
    window->StopButton->click();
    form1->close();
    EXPECT_EQ(IniReadValue(ReadIni(), "Tracking", "Refraction", ""), "1");
}

// A satellite pass run in accelerated time: the controller gets the AOS
// position at the horizon first, then the pass, then STOP after LOS.
TEST_F(AzElTest, TheTrackingWindowFollowsASatellitePassInAcceleratedTime)
{
    Simulator sim(QString::fromStdString((scratch / "gs232b").string()));
    const LatLon station = StartInMoscow(sim);
    const std::string tle = (scratch / "iss.txt").string();
    std::ofstream(tle) << "ISS (ZARYA)\n" << kIss1 << "\n" << kIss2 << "\n";

    const Tle set = ParseTle("ISS", kIss1, kIss2).tle;
    const Sgp4 model(set);
    const auto passes = NextPasses(model, ObserverAt(station), set.epoch).passes;
    const auto pass = std::find_if(passes.begin(), passes.end(),
                                   [](const Pass& p) { return p.maxElevationDeg > 30 && !p.upAtStart; });
    ASSERT_NE(pass, passes.end());

    TrackTime now = pass->aos - 3min;
    form1->N13->trigger();
    TrackingWindow* window = form1->Tracking();
    window->SetClock([&] { return now; });
    window->LoadTleFile(QString::fromStdString(tle));
    window->ObjectChoice->setCurrentIndex(2);
    EXPECT_EQ(window->SatelliteChoice->currentText(), QStringLiteral("ISS (ZARYA)"));
    EXPECT_FALSE(window->TleStatus->text().contains(QStringLiteral("старше 14 суток")));
    ASSERT_TRUE(WaitForPasses(window));
    ASSERT_GE(window->PassTable->rowCount(), 1);
    EXPECT_FALSE(window->Sky->Path().empty()) << "the pass is drawn on the sky";
    window->StartButton->click();
    ASSERT_TRUE(window->Tracking());

    // The clock runs ahead only once the controller has the newest turn:
    // Hamlib's worker sends the latest target it holds, and on a busy
    // machine it would otherwise skip the pass's top while the tracker
    // raced through it. What the tracker asks, and in which order, is what
    // counts here.
    bool sawTracking = false;
    while (now < pass->los + 30s) {
        now += 2s;
        const AzEl before = form1->session().Target();
        const qsizetype sent = Received(QStringLiteral("W\\d+ \\d+")).size();
        window->Tick();
        sawTracking |= window->PhaseLine->text().contains(QStringLiteral("сопровождение"));
        const AzEl after = form1->session().Target();
        if (after.azimuth != before.azimuth || after.elevation != before.elevation)
            WaitUntil([&] { return Received(QStringLiteral("W\\d+ \\d+")).size() > sent; }, 5000);
        Pump(10);
    }
    WaitUntil([&] { return Received(QStringLiteral("W\\d+ \\d+|S")).endsWith(QStringLiteral("S")); }, 5000);
    EXPECT_TRUE(sawTracking);
    const QStringList turns = Received(QStringLiteral("W\\d+ \\d+|S"));
    ASSERT_GE(turns.size(), 10) << SimLog().toStdString();
    // The AOS position at the horizon first (Hamlib sends whole degrees).
    const QString first = turns.front();
    EXPECT_TRUE(first.endsWith(QStringLiteral(" 000"))) << first.toStdString();
    EXPECT_LE(AngleDiff(first.mid(1, 3).toDouble(), pass->aosAzimuthDeg), 1) << first.toStdString();
    // The elevation climbs to the pass's top and comes down again.
    int highest = 0;
    for (const QString& t : turns)
        if (t.startsWith(QLatin1Char('W'))) highest = std::max(highest, t.mid(5, 3).toInt());
    EXPECT_NEAR(highest, std::min(pass->maxElevationDeg, 90.0), 3);
    EXPECT_EQ(turns.back(), QStringLiteral("S")) << "stopped after LOS";
    EXPECT_TRUE(window->Tracking()) << "and waiting for the next pass";

    // Elements a month old are flagged.
    now = set.epoch + 30 * 24h;
    window->LoadTleFile(QString::fromStdString(tle));
    EXPECT_TRUE(window->TleStatus->text().contains(QStringLiteral("старше 14 суток")));
}

// A satellite the model can no longer place (it has decayed) is told as
// such, not waited for.
TEST_F(AzElTest, ADecayedSatelliteIsToldAndNotTracked)
{
    WriteIni("[Image]\r\nImage1=" + WriteMap("home.bmp", 400, 400, 0xFFFFFF) +
             "\r\n[Station]\r\nLocator=KO85UT\r\n[Tracking]\r\nObject=satellite\r\n");
    Build();
    // From the official verification set: a perigee below the ground, lost
    // within the hour after its epoch (2005-11-29 00:29 UTC).
    const std::string file = (scratch / "decaying.txt").string();
    std::ofstream(file, std::ios::binary)
        << "SL-12 R/B\n"
           "1 28872U 05037B   05333.02012661  .25992681  00000-0  24476-3 0  1534\n"
           "2 28872  96.4736 157.9986 0303955 244.0492 110.6523 16.46015938 10708\n";
    using namespace std::chrono;
    const TrackTime later = sys_days{year{2005} / November / 29} + 1h + 24min;  // 55 min after the epoch
    TrackingWindow* window = form1->Tracking();
    window->SetClock([&] { return later; });
    window->LoadTleFile(QString::fromStdString(file));
    window->Tick();
    EXPECT_TRUE(window->ObjectReadout->text().contains(QStringLiteral("сошёл с орбиты")))
        << window->ObjectReadout->text().toStdString();
    EXPECT_FALSE(window->Sky->Object());
    window->StartButton->click();
    EXPECT_FALSE(window->Tracking());
    EXPECT_TRUE(window->PhaseLine->text().contains(QStringLiteral("сошёл с орбиты")))
        << window->PhaseLine->text().toStdString();
}

TEST_F(AzElTest, AFileWithoutElementsIsToldAndNothingIsTracked)
{
    WriteIni("[Image]\r\nImage1=" + WriteMap("home.bmp", 400, 400, 0xFFFFFF) +
             "\r\n[Station]\r\nLocator=KO85UT\r\n[Tracking]\r\nObject=satellite\r\n");
    Build();
    const std::string junk = (scratch / "junk.txt").string();
    std::ofstream(junk, std::ios::binary) << std::string("\x00\xff\x01 not a TLE\n1 2 3\n", 20);
    TrackingWindow* window = form1->Tracking();
    window->LoadTleFile(QString::fromStdString(junk));
    EXPECT_TRUE(window->TleStatus->text().startsWith(QStringLiteral("В файле нет ни одного набора элементов")))
        << window->TleStatus->text().toStdString();
    window->StartButton->click();
    EXPECT_FALSE(window->Tracking());
    EXPECT_EQ(window->PhaseLine->text(), QStringLiteral("Выберите файл TLE и спутник в нём"));
    window->LoadTleFile(QString::fromStdString((scratch / "missing.txt").string()));
    EXPECT_TRUE(window->TleStatus->text().startsWith(QStringLiteral("Файл не открывается")));
}

// What is no element file is refused at once, by name: a pipe (which
// would wait for a writer for ever), a device that never ends, a file too
// large, a folder.
TEST_F(AzElTest, WhatIsNoElementFileIsRefusedAtOnce)
{
    WriteIni("[Image]\r\nImage1=" + WriteMap("home.bmp", 400, 400, 0xFFFFFF) +
             "\r\n[Station]\r\nLocator=KO85UT\r\n[Tracking]\r\nObject=satellite\r\n");
    Build();
    const std::string pipe = (scratch / "pipe.tle").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // A reader stuck waiting for a writer is let go after a while, so that
    // the test ends either way.
    const std::jthread writer([&](std::stop_token stop) {
        for (int i = 0; i < 300 && !stop.stop_requested(); ++i) {
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // Sparse: 17 MB that take no room.
    const std::string large = (scratch / "huge.tle").string();
    std::ofstream(large).close();
    std::filesystem::resize_file(large, 33 << 20);
    const struct {
        std::string path;
        QString refusal;
    } cases[] = {
        {pipe, QStringLiteral("«pipe.tle» — не обычный файл")},
        {"/dev/zero", QStringLiteral("«zero» — не обычный файл")},
        {large, QStringLiteral("Файл «huge.tle» слишком велик для файла элементов орбит (больше 32 МБ)")},
        {scratch.string(), QStringLiteral("— не обычный файл")},
    };
    TrackingWindow* window = form1->Tracking();
    window->show();
    for (const auto& c : cases) {
        window->LoadTleFile(QString::fromStdString(c.path));
        ASSERT_TRUE(window->TleStatus->text().contains(c.refusal)) << window->TleStatus->text().toStdString();
        EXPECT_FALSE(window->SatelliteChoice->isEnabled());
        // The window goes on: the Moon is still shown.
        window->ObjectChoice->setCurrentIndex(0);
        EXPECT_EQ(window->PassTable->columnCount(), 4);
        window->ObjectChoice->setCurrentIndex(2);
    }
}

// A file of one endless line is refused with a quote of 80 characters; the
// window keeps its width and the memory stays small. A name of that length
// before a good set is shown as short in the list.
TEST_F(AzElTest, AnEndlessLineIsQuotedShortAndTheWindowKeepsItsWidth)
{
    WriteIni("[Image]\r\nImage1=" + WriteMap("home.bmp", 400, 400, 0xFFFFFF) +
             "\r\n[Station]\r\nLocator=KO85UT\r\n[Tracking]\r\nObject=satellite\r\n");
    Build();
    const std::string line = (scratch / "line.tle").string(), named = (scratch / "named.tle").string();
    std::ofstream(line, std::ios::binary) << std::string(5 << 20, 'x');
    std::ofstream(named, std::ios::binary) << std::string(5 << 20, 'N') << "\n" << kIss1 << "\n" << kIss2 << "\n";

    TrackingWindow* window = form1->Tracking();
    window->show();
    Pump(50);
    const int width = window->width();
    const int screenWidth = window->screen()->availableGeometry().width();
    if (kMemoryIsMeaningful) ResetPeakResident();
    const long before = PeakResidentKb();

    window->LoadTleFile(QString::fromStdString(line));
    Pump(50);
    const QString status = window->TleStatus->text();
    EXPECT_TRUE(status.startsWith(QStringLiteral("В файле нет ни одного набора элементов"))) << status.left(300).toStdString();
    const qsizetype open = status.indexOf(QStringLiteral("«")), close = status.indexOf(QStringLiteral("»"));
    ASSERT_GE(open, 0);
    ASSERT_GT(close, open);
    const QString quote = status.mid(open + 1, close - open - 1);
    EXPECT_TRUE(quote == QString(80, QLatin1Char('x')) + QStringLiteral("…"))
        << quote.size() << " characters: " << quote.left(100).toStdString();
    EXPECT_LT(status.size(), 400);
    EXPECT_LE(window->width(), std::max(width, screenWidth));
    EXPECT_LE(window->TleStatus->width(), window->width());
    EXPECT_LE(window->TleStatus->minimumSizeHint().width(), screenWidth);

    window->LoadTleFile(QString::fromStdString(named));
    Pump(50);
    ASSERT_EQ(window->SatelliteChoice->count(), 1);
    EXPECT_EQ(window->SatelliteChoice->itemText(0), QString(80, QLatin1Char('N')) + QStringLiteral("…"));
    EXPECT_LE(window->width(), std::max(width, screenWidth));
    EXPECT_LE(window->SatelliteChoice->width(), window->width());
    if (kMemoryIsMeaningful) {
        EXPECT_LT(PeakResidentKb() - before, 64 * 1024) << "kB at the peak";
    }
}

// Molniya 2-14 (12-hour resonant) with elements 2,000 days old: every orbit
// computation integrates from the epoch. The passes are searched while the
// window goes on (the table says so meanwhile), and tracking starts without
// a pause either.
TEST_F(AzElTest, OldDeepSpaceElementsAreSearchedWithoutStallingTheWindow)
{
    WriteIni("[Image]\r\nImage1=" + WriteMap("home.bmp", 400, 400, 0xFFFFFF) +
             "\r\n[Station]\r\nLocator=KO85UT\r\n[Tracking]\r\nObject=satellite\r\n");
    Build();
    const char* const molniya1 = "1 08195U 75081A   06176.33215444  .00000099  00000-0  11873-3 0   813";
    const char* const molniya2 = "2 08195  64.1586 279.0717 6877146 264.7651  20.2257  2.00491383225656";
    const std::string file = (scratch / "molniya.tle").string();
    std::ofstream(file) << "MOLNIYA 2-14\n" << molniya1 << "\n" << molniya2 << "\n";
    const TrackTime now = ParseTle("", molniya1, molniya2).tle.epoch + 2000 * 24h;

    TrackingWindow* window = form1->Tracking();
    window->show();
    window->SetClock([&] { return now; });
    Pump(50);
    EventLoopPauses loop(10);
    window->LoadTleFile(QString::fromStdString(file));
    ASSERT_EQ(window->SatelliteChoice->currentText(), QStringLiteral("MOLNIYA 2-14"));
    EXPECT_TRUE(window->TleStatus->text().contains(QStringLiteral("старше 14 суток")));
    const QTableWidgetItem* first = window->PassTable->item(0, 0);
    EXPECT_TRUE(first && first->text() == QStringLiteral("считаю пролёты…")) << "the table says it is searching";
    ASSERT_TRUE(WaitForPasses(window));
    ASSERT_GE(window->PassTable->rowCount(), 1) << "a 12-hour orbit rises over Moscow within the day";
    EXPECT_FALSE(window->Sky->Path().empty());

    window->StartButton->click();
    ASSERT_TRUE(window->Tracking()) << window->PhaseLine->text().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return window->Tracker()->CurrentPlan() != nullptr; }, 60000))
        << window->PhaseLine->text().toStdString();
    window->StopTracking();
    Pump(50);
    EXPECT_LT(loop.longest, 1000) << "ms, the longest pause of the event loop";
    RecordProperty("longest_pause_ms", static_cast<int>(loop.longest));
}

// The program ends while a search is under way: nothing waits for it and
// nothing it sends back reaches a window that is gone.
TEST_F(AzElTest, TheProgramEndsWhileASearchRuns)
{
    WriteIni("[Image]\r\nImage1=" + WriteMap("home.bmp", 400, 400, 0xFFFFFF) +
             "\r\n[Station]\r\nLocator=KO85UT\r\n[Tracking]\r\nObject=satellite\r\n");
    Build();
    const std::string file = (scratch / "iss.tle").string();
    std::ofstream(file) << "ISS (ZARYA)\n" << kIss1 << "\n" << kIss2 << "\n";
    TrackingWindow* window = form1->Tracking();
    window->show();
    window->LoadTleFile(QString::fromStdString(file));
    ASSERT_EQ(window->PassTable->item(0, 0)->text(), QStringLiteral("считаю пролёты…"));
    form1->close();
    form1.reset();
    Settle();
}

// Elements dated ahead of the clock (a year typed wrong) are flagged as old
// ones are, not shown as a negative age in black.
TEST_F(AzElTest, ElementsFromTheFutureAreFlagged)
{
    WriteIni("[Image]\r\nImage1=" + WriteMap("home.bmp", 400, 400, 0xFFFFFF) +
             "\r\n[Station]\r\nLocator=KO85UT\r\n[Tracking]\r\nObject=satellite\r\n");
    Build();
    const std::string file = (scratch / "iss.tle").string();
    std::ofstream(file) << "ISS (ZARYA)\n" << kIss1 << "\n" << kIss2 << "\n";
    const Tle set = ParseTle("ISS", kIss1, kIss2).tle;
    TrackTime now = set.epoch - 364 * 24h;
    TrackingWindow* window = form1->Tracking();
    window->SetClock([&] { return now; });
    window->LoadTleFile(QString::fromStdString(file));
    const QString status = window->TleStatus->text();
    EXPECT_TRUE(status.contains(QStringLiteral("эпоха в будущем"))) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("проверьте год"))) << status.toStdString();
    EXPECT_FALSE(status.contains(QStringLiteral("-364"))) << status.toStdString();
    EXPECT_EQ(window->TleStatus->styleSheet(), QStringLiteral("color: #c00000"));

    // Half a day ahead is a fresh set published early, not a slip.
    now = set.epoch - 12h;
    window->LoadTleFile(QString::fromStdString(file));
    EXPECT_FALSE(window->TleStatus->text().contains(QStringLiteral("эпоха в будущем")));
    EXPECT_EQ(window->TleStatus->styleSheet(), QString());
}

}  // namespace
}  // namespace virelo
