// Draws the default azimuthal chart: range rings, a degree scale every 10
// degrees, the cardinal letters; saved as a 400 x 400 Windows bitmap.
//
//   make_map OUTPUT.bmp

#include "core/geometry.h"
#include "platform/MapRim.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

// Renders the default chart offscreen into a 400 by 400 image and saves it as a BMP. MapGeometry,
// sized by UpdateCentre, supplies the centre and the heading radius. The lambda at turns an
// azimuth and a distance into a pixel point through PointAt, so ticks and labels share the chart's
// projection. Drawing order matters, since later shapes cover earlier ones: the filled disc, then
// the dashed rings and the rim, then ticks and labels, the cardinal letters, and the centre dot
// last.
int main(int argc, char** argv)
{
    // The offscreen platform must be set before QGuiApplication starts, so the tool runs without a
    // display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_map OUTPUT.bmp\n");
        return 2;
    }
    const int size = 400;
    virelo::MapGeometry geometry;
    virelo::UpdateCentre(geometry, size, size);
    const QPointF centre(geometry.CentreX, geometry.CentreY);
    const double radius = virelo::HeadingRadius(geometry);
    const auto at = [&](double azimuth, double distance) {
        const virelo::PolarPoint p = virelo::PointAt(geometry, azimuth, distance);
        return QPointF(p.x, p.y);
    };
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(QColor(236, 242, 236));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(206, 226, 244));
    p.drawEllipse(centre, radius, radius);

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(120, 150, 180), 1, Qt::DashLine));
    // The rings fall at a quarter, a half and three quarters of the radius; a radius of 180 would
    // give 45, 90 and 135.
    for (int ring = 1; ring <= 3; ++ring) p.drawEllipse(centre, radius * ring / 4, radius * ring / 4);
    p.setPen(QPen(QColor(40, 70, 110), 1.5));
    p.drawEllipse(centre, radius, radius);

    p.setFont(virelo::MapScaleFont());
    for (int a = 0; a < 360; a += 10) {
        // Ticks at every 30 degrees run 10 pixels inward from the rim, and the others run 5.
        const double inner = (a % 30 == 0) ? radius - 10 : radius - 5;
        p.setPen(QPen(QColor(40, 70, 110), a % 30 == 0 ? 1.5 : 1));
        p.drawLine(at(a, inner), at(a, radius));
        // At 0, 90, 180 and 270 degrees there is a tick but no number.
        if (a % 90 != 0) {
            p.setPen(a % 30 == 0 ? QColor(40, 70, 110) : QColor(110, 130, 150));
            const QPointF label = at(a, radius + (a % 30 == 0 ? 10 : 9));
            // The number is centred in a 24 by 12 box around a point just outside the rim.
            p.drawText(QRectF(label.x() - 12, label.y() - 6, 24, 12), Qt::AlignCenter, QString::number(a));
        }
    }

    virelo::DrawCardinalLetters(p, geometry, radius);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 40, 80));
    p.drawEllipse(centre, 3, 3);
    p.end();

    if (!image.convertToFormat(QImage::Format_RGB888).save(QString::fromLocal8Bit(argv[1]), "BMP")) {
        std::fprintf(stderr, "make_map: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
