// get_pos round trips through our rotctld-compatible server (a rotator
// session behind it, as in the program) and through Hamlib's rotctld with its
// dummy rotator, for 1 and 8 clients on loopback, measured by the same
// client. Each client sends "p\n" and waits for the whole two-line reply
// before the next. The two servers take turns, RUNS times each; the table
// gives the median of the runs and the ratio.
//   rotctld_bench [SECONDS_PER_RUN] [RUNS]   (defaults 5 and 5)

#include "tests/support/manual_timer.h"
#include "core/rotator_session.h"
#include "core/session_rotctld.h"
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

// A controller that has reported a heading and stands still.
class StandingRotator : public virelo::Rotator {
public:
    // Report dereferences events_ without a check, so it may only be called after SetEvents has
    // stored a pointer here.
    void SetEvents(virelo::RotatorEvents* events) override { events_ = events; }
    void TurnTo(double, double) override {}
    void Stop() override {}
    virelo::LinkState State() const override { return virelo::LinkState::Reporting; }
    std::string Description() const override { return "bench"; }
    // Pushes one heading report of 123.45 degrees. Nothing in this class reports again, and TurnTo
    // and Stop do nothing, so this single heading is all the session ever gets.
    void Report() { events_->HeadingReported({123.45, 0, std::nullopt, "Азимут: 123", false}); }

private:
    virelo::RotatorEvents* events_ = nullptr;
};

// Tries up to 200 times, 20 ms apart (about 4 s), so a server that is still starting, like the
// freshly launched rotctld, can still be reached. Returns -1 if every attempt fails.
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
            // TCP_NODELAY sends each two-byte "p\n" at once; otherwise Nagle's algorithm could
            // hold it back and inflate the measured round trip.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// Latencies are in microseconds. ok stays false when a client failed or no round trip completed,
// and main then leaves the zero figures out.
struct Result {
    double perSecond = 0;
    double p50us = 0;
    double p99us = 0;
    bool ok = false;
};

// Runs `clients` blocking clients for `seconds` against `port`.
Result Measure(std::uint16_t port, int clients, double seconds)
{
    // Each client thread appends only to its own vector, so the vectors need no lock; the flag
    // failed is the only state the threads share.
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
                // A reply may arrive in several pieces, or both lines may come in one recv.
                // Newlines are counted across calls until two are seen, so a reply split after its
                // first line still makes one round trip.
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
            // "q\n" asks the server to end the session before the socket is closed.
            send(fd, "q\n", 2, MSG_NOSIGNAL);
            close(fd);
        });
    }
    for (auto& t : threads) t.join();
    std::vector<double> all;
    for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    Result r;
    // One failed client discards the whole run, including the latencies the other clients
    // gathered.
    if (failed || all.empty()) return r;
    std::sort(all.begin(), all.end());
    // Throughput counts the round trips of all clients together: 8 clients that each complete
    // 10,000 in 5 s give 16,000 per second.
    r.perSecond = static_cast<double>(all.size()) / seconds;
    r.p50us = all[all.size() / 2];
    // Nearest-rank percentiles on the sorted sample: with 1,000 latencies p50 is index 500 and p99
    // index 990. The min keeps the index in range for tiny samples; a single latency gives index 0
    // for both.
    r.p99us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    r.ok = true;
    return r;
}

// Listening on port 0 lets the kernel pick an unused loopback port. The probe server closes on
// return, so rotctld can then bind that port.
std::uint16_t FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Takes the vector by value, so the caller's order is kept. For an even count it takes the upper
// middle, e.g. {1, 2, 3, 4} gives 3; an empty vector gives 0.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

    auto owned = std::make_unique<StandingRotator>();
    StandingRotator* rotator = owned.get();
    virelo::RotatorSession session(std::move(owned), std::make_unique<virelo::ManualTimer>());
    // The heading is reported before the server starts, so the very first get_pos already finds a
    // position.
    rotator->Report();
    virelo::SessionRotctldBackend backend(session);
    virelo::RotctldServer server(backend);
    // Port 0 lets our server choose a free port; Measure reads it back through server.Port().
    server.Start("127.0.0.1", 0);

    const QString rotctld = QStandardPaths::findExecutable("rotctld");
    if (rotctld.isEmpty()) {
        std::printf("rotctld (libhamlib-utils) is not installed\n");
        return 1;
    }
    const std::uint16_t port = FreePort();
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(rotctld, {"-m", "1", "-T", "127.0.0.1", "-t", QString::number(port)});
    // This only waits for the process to start, not for it to listen; Connect's retries cover the
    // time until rotctld accepts connections.
    process.waitForStarted();

    std::printf("| clients | Virelo round trips / s (p50, p99) | rotctld 4.5 -m 1 round trips / s (p50, p99) | ratio |\n"
                "|---|---|---|---|\n");
    for (const int clients : {1, 8}) {
        std::vector<double> ours, theirs;
        Result lastOurs, lastTheirs;
        for (int run = 0; run < runs; ++run) {
            // Ours lives on this thread's event loop, as in the window.
            QThread* runner = QThread::create([&] { lastOurs = Measure(server.Port(), clients, seconds); });
            // app.exec() serves our server's clients on this thread until the runner finishes and
            // quits the loop. Measure cannot run here itself, because it blocks and the server
            // would never get to answer.
            QObject::connect(runner, &QThread::finished, &app, &QCoreApplication::quit);
            runner->start();
            app.exec();
            runner->wait();
            delete runner;
            // rotctld runs in its own process, so its measurement can block this thread directly.
            lastTheirs = Measure(port, clients, seconds);
            // Failed runs are left out of the medians rather than counted as zero.
            if (lastOurs.ok) ours.push_back(lastOurs.perSecond);
            if (lastTheirs.ok) theirs.push_back(lastTheirs.perSecond);
        }
        // The round-trips-per-second columns are medians over the runs, but the p50 and p99 shown
        // are those of each server's last run.
        std::printf("| %d | %.0f (%.0f us, %.0f us) | %.0f (%.0f us, %.0f us) | %.2f |\n", clients, Median(ours),
                    lastOurs.p50us, lastOurs.p99us, Median(theirs), lastTheirs.p50us, lastTheirs.p99us,
                    Median(theirs) > 0 ? Median(ours) / Median(theirs) : 0);
        std::fflush(stdout);
    }
    server.Stop();
    process.terminate();
    process.waitForFinished();
    return 0;
}
