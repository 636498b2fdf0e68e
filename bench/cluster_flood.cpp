// A busy DX cluster and the window, in one process with an offscreen
// display: the main window with the operating panel open on its «Кластер»
// tab, logged in to a loopback cluster that sends spots from a thread of its
// own. The list is first filled (200 spots at 20 a second, not measured), as
// it is after a few minutes of a contest; then for each rate asked: the longest pause of the event loop
// (a 10 ms timer) and its 99th percentile from the first spot until the
// list shows the newest, how long a click on the map halfway through takes
// to be drawn, the GUI thread's CPU and what the list holds at the end.
//
//   cluster_flood [SECONDS] [RATE...]   (default 10 s at 0, 20 and 200 spots/s;
//                                        0: no spots, the measuring alone)
//
// Prints a Markdown table.

#include "bench/bench_support.h"
#include "tests/support/spot_flood.h"
#include "ui/AboutProgram.h"
#include "ui/OperatingPanel.h"
#include "ui/Virelo_Nastrojka.h"
#include "ui/Virelo_v1.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScreen>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace virelo;
using testing_support::SpotFlood;

double ThreadCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Gives up on a rate when the list has not caught up this long after the
// last spot went out.
constexpr qint64 kCatchUpMs = 120000;

struct Run {
    qint64 longestMs = 0;
    qint64 p99Ms = 0;
    qint64 clickMs = -1;  // -1: not drawn
    double cpuPercent = 0;
    int listed = 0;
    bool newestOnTop = false;
    qint64 wallMs = 0;
};

// A click at (x, y) on the 400 x 400 map, posted so that it waits its turn
// behind the spots; true once the window shows the target line toward it.
struct Click {
    TForm1& form;
    int x, y;

    void Post() const
    {
        for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
            QCoreApplication::postEvent(
                form.Image1, new QMouseEvent(type, QPointF(x, y), QPointF(x, y), Qt::LeftButton, held, Qt::NoModifier));
        }
    }

    bool Drawn() const
    {
        const QPoint at = form.Image1->mapTo(&form, QPoint(0, 0));
        const QImage shown = form.screen()
                                 ->grabWindow(form.winId(), at.x(), at.y(), 400, 400)
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        constexpr QRgb kTargetBlue = 0xFF0000FF;
        for (double t : {0.3, 0.5, 0.7})
            if (shown.pixel(static_cast<int>(200 + (x - 200) * t), static_cast<int>(200 + (y - 200) * t)) != kTargetBlue)
                return false;
        return true;
    }
};

Run Flood(TForm1& form, SpotFlood& cluster, int perSecond, int seconds, const Click& click)
{
    OperatingPanel& panel = *form.Panel();
    const QAbstractItemModel& list = *panel.SpotTable->model();
    const int first = cluster.Sent();
    const int count = perSecond * seconds;
    const QString newest = count == 0 ? QString() : QString::fromStdString(SpotFlood::Call(first + count - 1));
    const auto top = [&] { return list.rowCount() > 0 ? list.index(0, 1).data().toString() : QString(); };

    std::vector<qint64> gaps;
    QElapsedTimer sinceTick;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { gaps.push_back(sinceTick.restart()); });
    QElapsedTimer wall;
    const double cpuBefore = ThreadCpuSeconds();
    wall.start();
    sinceTick.start();
    tick.start(10);
    if (count > 0) cluster.Flood(count, perSecond);

    Run r;
    bool clicked = false;
    QElapsedTimer sinceClick;
    QElapsedTimer sinceDone;
    while (true) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!clicked && (count == 0 ? wall.elapsed() >= seconds * 500 : cluster.Sent() - first >= count / 2)) {
            click.Post();
            sinceClick.start();
            clicked = true;
        }
        if (clicked && r.clickMs < 0 && click.Drawn()) r.clickMs = sinceClick.elapsed();
        if (cluster.Done() && !sinceDone.isValid()) sinceDone.start();
        if (count == 0 ? wall.elapsed() >= seconds * 1000 && r.clickMs >= 0
                       : cluster.Done() && top() == newest && r.clickMs >= 0)
            break;
        if (sinceDone.isValid() && sinceDone.elapsed() > kCatchUpMs) break;
        ::usleep(1000);
    }
    tick.stop();
    r.wallMs = wall.elapsed();
    gaps.push_back(sinceTick.elapsed());
    r.cpuPercent = 100.0 * (ThreadCpuSeconds() - cpuBefore) / (static_cast<double>(r.wallMs) / 1000.0);
    std::sort(gaps.begin(), gaps.end());
    r.longestMs = gaps.back();
    r.p99Ms = gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
    r.listed = list.rowCount();
    r.newestOnTop = count == 0 || top() == newest;
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    std::vector<int> rates;
    for (int i = 2; i < argc; ++i) rates.push_back(std::max(0, std::atoi(argv[i])));
    if (rates.empty()) rates = {0, 20, 200};

    QTemporaryDir scratch;
    int master = -1, slave = -1;
    char controller[256] = {};
    if (!scratch.isValid() || ::openpty(&master, &slave, controller, nullptr, nullptr) != 0) return 1;
    ::close(slave);
    SpotFlood cluster;
    if (cluster.Port() == 0) return 1;
    const std::string ini = scratch.filePath(QStringLiteral("options.ini")).toStdString();
    SettingsFile.SetPath(ini);
    std::ofstream(ini, std::ios::binary) << "[ComPort]\r\nComPort1=" << controller
                                         << "\r\n[Image]\r\nImage1=" << bench::MapFile(400, 24)
                                         << "\r\n[Station]\r\nLocator=KO85ts\r\n[Cluster]\r\nEnabled=1\r\n"
                                            "Host=127.0.0.1\r\nPort="
                                         << cluster.Port() << "\r\nCall=UA3DX\r\n";

    auto form1 = std::make_unique<TForm1>();
    auto form2 = std::make_unique<TForm2>();
    Form2 = form2.get();
    auto form3 = std::make_unique<TForm3>();
    Form3 = form3.get();
    form1->show();
    form1->N12->trigger();
    form1->Panel()->Tabs->setCurrentIndex(1);
    QElapsedTimer login;
    login.start();
    while (!cluster.LoggedIn() && login.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!cluster.LoggedIn()) {
        std::fprintf(stderr, "the window did not log in to the cluster\n");
        return 1;
    }

    const Run fill = Flood(*form1, cluster, 20, 10, {*form1, 300, 200});
    if (!fill.newestOnTop) {
        std::fprintf(stderr, "the list did not fill\n");
        return 1;
    }
    std::printf("| spots/s, %d s, tab shown, list full | longest event-loop pause | 99th percentile "
                "| click to target drawn | GUI thread CPU | listed at the end |\n|---|---|---|---|---|---|\n",
                seconds);
    const Click clicks[] = {{*form1, 300, 100}, {*form1, 100, 300}, {*form1, 100, 100}, {*form1, 300, 300}};
    for (std::size_t i = 0; i < rates.size(); ++i) {
        const Run r = Flood(*form1, cluster, rates[i], seconds, clicks[i % std::size(clicks)]);
        const std::string click = r.clickMs < 0 ? std::string("not drawn") : std::to_string(r.clickMs) + " ms";
        const std::string listed = rates[i] == 0 ? std::string("(no spots)")
                                                 : std::to_string(r.listed) +
                                                       (r.newestOnTop ? ", newest on top" : ", newest missing");
        std::printf("| %d | %lld ms | %lld ms | %s | %.1f %% | %s |\n", rates[i], static_cast<long long>(r.longestMs),
                    static_cast<long long>(r.p99Ms), click.c_str(), r.cpuPercent, listed.c_str());
        std::fflush(stdout);
    }
    form1.reset();
    ::close(master);
    return 0;
}
