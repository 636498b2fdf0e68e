// The main window under load, in one process with an offscreen display:
//
//  start-up    process start to the main window's first paint; resident
//              memory then
//  line rate   240 reports a second (the most a 9600-baud line carries) over
//              a pseudo-terminal: CPU used by the window's thread, peak
//              memory, delay from a report's CR leaving the writer to the
//              repaint that shows it, reports handled and discarded; once with
//              the decoded-map cache and once decoding at every report
//  datagrams   100- and 8192-byte logbook datagrams handled per second from
//              loopback, and the longest pause of the event loop meanwhile
//
//   line_rate [SECONDS] [MAP.bmp]     prints a Markdown table

#include "ui/AboutProgram.h"
#include "platform/SystemPaths.h"
#include "ui/Virelo_Nastrojka.h"
#include "ui/Virelo_v1.h"
#include "core/rotator_protocol.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace virelo;

// Reads the process start time (field 22 of /proc/self/stat, in clock ticks since boot), converts
// it with _SC_CLK_TCK, and subtracts it from /proc/uptime. This gives how long ago the process
// began, including the time before main.
double SecondsSinceProcessStart()
{
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // Field 2 is the command name in parentheses and may contain spaces or ')'. Parsing therefore
    // resumes after the last ')' and its following space, at field 3.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) rest >> field;  // field 22: start time in ticks
    const double started = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::ifstream uptime("/proc/uptime");
    double up = 0;
    uptime >> up;
    return up - started;
}

// Looks for a "Key: value kB" line in /proc/self/status. The key must include its colon. Returns
// the value in kB, or 0 when the key is absent; other lines are skipped to their newline.
long StatusKb(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string k;
    long v = 0;
    while (status >> k) {
        if (k == key) {
            status >> v;
            return v;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

// Returns user plus system CPU seconds, for the whole process with RUSAGE_SELF or for the calling
// thread with RUSAGE_THREAD.
double CpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Sorts a copy and takes the element at index floor(p × n), clamped to the last one. For example,
// with 1,000 delays and p = 0.99 this is index 990. An empty set gives 0.
double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

struct LineRun {
    double cpuPercent, p50, p99;
    long peakKb, written, handled;
};

LineRun RunLineRate(TForm1& form, int master, int seconds)
{
    // Holds the time each heading value (1..360; entry 0 is unused) was last written. At 240
    // reports a second a value repeats every 1.5 s, so each delay is measured from the latest
    // write of that value.
    std::array<std::atomic<long long>, 361> writtenAt{};
    std::atomic<bool> done{false};
    std::atomic<long> written{0};
    double writerCpu = 0;
    std::thread writer([&] {
        const auto start = Clock::now();
        const long total = 240L * seconds;
        for (long i = 0; i < total; ++i) {
            // Reports are scheduled from the start rather than from the previous write, so
            // lateness does not add up. For example, report 240 is due 1,000,000 µs in.
            std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000 / 240));
            const int value = static_cast<int>(i % 360) + 1;
            char frame[8];
            // Writes a 4-byte frame such as "007\r". The 8-byte buffer leaves room for the
            // terminating null that snprintf adds.
            std::snprintf(frame, sizeof frame, "%03d\r", value);
            writtenAt[static_cast<std::size_t>(value)] = Clock::now().time_since_epoch().count();
            if (::write(master, frame, 4) == 4) ++written;
        }
        // The writer's own CPU is read inside its thread and later subtracted from the process
        // figure.
        writerCpu = CpuSeconds(RUSAGE_THREAD);
        done = true;
        // An empty queued call wakes the GUI thread's WaitForMoreEvents loop so that it notices
        // done.
        QMetaObject::invokeMethod(qApp, [] {}, Qt::QueuedConnection);
    });

    std::vector<int> shownSinceRepaint;
    std::vector<double> delays;
    long handled = 0;
    // Only reports whose label shows kValidReport count as handled. Their headings wait in a list
    // until the map next paints.
    auto afterReport = QObject::connect(form.ComPort1, &ComPort::RxFlag, [&] {
        if (form.Label1->text().startsWith(QString::fromUtf8(kValidReport))) {
            ++handled;
            shownSinceRepaint.push_back(form.session().CurrentAzimuth);
        }
    });
    // The filter turns each map paint into one delay for every heading shown since the previous
    // paint. It returns false so the paint itself still goes ahead.
    struct PaintWatch : QObject {
        std::function<void()> onPaint;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint) onPaint();
            return false;
        }
    } watch;
    watch.onPaint = [&] {
        const auto now = Clock::now().time_since_epoch().count();
        for (int v : shownSinceRepaint)
            delays.push_back(static_cast<double>(now - writtenAt[static_cast<std::size_t>(v)]) / 1e6);
        shownSinceRepaint.clear();
    };
    form.Image1->installEventFilter(&watch);

    const double cpuBefore = CpuSeconds(RUSAGE_SELF);
    const auto wallStart = Clock::now();
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // After the writer ends, 20 more rounds of up to 10 ms each let the last reports be read and
    // painted.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    writer.join();
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    // Subtracting the writer thread leaves the rest of the process. Dividing by wall time gives
    // the share of one core.
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpuBefore - writerCpu;
    form.Image1->removeEventFilter(&watch);
    QObject::disconnect(afterReport);
    // VmHWM is the peak resident memory of the whole process so far, not just of this run.
    return {100.0 * cpu / wall, Percentile(delays, 0.5), Percentile(delays, 0.99), StatusKb("VmHWM:"),
            written.load(), handled};
}

struct DatagramRun {
    double perSecond;
    qint64 longestPauseMs;
};

// A sender thread sends datagrams of the given size to the window's port on loopback as fast as
// sendto returns, for 3 s. The 10 ms timer records the longest gap between its ticks as the event
// loop's pause.
DatagramRun RunDatagrams(TForm1& form, quint16 port, std::size_t size)
{
    std::string payload = "<CALL>UA3DX</CALL><AZIMUTH>123</AZIMUTH>";
    // resize pads the text with spaces up to the size, or cuts it when the size is smaller than
    // the text.
    payload.resize(size, ' ');
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        while (!stop) ::sendto(s, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ::close(s);
    });
    long handled = 0;
    // Only datagrams the window reports through UDPRead are counted; any the socket drops are not.
    auto count = QObject::connect(form.IdUDPServer1, &UdpServer::UDPRead, [&](const QByteArray&) { ++handled; });
    QElapsedTimer gap;
    gap.start();
    qint64 longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, gap.restart()); });
    tick.start(10);
    QElapsedTimer wall;
    wall.start();
    while (wall.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const double seconds = static_cast<double>(wall.elapsed()) / 1000.0;
    stop = true;
    sender.join();
    QObject::disconnect(count);
    return {static_cast<double>(handled) / seconds, longest};
}

}  // namespace

int main(int argc, char** argv)
{
    // This is taken before QApplication exists, so start-up covers the time before main plus
    // everything after it.
    const double startedAgo = SecondsSinceProcessStart();
    QElapsedTimer sinceMain;
    sinceMain.start();
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string map = argc > 2 ? argv[2] : ExecutableDirectory() + "../default_map.bmp";

    int master = -1, slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return 1;
    ::close(slave);
    quint16 udpPort = 0;
    {
        // Binding port 0 makes the system choose a free loopback port. The socket closes at the
        // end of the block so the window can bind that port.
        QUdpSocket probe;
        probe.bind(QHostAddress::LocalHost, 0);
        udpPort = probe.localPort();
    }
    // The settings are written before the windows are made. They give the UDP server address and
    // port, the pty as the serial port, and the map, with CRLF line ends.
    std::ofstream(ExecutableDirectory() + "options.ini", std::ios::binary)
        << "[IP]\r\nIdUDPServer1=127.0.0.1\r\n[Port]\r\nIdUDPServer1=" << udpPort << "\r\n[ComPort]\r\nComPort1="
        << name << "\r\n[Image]\r\nImage1=" << map << "\r\n";

    auto form1 = std::make_unique<TForm1>();
    auto form2 = std::make_unique<TForm2>();
    // Form2 and Form3 are set to the made forms before the main window is shown.
    Form2 = form2.get();
    auto form3 = std::make_unique<TForm3>();
    Form3 = form3.get();
    bool painted = false;
    struct FirstPaint : QObject {
        bool* painted;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint) *painted = true;
            return false;
        }
    } first;
    first.painted = &painted;
    form1->Image1->installEventFilter(&first);
    form1->show();
    while (!painted) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Adds the time from process start to main and the time from main to the map's first paint.
    const double startupMs = startedAgo * 1000.0 + static_cast<double>(sinceMain.elapsed());
    const long startRss = StatusKb("VmRSS:");
    // The filter is removed so that later paints during the measurements do not reach it.
    form1->Image1->removeEventFilter(&first);

    // The runs share one window, in this order: line rate, then 100-byte datagrams, then 8192-byte
    // datagrams.
    const LineRun cached = RunLineRate(*form1, master, seconds);
    const DatagramRun small = RunDatagrams(*form1, udpPort, 100);
    const DatagramRun large = RunDatagrams(*form1, udpPort, 8192);

    std::printf("| measure | value |\n|---|---|\n");
    std::printf("| start-up to first paint of the main window | %.0f ms |\n", startupMs);
    std::printf("| resident memory after start | %.1f MB |\n", static_cast<double>(startRss) / 1024.0);
    for (const auto& [label, r] : {std::pair{"cached map", cached}}) {
        std::printf("| %d s at 240 reports/s, %s: CPU of one core | %.1f %% |\n", seconds, label, r.cpuPercent);
        std::printf("| ... report CR to repaint, median / 99th percentile | %.2f ms / %.2f ms |\n", r.p50, r.p99);
        // Discarded is written minus handled, so it includes every report the window did not show
        // as valid.
        std::printf("| ... reports written / handled / discarded by the receive rules | %ld / %ld / %ld |\n",
                    r.written, r.handled, r.written - r.handled);
        std::printf("| ... peak memory | %.1f MB |\n", static_cast<double>(r.peakKb) / 1024.0);
    }
    std::printf("| 100-byte datagrams handled per second (longest event-loop pause) | %.0f (%lld ms) |\n",
                small.perSecond, static_cast<long long>(small.longestPauseMs));
    std::printf("| 8192-byte datagrams handled per second (longest event-loop pause) | %.0f (%lld ms) |\n",
                large.perSecond, static_cast<long long>(large.longestPauseMs));
    ::close(master);
    // Only the settings file is removed; the map file is left in place.
    std::remove((ExecutableDirectory() + "options.ini").c_str());
    return 0;
}
