// A Hamlib controller polled by its worker while the GUI thread runs its
// event loop, in one process:
//
//  idle / moving   the simulator's GS-232B on a pseudo-terminal, and
//                  Hamlib's dummy model in-process: headings delivered per
//                  second, CPU of the whole process (worker included) and of
//                  the GUI thread alone, and the event loop's longest pause,
//                  seen by a timer asked to tick every 5 ms
//  silent          the same GS-232B falling silent (SIGUSR1) with a turn
//                  pending: Hamlib times out on the worker again and again
//
// The headings go to a counter, not to the map, so the figures are the
// link's own cost; the simulator's CPU (another process) is not counted.
//
//   hamlib_poll [SECONDS]      prints a Markdown table

#include "core/rotator.h"
#include "platform/HamlibRotator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <hamlib/rotlist.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace virelo;

double CpuSeconds(int who)
{
    rusage u {};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class Counter : public RotatorEvents {
public:
    int headings = 0;
    LinkState state = LinkState::Closed;
    void HeadingReported(const HeadingReport&) override { ++headings; }
    void LimitsChanged(const RotatorLimits&) override {}
    void ReportRejected(const std::string&, std::optional<std::int32_t>) override {}
    void RotatorFault(const std::string& text) override { std::fprintf(stderr, "fault: %s\n", text.c_str()); }
    void LinkStateChanged(LinkState s, const std::string&) override { state = s; }
};

// The event loop as the window runs it: sleeping until something happens.
void RunFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Figures {
    double headingsPerSecond = 0, processCpu = 0, guiCpu = 0;
    qint64 longestPauseMs = 0, p99PauseMs = 0;
    LinkState endState = LinkState::Closed;
};

// Measures `seconds` of a started rotator; `during` runs once at the start.
Figures Measure(HamlibRotator& rotator, Counter& counter, int seconds, const std::function<void()>& during)
{
    QElapsedTimer sinceTick;
    std::vector<qint64> gaps;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] { gaps.push_back(sinceTick.restart()); });
    const int headings0 = counter.headings;
    const double process0 = CpuSeconds(RUSAGE_SELF), gui0 = CpuSeconds(RUSAGE_THREAD);
    sinceTick.start();
    ticker.start(5);
    if (during) during();
    RunFor(seconds * 1000);
    ticker.stop();
    Figures f;
    f.headingsPerSecond = (counter.headings - headings0) / static_cast<double>(seconds);
    f.processCpu = 100.0 * (CpuSeconds(RUSAGE_SELF) - process0) / seconds;
    f.guiCpu = 100.0 * (CpuSeconds(RUSAGE_THREAD) - gui0) / seconds;
    std::sort(gaps.begin(), gaps.end());
    if (!gaps.empty()) {
        f.longestPauseMs = gaps.back();
        f.p99PauseMs = gaps[gaps.size() * 99 / 100];
    }
    f.endState = rotator.State();
    return f;
}

const char* StateName(LinkState s)
{
    switch (s) {
    case LinkState::Closed: return "Closed";
    case LinkState::Reporting: return "Reporting";
    case LinkState::Silent: return "Silent";
    case LinkState::Lost: return "Lost";
    }
    return "?";
}

void Row(const char* what, const Figures& f)
{
    std::printf("| %s | %.1f | %.2f %% | %.2f %% | %lld ms / %lld ms | %s |\n", what, f.headingsPerSecond,
                f.processCpu, f.guiCpu, static_cast<long long>(f.p99PauseMs), static_cast<long long>(f.longestPauseMs),
                StateName(f.endState));
}

bool WaitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        RunFor(20);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
    QTemporaryDir dir;
    const QString link = dir.filePath("rotator");

    std::printf("| controller, %d s each | headings/s | CPU, process | CPU, GUI thread | event-loop pause, 99th percentile / longest | link |\n",
                seconds);
    std::printf("|---|---|---|---|---|---|\n");

    {
        // The loop's own jitter on this machine, with nothing else running in the process.
        Counter counter;
        HamlibRotator idle(HamlibRotatorOptions{});  // never started
        Row("no controller (the measuring timer alone)", Measure(idle, counter, seconds, nullptr));
    }
    {
        Counter counter;
        HamlibRotatorOptions o;
        o.model = ROT_MODEL_DUMMY;
        HamlibRotator rotator(o);
        rotator.SetEvents(&counter);
        rotator.Start();
        WaitFor([&] { return counter.headings > 0; }, 5000);
        Row("dummy (1), idle", Measure(rotator, counter, seconds, nullptr));
        // 6 degrees a second: the turn lasts the whole measurement.
        Row("dummy (1), moving", Measure(rotator, counter, seconds, [&] { rotator.TurnTo(180, 0); }));
    }

    QProcess sim;
    sim.setStandardErrorFile(QProcess::nullDevice());
    sim.start(QStringLiteral(VIRELO_ROTATOR_SIM),
              {"--link", link, "--dialect", "gs232b", "--heading", "0", "--max-azimuth", "450", "--speed",
               QString::number(300.0 / seconds / 2)});
    if (!sim.waitForStarted() || !WaitFor([&] { return QFile::exists(link); }, 5000)) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    {
        Counter counter;
        HamlibRotatorOptions o;
        o.model = ROT_MODEL_GS232B;
        o.device = link.toStdString();
        HamlibRotator rotator(o);
        rotator.SetEvents(&counter);
        rotator.Start();
        WaitFor([&] { return counter.headings > 0; }, 5000);
        Row("GS-232B on a pty, idle", Measure(rotator, counter, seconds, nullptr));
        Row("GS-232B on a pty, moving", Measure(rotator, counter, seconds, [&] { rotator.TurnTo(300, 0); }));
        Row("GS-232B on a pty, silent with a turn pending", Measure(rotator, counter, seconds, [&] {
                ::kill(static_cast<pid_t>(sim.processId()), SIGUSR1);
                rotator.TurnTo(10, 0);
            }));
    }
    sim.terminate();
    sim.waitForFinished(3000);
    return 0;
}
