#include "tests/support/event_loop_pauses.h"
#include "tests/support/process_memory.h"
#include "tests/support/qt_wait.h"
#include "platform/RotctldServer.h"
#include "core/error.h"

#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace virelo {
namespace {

using testing_support::Pump;
using testing_support::WaitUntil;

// A controller that goes where it is told at once, with the limits and info
// text of Hamlib's dummy rotator so that replies can be compared byte for byte.
class InstantBackend : public RotctldBackend {
public:
    double azimuth = 0;
    double elevation = 0;
    RotatorLimits limits{-180, 450, 0, 90};
    std::vector<std::string> calls;

    int GetPosition(double& az, double& el) override
    {
        az = azimuth;
        el = elevation;
        return kHamlibOk;
    }
    int SetPosition(double az, double el) override
    {
        calls.push_back("set");
        azimuth = az;
        elevation = el;
        return kHamlibOk;
    }
    int Stop() override { return Call("stop"); }
    int Park() override
    {
        azimuth = 0;
        return Call("park");
    }
    int Reset(int) override { return Call("reset"); }
    int Move(int, int) override { return Call("move"); }
    RotatorLimits Limits() const override { return limits; }
    std::string Info() const override { return "Dummy rotator"; }
    std::uint32_t Status() const override { return 0; }
    RotctldCapabilities Capabilities() const override { return {.park = true, .reset = true, .move = true}; }

private:
    int Call(const char* name)
    {
        calls.push_back(name);
        return kHamlibOk;
    }
};

// A client on the event loop that keeps each read apart.
class Client {
public:
    explicit Client(std::uint16_t port)
    {
        QObject::connect(&socket_, &QTcpSocket::readyRead, [this] {
            const QByteArray chunk = socket_.readAll();
            reads.push_back(chunk);
            all += chunk;
        });
        QObject::connect(&socket_, &QTcpSocket::disconnected, [this] { closed = true; });
        socket_.connectToHost(QHostAddress::LocalHost, port);
    }
    bool Connected()
    {
        return WaitUntil([&] { return socket_.state() == QAbstractSocket::ConnectedState || closed; }) &&
               socket_.state() == QAbstractSocket::ConnectedState;
    }
    void Send(const QByteArray& bytes) { socket_.write(bytes); }
    bool WaitFor(std::size_t readCount) { return WaitUntil([&] { return reads.size() >= readCount; }); }

    std::vector<QByteArray> reads;
    QByteArray all;
    bool closed = false;

private:
    QTcpSocket socket_;
};

std::uint16_t FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Hamlib's rotctld with its dummy rotator, on a free loopback port.
class RealRotctld {
public:
    bool Start()
    {
        const QString program = QStandardPaths::findExecutable("rotctld");
        if (program.isEmpty()) return false;
        for (int attempt = 0; attempt < 5; ++attempt) {
            port = FreePort();
            process = std::make_unique<QProcess>();
            process->setStandardOutputFile(QProcess::nullDevice());
            process->setStandardErrorFile(QProcess::nullDevice());
            process->start(program, {"-m", "1", "-T", "127.0.0.1", "-t", QString::number(port)});
            if (!process->waitForStarted(5000)) continue;
            // Ready when it accepts a connection; gone when the port was taken.
            const bool ready = WaitUntil(
                [&] {
                    if (process->state() != QProcess::Running) return true;
                    QTcpSocket probe;
                    probe.connectToHost(QHostAddress::LocalHost, port);
                    return probe.waitForConnected(100);
                },
                10000);
            if (ready && process->state() == QProcess::Running) return true;
            Stop();
        }
        return false;
    }
    void Stop()
    {
        if (!process) return;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
        process.reset();
    }
    ~RealRotctld() { Stop(); }

    std::uint16_t port = 0;
    std::unique_ptr<QProcess> process;
};

// Sends `script` followed by a marker command, and returns what came back
// before the marker's reply (or everything up to the close).
QByteArray Converse(std::uint16_t port, const QByteArray& script)
{
    static const QByteArray kMarker = "+_\n";
    static const QByteArray kMarkerReply = "get_info:\nInfo: Dummy rotator\nRPRT 0\n";
    Client client(port);
    if (!client.Connected()) return "<no connection>";
    client.Send(script + kMarker);
    if (!WaitUntil([&] { return client.closed || client.all.endsWith(kMarkerReply); }, 5000))
        return "<timeout> " + client.all;
    if (client.closed) return client.all + "<closed>";
    return client.all.left(client.all.size() - kMarkerReply.size());
}

QByteArray MaskPositions(QByteArray reply)
{
    static const QRegularExpression kValue("-?[0-9]+\\.[0-9]{2}(?![0-9])");
    return QString::fromLatin1(reply).replace(kValue, "#").toLatin1();
}

class RotctldServerTest : public ::testing::Test {
protected:
    InstantBackend backend;
    RotctldServer server{backend};

    void SetUp() override
    {
        server.Start("127.0.0.1", 0);
        ASSERT_TRUE(server.Active());
        ASSERT_NE(server.Port(), 0);
    }
};

TEST_F(RotctldServerTest, RepliesMatchHamlibsRotctldForTheSameScripts)
{
    RealRotctld real;
    ASSERT_TRUE(real.Start()) << "Hamlib's rotctld (libhamlib-utils) must be installed and start";
    const QByteArray scripts[] = {
        "p\n",
        "P 10 20\np\n",
        "P 10,5 2e1\n",
        "P 400 0\n",
        "P 451 0\n",
        "P -10 0\n",
        "P 10 100\n",
        "P abc 0\n",
        "P 12abc 0\n",
        "P inf 0\n",
        // Numbers are read as rotctld reads them: in range (RPRT 0) or not
        // (RPRT -1) only as the whole number is, hexadecimal and exponent
        // forms included (0x1C3 is 451, past the dummy's 450).
        "P 0x1C3 0\n",
        "P 0x1C2 0\n",
        "P -0x10 0\n",
        "P 0x 0\n",
        "P 1e3 0\n",
        "P 4.5e2 0\n",
        "P 450,5 0\n",
        "P 174,46 0,00\n",
        "P 000000000000000000000000000000000000000451 0\n",
        // Below a float's range is zero, beyond it infinity.
        "P 1e-50 0\np\n",
        "P -1e-50 1e-60\n",
        "P 1e50 0\n",
        "P 1e-99999 0\n",
        "S\n",
        "K\n",
        "R 1\n",
        "R x\n",
        "M 2 50\n",
        "M LEFT 50\n",
        "M x 50\n",
        "_\n",
        "\\dump_state\n",
        "+\\dump_state\n",
        ";\\dump_state\n",
        "+p\n",
        "+P 10 20\n",
        ";p\n",
        ";P 1 2\n",
        "|\\get_pos\n",
        "+_\n",
        "+S\n",
        "+K\n",
        "+P 10 100\n",
        "+\\reset 1\n",
        "+M 2 50\n",
        "\\stop\n\\park\n",
        "\\set_pos 10 20\n",
        "Z\n",
        "\\foo\n",
        "\\get_posp\n",
        "p\r\n",
        "P 10 20\r\nS\r\np\r\n",
        "p p\n",
        "Zp\n",
        "#comment p\np\n",
        "P 10 20 p\n",
        "P 10 20 30\n",
        "pSK_\n",
        "S\nq\nK\n",
        "+P 1 2\nQ\n",
    };
    for (const QByteArray& script : scripts) {
        SCOPED_TRACE(script.toStdString());
        const QByteArray ours = Converse(server.Port(), script);
        const QByteArray theirs = Converse(real.port, script);
        EXPECT_EQ(MaskPositions(ours).toStdString(), MaskPositions(theirs).toStdString());
    }
}

TEST_F(RotctldServerTest, HamlibsRotctlTurnsReadsStopsAndParks)
{
    const QString rotctl = QStandardPaths::findExecutable("rotctl");
    ASSERT_FALSE(rotctl.isEmpty()) << "Hamlib's rotctl (libhamlib-utils) must be installed";
    backend.limits = {0, 360, 0, 90};
    const auto run = [&](const QStringList& commands) {
        QProcess process;
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(rotctl, QStringList{"-m", "2", "-r", QString("127.0.0.1:%1").arg(server.Port())} + commands);
        EXPECT_TRUE(WaitUntil([&] { return process.state() == QProcess::NotRunning; }, 15000));
        // rotctl 4.5 writes its trace to stdout too; keep the value lines.
        QStringList values;
        for (const QString& line : QString::fromLatin1(process.readAllStandardOutput()).split('\n'))
            if (QRegularExpression("^-?[0-9]+\\.[0-9]{2}$").match(line).hasMatch() || line == "Dummy rotator")
                values << line;
        return std::make_pair(process.exitCode(), values);
    };
    auto [code, values] = run({"P", "123.5", "10", "p", "S", "_"});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(values, (QStringList{"123.50", "10.00", "Dummy rotator"}));
    EXPECT_EQ(backend.calls, (std::vector<std::string>{"set", "stop"}));
    std::tie(code, values) = run({"K", "p"});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(values, (QStringList{"0.00", "10.00"}));
    // The limits reached rotctl through dump_state: it refuses 400 itself.
    backend.calls.clear();
    std::tie(code, values) = run({"P", "400", "0"});
    EXPECT_NE(code, 0);
    EXPECT_TRUE(backend.calls.empty());
    EXPECT_EQ(server.ClientCount(), 0) << "rotctl's connections were closed";
}

TEST_F(RotctldServerTest, EachReplyArrivesInOneReadLikeGpredictExpects)
{
    Client gpredict(server.Port());
    ASSERT_TRUE(gpredict.Connected());
    const struct {
        QByteArray command, reply;
    } exchanges[] = {
        {"P 180.00 0.00\n", "RPRT 0\n"},
        {"p\n", "180.00\n0.00\n"},
        {"\\dump_state\n",
         "1\n1\nmin_az=-180.000000\nmax_az=450.000000\nmin_el=0.000000\nmax_el=90.000000\nsouth_zero=0\n"
         "rot_type=AzEl\ndone\n"},
        {"S\n", "RPRT 0\n"},
        {"+p\n", "get_pos:\nAzimuth: 180.00\nElevation: 0.00\nRPRT 0\n"},
    };
    for (int round = 0; round < 20; ++round) {
        for (const auto& e : exchanges) {
            SCOPED_TRACE(e.command.toStdString());
            const std::size_t before = gpredict.reads.size();
            gpredict.Send(e.command);
            ASSERT_TRUE(gpredict.WaitFor(before + 1));
            EXPECT_EQ(gpredict.reads[before], e.reply) << "the first read holds the whole reply";
        }
    }
}

TEST_F(RotctldServerTest, ClientsShareTheRotatorAndEachGetsItsOwnReplies)
{
    Client first(server.Port());
    Client second(server.Port());
    ASSERT_TRUE(first.Connected());
    ASSERT_TRUE(second.Connected());
    ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 2; }));
    // A half command from one client does not hold up the other.
    first.Send("P 90");
    second.Send("p\n");
    ASSERT_TRUE(WaitUntil([&] { return second.all == "0.00\n0.00\n"; }));
    first.Send(" 0\n");
    ASSERT_TRUE(WaitUntil([&] { return first.all == "RPRT 0\n"; }));
    second.Send("p\nS\n");
    ASSERT_TRUE(WaitUntil([&] { return second.all == "0.00\n0.00\n90.00\n0.00\nRPRT 0\n"; }));
    EXPECT_EQ(backend.calls, (std::vector<std::string>{"set", "stop"}));
    first.Send("q\n");
    ASSERT_TRUE(WaitUntil([&] { return first.closed && server.ClientCount() == 1; }));
}

// Trackers keep quiet connections open for hours, and a crashed client's
// connection may never close: when every slot is taken, the client that has
// gone longest without a complete command makes room for the newcomer.
TEST_F(RotctldServerTest, WhenAllSlotsAreTakenTheQuietestClientMakesRoom)
{
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < RotctldServer::kMaxClients; ++i) {
        clients.push_back(std::make_unique<Client>(server.Port()));
        ASSERT_TRUE(clients.back()->Connected());
        Pump(2);  // each connects a little later than the one before
    }
    ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == RotctldServer::kMaxClients; }));
    // The first one is busy: the second has now been quiet longest.
    clients[0]->Send("p\n");
    ASSERT_TRUE(WaitUntil([&] { return clients[0]->all == "0.00\n0.00\n"; }));

    Client newcomer(server.Port());
    ASSERT_TRUE(newcomer.Connected());
    ASSERT_TRUE(WaitUntil([&] { return clients[1]->closed; }));
    newcomer.Send("p\n");
    ASSERT_TRUE(WaitUntil([&] { return newcomer.all == "0.00\n0.00\n"; }));
    EXPECT_FALSE(clients[0]->closed) << "a client that talks keeps its slot";
    for (int i = 2; i < RotctldServer::kMaxClients; ++i) EXPECT_FALSE(clients[i]->closed) << i;
    EXPECT_EQ(server.ClientCount(), RotctldServer::kMaxClients);
}

// A client that sends a command a byte at a time (or a byte and then
// nothing) would hold its slot for ever; one whose command stays unfinished
// too long is closed, while a quiet client between commands stays.
TEST_F(RotctldServerTest, AnUnfinishedCommandIsNotKeptForEver)
{
    server.SetTimeLimits(400, RotctldServer::kStalledMs);
    Client slow(server.Port());
    Client quiet(server.Port());
    ASSERT_TRUE(slow.Connected());
    ASSERT_TRUE(quiet.Connected());
    quiet.Send("p\n");
    slow.Send("P 1");
    ASSERT_TRUE(WaitUntil([&] { return slow.closed; }, 5000));
    EXPECT_FALSE(quiet.closed);
    quiet.Send("S\n");
    ASSERT_TRUE(WaitUntil([&] { return quiet.all.endsWith("RPRT 0\n"); }));
}

// Replies cost far more than the bytes that ask for them (a dump_caps is
// about 1.5 KB for two bytes): a client that pipelines them and never reads
// must neither stall the window nor grow memory, and is closed once its
// replies stop moving.
TEST_F(RotctldServerTest, AClientThatNeverReadsIsBoundedAndClosedWhenStalled)
{
    server.SetTimeLimits(RotctldServer::kUnfinishedMs, 1500);
    QTcpSocket flooder;
    flooder.setReadBufferSize(1);
    flooder.connectToHost(QHostAddress::LocalHost, server.Port());
    ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 1; }));
    Client other(server.Port());
    ASSERT_TRUE(other.Connected());

    testing_support::EventLoopPauses loop(5);
    const long before = testing_support::ResidentKb();

    const QByteArray burst = QByteArray("1\n").repeated(4096);
    int answered = 0;
    bool dropped = false;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (flooder.state() != QAbstractSocket::ConnectedState) return dropped = true;
            if (flooder.bytesToWrite() < burst.size()) flooder.write(burst);
            // Another client is served meanwhile.
            if (other.all.size() == static_cast<qsizetype>(answered) * 10) {
                other.Send("p\n");
                ++answered;
            }
            return false;
        },
        20000));
    loop.Stop();
    EXPECT_TRUE(dropped);
    EXPECT_GT(answered, 5);
    EXPECT_LT(loop.longest, 200) << "the event loop's own longest pause in ms (" << loop.longestWall
                                 << " ms by the wall clock)";
    if (testing_support::kMemoryIsMeaningful) {
        EXPECT_LT(testing_support::ResidentKb() - before, 32 * 1024) << "kB grown";
    }
}

TEST_F(RotctldServerTest, BindFailuresAreReportedAsText)
{
    RotctldServer other(backend);
    try {
        other.Start("127.0.0.1", server.Port());
        FAIL() << "the port is in use";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(std::to_string(server.Port())), std::string::npos) << e.what();
    }
    EXPECT_FALSE(other.Active());
    EXPECT_THROW(other.Start("localhost", 0), Error);
    EXPECT_THROW(other.Start("127.0.0.1; rm -rf /", 0), Error);
    EXPECT_FALSE(other.Active());
}

}  // namespace
}  // namespace virelo
