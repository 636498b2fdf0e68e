// The remote-control page's server under a flood on loopback: rounds of
// oversize heads, junk, wrong passwords from many source addresses, upgrades
// from a foreign Origin, slow heads left hanging and bursts of connections
// beyond the limit, sent by a client thread while the server runs on the
// main thread as in the program. Prints the server process's resident
// memory after a warm-up round and after the flood, and what was answered.
//   web_flood [ROUNDS]   (default 30)

#include "platform/WebPassword.h"
#include "platform/WebServer.h"

#include <QCoreApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

int Connect(int port, const char* source = "127.0.0.1")
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `request` and returns the status of the answer (0: none).
int Exchange(int port, const std::string& request, const char* source = "127.0.0.1")
{
    const int fd = Connect(port, source);
    if (fd < 0) return 0;
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) got.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return got.size() >= 12 && got.starts_with("HTTP/1.1 ") ? std::stoi(got.substr(9, 3)) : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
    virelo::WebServer server;
    virelo::WebServerOptions o;
    o.address = "127.0.0.1";
    o.port = 0;
    o.passwordHash = virelo::HashWebPassword("bench password", 1000);
    o.requestTimeoutMs = 1000;
    server.Start(o);
    const int port = server.Port();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";

    std::map<int, long> answers;
    std::atomic<long> requests{0};
    long warm = 0, peak = 0;
    std::atomic<bool> done{false};
    std::thread client([&] {
        for (int round = 0; round < rounds; ++round) {
            std::map<int, long> seen;
            const auto count = [&](int status) {
                ++seen[status];
                ++requests;
            };
            for (int i = 0; i < 20; ++i) count(Exchange(port, "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(64 * 1024, 'x') + "\r\n\r\n"));
            if (getenv("WEB_FLOOD_TRACE")) std::fprintf(stderr, "round %d big done\n", round);
            for (int i = 0; i < 20; ++i) count(Exchange(port, "GET /" + std::string(32 * 1024, 'a') + " HTTP/1.1\r\n" + host + "\r\n"));
            for (int i = 0; i < 20; ++i) count(Exchange(port, "POST /login HTTP/1.1\r\n" + host + "Content-Length: 999999\r\n\r\n" + std::string(16 * 1024, 'b')));
            for (int i = 0; i < 20; ++i) count(Exchange(port, std::string(2000, '\x01') + "\r\n\r\n"));
            if (getenv("WEB_FLOOD_TRACE")) std::fprintf(stderr, "round %d junk done\n", round);
            for (int i = 0; i < 40; ++i) {
                const std::string source = "127.0." + std::to_string(round % 200) + "." + std::to_string(2 + i);
                const std::string body = "password=wrong" + std::to_string(i);
                count(Exchange(port, "POST /login HTTP/1.1\r\n" + host + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                               source.c_str()));
            }
            for (int i = 0; i < 20; ++i)
                count(Exchange(port, "GET /ws HTTP/1.1\r\n" + host +
                                         "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                         "Sec-WebSocket-Version: 13\r\nOrigin: http://evil.example\r\n\r\n"));
            if (getenv("WEB_FLOOD_TRACE")) std::fprintf(stderr, "round %d logins and upgrades done\n", round);
            // Slow heads and a burst beyond the connection limit, all at once.
            std::vector<int> hanging;
            for (int i = 0; i < 120; ++i) {
                const int fd = Connect(port);
                if (fd < 0) continue;
                ::send(fd, "GET / HTTP/1.1\r\nHost: 127", 25, MSG_NOSIGNAL);
                hanging.push_back(fd);
            }
            for (int fd : hanging) {
                char buffer[2048];
                std::string got;
                ssize_t n;
                while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) got.append(buffer, static_cast<std::size_t>(n));
                count(got.size() >= 12 ? std::stoi(got.substr(9, 3)) : 0);
                ::close(fd);
            }
            QMetaObject::invokeMethod(qApp, [&, seen, round] {
                for (const auto& [status, n] : seen) answers[status] += n;
                const long rss = ResidentKb();
                peak = std::max(peak, rss);
                if (round == 1) warm = rss;
            });
        }
        done = true;
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); });
    });
    app.exec();
    client.join();
    QCoreApplication::processEvents();
    const long after = ResidentKb();
    std::printf("| rounds | requests | resident after round 2 | peak | after the flood | growth |\n|---|---|---|---|---|---|\n");
    std::printf("| %d | %ld | %.1f MB | %.1f MB | %.1f MB | %+.1f MB |\n\n", rounds, requests.load(), warm / 1024.0,
                peak / 1024.0, after / 1024.0, (after - warm) / 1024.0);
    std::printf("Answers:");
    for (const auto& [status, n] : answers) std::printf(" %d x %ld;", status, n);
    std::printf(" (0: closed without an answer)\n");
    return done ? 0 : 1;
}
