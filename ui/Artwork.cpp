/*
 * Paints the program's artwork in code: fonts with fallback family lists, the round START and STOP
 * button faces, a floppy icon, the About window's antenna scene and a scalable application icon.
 * Each function paints on a new pixmap or image with its own QPainter and returns the result by
 * value. The functions share no state, so they can be called in any order.
 */
#include "ui/Artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace virelo {

// setFamilies gives an ordered list, and Qt uses the first family that is installed. The style
// hint picks some sans-serif when none is installed. A pixel size keeps the text at the same
// height in pixels whatever the screen's DPI.
QFont SansFont(int pixelSize)
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("Arial")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    return font;
}

QFont SerifFont(int pixelSize)
{
    QFont font;
    font.setFamilies({QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"),
                      QStringLiteral("DejaVu Serif")});
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(pixelSize);
    return font;
}

namespace {

// Paints both button faces the same way: a radial gradient from the light colour near the upper
// left to the dark colour at the rim, an outline darker than the rim, and the word in bold white,
// centred. Words longer than four characters drop from 13 px to 11 px, so "START" (5) is drawn at
// 11 and "STOP" (4) at 13.
QPixmap RoundFace(const QColor& light, const QColor& dark, const QString& word)
{
    QPixmap pixmap(50, 50);
    // The transparent fill keeps the corners outside the circle see-through, because a new
    // QPixmap's contents are undefined.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient body(QPointF(19, 17), 30);
    body.setColorAt(0, light);
    body.setColorAt(1, dark);
    p.setPen(QPen(dark.darker(160), 2));
    p.setBrush(body);
    // The 2 px inset leaves room for the 2 px outline inside the 50 x 50 pixmap.
    p.drawEllipse(QRectF(2, 2, 46, 46));
    QFont font = SansFont(word.size() > 4 ? 11 : 13);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, 50, 50), Qt::AlignCenter, word);
    return pixmap;
}

}  // namespace

QPixmap StopButtonFace()
{
    return RoundFace(QColor(255, 110, 100), QColor(180, 0, 0), QStringLiteral("STOP"));
}

QPixmap StartButtonFace()
{
    return RoundFace(QColor(120, 235, 120), QColor(0, 130, 0), QStringLiteral("START"));
}

QPixmap FloppyIcon()
{
    // Paints a 13 x 13 blue body with a light shutter at the top and a white label at the bottom,
    // on a transparent background.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(QColor(20, 20, 60));
    p.setBrush(QColor(40, 60, 150));
    p.drawRect(1, 1, 13, 13);
    p.setBrush(QColor(230, 230, 230));
    p.drawRect(4, 1, 7, 5);        // shutter
    p.fillRect(8, 2, 2, 3, QColor(40, 60, 150));
    p.setBrush(Qt::white);
    p.drawRect(3, 8, 9, 6);        // label
    return pixmap;
}

QImage AntennaPicture()
{
    // Format_RGB32 has no alpha channel, and the sky gradient below covers every pixel, so no
    // initial fill is needed.
    QImage image(240, 320, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 320);
    sky.setColorAt(0, QColor(30, 90, 190));
    sky.setColorAt(1, QColor(150, 200, 245));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 170));
    p.drawEllipse(QRectF(20, 230, 90, 26));
    p.drawEllipse(QRectF(60, 220, 80, 30));
    p.drawEllipse(QRectF(150, 60, 70, 18));

    // Lattice mast: two rails narrowing upward, zig-zag bracing.
    const QPen steel(QColor(70, 70, 80), 2);
    p.setPen(steel);
    const double top = 95, bottom = 320;
    // Gives the x of the left rail (side -1) or the right rail (side 1) around the centre line x =
    // 120. A rail is 6 px off centre at the top and moves out by 0.05 px for each pixel down. At y
    // = 320 the offset is 6 + 225 * 0.05 = 17.25, which puts the rails at x = 102.75 and 137.25.
    auto rail = [&](double y, int side) { return 120 + side * (6 + (y - top) * 0.05); };
    p.drawLine(QPointF(rail(top, -1), top), QPointF(rail(bottom, -1), bottom));
    p.drawLine(QPointF(rail(top, 1), top), QPointF(rail(bottom, 1), bottom));
    p.setPen(QPen(QColor(90, 90, 100), 1));
    int side = -1;
    // Each brace drops 12 px and crosses from one rail to the other, and the side flips after each
    // brace. The loop stops before a brace would pass the bottom: starting at 95, the last brace
    // runs from 299 to 311.
    for (double y = top; y + 12 <= bottom; y += 12, side = -side)
        p.drawLine(QPointF(rail(y, side), y), QPointF(rail(y + 12, -side), y + 12));

    // Rotator housing and the mast pipe.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 60, 60));
    p.drawRect(QRectF(112, 82, 16, 14));
    p.setBrush(QColor(150, 150, 155));
    p.drawRect(QRectF(118, 58, 4, 26));

    // Yagi seen at an angle: a boom with elements of falling length.
    p.setPen(QPen(QColor(200, 200, 205), 3));
    const QPointF back(40, 78), front(215, 52);
    p.drawLine(back, front);
    p.setPen(QPen(QColor(230, 230, 235), 2));
    const int elements = 6;
    for (int i = 0; i < elements; ++i) {
        // t runs 0, 0.2, ..., 1, which spaces the six elements evenly from the back of the boom to
        // the front.
        const double t = static_cast<double>(i) / (elements - 1);
        const QPointF at = back + (front - back) * t;
        // The half-lengths are 42 for the back element, then 35, 32, 29, 26 and 23. Each element
        // is slanted, shifting 0.35 of its half-length sideways.
        const double half = (i == 0 ? 42 : 38 - i * 3);
        p.drawLine(at + QPointF(-half * 0.35, -half), at + QPointF(half * 0.35, half));
    }
    return image;
}

// Drawing happens in a 64 x 64 coordinate space scaled to the requested size, so every size shows
// the same picture; size 32 halves every coordinate. Pixels outside the circle stay transparent.
QImage AppIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    p.setPen(QPen(QColor(20, 40, 90), 2));
    p.setBrush(QColor(220, 235, 250));
    p.drawEllipse(QRectF(3, 3, 58, 58));
    p.setPen(QPen(QColor(120, 140, 170), 1));
    p.drawEllipse(QRectF(15, 15, 34, 34));
    p.setPen(QPen(QColor(220, 0, 0), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(32, 32), QPointF(50, 14));
    p.setPen(QPen(QColor(0, 0, 220), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(32, 32), QPointF(32, 8));
    p.setBrush(QColor(20, 40, 90));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(32, 32), 3, 3);
    return image;
}

}  // namespace virelo
