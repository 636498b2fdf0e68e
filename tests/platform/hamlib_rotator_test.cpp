// The Hamlib rotator against real peers: Hamlib's dummy model in-process,
// the simulator's GS-232B and Easycomm II dialects on a pseudo-terminal,
// Debian's rotctld over the network model, and a hand-played GS-232B line
// for what goes on the wire.

#include "tests/support/manual_timer.h"
#include "core/azimuth_range.h"
#include "core/rotator_session.h"
#include "platform/HamlibModels.h"
#include "platform/HamlibRotator.h"
#include "tests/support/event_loop_pauses.h"
#include "tests/support/pty.h"
#include "tests/support/qt_wait.h"
#include "tests/support/simulator.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <hamlib/rotlist.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace virelo {
namespace {

using namespace std::chrono_literals;
using testing_support::PseudoTerminal;
using testing_support::Simulator;
using testing_support::Pump;
using testing_support::WaitUntil;

// How long "nothing more happens" is watched for.
constexpr int kSettleMs = 1200;

struct Heading {
    std::int32_t azimuth;
    std::string shown;
};

class Recorder : public RotatorEvents {
public:
    std::vector<Heading> headings;
    std::vector<std::string> faults;
    std::vector<std::pair<LinkState, std::string>> states;

    void HeadingReported(const HeadingReport& r) override { headings.push_back({MapAzimuth(r.azimuth), r.shown}); }
    void LimitsChanged(const RotatorLimits& l) override { limits = l; }
    std::optional<RotatorLimits> limits;
    void ReportRejected(const std::string&, std::optional<std::int32_t>) override {}
    void RotatorFault(const std::string& text) override { faults.push_back(text); }
    void LinkStateChanged(LinkState state, const std::string& text) override { states.emplace_back(state, text); }

    std::optional<Heading> Last() const
    {
        if (headings.empty()) return std::nullopt;
        return headings.back();
    }
    bool Saw(const std::string& shown) const
    {
        return std::any_of(headings.begin(), headings.end(), [&](const Heading& h) { return h.shown == shown; });
    }
    LinkState State() const { return states.empty() ? LinkState::Closed : states.back().first; }
};

class HamlibRotatorTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Recorder events;
    std::unique_ptr<HamlibRotator> rotator;

    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    void Start(HamlibRotatorOptions options)
    {
        rotator = std::make_unique<HamlibRotator>(std::move(options));
        rotator->SetEvents(&events);
        rotator->Start();
    }

    bool WaitForShown(const std::string& shown, int ms = 8000)
    {
        return WaitUntil([&] { return events.Last() && events.Last()->shown == shown; }, ms);
    }

    std::string SimLog() const
    {
        QFile f(dir.filePath("sim.log"));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return f.readAll().toStdString();
    }
};

TEST_F(HamlibRotatorTest, DummyTurnsReportsWhileMovingAndStops)
{
    HamlibRotatorOptions o;
    o.model = ROT_MODEL_DUMMY;
    Start(o);
    ASSERT_TRUE(WaitUntil([&] { return events.State() == LinkState::Reporting; }, 5000));
    EXPECT_EQ(rotator->State(), LinkState::Reporting);
    ASSERT_TRUE(WaitForShown("Азимут: 0"));

    // The dummy turns at 6 degrees a second: several readings on the way.
    rotator->TurnTo(6, 0);
    ASSERT_TRUE(WaitForShown("Азимут: 6", 6000));
    int onTheWay = 0;
    for (const auto& h : events.headings) onTheWay += h.azimuth > 0 && h.azimuth < 6;
    EXPECT_GE(onTheWay, 2) << "the position is polled while the antenna moves";

    rotator->TurnTo(90, 0);
    ASSERT_TRUE(WaitUntil([&] { return events.Last()->azimuth >= 9; }, 5000));
    rotator->Stop();
    Pump(600);  // the readings already under way
    const auto stoppedAt = events.Last()->azimuth;
    Pump(kSettleMs);
    EXPECT_LT(stoppedAt, 20);
    EXPECT_NEAR(events.Last()->azimuth, stoppedAt, 1) << "STOP stopped it";
    EXPECT_TRUE(events.faults.empty());
}

// The range comes through Hamlib's configuration values, and the session
// then sends the dummy the short way across north inside it.
TEST_F(HamlibRotatorTest, DummyTakesTheShortWayAcrossNorthInsideItsOverlapRange)
{
    HamlibRotatorOptions o;
    o.model = ROT_MODEL_DUMMY;
    auto owned = std::make_unique<HamlibRotator>(o);
    HamlibRotator* hamlib = owned.get();
    RotatorSession session(std::move(owned), std::make_unique<ManualTimer>());
    hamlib->Start();
    ASSERT_TRUE(WaitUntil([&] { return session.HeadingKnown(); }, 5000));
    EXPECT_DOUBLE_EQ(session.Limits().minAzimuth, -180);  // the dummy's own range
    EXPECT_DOUBLE_EQ(session.Limits().maxAzimuth, 450);

    // 357 on the map is -3 for a -180..450 controller standing at 0.
    session.TurnTo(357);
    ASSERT_TRUE(WaitUntil([&] { return session.ControllerHeading().azimuth < -2.5; }, 6000));
    EXPECT_EQ(session.CurrentAzimuth, 357);
    EXPECT_GT(session.ControllerHeading().azimuth, -3.5) << "it did not go the long way round";
}

TEST_F(HamlibRotatorTest, AnUnknownModelIsAFault)
{
    HamlibRotatorOptions o;
    o.model = 999999;
    Start(o);
    ASSERT_TRUE(WaitUntil([&] { return !events.faults.empty(); }));
    EXPECT_NE(events.faults[0].find("999999"), std::string::npos);
    EXPECT_EQ(rotator->State(), LinkState::Closed);
}

struct DialectCase {
    const char* dialect;
    int model;
    std::int32_t target;
    const char* onTheWire;  // how the simulator logs the turn it received
};

class HamlibDialectTest : public HamlibRotatorTest, public ::testing::WithParamInterface<DialectCase> {};

TEST_P(HamlibDialectTest, TurnGoesOutInTheDialectAndTheControllersHeadingsComeBack)
{
    const DialectCase c = GetParam();
    const QString link = dir.filePath("rotator");
    Simulator sim(link);
    ASSERT_TRUE(sim.Start({"--dialect", c.dialect, "--heading", "100", "--speed", "40"}, dir.filePath("sim.log")));
    HamlibRotatorOptions o;
    o.model = c.model;
    o.device = link.toStdString();
    Start(o);
    ASSERT_TRUE(WaitForShown("Азимут: 100")) << SimLog();
    EXPECT_EQ(events.Last()->azimuth, 100);

    rotator->TurnTo(c.target, 0);
    const std::string arrived = "Азимут: " + std::to_string(c.target);
    ASSERT_TRUE(WaitForShown(arrived)) << SimLog();
    EXPECT_NE(SimLog().find(c.onTheWire), std::string::npos) << SimLog();
    EXPECT_EQ(events.Last()->azimuth, c.target);
    EXPECT_TRUE(events.faults.empty());
}

INSTANTIATE_TEST_SUITE_P(Dialects, HamlibDialectTest,
                         ::testing::Values(DialectCase{"gs232b", ROT_MODEL_GS232B, 130, "rx W130 000\\r"},
                                           DialectCase{"easycomm2", ROT_MODEL_EASYCOMM2, 140, "rx AZ140.0"}),
                         [](const auto& info) { return std::string(info.param.dialect); });

TEST_F(HamlibRotatorTest, NetworkModelReachesARealRotctld)
{
    const QString rotctld = QStandardPaths::findExecutable(QStringLiteral("rotctld"));
    ASSERT_FALSE(rotctld.isEmpty()) << "rotctld (libhamlib-utils) is needed";
    QProcess daemon;
    quint16 port = 0;
    for (int attempt = 0; attempt < 5 && daemon.state() == QProcess::NotRunning; ++attempt) {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
        probe.close();
        daemon.start(rotctld, {"-m", "1", "-T", "127.0.0.1", "-t", QString::number(port)});
        ASSERT_TRUE(daemon.waitForStarted());
        const bool listening = WaitUntil([&] {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, port);
            return s.waitForConnected(100) || daemon.state() == QProcess::NotRunning;
        }, 5000);
        if (!listening || daemon.state() == QProcess::NotRunning) {
            daemon.kill();
            daemon.waitForFinished();
        }
    }
    ASSERT_EQ(daemon.state(), QProcess::Running) << "rotctld did not start";

    HamlibRotatorOptions o;
    o.model = ROT_MODEL_NETROTCTL;
    o.device = "127.0.0.1:" + std::to_string(port);
    Start(o);
    ASSERT_TRUE(WaitForShown("Азимут: 0"));
    // The range rotctld tells: the dummy behind it turns -180..450.
    EXPECT_DOUBLE_EQ(rotator->Limits().maxAzimuth, 450);
    rotator->TurnTo(8, 0);
    ASSERT_TRUE(WaitForShown("Азимут: 8"));
    EXPECT_TRUE(events.faults.empty());

    rotator.reset();
    daemon.terminate();
    if (!daemon.waitForFinished(3000)) daemon.kill();
    daemon.waitForFinished();
}

TEST_F(HamlibRotatorTest, SilentControllerNeverStallsTheWindowAndHeadingsResumeByThemselves)
{
    const QString link = dir.filePath("rotator");
    Simulator sim(link);
    ASSERT_TRUE(sim.Start({"--dialect", "gs232b", "--heading", "100", "--speed", "30"}, dir.filePath("sim.log")));
    HamlibRotatorOptions o;
    o.model = ROT_MODEL_GS232B;
    o.device = link.toStdString();
    o.maxRetry = 2000ms;  // the test's own patience; the back-off is the same code
    Start(o);
    ASSERT_TRUE(WaitForShown("Азимут: 100")) << SimLog();

    testing_support::EventLoopPauses loop(5);

    sim.Signal(SIGUSR1);  // the controller stops answering
    ASSERT_TRUE(WaitUntil([&] { return QString::fromStdString(SimLog()).contains("not answering"); }));
    rotator->TurnTo(160, 0);
    ASSERT_TRUE(WaitUntil([&] { return events.State() == LinkState::Silent; }, 10000));
    EXPECT_EQ(rotator->State(), LinkState::Silent);
    EXPECT_NE(events.states.back().second.find("timed out"), std::string::npos)
        << "Hamlib's own words: " << events.states.back().second;
    const std::size_t headingsWhenSilent = events.headings.size();
    Pump(2500);  // Hamlib timing out again and again on the worker
    EXPECT_EQ(events.headings.size(), headingsWhenSilent);

    sim.Signal(SIGUSR2);  // answering again; nobody touches anything
    ASSERT_TRUE(WaitUntil([&] { return events.State() == LinkState::Reporting; }, 10000));
    ASSERT_TRUE(WaitForShown("Азимут: 160", 10000)) << "the turn asked for during the silence went out";
    loop.Stop();
    // GS-232B's timeout is 400 ms, so one Hamlib call on this thread would
    // pause the loop at least that long, waiting or not; time the thread
    // only stood waiting for a core on a busy machine does not count. The
    // goal of under 50 ms is measured in bench/hamlib_poll.
    EXPECT_LT(loop.longest, 200) << "the event loop's own longest pause in ms (" << loop.longestWall
                                 << " ms by the wall clock)";
    std::printf("longest event-loop pause while silent: %lld ms (%lld ms by the wall clock)\n",
                static_cast<long long>(loop.longest), static_cast<long long>(loop.longestWall));
}

TEST_F(HamlibRotatorTest, VanishedDeviceIsLostThenReopenedWhenItComesBack)
{
    const QString link = dir.filePath("rotator");
    HamlibRotatorOptions o;
    o.model = ROT_MODEL_GS232B;
    o.device = link.toStdString();
    o.maxRetry = 2000ms;
    Start(o);  // nothing at the path yet
    ASSERT_TRUE(WaitUntil([&] { return events.State() == LinkState::Lost; }));
    EXPECT_NE(events.states.back().second.find("IO error"), std::string::npos) << events.states.back().second;

    auto sim = std::make_unique<Simulator>(link);
    ASSERT_TRUE(sim->Start({"--dialect", "gs232b", "--heading", "200"}, dir.filePath("sim.log")));
    ASSERT_TRUE(WaitForShown("Азимут: 200", 10000)) << SimLog();
    EXPECT_EQ(events.State(), LinkState::Reporting);

    sim.reset();  // pulled: the device and its link disappear
    ASSERT_TRUE(WaitUntil([&] { return events.State() == LinkState::Lost; }, 10000));

    sim = std::make_unique<Simulator>(link);
    ASSERT_TRUE(sim->Start({"--dialect", "gs232b", "--heading", "210"}, dir.filePath("sim.log")));
    ASSERT_TRUE(WaitForShown("Азимут: 210", 10000)) << SimLog();
    EXPECT_EQ(events.State(), LinkState::Reporting);
}

// A GS-232B played by hand, to see exactly what reaches the line.
class HamlibWireTest : public HamlibRotatorTest {
protected:
    PseudoTerminal line;
    std::string wire;  // everything the rotator sent

    void SetUp() override
    {
        HamlibRotatorTest::SetUp();
        ASSERT_TRUE(line.Ok());
        HamlibRotatorOptions o;
        o.model = ROT_MODEL_GS232B;
        o.device = line.SlavePath();
        o.idlePoll = 100ms;
        Start(o);
        ASSERT_TRUE(AnswerPoll());
        ASSERT_TRUE(WaitForShown("Азимут: 100"));
    }

    // Waits for the next position request and, when `answer`, replies to it.
    bool AwaitPoll(bool answer)
    {
        // Until the rotator opens the line, the master end reads as hung up at once.
        for (QDeadlineTimer deadline(5000); !deadline.hasExpired();) {
            wire += line.Read(1, 10);
            QThread::msleep(2);
            const auto at = wire.rfind("C2\r");
            if (at != std::string::npos) {
                wire.erase(at, 3);  // consumed
                if (answer) line.Write("AZ=100  EL=000\r\n");
                return true;
            }
            QCoreApplication::processEvents();
        }
        return false;
    }
    bool AnswerPoll() { return AwaitPoll(true); }

    // The motion commands sent, in order, with their terminators.
    std::vector<std::string> Commands()
    {
        wire += line.Read(64, 800);
        std::vector<std::string> out;
        std::size_t pos = 0;
        while (pos < wire.size()) {
            const auto end = wire.find('\r', pos);
            if (end == std::string::npos) break;
            const std::string c = wire.substr(pos, end - pos);
            if (!c.empty() && c != "C2") out.push_back(c);
            pos = end + 1;
        }
        wire.clear();
        return out;
    }
};

TEST_F(HamlibWireTest, ABurstOfTargetsSendsOneTurnToTheNewest)
{
    // While the worker waits in Hamlib for the controller's reply...
    ASSERT_TRUE(AwaitPoll(false));
    for (std::int32_t az = 10; az <= 90; az += 10) rotator->TurnTo(az, 0);
    line.Write("AZ=100  EL=000\r\n");
    EXPECT_EQ(Commands(), (std::vector<std::string>{"W090 000"}));
}

TEST_F(HamlibWireTest, StopJumpsTheQueueAndDropsTheTurnWaitingBeforeIt)
{
    ASSERT_TRUE(AwaitPoll(false));
    rotator->TurnTo(50, 0);
    rotator->Stop();
    line.Write("AZ=100  EL=000\r\n");
    EXPECT_EQ(Commands(), (std::vector<std::string>{"S"}));

    ASSERT_TRUE(AwaitPoll(false));
    rotator->TurnTo(60, 0);
    rotator->Stop();
    rotator->TurnTo(70, 0);
    line.Write("AZ=100  EL=000\r\n");
    EXPECT_EQ(Commands(), (std::vector<std::string>{"S", "W070 000"})) << "a turn asked after STOP goes after it";
}

// The simulator's dialects as their manuals give them, beyond what Hamlib asks.
TEST(SimulatorDialects, AnswersAsTheControllersManualsSay)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        const char* dialect;
        std::vector<std::pair<std::string, std::string>> exchanges;  // sent, whole reply expected
    } cases[] = {
        {"gs232b",
         {{"C\r", "AZ=100\r\n"},
          {"C2\r", "AZ=100  EL=000\r\n"},
          {"B\r", "EL=000\r\n"},
          {"Q\r", "?>\r\n"},
          {"M1234\r", "?>\r\n"},
          {"X4\r", ""},
          {"W100 045\r", ""},
          {"B\r", "EL=045\r\n"}}},
        {"easycomm2",
         {{"AZ EL\n", "AZ100.0 EL0.0\n"},
          {"VE\r", "VE1.0\n"},
          {"AZ\r", "AZ100.0\n"},
          {"EL12.5 XX\n", ""},
          {"EL\n", "EL12.5\n"}}},
    };
    for (const auto& c : cases) {
        const QString link = dir.filePath(c.dialect);
        Simulator sim(link);
        // Elevation turns at once here; its rate is the az/el tests' business.
        ASSERT_TRUE(sim.Start({"--dialect", c.dialect, "--heading", "100", "--elevation-speed", "1000"},
                              dir.filePath("sim.log")));
        const int fd = ::open(link.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        termios raw {};
        ::tcgetattr(fd, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(fd, TCSANOW, &raw);
        for (const auto& [sent, expected] : c.exchanges) {
            ASSERT_EQ(::write(fd, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
            std::string got;
            // A reply ends with its line end; a command without one is given a settle time to show nothing comes.
            QDeadlineTimer deadline(expected.empty() ? 300 : 3000);
            while (!deadline.hasExpired() && (expected.empty() || got.size() < expected.size())) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 10) > 0) {
                    char buffer[256];
                    const ssize_t n = ::read(fd, buffer, sizeof buffer);
                    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
                }
            }
            EXPECT_EQ(got, expected) << c.dialect << " after " << sent;
        }
        ::close(fd);
    }
}

TEST(HamlibModelList, ListsTheInstalledModelsByMaker)
{
    const auto& models = HamlibModels();
    ASSERT_GT(models.size(), 20u);
    const auto gs232b = FindHamlibModel(ROT_MODEL_GS232B);
    ASSERT_TRUE(gs232b);
    EXPECT_EQ(gs232b->maker, "Yaesu");
    EXPECT_EQ(gs232b->name, "GS-232B");
    EXPECT_EQ(gs232b->port, HamlibPort::Serial);
    EXPECT_EQ(FindHamlibModel(ROT_MODEL_NETROTCTL)->port, HamlibPort::Network);
    EXPECT_TRUE(std::is_sorted(models.begin(), models.end(), [](const HamlibModel& a, const HamlibModel& b) {
        return a.maker < b.maker;
    }));
    EXPECT_EQ(HamlibErrorText(-5), "Communication timed out");
}

}  // namespace
}  // namespace virelo
