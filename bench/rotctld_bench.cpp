// get_pos round trips through our rotctld-compatible server and through
// Hamlib's rotctld with its dummy rotator, for 1 and 8 clients on loopback.
// Each client sends "p\n" and waits for the whole two-line reply before the
// next. Prints a Markdown table.
//   rotctld_bench [SECONDS_PER_RUN]   (default 5)

#include "platform/RotctldServer.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class FixedBackend : public virelo::RotctldBackend {
public:
    int GetPosition(double& az, double& el) override
    {
        az = 123.45;
        el = 0;
        return virelo::kHamlibOk;
    }
    int SetPosition(double, double) override { return virelo::kHamlibOk; }
    int Stop() override { return virelo::kHamlibOk; }
    int Park() override { return virelo::kHamlibOk; }
    int Reset(int) override { return virelo::kHamlibOk; }
    int Move(int, int) override { return virelo::kHamlibOk; }
    virelo::RotatorLimits Limits() const override { return {}; }
    std::string Info() const override { return "bench"; }
    std::uint32_t Status() const override { return 0; }
};

int Connect(std::uint16_t port)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

struct Result {
    double perSecond = 0;
    double p50us = 0;
    double p99us = 0;
    bool ok = false;
};

// Runs `clients` blocking clients for `seconds` against `port`.
Result Measure(std::uint16_t port, int clients, double seconds)
{
    std::vector<std::vector<double>> latencies(clients);
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            const int fd = Connect(port);
            if (fd < 0) {
                failed = true;
                return;
            }
            char buf[256];
            while (Clock::now() < end) {
                const auto start = Clock::now();
                if (send(fd, "p\n", 2, MSG_NOSIGNAL) != 2) {
                    failed = true;
                    break;
                }
                int lines = 0;
                while (lines < 2) {
                    const ssize_t got = recv(fd, buf, sizeof buf, 0);
                    if (got <= 0) {
                        failed = true;
                        break;
                    }
                    lines += static_cast<int>(std::count(buf, buf + got, '\n'));
                }
                if (failed) break;
                latencies[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
            send(fd, "q\n", 2, MSG_NOSIGNAL);
            close(fd);
        });
    }
    for (auto& t : threads) t.join();
    std::vector<double> all;
    for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    Result r;
    if (failed || all.empty()) return r;
    std::sort(all.begin(), all.end());
    r.perSecond = static_cast<double>(all.size()) / seconds;
    r.p50us = all[all.size() / 2];
    r.p99us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    r.ok = true;
    return r;
}

std::uint16_t FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

void Print(const char* server, int clients, const Result& r)
{
    if (!r.ok)
        std::printf("| %s | %d | failed | | |\n", server, clients);
    else
        std::printf("| %s | %d | %.0f | %.0f us | %.0f us |\n", server, clients, r.perSecond, r.p50us, r.p99us);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5;

    std::printf("| server | clients | round trips / s | p50 | p99 |\n|---|---|---|---|---|\n");
    FixedBackend backend;
    virelo::RotctldServer server(backend);
    server.Start("127.0.0.1", 0);
    for (const int clients : {1, 8}) {
        // The server lives on this thread's event loop, like in the window.
        Result r;
        QThread* runner = QThread::create([&] { r = Measure(server.Port(), clients, seconds); });
        QObject::connect(runner, &QThread::finished, &app, &QCoreApplication::quit);
        runner->start();
        app.exec();
        runner->wait();
        delete runner;
        Print("Virelo", clients, r);
    }
    server.Stop();

    const QString rotctld = QStandardPaths::findExecutable("rotctld");
    if (rotctld.isEmpty()) {
        std::printf("| rotctld -m 1 | - | not installed | | |\n");
        return 0;
    }
    const std::uint16_t port = FreePort();
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(rotctld, {"-m", "1", "-T", "127.0.0.1", "-t", QString::number(port)});
    process.waitForStarted();
    for (const int clients : {1, 8}) Print("rotctld 4.5 -m 1", clients, Measure(port, clients, seconds));
    process.terminate();
    process.waitForFinished();
    return 0;
}
