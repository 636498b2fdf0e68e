#include "platform/WorldMap.h"

#include "platform/MapFile.h"
#include "platform/MapRim.h"
#include "core/error.h"
#include "core/geodesy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace virelo {
namespace {

int ColourDistance(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

bool LooksLikeLand(QRgb c) { return ColourDistance(c, kWorldMapLand) < ColourDistance(c, kWorldMapSea); }

QRgb PixelOf(const QImage& image, const AzimuthalMap& map, LatLon place)
{
    const MapPixel p = ProjectToMap(map, place);
    return image.pixel(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
}

TEST(WorldMap, PlacesAreLandOrSeaWhereTheyLie)
{
    const LatLon munich{48.15, 11.6};
    const QImage image = RenderWorldMap(munich.lat, munich.lon, QDateTime());  // no night side
    ASSERT_EQ(image.size(), QSize(400, 400));
    const AzimuthalMap map = AzimuthalMap::ForControl(munich);
    const struct {
        const char* name;
        LatLon place;
        bool land;
    } cases[] = {
        {"Sahara", {24.0, 5.0}, true},
        {"Siberia", {62.0, 100.0}, true},
        {"Australia", {-25.0, 134.0}, true},
        {"United States", {40.0, -100.0}, true},
        {"Brazil", {-10.0, -55.0}, true},
        {"Antarctica", {-82.0, 40.0}, true},
        {"North Atlantic", {35.0, -40.0}, false},
        {"Indian Ocean", {-30.0, 80.0}, false},
        {"Pacific", {0.0, -140.0}, false},
        {"Caspian Sea", {42.0, 50.5}, false},
        {"Black Sea", {43.3, 34.0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LooksLikeLand(PixelOf(image, map, c.place)), c.land);
    }
    // Deep inside a continent and far out at sea the colours are the plain ones.
    EXPECT_LE(ColourDistance(PixelOf(image, map, {62.0, 100.0}), kWorldMapLand), 6);
    EXPECT_LE(ColourDistance(PixelOf(image, map, {-30.0, 80.0}), kWorldMapSea), 6);
    // Beyond the rim nothing of the Earth is drawn.
    EXPECT_EQ(image.pixel(2, 2), kWorldMapOutside);
    EXPECT_EQ(image.pixel(397, 397), kWorldMapOutside);
}

// Every pixel just inside the rim lies close to the antipode: when that is
// in the ocean the whole ring is sea, when it is inside a continent the
// whole ring is land.
TEST(WorldMap, TheRimIsTheAntipode)
{
    const struct {
        const char* name;
        LatLon station;
        bool antipodeOnLand;
    } cases[] = {
        {"Munich, antipode in the Pacific", {48.15, 11.6}, false},
        {"mid-Atlantic, antipode in central Australia", Antipode({-25.0, 134.0}), true},
        {"South Pacific, antipode in the Sahara", Antipode({24.0, 5.0}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = RenderWorldMap(c.station.lat, c.station.lon, QDateTime());
        const AzimuthalMap map = AzimuthalMap::ForControl(c.station);
        for (int bearing = 5; bearing < 360; bearing += 10) {  // between the rim ticks
            // 176 px from the centre, 445 km from the antipode (up to 80 km
            // more for rounding to a whole pixel).
            const double a = bearing * M_PI / 180;
            const int x = static_cast<int>(std::lround(200 + 176 * std::sin(a)));
            const int y = static_cast<int>(std::lround(200 - 176 * std::cos(a)));
            const PointUnder under = PointUnderPixel(map, x, y);
            ASSERT_TRUE(under.onEarth);
            EXPECT_LT(DistanceKm(under.position, Antipode(c.station)), 530.0);
            EXPECT_EQ(LooksLikeLand(image.pixel(x, y)), c.antipodeOnLand) << bearing;
        }
    }
}

TEST(WorldMap, NightSideIsDarkDaySideUntouched)
{
    // 2024-11-03 12:00 UTC: noon over western Africa, midnight over the Pacific.
    const QDateTime noon = QDateTime::fromSecsSinceEpoch(1730635200, Qt::UTC);
    const LatLon station{48.15, 11.6};
    const QImage plain = RenderWorldMap(station.lat, station.lon, QDateTime());
    const QImage shaded = RenderWorldMap(station.lat, station.lon, noon);
    const AzimuthalMap map = AzimuthalMap::ForControl(station);
    const LatLon sun = SubsolarPoint(1730635200);
    // Where the sun is high, nothing changes.
    const LatLon day{-10.0, -5.0};
    ASSERT_GT(SunElevation(day, sun), 20);
    EXPECT_EQ(PixelOf(shaded, map, day), PixelOf(plain, map, day));
    // Where it is deep night, the same place is clearly darker.
    const LatLon night{-30.0, 175.0};
    ASSERT_LT(SunElevation(night, sun), -20);
    const QRgb lit = PixelOf(plain, map, night), dark = PixelOf(shaded, map, night);
    EXPECT_LT(qGray(dark), qGray(lit) - 60);
    // The grey line lies between: darker than day, lighter than night.
    const LatLon dusk = Destination(sun, 80.0, (90.0 + 3.0) * M_PI / 180 * kEarthRadiusKm);  // sun 3 degrees down
    const QRgb duskLit = PixelOf(plain, map, dusk), duskShaded = PixelOf(shaded, map, dusk);
    EXPECT_LT(qGray(duskShaded), qGray(duskLit));
    EXPECT_GT(qGray(duskShaded), qGray(duskLit) - 60);
}

TEST(WorldMap, BitmapFileLoadsThroughTheMapLoader)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("world.bmp");
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1730635200, Qt::UTC);
    WriteWorldMapBmp(path, 41.7, -72.7, when);
    // Written twice: the second replaces the first whole.
    WriteWorldMapBmp(path, 41.7, -72.7, when);

    FileStamp stamp;
    const Picture picture = LoadBitmapFile(path.toStdString(), 400, 400, &stamp);
    ASSERT_EQ(picture.width, 400);
    ASSERT_EQ(picture.height, 400);
    const QImage expected = RenderWorldMap(41.7, -72.7, when);
    int differing = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400; ++x)
            if ((picture.pixels[static_cast<std::size_t>(y) * 400 + x] | 0xFF000000u) != (expected.pixel(x, y) | 0xFF000000u))
                ++differing;
    EXPECT_EQ(differing, 0);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    MemorySource source(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    const BitmapInfo info = ReadBitmapInfo(source);
    EXPECT_EQ(info.bitsPerPixel, 24);
    EXPECT_FALSE(info.topDown);
    EXPECT_EQ(bytes.size(), 54 + 400 * 1200);
    // Nothing is left beside the file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"world.bmp"});
}

TEST(WorldMap, UnwritablePathRaisesAndLeavesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("missing/world.bmp");
    try {
        WriteWorldMapBmp(path, 0, 0, QDateTime());
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + path.toStdString());
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST(WorldMap, OddSizedImagesEncodeWithPaddedRows)
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(1, 2, 3));
    image.setPixel(1, 0, qRgb(4, 5, 6));
    image.setPixel(2, 0, qRgb(7, 8, 9));
    image.setPixel(0, 1, qRgb(10, 11, 12));
    image.setPixel(1, 1, qRgb(13, 14, 15));
    image.setPixel(2, 1, qRgb(16, 17, 18));
    const QByteArray bytes = EncodeBmp24(image);
    ASSERT_EQ(bytes.size(), 54 + 2 * 12);  // 9 bytes a row padded to 12
    MemorySource source(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    const Picture picture = DecodeBitmap(source, 3, 2);
    ASSERT_EQ(picture.pixels.size(), 6u);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(picture.pixels[static_cast<std::size_t>(y * 3 + x)], image.pixel(x, y) | 0xFF000000u);
}

}  // namespace
}  // namespace virelo

namespace virelo {
namespace {

// The station's map is a generated file: a link standing in its place (to
// another file of the operator's, or anyone's) is replaced, its target never
// written.
TEST(WorldMapFile, ALinkAtThePathIsReplacedNotWrittenThrough)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("precious.txt"));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    const QString path = dir.filePath(QStringLiteral("worldmap.bmp"));
    ASSERT_TRUE(QFile::link(target, path));
    WriteWorldMapBmp(path, 55.75, 37.62, QDateTime());
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep me"));
    const QFileInfo written(path);
    EXPECT_FALSE(written.isSymLink());
    EXPECT_GT(written.size(), 400 * 400 * 3);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2) << "no temporary file left";
}

// The compass letters around the map are the Russian ones the sky views
// use: the rim reads С at the top, not N.
TEST(WorldMap, TheRimCarriesRussianCompassLetters)
{
    MapGeometry geometry;
    UpdateCentre(geometry, 400, 400);
    const auto drawn = [&](const std::function<void(QPainter&)>& draw) {
        QImage image(400, 400, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        draw(p);
        return image;
    };
    const QImage rim = drawn([&](QPainter& p) { DrawCardinalLetters(p, geometry, 170); });
    const auto letters = [&](const char* top, const char* right, const char* bottom, const char* left) {
        return drawn([&](QPainter& p) {
            DrawCardinalLetters(p, geometry, 170);  // the font and pen it sets
            p.fillRect(QRect(0, 0, 400, 400), Qt::white);
            const char* texts[] = {top, right, bottom, left};
            for (int i = 0; i < 4; ++i) {
                const PolarPoint c = PointAt(geometry, 90.0 * i, 170 + 12);
                p.drawText(QRectF(c.x - 10, c.y - 8, 20, 16), Qt::AlignCenter, QString::fromUtf8(texts[i]));
            }
        });
    };
    EXPECT_EQ(rim, letters("С", "В", "Ю", "З"));
    EXPECT_NE(rim, letters("N", "E", "S", "W"));
}

}  // namespace
}  // namespace virelo
