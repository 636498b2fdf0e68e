// The remote-control page's server under floods on loopback, each sent by a
// client thread while the server runs on the main thread as in the program,
// in this order:
//   guesses  300 wrong passwords from 300 source addresses, 20 at a time,
//            against a password stored at full cost (Argon2id);
//   pings    a page that sends pings as fast as it can and never reads;
//   idle     60 connections from two addresses that send nothing (or a
//            byte now and then), each opened again as soon as it is closed;
//   junk     rounds of oversize heads and request lines, bodies announced at
//            1 MB, junk, wrong passwords from many source addresses,
//            upgrades from a foreign Origin, and slow heads left hanging
//            beyond the connection limit.
// During each: the longest pause of the main thread's event loop (a 5 ms
// timer) and the longest round trip of a GET /login from another address,
// sent every 50 ms. Prints resident memory and what was answered.
//   web_flood [ROUNDS]   (default 30: the junk rounds)

#include "platform/WebPassword.h"
#include "platform/WebServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reads the VmRSS line of /proc/self/status, the resident set in kB. Every other line is skipped
// whole by ignore, and 0 is returned if no such line is found.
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

int Connect(int port, const char* source = "127.0.0.1", int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // The receive buffer is set before connect so the TCP window is small from the start; the
    // pings flood uses this so that unread answers back up into the server quickly.
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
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

void SendAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        // Stops on an error or a timeout and leaves the rest unsent; callers still go on to read
        // whatever the server answered.
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
}

// Reads until the server closes (recv gives 0) or until an error or the 3 s timeout (recv gives
// -1), so its duration includes the wait for the close.
std::string ReadAll(int fd)
{
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) got.append(buffer, static_cast<std::size_t>(n));
    return got;
}

int StatusOf(const std::string& got)
{
    // Needs at least the 12 bytes of "HTTP/1.1 NNN". Anything shorter, including an empty answer,
    // or any other start gives 0, which the tables print as closed without an answer.
    return got.size() >= 12 && got.starts_with("HTTP/1.1 ") ? std::stoi(got.substr(9, 3)) : 0;
}

// Sends `request` and returns the whole answer (empty: none).
std::string Exchange(int port, const std::string& request, const char* source = "127.0.0.1")
{
    const int fd = Connect(port, source);
    if (fd < 0) return {};
    SendAll(fd, request);
    std::string got = ReadAll(fd);
    ::close(fd);
    return got;
}

std::string Post(int port, const std::string& password)
{
    // For example, the password "guess7" gives the body "password=guess7" and a Content-Length of
    // 15.
    const std::string body = "password=" + password;
    return "POST /login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A ping from a page (masked, 125 bytes).
std::string Ping()
{
    std::string f = "\x89\xFD";
    f += "KEY!";
    // Each payload byte is 'p' XORed in turn with the four-byte mask "KEY!", as a client masks its
    // frames; the whole frame is 2 + 4 + 125 = 131 bytes.
    for (int i = 0; i < 125; ++i) f += static_cast<char>('p' ^ "KEY!"[i % 4]);
    return f;
}

using Counts = std::map<int, long>;

// Holds one flood's figures. answers maps an HTTP status, or 0, or for the pings the outcome code,
// to how often it was seen.
struct PhaseResult {
    long requests = 0;
    qint64 longestGapMs = 0;
    qint64 longestRoundTripMs = 0;
    long probes = 0, probesAnswered = 0;  // GET /login sent, answered 200
    long residentBeforeKb = 0, residentPeakKb = 0, residentAfterKb = 0;
    Counts answers;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
    virelo::WebServer server;
    virelo::WebServerOptions o;
    o.address = "127.0.0.1";
    o.port = 0;
    o.passwordHash = virelo::HashWebPassword("bench password");
    o.requestTimeoutMs = 1000;
    server.Start(o);
    const int port = server.Port();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";

    // The longest pause of this thread's event loop since the last reset.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer tick;
    tick.setInterval(5);
    // restart returns the time since the previous tick and starts timing again, so with a 5 ms
    // interval any gap well above 5 ms is time the event loop spent busy elsewhere.
    QObject::connect(&tick, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    long peak = 0;
    QTimer memory;
    memory.setInterval(100);
    // Memory is sampled only every 100 ms on this same thread, so a peak reached while the loop is
    // stalled is caught at the next tick; run also takes a final reading at the end.
    QObject::connect(&memory, &QTimer::timeout, [&] { peak = std::max(peak, ResidentKb()); });

    // Runs `flood` on a thread of its own, and the round-trip probe on
    // another, while this thread serves.
    const auto run = [&](const std::function<void(Counts&, std::atomic<long>&)>& flood) {
        PhaseResult r;
        std::atomic<bool> done{false};
        std::atomic<long> requests{0};
        std::atomic<qint64> roundTrip{0};
        std::atomic<long> probes{0}, answered{0};
        Counts counts;
        r.residentBeforeKb = ResidentKb();
        peak = r.residentBeforeKb;
        // The gap and the peak are reset before each phase, so every phase reports only its own
        // figures.
        longestGap = 0;
        sinceTick.start();
        tick.start();
        memory.start();
        std::thread client([&] {
            flood(counts, requests);
            done = true;
            // The quit is queued to the main thread, where app.exec runs. If the flood ends before
            // exec has started, the queued call waits and ends exec as soon as it is processed.
            QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); });
        });
        std::thread probe([&] {
            while (!done) {
                const auto start = std::chrono::steady_clock::now();
                ++probes;
                // A probe counts as answered only on status 200. Its round trip lasts until the
                // server closes the connection or the 3 s timeout expires, so an unanswered probe
                // can show as up to about 3000 ms.
                if (StatusOf(Exchange(port, "GET /login HTTP/1.1\r\n" + host + "\r\n", "127.0.9.9")) == 200) ++answered;
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
                // Only this thread writes roundTrip, so reading it and then storing the maximum
                // does not race.
                roundTrip = std::max<qint64>(roundTrip, ms);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        app.exec();
        client.join();
        probe.join();
        tick.stop();
        memory.stop();
        // Runs events still queued from the phase before the closing figures are read.
        QCoreApplication::processEvents();
        r.requests = requests;
        r.longestGapMs = longestGap;
        r.longestRoundTripMs = roundTrip;
        r.probes = probes;
        r.probesAnswered = answered;
        r.residentPeakKb = std::max(peak, ResidentKb());
        r.residentAfterKb = ResidentKb();
        r.answers = counts;
        return r;
    };

    std::string cookie;
    // This first run only logs in to get the session cookie that the pings flood needs, and its
    // figures are dropped. In form encoding '+' stands for a space, so this body carries the
    // stored password.
    run([&](Counts&, std::atomic<long>&) {
        const std::string got = Exchange(port, Post(port, "bench+password"));
        const auto at = got.find("virelo_session=");
        // Keeps "virelo_session=..." up to the ';'. If there is no ';', find gives npos and substr
        // takes the rest of the answer.
        if (at != std::string::npos) cookie = got.substr(at, got.find(';', at) - at);
    });
    if (cookie.empty()) {
        std::fprintf(stderr, "no login\n");
        return 1;
    }

    std::vector<std::pair<std::string, PhaseResult>> results;
    // 15 waves of 20 make the 300 guesses. All 20 requests of a wave are sent before any answer is
    // read, so the server has 20 password checks pending at once.
    results.emplace_back("guesses (300 addresses, Argon2id)", run([&](Counts& seen, std::atomic<long>& requests) {
        for (int wave = 0; wave < 15; ++wave) {
            std::vector<int> fds;
            for (int i = 0; i < 20; ++i) {
                const int n = wave * 20 + i;
                const std::string source = "127.1." + std::to_string(n / 200) + "." + std::to_string(1 + n % 200);
                const int fd = Connect(port, source.c_str());
                if (fd < 0) continue;
                SendAll(fd, Post(port, "guess" + std::to_string(n)));
                fds.push_back(fd);
            }
            for (int fd : fds) {
                // The 30 s receive timeout replaces the 3 s one, because the answers to 20
                // full-cost password checks may take longer than 3 s.
                timeval timeout{30, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
                ++seen[StatusOf(ReadAll(fd))];
                ++requests;
                ::close(fd);
            }
        }
    }));

    results.emplace_back("pings (a page that never reads)", run([&](Counts& seen, std::atomic<long>& requests) {
        // The upgrade carries a matching Origin and the login cookie. The first recv takes the
        // handshake answer, which is recorded by its status.
        const int fd = Connect(port, "127.0.0.1", 4096);
        SendAll(fd, "GET /ws HTTP/1.1\r\n" + host + "Origin: http://127.0.0.1:" + std::to_string(port) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\nCookie: " + cookie + "\r\n\r\n");
        char head[512];
        const ssize_t n = ::recv(fd, head, sizeof head, 0);
        ++seen[n > 12 ? StatusOf(std::string(head, static_cast<std::size_t>(n))) : 0];
        std::string burst;
        // The 64 pings, 8,384 bytes in all, form one buffer, so each send hands the kernel as much
        // as it will take.
        for (int i = 0; i < 64; ++i) burst += Ping();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const long start = ResidentKb();
        std::size_t at = 0;  // where in the burst the last send stopped
        int outcome = 0;
        for (long i = 0; std::chrono::steady_clock::now() < end; ++i) {
            // The send is non-blocking. A full send buffer gives EAGAIN, and the loop then waits
            // up to 10 ms in poll for room; any other error means the server has dropped the
            // connection.
            const ssize_t sent = ::send(fd, burst.data() + at, burst.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno != EAGAIN) {
                outcome = 1;  // dropped by the server
                break;
            }
            if (sent > 0) {
                // at wraps around the burst, so a partial send resumes mid-frame on the next call
                // and the frames stay whole on the wire.
                at = (at + static_cast<std::size_t>(sent)) % burst.size();
                // This counts whole pings only roughly: a send of 300 bytes adds 2, and the
                // leftover partial frames are never added up.
                requests += sent / static_cast<long>(Ping().size());
            } else {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 10);
            }
            // Every 256 sends, the resident set is compared with its level at the start; 512 *
            // 1024 kB is 512 MB.
            if (i % 256 == 0 && ResidentKb() - start > 512 * 1024) {
                outcome = 2;  // the answers piled up: stopped here
                break;
            }
        }
        ++seen[outcome];
        ::close(fd);
    }));

    results.emplace_back("idle (60 connections, 10 s)", run([&](Counts& seen, std::atomic<long>& requests) {
        // Sixty slots, where -1 means no connection is open, so every slot is opened on the first
        // pass.
        std::vector<int> held(60, -1);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            for (std::size_t i = 0; i < held.size(); ++i) {
                if (held[i] >= 0) {
                    char b[512];
                    const ssize_t n = ::recv(held[i], b, sizeof b, MSG_DONTWAIT);
                    // Nothing to read means the connection is still open, so it is kept. Every
                    // third slot also sends a single byte, a head that never completes.
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                        if (i % 3 == 0) ::send(held[i], "G", 1, MSG_NOSIGNAL);
                        continue;
                    }
                    // Data, a close (n is 0) or an error: the answer's status, or 0, is recorded
                    // and the slot is reopened at once.
                    ++seen[n > 12 ? StatusOf(std::string(b, static_cast<std::size_t>(n))) : 0];
                    ::close(held[i]);
                }
                held[i] = Connect(port, i % 2 ? "127.0.5.2" : "127.0.5.3");
                // Here requests counts the connections opened, not HTTP requests.
                ++requests;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (int fd : held)
            if (fd >= 0) ::close(fd);
    }));

    results.emplace_back("junk (" + std::to_string(rounds) + " rounds)", run([&](Counts& seen, std::atomic<long>& requests) {
        // Each junk request adds one answer and one request. A round sends 20 + 20 + 20 + 20 + 40
        // + 20 = 140 requests plus up to 120 slow heads, so at most 260 in all.
        const auto count = [&](int status) {
            ++seen[status];
            ++requests;
        };
        for (int round = 0; round < rounds; ++round) {
            for (int i = 0; i < 20; ++i)
                count(StatusOf(Exchange(port, "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(64 * 1024, 'x') + "\r\n\r\n")));
            for (int i = 0; i < 20; ++i)
                count(StatusOf(Exchange(port, "GET /" + std::string(32 * 1024, 'a') + " HTTP/1.1\r\n" + host + "\r\n")));
            for (int i = 0; i < 20; ++i)
                count(StatusOf(Exchange(port, "POST /login HTTP/1.1\r\n" + host + "Content-Length: 999999\r\n\r\n" +
                                                  std::string(16 * 1024, 'b'))));
            for (int i = 0; i < 20; ++i) count(StatusOf(Exchange(port, std::string(2000, '\x01') + "\r\n\r\n")));
            for (int i = 0; i < 40; ++i) {
                const std::string source = "127.0." + std::to_string(round % 200) + "." + std::to_string(2 + i);
                count(StatusOf(Exchange(port, Post(port, "wrong" + std::to_string(i)), source.c_str())));
            }
            for (int i = 0; i < 20; ++i)
                count(StatusOf(Exchange(port, "GET /ws HTTP/1.1\r\n" + host +
                                                  "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                                                  "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: "
                                                  "http://evil.example\r\n\r\n")));
            // Slow heads and a burst beyond the connection limit, all at once.
            std::vector<int> hanging;
            // The 25 bytes cut the head off inside the Host line. All 120 connections are opened
            // before any is read, so the server has them all at once.
            for (int i = 0; i < 120; ++i) {
                const int fd = Connect(port);
                if (fd < 0) continue;
                ::send(fd, "GET / HTTP/1.1\r\nHost: 127", 25, MSG_NOSIGNAL);
                hanging.push_back(fd);
            }
            for (int fd : hanging) {
                // Each read waits for the server's answer or close, or for 3 s.
                count(StatusOf(ReadAll(fd)));
                ::close(fd);
            }
        }
    }));

    std::printf("| flood | requests | longest event-loop pause | GET /login meanwhile: longest round trip, answered 200 "
                "| resident before / peak / after |\n");
    std::printf("|---|---|---|---|---|\n");
    // The resident figures are kept in kB and divided by 1024 to print MB.
    for (const auto& [name, r] : results)
        std::printf("| %s | %ld | %lld ms | %lld ms, %ld of %ld | %.1f / %.1f / %.1f MB |\n", name.c_str(), r.requests,
                    static_cast<long long>(r.longestGapMs), static_cast<long long>(r.longestRoundTripMs),
                    r.probesAnswered, r.probes, r.residentBeforeKb / 1024.0, r.residentPeakKb / 1024.0,
                    r.residentAfterKb / 1024.0);
    std::printf("\n");
    for (const auto& [name, r] : results) {
        std::printf("Answers, %s:", name.c_str());
        for (const auto& [status, n] : r.answers) std::printf(" %d x %ld;", status, n);
        std::printf("\n");
    }
    std::printf("(0: closed without an answer; for the pings, 0: still open after 20 s, 1: the page was dropped,\n"
                " 2: stopped by the benchmark with 512 MB more resident)\n");
    return 0;
}
