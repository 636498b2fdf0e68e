// Draws the station-centred world map for a locator, as the program does.
//
//   make_worldmap LOCATOR OUTPUT.bmp|OUTPUT.png [UNIX-SECONDS]
//
// The night side is shaded for the given moment (default: now).

#include "core/error.h"
#include "core/locator.h"
#include "platform/WorldMap.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

// Turns a locator into latitude and longitude, picks the moment from the optional Unix seconds
// (read as UTC) or from the current UTC time, and renders the map. An output name ending in .png,
// in any case, is saved through RenderWorldMap. Any other name goes to WriteWorldMapBmp. Bad
// arguments or a bad locator exit with 2; write failures and a thrown virelo::Error exit with 1.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: make_worldmap LOCATOR OUTPUT.bmp|OUTPUT.png [UNIX-SECONDS]\n");
        return 2;
    }
    virelo::LatLon station;
    if (!virelo::LocatorToLatLon(argv[1], station)) {
        // LocatorProblem supplies the reason the locator was refused.
        std::fprintf(stderr, "make_worldmap: %s\n", virelo::LocatorProblem(argv[1]).c_str());
        return 2;
    }
    const QDateTime when = argc == 4 ? QDateTime::fromSecsSinceEpoch(std::atoll(argv[3]), Qt::UTC)
                                     : QDateTime::currentDateTimeUtc();
    const QString output = QString::fromLocal8Bit(argv[2]);
    try {
        if (output.endsWith(".png", Qt::CaseInsensitive)) {
            if (!virelo::RenderWorldMap(station.lat, station.lon, when).save(output, "PNG")) {
                std::fprintf(stderr, "make_worldmap: cannot write %s\n", argv[2]);
                return 1;
            }
        } else {
            // Every name not ending in .png, including one with no extension, is written as a BMP.
            virelo::WriteWorldMapBmp(output, station.lat, station.lon, when);
        }
    } catch (const virelo::Error& e) {
        std::fprintf(stderr, "make_worldmap: %s\n", e.what());
        return 1;
    }
    return 0;
}
