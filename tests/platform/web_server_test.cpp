// The remote-control page's server over real sockets on loopback: what it
// answers a request without a session, with a wrong Host or Origin, too
// large or too slow, and how many it lets in. It listens on 0.0.0.0 at a
// free port; every request goes to 127.0.0.1 (from 127.0.0.x sources).

#include "platform/WebPassword.h"
#include "platform/WebServer.h"
#include "core/error.h"
#include "tests/support/qt_wait.h"

#include <QHostAddress>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace virelo {
namespace {

using testing_support::WaitUntil;

constexpr const char* kPassword = "correct horse";

struct Answer {
    int status = 0;
    std::string head;
    std::string body;
    bool closed = false;
};

Answer Parse(const QByteArray& bytes)
{
    Answer a;
    const std::string text = bytes.toStdString();
    const auto end = text.find("\r\n\r\n");
    a.head = text.substr(0, end);
    if (end != std::string::npos) a.body = text.substr(end + 4);
    if (text.starts_with("HTTP/1.1 ") && text.size() >= 12) a.status = std::stoi(text.substr(9, 3));
    return a;
}

// Sends `request` from `source` as soon as the connection stands and
// collects the whole answer (the server closes after it).
Answer Exchange(quint16 port, const QByteArray& request, const QString& source = QStringLiteral("127.0.0.1"))
{
    QTcpSocket s;
    QByteArray got;
    bool closed = false;
    QObject::connect(&s, &QTcpSocket::connected, [&] { s.write(request); });
    QObject::connect(&s, &QTcpSocket::readyRead, [&] { got += s.readAll(); });
    QObject::connect(&s, &QTcpSocket::disconnected, [&] { closed = true; });
    QObject::connect(&s, &QTcpSocket::errorOccurred, [&](QAbstractSocket::SocketError e) {
        if (e != QAbstractSocket::RemoteHostClosedError) closed = true;
    });
    s.bind(QHostAddress(source), 0);
    s.connectToHost(QHostAddress::LocalHost, port);
    WaitUntil([&] { return closed; }, 5000);
    got += s.readAll();
    Answer a = Parse(got);
    a.closed = closed;
    return a;
}

QByteArray Get(quint16 port, const QByteArray& path, const QByteArray& extra = {}, const QByteArray& host = {})
{
    const QByteArray h = host.isEmpty() ? "127.0.0.1:" + QByteArray::number(port) : host;
    return "GET " + path + " HTTP/1.1\r\nHost: " + h + "\r\n" + extra + "\r\n";
}

QByteArray LoginRequest(quint16 port, const QByteArray& password)
{
    const QByteArray body = "password=" + password.toPercentEncoding();
    return "POST /login HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

QByteArray UpgradeRequest(quint16 port, const QByteArray& origin, const QByteArray& cookie)
{
    QByteArray r = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                   "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Sec-WebSocket-Version: 13\r\n";
    if (!origin.isEmpty()) r += "Origin: " + origin + "\r\n";
    if (!cookie.isEmpty()) r += "Cookie: " + cookie + "\r\n";
    return r + "\r\n";
}

class WebServerTest : public ::testing::Test {
protected:
    WebServer server;
    WebServerOptions options;

    void SetUp() override
    {
        options.address = "0.0.0.0";
        options.port = 0;
        // Few iterations: the stored count is what the check uses.
        options.passwordHash = HashWebPassword(kPassword, 1000);
        options.maxClients = 2;
        server.SetHandler(QStringLiteral("/map.png"),
                          [](const HttpRequest&) { return WebServer::Reply{200, "image/png", "PNGDATA", {}}; });
    }
    quint16 Start()
    {
        server.Start(options);
        return server.Port();
    }
    // Logs in and returns the cookie ("virelo_session=...").
    QByteArray Login(quint16 port, const QString& source = QStringLiteral("127.0.0.1"))
    {
        const Answer a = Exchange(port, LoginRequest(port, kPassword), source);
        EXPECT_EQ(a.status, 303) << a.head;
        const auto at = a.head.find("Set-Cookie: ");
        if (at == std::string::npos) return {};
        const std::string line = a.head.substr(at + 12, a.head.find("\r\n", at) - at - 12);
        return QByteArray::fromStdString(line.substr(0, line.find(';')));
    }
    std::unique_ptr<QWebSocket> OpenWebSocket(quint16 port, const QByteArray& cookie)
    {
        auto ws = std::make_unique<QWebSocket>(QStringLiteral("http://127.0.0.1:%1").arg(port));
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
        request.setRawHeader("Cookie", cookie);
        ws->open(request);
        return ws;
    }
};

TEST_F(WebServerTest, BeyondLoopbackItDoesNotStartWithoutAPassword)
{
    for (const char* address : {"0.0.0.0", "192.168.1.5"}) {
        options.address = address;
        options.passwordHash.clear();
        try {
            server.Start(options);
            ADD_FAILURE() << address << " started without a password";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("без пароля не запускается"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(server.Active());
    }
    options.address = "127.0.0.1";
    server.Start(options);
    EXPECT_TRUE(server.Active()) << "loopback needs none";
    const Answer a = Exchange(server.Port(), Get(server.Port(), "/"));
    EXPECT_EQ(a.status, 200) << "and asks for no login";
    EXPECT_NE(a.body.find("/app.js"), std::string::npos);
}

TEST_F(WebServerTest, AnswersWithoutASessionBadHostsAndOversizeRequests)
{
    const quint16 port = Start();
    const QByteArray p = QByteArray::number(port);
    const struct {
        QByteArray request;
        int status;
        const char* says;  // part of the body
    } cases[] = {
        {Get(port, "/"), 401, "/login"},
        {Get(port, "/app.js"), 401, "/login"},
        {Get(port, "/map.png"), 401, "/login"},
        {Get(port, "/nothing"), 401, "/login"},
        {Get(port, "/login"), 200, "name=\"password\""},
        {Get(port, "/style.css"), 200, "body"},
        {Get(port, "/", {}, "evil.example:" + p), 421, "имени узла"},
        {Get(port, "/login", {}, "127.0.0.1:1" + p), 421, "имени узла"},
        {Get(port, "/login", {}, "127.0.0.1"), 421, "имени узла"},
        {Get(port, "/login", "X-Big: " + QByteArray(10000, 'x') + "\r\n"), 431, "слишком велик"},
        {Get(port, "/" + QByteArray(3000, 'a')), 414, "слишком велик"},
        {"POST /login HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nContent-Length: 100000\r\n\r\n", 413, "слишком велик"},
        {"HELLO\r\n\r\n", 400, "Неверный"},
        {"DELETE / HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 405, ""},
    };
    for (const auto& c : cases) {
        const Answer a = Exchange(port, c.request);
        EXPECT_EQ(a.status, c.status) << c.request.left(80).toStdString() << "\n" << a.head;
        EXPECT_NE(a.body.find(c.says), std::string::npos) << a.body;
        EXPECT_TRUE(a.closed);
    }
}

TEST_F(WebServerTest, TheLoginGivesAStrictCookieThatOpensThePage)
{
    const quint16 port = Start();
    const Answer wrong = Exchange(port, LoginRequest(port, "guess"), QStringLiteral("127.0.0.4"));
    EXPECT_EQ(wrong.status, 401);
    EXPECT_NE(wrong.body.find("Неверный пароль"), std::string::npos);
    EXPECT_EQ(wrong.head.find("Set-Cookie"), std::string::npos);

    const Answer right = Exchange(port, LoginRequest(port, kPassword));
    ASSERT_EQ(right.status, 303) << right.head;
    EXPECT_NE(right.head.find("\r\nLocation: /\r\n"), std::string::npos);
    EXPECT_NE(right.head.find("; HttpOnly; SameSite=Strict; Path=/"), std::string::npos) << right.head;
    const QByteArray cookie = Login(port);
    ASSERT_TRUE(cookie.startsWith("virelo_session=")) << cookie.toStdString();
    EXPECT_EQ(cookie.size(), 15 + 64) << "32 random bytes";

    Answer a = Exchange(port, Get(port, "/", "Cookie: " + cookie + "\r\n"));
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.body.find("<canvas id=\"map\""), std::string::npos);
    a = Exchange(port, Get(port, "/map.png", "Cookie: " + cookie + "\r\n"));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "PNGDATA");
    a = Exchange(port, Get(port, "/", "Cookie: virelo_session=" + QByteArray(64, '0') + "\r\n"));
    EXPECT_EQ(a.status, 401) << "a made-up token";

    a = Exchange(port, "POST /logout HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nCookie: " + cookie +
                           "\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(Exchange(port, Get(port, "/", "Cookie: " + cookie + "\r\n")).status, 401) << "logged out";
}

TEST_F(WebServerTest, WrongPasswordsSlowDownTheirSourceOnly)
{
    const quint16 port = Start();
    const QString slow = QStringLiteral("127.0.0.2");
    EXPECT_EQ(Exchange(port, LoginRequest(port, "guess1"), slow).status, 401);
    const Answer held = Exchange(port, LoginRequest(port, kPassword), slow);
    EXPECT_EQ(held.status, 429) << "even the right password waits";
    EXPECT_NE(held.head.find("Retry-After: 1"), std::string::npos) << held.head;
    EXPECT_NE(held.body.find("подождите"), std::string::npos);
    EXPECT_EQ(Exchange(port, LoginRequest(port, kPassword), QStringLiteral("127.0.0.3")).status, 303)
        << "another address is not held up";
    EXPECT_TRUE(WaitUntil([&] { return Exchange(port, LoginRequest(port, kPassword), slow).status == 303; }, 3000))
        << "after the wait it may try again";
}

TEST_F(WebServerTest, TheWebSocketNeedsTheSessionAndThePagesOwnOrigin)
{
    const quint16 port = Start();
    const QByteArray cookie = Login(port);
    const QByteArray own = "http://127.0.0.1:" + QByteArray::number(port);
    const struct {
        QByteArray origin, cookie;
        int status;
    } cases[] = {
        {"http://evil.example", cookie, 403},
        {"http://127.0.0.1:" + QByteArray::number(port + 1), cookie, 403},
        {"http://localhost:" + QByteArray::number(port), cookie, 403},  // Host says 127.0.0.1
        {{}, cookie, 403},
        {own, {}, 401},
        {own, "virelo_session=nothing", 401},
    };
    for (const auto& c : cases) {
        const Answer a = Exchange(port, UpgradeRequest(port, c.origin, c.cookie));
        EXPECT_EQ(a.status, c.status) << c.origin.toStdString() << " / " << c.cookie.toStdString() << "\n" << a.head;
    }
    // The same request with the right Origin and session is upgraded.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(WaitUntil([&] { return raw.state() == QAbstractSocket::ConnectedState; }));
    raw.write(UpgradeRequest(port, own, cookie));
    QByteArray got;
    ASSERT_TRUE(WaitUntil([&] {
        got += raw.readAll();
        return got.contains("\r\n\r\n");
    }));
    EXPECT_TRUE(got.startsWith("HTTP/1.1 101")) << got.toStdString();
    EXPECT_TRUE(WaitUntil([&] { return server.ClientCount() == 1; }));
}

TEST_F(WebServerTest, PagesBeyondTheLimitAndConnectionFloodsAreRefused)
{
    const quint16 port = Start();
    const QByteArray cookie = Login(port);
    std::vector<QByteArray> received(2);
    auto first = OpenWebSocket(port, cookie);
    auto second = OpenWebSocket(port, cookie);
    QObject::connect(first.get(), &QWebSocket::textMessageReceived, [&](const QString& t) { received[0] += t.toUtf8(); });
    QObject::connect(second.get(), &QWebSocket::textMessageReceived, [&](const QString& t) { received[1] += t.toUtf8(); });
    ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 2; })) << first->errorString().toStdString();
    server.Broadcast("{\"hello\":1}");
    EXPECT_TRUE(WaitUntil([&] { return received[0] == "{\"hello\":1}" && received[1] == "{\"hello\":1}"; }));

    const Answer third = Exchange(port, UpgradeRequest(port, "http://127.0.0.1:" + QByteArray::number(port), cookie));
    EXPECT_EQ(third.status, 503);
    EXPECT_NE(third.body.find("слишком много страниц (не больше 2)"), std::string::npos) << third.body;
    EXPECT_NE(third.head.find("Retry-After:"), std::string::npos);

    first->close();
    ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 1; }));
    auto again = OpenWebSocket(port, cookie);
    EXPECT_TRUE(WaitUntil([&] { return server.ClientCount() == 2; })) << "a closed page frees its place";

    // Silent connections: 4 per page allowed and 16 more; the next is refused at once.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 4 * options.maxClients + 16; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    ASSERT_TRUE(WaitUntil([&] {
        return std::all_of(idle.begin(), idle.end(), [](const auto& s) { return s->state() == QAbstractSocket::ConnectedState; });
    }));
    testing_support::Pump(100);
    const Answer flood = Exchange(port, Get(port, "/login"));
    EXPECT_EQ(flood.status, 503) << flood.head;
    EXPECT_NE(flood.body.find("Слишком много соединений"), std::string::npos);
    idle.clear();
    EXPECT_TRUE(WaitUntil([&] { return Exchange(port, Get(port, "/login")).status == 200; }));
}

TEST_F(WebServerTest, ASlowOrSilentClientIsDropped)
{
    options.requestTimeoutMs = 300;
    const quint16 port = Start();
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(WaitUntil([&] { return slow.state() == QAbstractSocket::ConnectedState; }));
    slow.write("GET / HT");
    QByteArray got;
    QObject::connect(&slow, &QTcpSocket::readyRead, [&] { got += slow.readAll(); });
    ASSERT_TRUE(WaitUntil([&] { return slow.state() == QAbstractSocket::UnconnectedState; }, 3000));
    EXPECT_TRUE(got.startsWith("HTTP/1.1 408")) << got.toStdString();
}

}  // namespace
}  // namespace virelo
