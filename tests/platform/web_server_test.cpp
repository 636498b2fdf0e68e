// The remote-control page's server over real sockets on loopback: what it
// answers a request without a session, with a wrong Host or Origin, too
// large or too slow, and how many it lets in. It listens on 0.0.0.0 at a
// free port; every request goes to 127.0.0.1 (from 127.0.0.x sources).

#include "platform/WebPassword.h"
#include "platform/WebServer.h"
#include "core/error.h"
#include "core/web_limits.h"
#include "tests/support/cheap_password.h"
#include "tests/support/process_memory.h"
#include "tests/support/qt_wait.h"
#include "tests/support/raw_web_client.h"
#include "tests/support/stall_probe.h"

#include <QHostAddress>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace virelo {
namespace {

using testing_support::ClientFrame;
using testing_support::RawClient;
using testing_support::ResidentKb;
using testing_support::StallProbe;
using testing_support::WaitUntil;

// The fixture stores a hash of this and every right login sends it; its space makes LoginRequest's
// percent-encoding matter.
constexpr const char* kPassword = "correct horse";

// One HTTP answer split at its first blank line; status stays 0 when no status line came, and
// closed tells whether the connection ended within the wait.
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
    // Without a blank line find gives npos, so head takes the whole text and body stays empty.
    const auto end = text.find("\r\n\r\n");
    a.head = text.substr(0, end);
    if (end != std::string::npos) a.body = text.substr(end + 4);
    // The code is the three characters after "HTTP/1.1 ": "HTTP/1.1 303 See Other" gives 303. The
    // size check makes sure those three characters exist, so a shorter reply leaves status 0.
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
    // The request goes out only once the connection stands, so it is never written to a socket
    // that is still connecting.
    QObject::connect(&s, &QTcpSocket::connected, [&] { s.write(request); });
    QObject::connect(&s, &QTcpSocket::readyRead, [&] { got += s.readAll(); });
    QObject::connect(&s, &QTcpSocket::disconnected, [&] { closed = true; });
    // A remote close also emits disconnected, which sets the flag; any other error, such as a
    // refused connection, sets it here so the wait below ends early instead of running the full
    // five seconds.
    QObject::connect(&s, &QTcpSocket::errorOccurred, [&](QAbstractSocket::SocketError e) {
        if (e != QAbstractSocket::RemoteHostClosedError) closed = true;
    });
    // Binding to a 127.0.0.x source makes the server see that peer address, which is what its
    // per-address limits and slowdowns count by.
    s.bind(QHostAddress(source), 0);
    s.connectToHost(QHostAddress::LocalHost, port);
    // If the server has not closed within 5000 ms, closed stays false and the tests that check it
    // fail.
    WaitUntil([&] { return closed; }, 5000);
    // Bytes that came in together with the close may not have passed through readyRead yet.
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
    // kPassword becomes "password=correct%20horse", 24 bytes, which is the Content-Length sent
    // with it.
    const QByteArray body = "password=" + password.toPercentEncoding();
    return "POST /login HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

QByteArray UpgradeRequest(quint16 port, const QByteArray& origin, const QByteArray& cookie)
{
    // Only Origin and Cookie vary; the other upgrade headers are fixed for every case.
    QByteArray r = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                   "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Sec-WebSocket-Version: 13\r\n";
    // An empty origin or cookie leaves that header out entirely, so the cases can test a missing
    // Origin or a missing session.
    if (!origin.isEmpty()) r += "Origin: " + origin + "\r\n";
    if (!cookie.isEmpty()) r += "Cookie: " + cookie + "\r\n";
    return r + "\r\n";
}

// Each test gets a fresh server and options it may change before calling Start.
class WebServerTest : public ::testing::Test {
protected:
    WebServer server;
    WebServerOptions options;

    void SetUp() override
    {
        options.address = "0.0.0.0";
        options.port = 0;
        // Quick to check: the stored cost is what the check uses.
        options.passwordHash = testing_support::CheapPbkdf2Hash(kPassword);
        // With maxClients 2 a single address may hold one page, as the limit tests show with 3
        // places allowing two per address.
        options.maxClients = 2;
        // A fixed body for a registered path lets the tests see whether handler-served paths also
        // sit behind the login.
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
        // Offset 12 skips "Set-Cookie: ", and the length runs to the end of that header line.
        const std::string line = a.head.substr(at + 12, a.head.find("\r\n", at) - at - 12);
        // Only name=value before the first ';' is kept: "virelo_session=ab; HttpOnly" gives
        // "virelo_session=ab".
        return QByteArray::fromStdString(line.substr(0, line.find(';')));
    }
    // A page opened byte by byte from `source`; null unless it was upgraded
    // (`status` says what was answered).
    std::unique_ptr<QTcpSocket> OpenRawPage(quint16 port, const QByteArray& cookie, const QString& source,
                                            int* status = nullptr)
    {
        auto s = std::make_unique<QTcpSocket>();
        s->bind(QHostAddress(source), 0);
        s->connectToHost(QHostAddress::LocalHost, port);
        // If the connection never stands, nothing is sent and null is returned with status left
        // untouched.
        if (!WaitUntil([&] { return s->state() == QAbstractSocket::ConnectedState; })) return nullptr;
        s->write(QByteArray::fromStdString(testing_support::UpgradeRequestText(port, cookie.toStdString())));
        QByteArray head;
        WaitUntil([&] {
            while (s->bytesAvailable() > 0 && !head.endsWith("\r\n\r\n")) head += s->read(1);
            // The wait also ends when the server drops the connection, leaving a partial or empty
            // head.
            return head.endsWith("\r\n\r\n") || s->state() != QAbstractSocket::ConnectedState;
        });
        // No status line gives 0, which a caller sees as no answer at all.
        const int got = head.startsWith("HTTP/1.1 ") ? head.mid(9, 3).toInt() : 0;
        if (status) *status = got;
        if (got != 101) return nullptr;
        return s;
    }
    std::unique_ptr<QWebSocket> OpenWebSocket(quint16 port, const QByteArray& cookie)
    {
        // The origin given is the page's own, matching the Host the request carries; the WebSocket
        // test shows any other origin is refused.
        auto ws = std::make_unique<QWebSocket>(QStringLiteral("http://127.0.0.1:%1").arg(port));
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
        request.setRawHeader("Cookie", cookie);
        // open returns at once; callers wait on ClientCount to know the upgrade went through.
        ws->open(request);
        return ws;
    }
};

TEST_F(WebServerTest, BeyondLoopbackItDoesNotStartWithoutAPassword)
{
    // Both a wildcard and a LAN address must refuse; ADD_FAILURE instead of FAIL lets the loop
    // check both.
    for (const char* address : {"0.0.0.0", "192.168.1.5"}) {
        options.address = address;
        options.passwordHash.clear();
        try {
            server.Start(options);
            ADD_FAILURE() << address << " started without a password";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("без пароля не запускается"), std::string::npos) << e.what();
        }
        // A failed Start must leave the server inactive.
        EXPECT_FALSE(server.Active());
    }
    // The same options with an empty hash start on loopback, and the root page is served without
    // any session.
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
    // Each case sends one raw request and names the status and a piece of the body it must get
    // back.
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
        // An empty says always matches, because find of an empty string returns 0, so the DELETE
        // case checks its status alone.
        EXPECT_NE(a.body.find(c.says), std::string::npos) << a.body;
        // Every answer, refusal or not, is followed by the server closing the connection.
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
    // A second right login through the helper yields the cookie value alone.
    const QByteArray cookie = Login(port);
    ASSERT_TRUE(cookie.startsWith("virelo_session=")) << cookie.toStdString();
    // 15 is the length of "virelo_session=", leaving 64 characters for 32 bytes, two per byte.
    EXPECT_EQ(cookie.size(), 15 + 64) << "32 random bytes";

    Answer a = Exchange(port, Get(port, "/", "Cookie: " + cookie + "\r\n"));
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.body.find("<canvas id=\"map\""), std::string::npos);
    a = Exchange(port, Get(port, "/map.png", "Cookie: " + cookie + "\r\n"));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "PNGDATA");
    // A token of the right length that the server never issued is refused.
    a = Exchange(port, Get(port, "/", "Cookie: virelo_session=" + QByteArray(64, '0') + "\r\n"));
    EXPECT_EQ(a.status, 401) << "a made-up token";

    // A logout without any Origin header is accepted; the logout test further down shows a foreign
    // Origin gets 403.
    a = Exchange(port, "POST /logout HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nCookie: " + cookie +
                           "\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(Exchange(port, Get(port, "/", "Cookie: " + cookie + "\r\n")).status, 401) << "logged out";
}

TEST_F(WebServerTest, WrongPasswordsSlowDownTheirSourceOnly)
{
    const quint16 port = Start();
    const QString slow = QStringLiteral("127.0.0.2");
    // A single wrong guess is enough to hold this source.
    EXPECT_EQ(Exchange(port, LoginRequest(port, "guess1"), slow).status, 401);
    const Answer held = Exchange(port, LoginRequest(port, kPassword), slow);
    EXPECT_EQ(held.status, 429) << "even the right password waits";
    EXPECT_NE(held.head.find("Retry-After: 1"), std::string::npos) << held.head;
    EXPECT_NE(held.body.find("подождите"), std::string::npos);
    EXPECT_EQ(Exchange(port, LoginRequest(port, kPassword), QStringLiteral("127.0.0.3")).status, 303)
        << "another address is not held up";
    // Retried for up to 3000 ms; the 429 answers given during the hold must not stretch it past
    // that.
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
        // Each case goes through Exchange, so the refusal must arrive as a full answer followed by
        // a close.
        const Answer a = Exchange(port, UpgradeRequest(port, c.origin, c.cookie));
        EXPECT_EQ(a.status, c.status) << c.origin.toStdString() << " / " << c.cookie.toStdString() << "\n" << a.head;
    }
    // The same request with the right Origin and session is upgraded.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(WaitUntil([&] { return raw.state() == QAbstractSocket::ConnectedState; }));
    raw.write(UpgradeRequest(port, own, cookie));
    QByteArray got;
    // Reading accumulates until the end of the head, since it may arrive in pieces.
    ASSERT_TRUE(WaitUntil([&] {
        got += raw.readAll();
        return got.contains("\r\n\r\n");
    }));
    EXPECT_TRUE(got.startsWith("HTTP/1.1 101")) << got.toStdString();
    // A page counts as a client only after its upgrade; this one is the first.
    EXPECT_TRUE(WaitUntil([&] { return server.ClientCount() == 1; }));
}

TEST_F(WebServerTest, PagesBeyondTheLimitAreRefusedAndAClosedOneFreesItsPlace)
{
    options.maxClients = 3;  // two from one address
    const quint16 port = Start();
    const QByteArray cookie = Login(port);
    // One buffer per page, so each must receive the broadcast once and whole.
    std::vector<QByteArray> received(2);
    auto first = OpenWebSocket(port, cookie);
    auto second = OpenWebSocket(port, cookie);
    QObject::connect(first.get(), &QWebSocket::textMessageReceived, [&](const QString& t) { received[0] += t.toUtf8(); });
    QObject::connect(second.get(), &QWebSocket::textMessageReceived, [&](const QString& t) { received[1] += t.toUtf8(); });
    // If the pages never count, the first one's error string tells why.
    ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 2; })) << first->errorString().toStdString();
    server.Broadcast("{\"hello\":1}");
    EXPECT_TRUE(WaitUntil([&] { return received[0] == "{\"hello\":1}" && received[1] == "{\"hello\":1}"; }));

    const QByteArray own = "http://127.0.0.1:" + QByteArray::number(port);
    Answer third = Exchange(port, UpgradeRequest(port, own, cookie));
    EXPECT_EQ(third.status, 503);
    EXPECT_NE(third.body.find("С одного адреса открыто слишком много страниц (не больше 2)"), std::string::npos) << third.body;
    EXPECT_NE(third.head.find("Retry-After:"), std::string::npos);

    // One page from each of three addresses: none holds more than its share.
    second.reset();
    // Destroying the QWebSocket closes its connection; the server must notice and drop the count
    // to 1.
    ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 1; })) << "a closed page frees its place";
    auto fromTwo = OpenRawPage(port, cookie, QStringLiteral("127.0.0.2"));
    auto fromThree = OpenRawPage(port, cookie, QStringLiteral("127.0.0.3"));
    ASSERT_TRUE(fromTwo && fromThree);
    ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 3; }));
    int status = 0;
    EXPECT_FALSE(OpenRawPage(port, cookie, QStringLiteral("127.0.0.4"), &status));
    EXPECT_EQ(status, 503);
    // Repeated through Exchange only to read the refusal's body, which OpenRawPage does not
    // return; it now names the limit of 3.
    third = Exchange(port, UpgradeRequest(port, own, cookie), QStringLiteral("127.0.0.4"));
    EXPECT_NE(third.body.find("слишком много страниц (не больше 3)"), std::string::npos) << third.body;
    fromThree.reset();
    ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 2; }));
    EXPECT_TRUE(OpenRawPage(port, cookie, QStringLiteral("127.0.0.4"))) << "its place is free again";
}

TEST_F(WebServerTest, ASlowOrSilentClientIsDropped)
{
    options.requestTimeoutMs = 300;
    const quint16 port = Start();
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(WaitUntil([&] { return slow.state() == QAbstractSocket::ConnectedState; }));
    // An incomplete request line, after which the client stays silent.
    slow.write("GET / HT");
    QByteArray got;
    QObject::connect(&slow, &QTcpSocket::readyRead, [&] { got += slow.readAll(); });
    ASSERT_TRUE(WaitUntil([&] { return slow.state() == QAbstractSocket::UnconnectedState; }, 3000));
    // The 408 answer is written before the server closes.
    EXPECT_TRUE(got.startsWith("HTTP/1.1 408")) << got.toStdString();
}

// A status line's code, or 0 for no answer.
int StatusOf(const std::string& answer)
{
    // Same status rule as Parse, for the std::string answers RawClient returns.
    return answer.starts_with("HTTP/1.1 ") && answer.size() >= 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

TEST_F(WebServerTest, AnUnmaskedFrameClosesThePageUnread)
{
    const quint16 port = Start();
    const QByteArray cookie = Login(port);
    std::vector<QByteArray> got;
    // Every text the server passes on is counted; a frame that is refused must never show up here.
    QObject::connect(&server, &WebServer::messageReceived, [&](QWebSocket*, const QByteArray& text) { got.push_back(text); });
    const std::string stop = "{\"command\":\"stop\",\"rotator\":0}";
    // A ping without FIN is refused by Qt after its first two bytes, which
    // then reads on from there: an unmasked frame whose text, read as
    // frames from where the ping would end, looks like a masked header.
    const std::string hidden = ClientFrame(1, "{\"ж\":0,\"command\":\"stop\",\"rotator\":0}", false);
    const std::string smuggled = std::string("\x09\x80", 2) + hidden;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {{"an unmasked frame", ClientFrame(1, stop, false)}, {"one behind a header Qt refuses", smuggled}};
    for (const auto& c : cases) {
        got.clear();
        // A fresh page is opened for each case, because each case ends with the page closed.
        auto page = OpenRawPage(port, cookie, QStringLiteral("127.0.0.1"));
        ASSERT_TRUE(page) << c.name;
        ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 1; })) << c.name;
        // A masked frame first proves the page works and sets the count to 1, so any later rise
        // shows a refused frame was acted on.
        page->write(QByteArray::fromStdString(ClientFrame(1, "{\"n\":1}")));
        ASSERT_TRUE(WaitUntil([&] { return got.size() == 1; })) << c.name << ": a masked frame is taken";
        page->write(QByteArray::fromStdString(c.bytes));
        EXPECT_TRUE(WaitUntil([&] { return page->state() == QAbstractSocket::UnconnectedState; })) << c.name << ": closed";
        // Settle gives a late delivery time to arrive before the count is checked.
        testing_support::Settle();
        EXPECT_EQ(got.size(), 1u) << c.name << ": not acted on";
        // The refused page is gone from the server's clients as well, not only closed on the
        // client side.
        EXPECT_EQ(server.ClientCount(), 0) << c.name;
    }
}

// A page that sends pings and never reads: Qt answers each with a pong,
// which must not pile up without bound.
TEST_F(WebServerTest, APageThatPingsAndNeverReadsIsDroppedBeforeItsAnswersPileUp)
{
    const quint16 port = Start();
    const QByteArray cookie = Login(port);
    StallProbe probe;
    const long before = ResidentKb();
    std::atomic<bool> stop{false}, upgraded{false}, closed{false};
    std::thread flood([&] {
        RawClient c("127.0.0.1", port, 4096);
        if (!c.Send(testing_support::UpgradeRequestText(port, cookie.toStdString())) ||
            StatusOf(c.Receive(3000, "\r\n\r\n")) != 101)
            return;
        upgraded = true;
        std::string burst;
        // Each frame is a ping (opcode 9) carrying 125 bytes, the largest payload a control frame
        // may have; 64 of them make one burst.
        for (int i = 0; i < 64; ++i) burst += ClientFrame(9, std::string(125, 'p'));
        // at wraps modulo the burst size, so the next send resumes exactly where a partial one
        // stopped and the byte stream stays a run of whole frames.
        std::size_t at = 0;  // where in the burst the last send stopped
        while (!stop) {
            // MSG_DONTWAIT returns EAGAIN rather than blocking when the send buffer is full, and
            // MSG_NOSIGNAL turns a send on a dropped connection into an error instead of SIGPIPE.
            const ssize_t n = ::send(c.Fd(), burst.data() + at, burst.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            // Any error other than EAGAIN means the server has dropped the connection.
            if (n < 0 && errno != EAGAIN) {
                closed = true;
                return;
            }
            if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            else at = (at + static_cast<std::size_t>(n)) % burst.size();
        }
    });
    // 256 * 1024 kB is 256 MiB; the wait ends early once growth passes it, even if the page is
    // never dropped.
    const long limitKb = 256 * 1024;
    WaitUntil([&] { return closed || ResidentKb() - before > limitKb; }, 15000);
    // Measured before the flood stops, so it reflects growth during the flood.
    const long grown = ResidentKb() - before;
    stop = true;
    flood.join();
    EXPECT_TRUE(upgraded);
    EXPECT_TRUE(closed) << "the page is dropped";
    if (testing_support::kMemoryIsMeaningful) {
        EXPECT_LT(grown, 64 * 1024) << "kB grown";
    }
    // No single stretch of 1000 ms may pass in which the event loop did not run.
    EXPECT_LT(probe.LongestMs(), 1000) << "ms the event loop stood";
    EXPECT_TRUE(WaitUntil([&] { return server.ClientCount() == 0; }));
    // After dropping the page, the server still answers ordinary requests.
    EXPECT_EQ(Exchange(port, Get(port, "/login")).status, 200) << "and the page goes on";
}

// Wrong passwords from many addresses, checked at the real cost: the
// window's thread never stands, and a slowdown over all addresses holds
// what no single address's slowdown catches.
TEST_F(WebServerTest, WrongPasswordsFromManyAddressesNeitherHoldTheWindowNorEscapeTheSlowdown)
{
    // A real-cost hash replaces the fixture's cheap one, so each check takes real time on the
    // server.
    options.passwordHash = HashWebPassword(kPassword);
    options.maxClients = 8;
    const quint16 port = Start();
    const QString known = QStringLiteral("127.0.0.7");
    ASSERT_FALSE(Login(port, known).isEmpty()) << "logged in before";
    StallProbe probe;
    std::map<int, int> statuses;
    std::atomic<bool> done{false};
    std::thread flood([&] {
        // 200 guesses from 200 addresses, 20 at a time.
        for (int wave = 0; wave < 10; ++wave) {
            std::vector<std::unique_ptr<RawClient>> clients;
            for (int i = 0; i < 20; ++i) {
                const int n = wave * 20 + i;
                clients.push_back(std::make_unique<RawClient>("127.0.1." + std::to_string(1 + n), port));
                const std::string body = "password=guess" + std::to_string(n);
                clients.back()->Send("POST /login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
            }
            // All 20 guesses of a wave are sent before any answer is read, keeping up to 20 checks
            // pending at once; each answer gets up to 30 s, and a missing one is counted under 0.
            for (auto& c : clients) ++statuses[StatusOf(c->Receive(30000, "\r\n\r\n"))];
        }
        done = true;
    });
    // The flood thread sets done only after all ten waves have their answers, which may take up to
    // 120 s.
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }, 120000));
    flood.join();
    EXPECT_LT(probe.LongestMs(), 1000) << "ms the event loop stood";
    EXPECT_EQ(statuses[0], 0) << "every guess is answered";
    // Only so many guesses are actually checked before the slowdown over all addresses holds the
    // rest.
    EXPECT_LE(statuses[401], 2 * web_limits::kGlobalFailures) << "checked before the slowdown held them";
    // Every one of the 200 guesses gets exactly one of these three statuses.
    EXPECT_EQ(statuses[401] + statuses[429] + statuses[503], 200);
    EXPECT_EQ(Exchange(port, LoginRequest(port, kPassword), QStringLiteral("127.0.2.1")).status, 429)
        << "a new address waits too";
    EXPECT_EQ(Exchange(port, LoginRequest(port, kPassword), known).status, 303) << "one that logged in before does not";
}

// Connections that send nothing (or a byte now and then), re-opened as
// soon as they are closed, from two addresses.
TEST_F(WebServerTest, IdleConnectionsGiveWayToANewcomer)
{
    const quint16 port = Start();
    StallProbe probe;
    const long before = ResidentKb();
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    std::thread idle([&] {
        // 60 slots, each holding one connection or null before its first opening.
        std::vector<std::unique_ptr<RawClient>> held(60);
        while (!stop) {
            for (std::size_t i = 0; i < held.size(); ++i) {
                // Kept while the server keeps it; answered or closed, it is opened again.
                if (held[i] && held[i]->Poll().empty() && !held[i]->Closed()) continue;
                held[i] = std::make_unique<RawClient>(i % 2 ? "127.0.0.2" : "127.0.0.3", port);
                ++opened;
                // Every third slot (0, 3, 6, ...) sends one byte and then stays silent, so it has
                // a request begun but never finished.
                if (i % 3 == 0) held[i]->Send("G");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // At least the first round of 60 connections is open before the newcomers try.
    ASSERT_TRUE(WaitUntil([&] { return opened >= 60; }, 5000));
    testing_support::Pump(300);
    for (const char* source : {"127.0.0.1", "127.0.0.2", "127.0.0.1", "127.0.0.3", "127.0.0.1"}) {
        const Answer a = Exchange(port, Get(port, "/login"), QString::fromLatin1(source));
        EXPECT_EQ(a.status, 200) << source << "\n" << a.head;
    }
    stop = true;
    idle.join();
    // More than 60 openings means the server closed some idle connections and the thread opened
    // them again.
    EXPECT_GT(opened, 60) << "closed ones were opened again";
    if (testing_support::kMemoryIsMeaningful) {
        // Growth must stay under 32 MiB, but only where resident memory is a meaningful measure.
        EXPECT_LT(ResidentKb() - before, 32 * 1024) << "kB grown";
    }
    EXPECT_LT(probe.LongestMs(), 1000) << "ms the event loop stood";
}

TEST_F(WebServerTest, OneAddressCannotHoldEveryPage)
{
    options.maxClients = 3;
    const quint16 port = Start();
    const QByteArray cookie = Login(port);
    const QString crowd = QStringLiteral("127.0.0.2");
    auto first = OpenRawPage(port, cookie, crowd);
    auto second = OpenRawPage(port, cookie, crowd);
    ASSERT_TRUE(first && second);
    int status = 0;
    // A third page from the crowd is refused, so one address can take all but one of the three
    // places.
    EXPECT_FALSE(OpenRawPage(port, cookie, crowd, &status)) << "all but one place";
    EXPECT_EQ(status, 503);
    auto other = OpenRawPage(port, cookie, QStringLiteral("127.0.0.3"));
    ASSERT_TRUE(other) << "another address gets the last place";
    ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 3; }));

    auto newcomer = OpenRawPage(port, cookie, QStringLiteral("127.0.0.4"), &status);
    EXPECT_TRUE(newcomer) << "all taken, yet a newcomer from a third address gets in: " << status;
    EXPECT_TRUE(WaitUntil([&] { return first->state() == QAbstractSocket::UnconnectedState; }))
        << "in place of the oldest page of the address holding the most";
    EXPECT_EQ(second->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(other->state(), QAbstractSocket::ConnectedState);
    EXPECT_FALSE(OpenRawPage(port, cookie, crowd, &status)) << "which now holds no more than its share";
    EXPECT_EQ(status, 503);
    // The count stays 3: one page closed, one admitted.
    EXPECT_EQ(server.ClientCount(), 3);
}

TEST_F(WebServerTest, ALogoutClosesThatSessionsPagesAndAPasswordChangeEveryPage)
{
    options.maxClients = 3;
    const quint16 port = Start();
    // Two separate sessions from the same address, each with its own page.
    const QByteArray mine = Login(port), other = Login(port);
    auto page = OpenWebSocket(port, mine);
    auto otherPage = OpenWebSocket(port, other);
    ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 2; }));
    const auto logout = [&](const QByteArray& cookie, const QByteArray& origin) {
        return Exchange(port, "POST /logout HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nOrigin: " + origin +
                                  "\r\nCookie: " + cookie + "\r\nContent-Length: 0\r\n\r\n");
    };
    const Answer foreign = logout(mine, "http://evil.example");
    EXPECT_EQ(foreign.status, 403) << "a logout from another site";
    // The refused logout leaves its session working.
    EXPECT_EQ(Exchange(port, Get(port, "/", "Cookie: " + mine + "\r\n")).status, 200) << "did not end the session";
    EXPECT_EQ(logout(mine, "http://127.0.0.1:" + QByteArray::number(port)).status, 303);
    // A real logout closes the page opened with that session's cookie.
    EXPECT_TRUE(WaitUntil([&] { return page->state() == QAbstractSocket::UnconnectedState; })) << "its page is closed";
    EXPECT_EQ(server.ClientCount(), 1);
    EXPECT_EQ(otherPage->state(), QAbstractSocket::ConnectedState) << "another session's page stays";

    options.passwordHash = testing_support::CheapPbkdf2Hash("another password");
    // Restarting on the same port keeps the port the open page and later requests use; 0 would let
    // the system choose another.
    options.port = port;
    // Start on a running server with a new password hash.
    server.Start(options);
    EXPECT_TRUE(WaitUntil([&] { return otherPage->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(server.ClientCount(), 0);
    // The old session is refused after the password change.
    EXPECT_EQ(Exchange(port, Get(port, "/", "Cookie: " + other + "\r\n")).status, 401) << "every session ended";
}

// A password stored in the older form is hashed anew at the first right
// login; the owner keeps the new form and nobody is logged out.
TEST_F(WebServerTest, AnOlderStoredPasswordIsHashedAnewAtTheFirstRightLogin)
{
    // The fixture's cheap hash is the form this test expects to be replaced.
    const std::string old = options.passwordHash;
    const quint16 port = Start();
    std::vector<std::pair<QString, QString>> rehashed;
    // Connected after Start but before any login, so every rehash is recorded.
    QObject::connect(&server, &WebServer::passwordRehashed,
                     [&](const QString& from, const QString& to) { rehashed.emplace_back(from, to); });
    EXPECT_EQ(Exchange(port, LoginRequest(port, "wrong one"), QStringLiteral("127.0.0.5")).status, 401);
    EXPECT_TRUE(rehashed.empty()) << "not for a wrong password";
    const QByteArray cookie = Login(port);
    ASSERT_EQ(rehashed.size(), 1u);
    EXPECT_EQ(rehashed[0].first.toStdString(), old);
    const std::string fresh = rehashed[0].second.toStdString();
    // The new hash is in PHC form for argon2id with 19456 KiB memory, 2 passes and 1 lane.
    EXPECT_TRUE(fresh.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << fresh;
    EXPECT_TRUE(CheckWebPassword(kPassword, fresh));
    // The server's own options already hold the new hash, before the owner applies it.
    EXPECT_EQ(server.Options().passwordHash, fresh) << "in use at once";

    auto page = OpenWebSocket(port, cookie);
    ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 1; }));
    options.passwordHash = fresh;  // the owner applies what it stored
    server.Start(options);
    // Settle gives a close, if one were coming, time to happen before the page's state is checked.
    testing_support::Settle();
    EXPECT_EQ(page->state(), QAbstractSocket::ConnectedState) << "the same password: the page stays";
    EXPECT_EQ(Exchange(port, Get(port, "/", "Cookie: " + cookie + "\r\n")).status, 200);
    // A second right login still works with the new hash.
    EXPECT_FALSE(Login(port).isEmpty());
    // The stored hash is already in the new form, so no second rehash is signalled.
    EXPECT_EQ(rehashed.size(), 1u) << "once";
}

}  // namespace
}  // namespace virelo
