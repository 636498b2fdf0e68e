#include "platform/WorldMap.h"

#include "core/geometry.h"
#include "platform/MapRim.h"

#include "core/error.h"
#include "core/geodesy.h"
#include "platform/Coastlines.h"

#include <QFileInfo>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace virelo {

namespace {

constexpr int kSize = 400;
constexpr double kMaskScale = 4;  // mask pixels per degree
constexpr int kMaskWidth = 360 * 4, kMaskHeight = 180 * 4;
constexpr double kRingKm = 5000;

// Land as an equirectangular coverage mask (255 = land), painted once from
// the shore polygons. Filling in longitude and latitude, where the polygons
// are simple, and sampling the mask per map pixel avoids filling shapes that
// the azimuthal projection tears apart near the antipode.
const QImage& LandMask()
{
    static const QImage mask = [] {
        QImage image(kMaskWidth, kMaskHeight, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const auto& t = coastlines::kShores;
        for (int level = 1; level <= 4; ++level) {
            p.setBrush(level % 2 ? Qt::white : Qt::black);
            for (int i = 0; i < t.count; ++i) {
                if (t.levels[i] != level) continue;
                QPolygonF poly;
                double lon = 0, firstLon = 0, latSum = 0;
                for (int k = t.starts[i]; k < t.starts[i + 1]; ++k) {
                    const double rawLon = t.points[2 * k] / 100.0, lat = t.points[2 * k + 1] / 100.0;
                    if (k == t.starts[i]) {
                        lon = firstLon = rawLon;
                    } else {
                        // Unwrap, so a polygon over the date line stays whole.
                        double step = rawLon - std::remainder(lon, 360.0);
                        step = std::remainder(step, 360.0);
                        lon += step;
                    }
                    latSum += lat;
                    poly << QPointF((lon + 180) * kMaskScale, (90 - lat) * kMaskScale);
                }
                const double closing = std::remainder(firstLon - lon, 360.0);
                if (std::fabs(lon + closing - firstLon) > 180) {
                    // Runs once round the Earth (Antarctica): close it over the pole.
                    const double poleY = latSum < 0 ? kMaskHeight + 1 : -1;
                    poly << QPointF(poly.last().x(), poleY) << QPointF(poly.first().x(), poleY);
                }
                for (double shift : {-360.0, 0.0, 360.0})
                    p.drawPolygon(poly.translated(shift * kMaskScale, 0));
            }
        }
        p.end();
        return image.convertToFormat(QImage::Format_Grayscale8);
    }();
    return mask;
}

// Land fraction 0..1 at a place, interpolated between mask pixels.
double LandAt(const QImage& mask, LatLon p)
{
    const double fx = (p.lon + 180) * kMaskScale - 0.5, fy = (90 - p.lat) * kMaskScale - 0.5;
    const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    const double ax = fx - x0, ay = fy - y0;
    auto at = [&](int x, int y) {
        x = ((x % kMaskWidth) + kMaskWidth) % kMaskWidth;
        y = std::clamp(y, 0, kMaskHeight - 1);
        return mask.constScanLine(y)[x] / 255.0;
    };
    return (at(x0, y0) * (1 - ax) + at(x0 + 1, y0) * ax) * (1 - ay) +
           (at(x0, y0 + 1) * (1 - ax) + at(x0 + 1, y0 + 1) * ax) * ay;
}

int Mix(int a, int b, double f) { return static_cast<int>(std::lround(a + (b - a) * f)); }

QRgb Mix(QRgb a, QRgb b, double f)
{
    return qRgb(Mix(qRed(a), qRed(b), f), Mix(qGreen(a), qGreen(b), f), Mix(qBlue(a), qBlue(b), f));
}

// How dark the sky is: 0 in daylight, rising through the grey line to full
// night once the sun is 12 degrees down (nautical twilight).
constexpr double kDayFrom = 0.5, kNightFrom = -12.0;  // sun elevations, degrees
double Darkness(double elevation)
{
    const double t = std::clamp((kDayFrom - elevation) / (kDayFrom - kNightFrom), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Land and sea as seen from the station, with the place under every pixel
// as a unit vector (NaN beyond the rim) for the night shading.
struct Surface {
    QImage image;
    std::vector<float> vectors;
};

Surface DrawSurface(const AzimuthalMap& map)
{
    const QImage& mask = LandMask();
    Surface s{QImage(kSize, kSize, QImage::Format_RGB32),
              std::vector<float>(3 * kSize * kSize, std::numeric_limits<float>::quiet_NaN())};
    const MapPixelInverse inverse(map);
    for (int y = 0; y < kSize; ++y) {
        auto* row = reinterpret_cast<QRgb*>(s.image.scanLine(y));
        for (int x = 0; x < kSize; ++x) {
            double v[3];
            if (!inverse.UnitVector(x, y, v)) {
                row[x] = kWorldMapOutside;
                continue;
            }
            row[x] = Mix(kWorldMapSea, kWorldMapLand, LandAt(mask, LatLonOf(v)));
            std::copy(v, v + 3, s.vectors.begin() + 3 * (y * kSize + x));
        }
    }
    return s;
}

void ShadeNight(QImage& image, const std::vector<float>& vectors, const QDateTime& utc)
{
    double sun[3];
    UnitVectorOf(SubsolarPoint(utc.toMSecsSinceEpoch() / 1000.0), sun);
    const QRgb night = qRgb(28, 36, 72);
    // The sine of the sun's elevation is the cosine of the angle to the
    // subsolar point; only the twilight band needs the angle itself.
    const double dayFrom = std::sin(kDayFrom * M_PI / 180), nightFrom = std::sin(kNightFrom * M_PI / 180);
    for (int y = 0; y < kSize; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kSize; ++x) {
            const float* v = &vectors[3 * (y * kSize + x)];
            if (std::isnan(v[0])) continue;
            const double sinElevation = v[0] * sun[0] + v[1] * sun[1] + v[2] * sun[2];
            if (sinElevation >= dayFrom) continue;
            const double darkness = sinElevation <= nightFrom
                                        ? 1.0
                                        : Darkness(std::asin(sinElevation) * 180 / M_PI);
            row[x] = Mix(row[x], night, 0.55 * darkness);
        }
    }
}

// Draws a table's lines as seen on the map. Consecutive points far apart on
// the map straddle the antipode, where the projection tears the Earth open:
// the line is broken there instead of being drawn across the map.
void DrawLines(QPainter& p, const AzimuthalMap& map, const coastlines::LineTable& t, bool closed, int onlyLevel)
{
    const double tear = 25.0;
    for (int i = 0; i < t.count; ++i) {
        if (onlyLevel && t.levels[i] != onlyLevel) continue;
        QPolygonF run;
        QPointF first, previous;
        auto flush = [&] {
            if (run.size() > 1) p.drawPolyline(run);
            run.clear();
        };
        const int n = t.starts[i + 1] - t.starts[i];
        for (int k = 0; k <= n; ++k) {
            if (k == n && !closed) break;
            const int at = t.starts[i] + (k % n);
            const MapPixel px = ProjectToMap(map, {t.points[2 * at + 1] / 100.0, t.points[2 * at] / 100.0});
            const QPointF q(px.x, px.y);
            if (!run.isEmpty() && QLineF(previous, q).length() > tear) flush();
            run << q;
            previous = q;
        }
        flush();
    }
}

void DrawHalo(QPainter& p, const QRectF& box, const QString& text, const QColor& colour)
{
    p.setPen(QColor(255, 255, 255, 200));
    for (const QPointF d : {QPointF(-1, 0), QPointF(1, 0), QPointF(0, -1), QPointF(0, 1)})
        p.drawText(box.translated(d), Qt::AlignCenter, text);
    p.setPen(colour);
    p.drawText(box, Qt::AlignCenter, text);
}

void DrawFurniture(QPainter& p, const AzimuthalMap& map)
{
    const QPointF centre(map.centreX, map.centreY);
    const double radius = map.radiusPx;
    MapGeometry geometry;
    geometry.CentreX = static_cast<float>(map.centreX);
    geometry.CentreY = static_cast<float>(map.centreY);
    const auto at = [&](double azimuth, double distance) {
        const PolarPoint point = PointAt(geometry, azimuth, distance);
        return QPointF(point.x, point.y);
    };
    p.setFont(MapScaleFont());

    // Distance rings, labelled along the bearing 200 degrees, where the
    // labels cross no ticks and rarely the station's own continent.
    const double labelBearing = 200;
    // The rim itself is the last ring (20015 km); 20000 km would sit on it.
    for (double km = kRingKm; km + kRingKm / 2 < kHalfCircumferenceKm; km += kRingKm) {
        const double r = km / map.KmPerPixel();
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(70, 90, 120, 170), 0.8, Qt::DashLine));
        p.drawEllipse(centre, r, r);
        const QPointF label = at(labelBearing, r);
        DrawHalo(p, QRectF(label.x() - 30, label.y() - 6, 60, 12), QString::number(km, 'f', 0) + " км",
                 QColor(40, 60, 90));
    }
    p.setPen(QPen(QColor(40, 70, 110), 1.5));
    p.drawEllipse(centre, radius, radius);

    for (int a = 0; a < 360; a += 10) {
        const bool major = a % 30 == 0;
        p.setPen(QPen(QColor(40, 70, 110), major ? 1.5 : 1));
        p.drawLine(at(a, radius - (major ? 8 : 4)), at(a, radius));
        if (major && a % 90 != 0) {
            p.setPen(QColor(40, 70, 110));
            const QPointF label = at(a, radius + 10);
            p.drawText(QRectF(label.x() - 12, label.y() - 6, 24, 12), Qt::AlignCenter, QString::number(a));
        }
    }
    DrawCardinalLetters(p, geometry, radius);

    p.setPen(QPen(Qt::white, 1));
    p.setBrush(QColor(200, 30, 30));
    p.drawEllipse(centre, 2.5, 2.5);
}

}  // namespace

QImage RenderWorldMap(double lat, double lon, const QDateTime& utc)
{
    // The station seldom moves while the sun does: land, sea and the lines
    // are drawn once per station, and each redraw only shades the night
    // side and lays the lines over it again.
    struct Cache {
        double lat = NAN, lon = NAN;
        Surface surface;
        QImage lines;
    };
    static Cache cache;
    // The worker that redraws it and the menu that draws it at once share the cache.
    static std::mutex cacheMutex;
    std::lock_guard lock(cacheMutex);
    if (!(cache.lat == lat && cache.lon == lon)) {
        const AzimuthalMap map = AzimuthalMap::ForControl({lat, lon}, kSize, kSize);
        cache.surface = DrawSurface(map);
        cache.lines = QImage(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
        cache.lines.fill(Qt::transparent);
        QPainter p(&cache.lines);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // Map coordinate (x, y) is the centre of pixel (x, y), as for the
        // filled surface: the station is the middle of pixel (200, 200).
        p.translate(0.5, 0.5);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(150, 110, 100), 0.6));
        DrawLines(p, map, coastlines::kBorders, false, 1);
        p.setPen(QPen(QColor(60, 90, 80), 0.8));
        DrawLines(p, map, coastlines::kShores, true, 0);
        DrawFurniture(p, map);
        p.end();
        cache.lat = lat;
        cache.lon = lon;
    }
    QImage image = cache.surface.image.copy();
    if (utc.isValid()) ShadeNight(image, cache.surface.vectors, utc);
    QPainter p(&image);
    p.drawImage(0, 0, cache.lines);
    p.end();
    return image;
}

QByteArray EncodeBmp24(const QImage& source)
{
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    const int w = image.width(), h = image.height();
    const int stride = (w * 3 + 3) & ~3;
    const quint32 pixelBytes = static_cast<quint32>(stride) * static_cast<quint32>(h);
    QByteArray out(54 + static_cast<qsizetype>(pixelBytes), '\0');
    uchar* d = reinterpret_cast<uchar*>(out.data());
    d[0] = 'B';
    d[1] = 'M';
    qToLittleEndian<quint32>(54 + pixelBytes, d + 2);
    qToLittleEndian<quint32>(54, d + 10);
    qToLittleEndian<quint32>(40, d + 14);
    qToLittleEndian<qint32>(w, d + 18);
    qToLittleEndian<qint32>(h, d + 22);  // positive: rows bottom-up
    qToLittleEndian<quint16>(1, d + 26);
    qToLittleEndian<quint16>(24, d + 28);
    qToLittleEndian<quint32>(pixelBytes, d + 34);
    qToLittleEndian<qint32>(2835, d + 38);  // 72 dpi
    qToLittleEndian<qint32>(2835, d + 42);
    for (int y = 0; y < h; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        uchar* row = d + 54 + static_cast<qsizetype>(h - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            row[3 * x] = static_cast<uchar>(qBlue(src[x]));
            row[3 * x + 1] = static_cast<uchar>(qGreen(src[x]));
            row[3 * x + 2] = static_cast<uchar>(qRed(src[x]));
        }
    }
    return out;
}

void WriteWorldMapBmp(const QString& path, double lat, double lon, const QDateTime& utc)
{
    const QByteArray bytes = EncodeBmp24(RenderWorldMap(lat, lon, utc));
    const Error failure(ErrorKind::File, "Cannot create file " + path.toStdString());
    // A link at the path is replaced by the new file, never written through:
    // it may point at anything of the operator's (or of someone else's).
    if (QFileInfo(path).isSymLink()) {
        QTemporaryFile temp(path + QStringLiteral(".XXXXXX"));
        if (!temp.open() || temp.write(bytes) != bytes.size() || !temp.flush()) throw failure;
        temp.close();
#ifdef Q_OS_WIN
        if (!QFile::remove(path) || !QFile::rename(temp.fileName(), path)) throw failure;
#else
        if (std::rename(QFile::encodeName(temp.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
            throw failure;
#endif
        temp.setAutoRemove(false);
        return;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) throw failure;
}

}  // namespace virelo
