/*
 * Draws where the antenna and the tracked object are in the sky. ElevationGauge paints an arc over
 * the elevation range, ticks every 30° and two needles. SkyPlot maps azimuth and elevation onto a
 * polar disc through PointOf, then draws range rings, compass letters, the path and three markers.
 * The setters only store a value and ask for a repaint; all drawing happens in paintEvent from the
 * stored state, so the order of the setter calls does not matter.
 */
#include "ui/SkyViews.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace virelo {

namespace {

// Shared by both widgets, so the antenna and the target have the same colours on the gauge and on
// the plot.
const QColor kHeading(255, 0, 0);
const QColor kTarget(0, 0, 255);
const QColor kObject(230, 190, 0);
const QColor kPath(0, 140, 0);

double Radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// Elevations that mean something on a plot: above the horizon, up to 90.
double Visible(double elevation) { return std::clamp(elevation, 0.0, 90.0); }

}  // namespace

ElevationGauge::ElevationGauge(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ElevationGauge"));
    setToolTip(QStringLiteral("Угол места антенны"));
    setMinimumSize(90, 90);
}

// A gauge whose range goes past 90 is a centred half circle and asks for a width of 180 instead of
// 120.
QSize ElevationGauge::sizeHint() const { return {maximum_ > 90 ? 180 : 120, 110}; }

void ElevationGauge::SetRange(double minimum, double maximum)
{
    minimum_ = minimum;
    // The range always spans at least one degree, so the arc and the clamping never get an empty
    // or reversed range; SetRange(90, 80) gives 90..91.
    maximum_ = std::max(maximum, minimum + 1);
    // updateGeometry makes layouts ask again for sizeHint, which depends on maximum_.
    updateGeometry();
    update();
}

void ElevationGauge::SetElevation(std::optional<double> elevation)
{
    // An equal value, including an empty one replacing an empty one, causes no repaint.
    if (elevation == elevation_) return;
    elevation_ = elevation;
    update();
}

void ElevationGauge::SetTarget(std::optional<double> target)
{
    if (target == target_) return;
    target_ = target;
    update();
}

void ElevationGauge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), palette().window());
    // Angles grow counter-clockwise from the horizon on the right: 0 at the
    // right, 90 straight up, 180 at the left.
    const bool half = maximum_ > 90;
    const double margin = 8;
    // A quarter circle sits in the lower-left corner and may use the whole width less the margins,
    // while a half circle is centred and gets half of it. In a 120×110 quarter gauge the radius is
    // min(104, 94) = 94.
    const double radius = std::min(half ? (width() - 2 * margin) / 2 : width() - 2 * margin, height() - 2 * margin);
    const QPointF centre(half ? width() / 2.0 : margin, height() - margin);
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);

    p.setPen(QPen(palette().windowText().color(), 1));
    // QPainter takes arc angles in sixteenths of a degree, counter-clockwise from three o'clock,
    // which matches elevation counted from the horizon.
    p.drawArc(circle, static_cast<int>(minimum_ * 16), static_cast<int>((maximum_ - minimum_) * 16));
    p.drawLine(centre, centre + QPointF(radius, 0));
    if (half) p.drawLine(centre, centre - QPointF(radius, 0));
    // Ticks run from 0 to maximum_ whatever minimum_ is, so a 0..180 range gets seven of them.
    for (int mark = 0; mark <= static_cast<int>(maximum_); mark += 30) {
        const double a = Radians(mark);
        // Screen y grows downward, so the sine is negated to put 90 straight up.
        const QPointF dir(std::cos(a), -std::sin(a));
        p.drawLine(centre + dir * radius * 0.9, centre + dir * radius);
    }
    const auto needle = [&](double value, const QColor& colour, double width) {
        // Values outside the range are pinned to its ends instead of pointing off the arc.
        const double a = Radians(std::clamp(value, minimum_, maximum_));
        p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(centre, centre + QPointF(std::cos(a), -std::sin(a)) * radius * 0.95);
    };
    // The heading needle is drawn after the target needle and wider, so it stays visible when both
    // point the same way.
    if (target_) needle(*target_, kTarget, 2);
    if (elevation_) needle(*elevation_, kHeading, 3);
}

SkyPlot::SkyPlot(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SkyPlot"));
    setMinimumSize(200, 200);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // With heightForWidth, layouts keep the plot square.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize SkyPlot::sizeHint() const { return {300, 300}; }

void SkyPlot::SetPath(std::vector<AzEl> path)
{
    path_ = std::move(path);
    update();
}

void SkyPlot::SetObject(std::optional<AzEl> object)
{
    object_ = object;
    update();
}

void SkyPlot::SetAntenna(std::optional<AzEl> antenna)
{
    antenna_ = antenna;
    update();
}

void SkyPlot::SetTarget(std::optional<AzEl> target)
{
    target_ = target;
    update();
}

QPointF SkyPlot::PointOf(AzEl d) const
{
    // Leaves 18 pixels around the disc for the compass letters drawn at radius + 9. paintEvent
    // uses the same formula, and both must agree for markers to fall on the rings.
    const double radius = std::min(width(), height()) / 2.0 - 18;
    const QPointF centre(width() / 2.0, height() / 2.0);
    // The radius shrinks linearly with elevation: 0° lies on the rim, 45° halfway in and 90° at
    // the centre. Visible puts negative elevations on the rim.
    const double r = radius * (90.0 - Visible(d.elevation)) / 90.0;
    const double a = Radians(d.azimuth);
    // Azimuth runs clockwise from north, with the sine on x and minus the cosine on y, so 0 points
    // up and 90 points right.
    return centre + QPointF(r * std::sin(a), -r * std::cos(a));
}

void SkyPlot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Qt::white);
    const double radius = std::min(width(), height()) / 2.0 - 18;
    const QPointF centre(width() / 2.0, height() / 2.0);

    p.setPen(QPen(QColor(160, 160, 160), 1));
    // The rings for elevations 0, 30 and 60 use the same linear scale as PointOf.
    for (int el : {0, 30, 60}) {
        const double r = radius * (90 - el) / 90.0;
        p.drawEllipse(centre, r, r);
    }
    p.drawLine(centre - QPointF(radius, 0), centre + QPointF(radius, 0));
    p.drawLine(centre - QPointF(0, radius), centre + QPointF(0, radius));
    p.setPen(Qt::black);
    const QFontMetrics fm(p.font());
    const struct {
        const char* text;
        double az;
    } points[] = {{"С", 0}, {"В", 90}, {"Ю", 180}, {"З", 270}};
    for (const auto& point : points) {
        const double a = Radians(point.az);
        const QPointF at = centre + QPointF(std::sin(a), -std::cos(a)) * (radius + 9);
        const QString text = QString::fromUtf8(point.text);
        p.drawText(QRectF(at.x() - 10, at.y() - fm.height() / 2.0, 20, fm.height()), Qt::AlignCenter, text);
    }

    // A path of a single point draws no line.
    if (path_.size() > 1) {
        QPainterPath line;
        bool drawing = false;
        for (const AzEl& d : path_) {
            // Points below the horizon break the line, and the next visible point starts a new
            // piece with moveTo. A pass that dips under and comes back is therefore not joined
            // across the rim.
            if (d.elevation < 0) {
                drawing = false;
                continue;
            }
            if (drawing) line.lineTo(PointOf(d));
            else line.moveTo(PointOf(d));
            drawing = true;
        }
        p.setPen(QPen(kPath, 2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(line);
    }
    const auto mark = [&](const std::optional<AzEl>& d, const QColor& colour, double size) {
        // A marker below the horizon is not drawn at all, although PointOf would place it on the
        // rim.
        if (!d || d->elevation < 0) return;
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(colour);
        p.drawEllipse(PointOf(*d), size, size);
    };
    // Drawn in this order, so where markers overlap the object lies on top and the target at the
    // bottom.
    mark(target_, kTarget, 5);
    mark(antenna_, kHeading, 6);
    mark(object_, kObject, 7);
}

}  // namespace virelo
