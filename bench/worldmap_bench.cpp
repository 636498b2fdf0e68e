// Time to draw the station's world map and write it as the map file, as the
// program does every few minutes for the grey line. The first drawing also
// paints the land mask once (the compiled-in shore polygons rasterised in
// longitude and latitude); later ones reuse it.
//
//   worldmap_bench [ROUNDS]     prints a Markdown table (default 30 rounds)

#include "core/locator.h"
#include "platform/WorldMap.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

double CpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Sample {
    double wallMs, cpuMs;
};

template <typename F>
Sample Time(F&& f)
{
    QElapsedTimer wall;
    const double cpu = CpuMs();
    wall.start();
    f();
    return {wall.nsecsElapsed() / 1e6, CpuMs() - cpu};
}

Sample Median(std::vector<Sample> v)
{
    std::sort(v.begin(), v.end(), [](const Sample& a, const Sample& b) { return a.wallMs < b.wallMs; });
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    const QString path = dir.filePath("world.bmp");
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1730635200, Qt::UTC);

    virelo::LatLon station;
    virelo::LocatorToLatLon("FN31pr", station);
    const Sample first = Time([&] { virelo::RenderWorldMap(station.lat, station.lon, when); });

    // A new station every time: the whole map is drawn.
    std::vector<Sample> fresh, redraw, write;
    const char* locators[] = {"FN31pr", "JN58td", "PM95vq", "RE78ir"};
    for (int i = 0; i < rounds; ++i) {
        virelo::LocatorToLatLon(locators[i % 4], station);
        fresh.push_back(Time([&] { virelo::RenderWorldMap(station.lat, station.lon, when); }));
    }
    // The same station minutes later (the grey-line timer): only the night
    // side is shaded anew; then also written as the map file.
    for (int i = 0; i < rounds; ++i) {
        const QDateTime later = when.addSecs(300 * (i + 1));
        redraw.push_back(Time([&] { virelo::RenderWorldMap(station.lat, station.lon, later); }));
        write.push_back(Time([&] { virelo::WriteWorldMapBmp(path, station.lat, station.lon, later.addSecs(60)); }));
    }
    const auto row = [](const char* what, const Sample& s) {
        std::printf("| %s | %.1f ms | %.1f ms |\n", what, s.wallMs, s.cpuMs);
    };
    std::printf("| step (medians of %d) | wall | CPU |\n|---|---|---|\n", rounds);
    row("first drawing (land mask painted once, not a median)", first);
    row("drawing for a new station", Median(fresh));
    row("redrawing for a later moment (night side only)", Median(redraw));
    row("redrawing and writing the 24-bit BMP file", Median(write));
    return 0;
}
