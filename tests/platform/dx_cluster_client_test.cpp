/*
 * Runs the DX cluster client against a fake node on the loopback interface and checks what it
 * tells, what it sends and when it reconnects. FakeCluster accepts every connection, greets it
 * with a login prompt split over two writes, keeps every byte each connection sent, and hands the
 * connection to `onLogin` at its first line end. Watched owns the client, records each
 * stateChanged and spotReceived, and supplies short timings so that back-off and idle timeouts fit
 * in a test. Each test runs the event loop through WaitUntil, Pump or Settle, then compares
 * states, status texts, spots, the server's received bytes and the spacing of connection times.
 */
#include "tests/support/process_memory.h"
#include "tests/support/qt_wait.h"
#include "platform/DxClusterClient.h"
#include "core/error.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

namespace virelo {
namespace {

using namespace std::chrono_literals;
using testing_support::WaitUntil;

// The line ends in two bell characters before CR LF; the first test still expects its call and
// frequency as spots[0].
const QByteArray kSpotJa = "DX de W3LPL:     14025.0  JA1ABC       CW 599                         1234Z\a\a\r\n";
// Carries a slashed call and a locator after the time, which the first test expects as spots[1].
const QByteArray kSpotVp8 = "DX de K1TTT:     21074.0  VP8/G4ABC    FT8 -12 dB                     2359Z FN32\r\n";

// A DX Spider-like node on 127.0.0.1: greets every connection, asks for the
// call with "login: " (no line end, in two pieces), and once the call has
// come hands the connection to `onLogin`. Everything each connection sent
// is kept.
class FakeCluster {
public:
    struct Connection {
        QTcpSocket* socket = nullptr;
        QByteArray received;
        bool loggedIn = false;
        // Tests subtract the `at` of successive connections to measure the client's retry delays,
        // allowing 10% slack for timer jitter.
        qint64 at = 0;  // ms since the server started
    };

    // The default does nothing, so after login the connection stays open and silent.
    std::function<void(Connection&)> onLogin = [](Connection&) {};
    // Replaces the greeting and prompt when set.
    std::function<void(Connection&)> onConnect;

    FakeCluster()
    {
        clock_.start();
        // Port 0 lets the system choose a free port; Port() reads it back for the client's
        // options.
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            // One newConnection signal may stand for several pending sockets, so all of them are
            // taken.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                // Held by shared_ptr so the readyRead lambda keeps its Connection alive and at a
                // fixed address while `connections` grows.
                auto c = std::make_shared<Connection>();
                c->socket = socket;
                c->at = clock_.elapsed();
                connections.push_back(c);
                QObject::connect(socket, &QTcpSocket::readyRead, [this, c] { Read(*c); });
                if (onConnect) {
                    onConnect(*c);
                } else {
                    // The flush between "log" and "in: " sends the prompt in two pieces, and
                    // neither piece ends in a line end.
                    socket->write("\xFF\xFB\x01Hello, this is FAKE-1 in Dorset\r\n\r\nlog");
                    socket->flush();
                    socket->write("in: ");
                }
            }
        });
    }

    std::uint16_t Port() const { return server_.serverPort(); }
    qint64 Now() const { return clock_.elapsed(); }
    int Logins() const
    {
        int n = 0;
        // Each `loggedIn` bool adds 0 or 1.
        for (const auto& c : connections) n += c->loggedIn;
        return n;
    }

    std::vector<std::shared_ptr<Connection>> connections;

private:
    void Read(Connection& c)
    {
        // Bytes accumulate across reads, so a call split over several packets still counts once
        // its CR LF arrives.
        c.received += c.socket->readAll();
        // `loggedIn` is set before onLogin runs, so onLogin fires at most once per connection.
        if (!c.loggedIn && c.received.contains("\r\n")) {
            c.loggedIn = true;
            onLogin(c);
        }
    }

    QTcpServer server_;
    QElapsedTimer clock_;
};

// The client with every state change it told, spots it gave, and short
// timings.
struct Watched {
    DxClusterClient client;
    std::vector<DxClusterState> states;
    std::vector<QString> texts;
    std::vector<DxSpot> spots;

    Watched()
    {
        QObject::connect(&client, &DxClusterClient::stateChanged, [this](DxClusterState s, const QString& text) {
            states.push_back(s);
            texts.push_back(text);
        });
        QObject::connect(&client, &DxClusterClient::spotReceived, [this](const DxSpot& s) { spots.push_back(s); });
    }

    // Retries start at 100 ms and double up to 400 ms; the back-off test expects exactly the gaps
    // 100, 200, 400, 400, 400.
    static DxClusterOptions Options(std::uint16_t port)
    {
        DxClusterOptions o;
        o.host = "127.0.0.1";
        o.port = port;
        o.loginCall = "W1ABC";
        o.connectTimeout = 3000ms;
        o.idleTimeout = 5000ms;
        o.loginGrace = 150ms;
        o.firstRetry = 100ms;
        o.maxRetry = 400ms;
        return o;
    }

    // Polls the client's state, not the recorded list, so a state reached and left before the poll
    // may be missed.
    bool Reached(DxClusterState s, int ms = 5000)
    {
        return WaitUntil([&] { return client.State() == s; }, ms);
    }
    int Count(DxClusterState s) const { return static_cast<int>(std::count(states.begin(), states.end(), s)); }
};

TEST(DxClusterClient, LogsInAndReadsSpotsAmongJunkAndHugeLines)
{
    FakeCluster server;
    // Writes `total` bytes without a line end, a little at a time, so that
    // neither side needs to hold them, then the rest of the session.
    auto flood = std::make_shared<qint64>(0);
    // 32 MiB on a single line; the test then requires Buffered() to stay within kMaxLine and
    // resident memory to grow by less than 16 MiB.
    constexpr qint64 kFlood = 32 * 1024 * 1024;
    server.onLogin = [&, flood](FakeCluster::Connection& c) {
        // None of these lines, nor the prompt without a line end, may yield a spot: the test
        // expects exactly two.
        c.socket->write("Hello W1ABC, this is FAKE-1\r\n");
        c.socket->write(QByteArray("\x01\x02\xFE\xFD binary \x80\x81\r\n", 17));
        c.socket->write("WWV de W0MU <18>:   SFI=150, A=5, K=1\r\n");
        c.socket->write("DX de broken 1234Z\r\n");
        c.socket->write("W1ABC de FAKE-1 12-Jan-2024 1234Z dxspider >");  // a prompt: no line end
        c.socket->write(kSpotJa);
        // Each bytesWritten tops the socket up by 256 KiB only while at most 256 KiB is still
        // queued, so the server never holds the whole flood; 32 MiB takes 128 such writes.
        QObject::connect(c.socket, &QTcpSocket::bytesWritten, [flood, s = c.socket] {
            if (*flood >= kFlood || s->bytesToWrite() > 256 * 1024) return;
            const QByteArray junk(256 * 1024, 'x');
            s->write(junk);
            *flood += junk.size();
            // The CR LF closes the flood line, so the second spot arrives as a line of its own.
            if (*flood >= kFlood) s->write("\r\n" + kSpotVp8);
        });
    };
    Watched w;
    // Taken before Start so the difference covers the client's whole session, flood included.
    const long before = testing_support::ResidentKb();
    w.client.Start(Watched::Options(server.Port()));
    EXPECT_EQ(w.client.State(), DxClusterState::Connecting);
    EXPECT_EQ(w.client.StatusText(), QStringLiteral("Кластер: подключение к 127.0.0.1:%1…").arg(server.Port()));

    // The 20 s limit allows for 32 MiB crossing the loopback in 256 KiB steps.
    ASSERT_TRUE(WaitUntil([&] { return w.spots.size() >= 2; }, 20000)) << w.spots.size() << " spots";
    const long after = testing_support::ResidentKb();
    ASSERT_EQ(server.connections.size(), 1u);
    EXPECT_EQ(*flood, kFlood);
    // The client's first bytes on the connection are its login call and CR LF.
    EXPECT_TRUE(server.connections[0]->received.startsWith("W1ABC\r\n"));
    EXPECT_EQ(w.spots[0].dxCall, "JA1ABC");
    EXPECT_EQ(w.spots[0].frequencyKHz, 14025.0);
    EXPECT_EQ(w.spots[1].dxCall, "VP8/G4ABC");
    EXPECT_EQ(w.spots[1].locator, "FN32");
    EXPECT_EQ(w.spots.size(), 2u);
    EXPECT_EQ(w.client.State(), DxClusterState::Connected);
    EXPECT_EQ(w.client.StatusText(), QStringLiteral("Кластер: подключено к 127.0.0.1:%1").arg(server.Port()));
    EXPECT_LE(w.client.Buffered(), ClusterSession::kMaxLine);
    EXPECT_EQ(w.states.front(), DxClusterState::Connecting);
    EXPECT_EQ(w.Count(DxClusterState::LoggingIn), 1);
    // The memory check runs only where the support code says resident size can be measured.
    if (testing_support::kMemoryIsMeaningful) {
        RecordProperty("memory_growth_kb", std::to_string(after - before));
        EXPECT_LT(after - before, 16 * 1024) << "32 MB without a line end grew memory by " << (after - before) << " kB";
    }

    w.client.Stop();
    EXPECT_EQ(w.client.State(), DxClusterState::Off);
    EXPECT_EQ(w.client.StatusText(), QStringLiteral("Кластер: выключен"));
    // Stop closes the socket, so the server side leaves the connected state.
    ASSERT_TRUE(WaitUntil([&] { return server.connections[0]->socket->state() != QAbstractSocket::ConnectedState; }));
}

TEST(DxClusterClient, DroppedConnectionIsLoggedInAgain)
{
    FakeCluster server;
    // Every login yields one spot and then a dropped connection, so the client cycles through
    // reconnects.
    server.onLogin = [](FakeCluster::Connection& c) {
        c.socket->write("Hello W1ABC\r\n" + kSpotJa);
        c.socket->flush();
        c.socket->disconnectFromHost();
    };
    Watched w;
    w.client.Start(Watched::Options(server.Port()));
    // Three logins mean at least two reconnects after a drop.
    ASSERT_TRUE(WaitUntil([&] { return server.Logins() >= 3; }, 10000)) << server.Logins() << " logins";
    EXPECT_GE(w.spots.size(), 2u);
    for (const auto& c : server.connections)
        if (c->loggedIn) {
            EXPECT_TRUE(c->received.startsWith("W1ABC\r\n"));
        }
    // The spot came first, so each login counted as accepted and the
    // back-off started again from the shortest.
    const auto lost = std::find(w.states.begin(), w.states.end(), DxClusterState::Waiting) - w.states.begin();
    ASSERT_LT(static_cast<std::size_t>(lost), w.texts.size());
    EXPECT_EQ(w.texts[lost], QStringLiteral("Кластер: соединение разорвано, переподключение через 1 с"));
    EXPECT_EQ(w.Count(DxClusterState::Refused), 0);
    // Gaps between later connections stay under 2000 ms, so the delay did not keep doubling across
    // accepted logins.
    for (std::size_t i = 1; i + 1 < server.connections.size(); ++i)
        EXPECT_LT(server.connections[i + 1]->at - server.connections[i]->at, 2000);
}

TEST(DxClusterClient, SilentServerIsProbedThenLeft)
{
    FakeCluster server;
    Watched w;
    auto options = Watched::Options(server.Port());
    // With 600 ms of silence allowed, the second connection must come at least 540 ms (600 × 9 /
    // 10) after the first.
    options.idleTimeout = 600ms;
    w.client.Start(options);
    ASSERT_TRUE(w.Reached(DxClusterState::Connected));
    ASSERT_TRUE(WaitUntil([&] { return server.connections.size() >= 2; }, 10000));
    const auto& first = *server.connections[0];
    // Our call, then an empty line halfway through the silence.
    EXPECT_EQ(first.received, "W1ABC\r\n\r\n");
    EXPECT_GE(server.connections[1]->at - first.at, 600 * 9 / 10);
    const QString silence = QStringLiteral("Кластер: нет ответа, переподключение через 1 с");
    EXPECT_NE(std::find(w.texts.begin(), w.texts.end(), silence), w.texts.end());
    ASSERT_TRUE(WaitUntil([&] { return server.Logins() >= 2; }));
}

TEST(DxClusterClient, RefusedLoginWaitsTheLongestBackOff)
{
    const struct {
        const char* name;
        QByteArray reply;  // empty: the server just closes
        QString status;
    } cases[] = {
        {"told", "\r\nSorry W1ABC is an invalid callsign\r\n",
         QStringLiteral("Кластер: вход отклонён («Sorry W1ABC is an invalid callsign»), повтор через 1 с")},
        {"closed", "",
         QStringLiteral("Кластер: вход отклонён (сервер закрыл соединение после позывного), повтор через 1 с")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCluster server;
        // Captures the case by reference; the server and its handler live only within this loop
        // pass.
        server.onLogin = [&](FakeCluster::Connection& conn) {
            if (!c.reply.isEmpty()) conn.socket->write(c.reply);
            conn.socket->flush();
            conn.socket->disconnectFromHost();
        };
        Watched w;
        auto options = Watched::Options(server.Port());
        // A grace of 2000 ms covers the reply after the call, so the drop counts as a refusal;
        // maxRetry 900 ms makes the longest wait distinguishable from the 100 ms first retry.
        options.loginGrace = 2000ms;
        options.maxRetry = 900ms;
        w.client.Start(options);
        ASSERT_TRUE(w.Reached(DxClusterState::Refused));
        const qint64 refusedAt = server.Now();
        // The status shows 1 s because 900 ms rounds up to whole seconds.
        EXPECT_EQ(w.client.StatusText(), c.status);
        ASSERT_TRUE(WaitUntil([&] { return server.connections.size() >= 2; }, 5000));
        // Not the first retry (100 ms) but the longest.
        EXPECT_GE(server.connections[1]->at - refusedAt, 900 * 9 / 10);
        EXPECT_EQ(w.Count(DxClusterState::Connected), 0);
        EXPECT_TRUE(w.spots.empty());
        w.client.Stop();
    }
}

TEST(DxClusterClient, BacksOffDoublingUpToTheLongest)
{
    FakeCluster server;
    // Closing at once replaces the greeting, so no login ever happens and each failure doubles the
    // next delay.
    server.onConnect = [](FakeCluster::Connection& c) { c.socket->disconnectFromHost(); };
    Watched w;
    w.client.Start(Watched::Options(server.Port()));  // 100 ms doubling to 400 ms
    ASSERT_TRUE(WaitUntil([&] { return server.connections.size() >= 6; }, 10000));
    const qint64 expected[] = {100, 200, 400, 400, 400};
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_GE(server.connections[i + 1]->at - server.connections[i]->at, expected[i] * 9 / 10) << i;
    EXPECT_EQ(w.Count(DxClusterState::Connected), 0);
    EXPECT_EQ(w.Count(DxClusterState::Refused), 0);
    EXPECT_GE(w.Count(DxClusterState::Waiting), 5);

    // Stopped, it stays away.
    w.client.Stop();
    const std::size_t seen = server.connections.size();
    // 600 ms is longer than the longest retry of 400 ms, so a reconnect after Stop would show up
    // here.
    testing_support::Pump(600);
    EXPECT_EQ(server.connections.size(), seen);
    EXPECT_EQ(w.client.State(), DxClusterState::Off);
}

TEST(DxClusterClient, StoppingFromASpotHandlerEndsAtOnce)
{
    FakeCluster server;
    // Three spots in one write: Stop inside the first spot's handler must keep the other two from
    // being reported.
    server.onLogin = [](FakeCluster::Connection& c) { c.socket->write(kSpotJa + kSpotVp8 + kSpotJa); };
    Watched w;
    // Connected after Watched's own slot, so the spot is recorded before Stop runs.
    QObject::connect(&w.client, &DxClusterClient::spotReceived, [&] { w.client.Stop(); });
    w.client.Start(Watched::Options(server.Port()));
    ASSERT_TRUE(WaitUntil([&] { return !w.spots.empty(); }));
    testing_support::Settle();
    EXPECT_EQ(w.spots.size(), 1u);
    EXPECT_EQ(w.client.State(), DxClusterState::Off);
    EXPECT_EQ(server.connections.size(), 1u);
}

TEST(DxClusterClient, UnreachableServerIsRetried)
{
    // The probe takes a free port and closes it on leaving the block, so connecting to it is
    // refused.
    std::uint16_t port;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    Watched w;
    w.client.Start(Watched::Options(port));
    ASSERT_TRUE(w.Reached(DxClusterState::Waiting));
    EXPECT_EQ(w.client.StatusText(), QStringLiteral("Кластер: не удалось подключиться к 127.0.0.1:%1 "
                                                    "(соединение отвергнуто), повтор через 1 с")
                                         .arg(port));
    ASSERT_TRUE(WaitUntil([&] { return w.Count(DxClusterState::Connecting) >= 2; }));
}

TEST(DxClusterClient, OptionsThatCannotWorkAreRefused)
{
    DxClusterClient client;
    // Each lambda spoils one option: empty host, host with a space, port 0, empty call, call with
    // an embedded CR LF.
    const std::function<void(DxClusterOptions&)> spoil[] = {
        [](DxClusterOptions& o) { o.host = ""; },
        [](DxClusterOptions& o) { o.host = "cluster .example"; },
        [](DxClusterOptions& o) { o.port = 0; },
        [](DxClusterOptions& o) { o.loginCall = ""; },
        [](DxClusterOptions& o) { o.loginCall = "W1ABC\r\nbye"; },
    };
    for (std::size_t i = 0; i < std::size(spoil); ++i) {
        auto options = Watched::Options(7300);
        spoil[i](options);
        try {
            client.Start(options);
            ADD_FAILURE() << "started with spoilt option " << i;
        } catch (const Error& e) {
            // Every refusal is a Settings error whose message begins with "Кластер: ".
            EXPECT_EQ(e.Kind(), ErrorKind::Settings);
            EXPECT_EQ(std::string(e.what()).rfind("Кластер: ", 0), 0u);
        }
        // A refused Start leaves the client Off.
        EXPECT_EQ(client.State(), DxClusterState::Off);
    }
}

TEST(DxClusterClient, DelaysAreShownInWholeSecondsRoundedUp)
{
    // Seconds are rounded up: 1500 ms shows as 2 s and 1 ms as 1 s, so a wait is never shown as 0
    // s.
    EXPECT_EQ(InSeconds(5000ms), QStringLiteral("через 5 с"));
    EXPECT_EQ(InSeconds(300000ms), QStringLiteral("через 300 с"));
    EXPECT_EQ(InSeconds(1500ms), QStringLiteral("через 2 с"));
    EXPECT_EQ(InSeconds(1ms), QStringLiteral("через 1 с"));
}

}  // namespace
}  // namespace virelo
