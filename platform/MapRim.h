#pragma once

// What the default chart and the station's own map both draw around an
// azimuthal map: the scale font and the compass letters outside the rim.
// Header only, so the build-time chart generator needs nothing but Qt's GUI
// library.

#include "core/geometry.h"

#include <QFont>
#include <QPainter>
#include <QString>

namespace virelo {

// The small font of the degree and distance scales.
inline QFont MapScaleFont()
{
    QFont small;
    small.setFamilies({"DejaVu Sans", "Liberation Sans"});
    small.setPixelSize(9);
    return small;
}

// The Russian compass letters, С, В, Ю and З (north, east, south, west), as
// every window of the program writes them, just outside the rim of `radius`
// pixels around the centre of `geometry`; leaves the painter's font and pen
// set for them.
inline void DrawCardinalLetters(QPainter& p, const MapGeometry& geometry, double radius)
{
    QFont big = MapScaleFont();
    big.setPixelSize(14);
    big.setBold(true);
    p.setFont(big);
    p.setPen(QColor(20, 40, 80));
    const struct {
        const char* text;
        double azimuth;
    } letters[] = {{"С", 0}, {"В", 90}, {"Ю", 180}, {"З", 270}};
    for (const auto& l : letters) {
        const PolarPoint c = PointAt(geometry, l.azimuth, radius + 12);
        p.drawText(QRectF(c.x - 10, c.y - 8, 20, 16), Qt::AlignCenter, QString::fromUtf8(l.text));
    }
}

}  // namespace virelo
