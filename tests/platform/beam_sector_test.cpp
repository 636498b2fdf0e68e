// Beam sectors on the station's azimuthal map: their edges are the great
// circles through the station at the beam's edge azimuths, so every point
// GeodSolve reaches along them, placed by the map's own projection, lies on
// the drawn edge; the wedge is filled between them and nothing beyond.

#include "core/geodesy.h"
#include "platform/MapImage.h"
#include "platform/WorldMap.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace virelo {
namespace {

TEST(BeamSector, EdgesLieOnTheGreatCirclesGeodSolveFollows)
{
    if (QStandardPaths::findExecutable(QStringLiteral("GeodSolve")).isEmpty())
        GTEST_SKIP() << "GeodSolve (geographiclib-tools) is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString white = dir.filePath(QStringLiteral("white.bmp"));
    {
        QImage image(400, 400, QImage::Format_RGB32);
        image.fill(Qt::white);
        QFile f(white);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(EncodeBmp24(image));
    }
    const LatLon station{55.75, 37.62};
    const AzimuthalMap map = AzimuthalMap::ForControl(station);

    // 20 edge points: 10 beams, each edge at its own distance.
    struct Case {
        double heading, width, distanceKm;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 10; ++i) cases.push_back({i * 37.0 + 5, 20.0 + i * 9, 1500.0 + i * 1400});
    QByteArray problems;
    for (const Case& c : cases)
        for (const double edge : {c.heading - c.width / 2, c.heading + c.width / 2})
            problems += QByteArray::number(station.lat, 'f', 6) + ' ' + QByteArray::number(station.lon, 'f', 6) + ' ' +
                        QByteArray::number(edge, 'f', 6) + ' ' + QByteArray::number(c.distanceKm * 1000, 'f', 1) + '\n';
    QProcess geod;
    geod.start(QStringLiteral("GeodSolve"), {QStringLiteral("-e"), QStringLiteral("6371000"), QStringLiteral("0"),
                                              QStringLiteral("-p"), QStringLiteral("9")});
    ASSERT_TRUE(geod.waitForStarted());
    geod.write(problems);
    geod.closeWriteChannel();
    ASSERT_TRUE(geod.waitForFinished(10000));
    const QList<QByteArray> answers = geod.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(answers.size(), 20);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        MapImage canvas;
        canvas.resize(400, 400);
        canvas.LoadMap(white.toStdString());
        canvas.DrawSector(200, 200, 180, c.heading - c.width / 2, c.heading + c.width / 2, 0xFF0000, 255);
        const QImage picture = canvas.Picture();
        for (int side = 0; side < 2; ++side) {
            const QList<QByteArray> f = answers[static_cast<qsizetype>(2 * i + side)].simplified().split(' ');
            const MapPixel p = ProjectToMap(map, {f.value(0).toDouble(), f.value(1).toDouble()});
            SCOPED_TRACE(testing::Message() << "beam " << c.heading << "±" << c.width / 2 << ", " << c.distanceKm
                                            << " km, edge at " << p.x << "," << p.y);
            // The point is on the edge: the ray from the centre at the edge's
            // azimuth passes within a pixel of it.
            const double edge = (side == 0 ? c.heading - c.width / 2 : c.heading + c.width / 2) * std::numbers::pi / 180;
            const double dx = p.x - 200, dy = p.y - 200;
            EXPECT_LT(std::abs(dx * std::cos(edge) + dy * std::sin(edge)), 1.0) << "off the edge, px";
            // Two pixels inside the beam the map is filled, two outside it is not.
            const double inward = side == 0 ? 1 : -1;
            const auto pixelAt = [&](double across) {
                const double x = p.x + across * std::cos(edge), y = p.y + across * std::sin(edge);
                return picture.pixel(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
            };
            EXPECT_EQ(pixelAt(2.5 * inward), qRgb(255, 0, 0)) << "inside the beam";
            EXPECT_EQ(pixelAt(-2.5 * inward), qRgb(255, 255, 255)) << "outside the beam";
        }
    }
}

}  // namespace
}  // namespace virelo
