#include "platform/MapImage.h"

#include "core/bitmap.h"

#include <QAbstractEventDispatcher>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace virelo {

namespace {

constexpr int kSettleLaterMs = 10;

}  // namespace

MapImage::MapImage(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    // The control paints every pixel of itself (the window background where
    // the picture ends), so nothing behind it is painted first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Lines drawn again after a reload are compared with those before it
    // once the drawing is over: when the event loop is about to sleep, or a
    // little later when it is being run without sleeping.
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (!previous_.empty()) Settle();
        });
    settleLater_.setSingleShot(true);
    settleLater_.setInterval(kSettleLaterMs);
    connect(&settleLater_, &QTimer::timeout, this, &MapImage::Settle);
}

void MapImage::LoadMap(const std::string& path)
{
    FileStamp now;
    if (!clean_.isNull() && path == cleanPath_ && size() == cleanClip_ && StampOf(path, now) &&
        now == cleanStamp_) {
        // The same picture again: only where a line is not drawn again the
        // same way changes. A rotator reporting the same heading over and
        // over thus repaints nothing.
        const bool samePicture = picture_.cacheKey() == clean_.cacheKey();
        picture_ = clean_;
        Settle();
        if (samePicture) {
            previous_ = std::move(lines_);
            if (!previous_.empty()) settleLater_.start();
        } else {
            Invalidate(rect());
        }
        lines_.clear();
        return;
    }
    Settle();
    clean_ = QImage();
    // Only what the control can show is decoded; lines beyond it would be
    // invisible anyway.
    FileStamp stamp;
    const virelo::Picture pic = LoadBitmapFile(path, width(), height(), &stamp);
    QImage image(pic.width, pic.height, QImage::Format_RGB32);
    for (int y = 0; y < pic.height; ++y)
        std::memcpy(image.scanLine(y), pic.pixels.data() + static_cast<std::size_t>(y) * pic.width,
                    static_cast<std::size_t>(pic.width) * 4);
    picture_ = image;
    lines_.clear();
    Invalidate(rect());
    clean_ = image;
    cleanPath_ = path;
    cleanStamp_ = stamp;
    cleanClip_ = size();
}

void MapImage::DrawLine(int x0, int y0, int x1, int y1, std::uint32_t rgb, int penWidth, LinePattern pattern)
{
    const Qt::PenStyle style = pattern == LinePattern::Dashed ? Qt::DashLine : Qt::SolidLine;
    Add({QLine(x0, y0, x1, y1), QPen(QColor::fromRgb(rgb), penWidth, style, Qt::RoundCap, Qt::RoundJoin), {}, {}});
}

void MapImage::DrawSector(int cx, int cy, int radius, double fromDeg, double toDeg, std::uint32_t rgb, int opacity)
{
    // On an azimuthal map centred on the station great circles through it
    // are straight: the wedge's edges are radii, its end an arc of the rim,
    // in steps of at most a degree.
    const double span = std::clamp(toDeg - fromDeg, 0.0, 360.0);
    if (!(span > 0)) return;
    const int steps = std::max(1, static_cast<int>(std::ceil(span)));
    QPolygon wedge;
    if (span < 360) wedge << QPoint(cx, cy);
    for (int i = 0; i <= steps; ++i) {
        const double a = (fromDeg + span * i / steps) * std::numbers::pi / 180;
        wedge << QPoint(cx + static_cast<int>(std::lround(radius * std::sin(a))),
                        cy - static_cast<int>(std::lround(radius * std::cos(a))));
    }
    QColor fill = QColor::fromRgb(rgb);
    fill.setAlpha(std::clamp(opacity, 0, 255));
    Add({QLine(), QPen(Qt::NoPen), wedge, fill});
}

void MapImage::Add(Line l)
{
    if (picture_.isNull()) return;
    lines_.push_back(std::move(l));
    const std::size_t at = lines_.size() - 1;
    if (at < previous_.size()) {
        const Line& before = previous_[at];
        if (before == lines_.back()) return;  // the same pixels
        Invalidate(LineRect(before));
    }
    Invalidate(LineRect(lines_.back()));
}

void MapImage::Settle()
{
    // Lines of the picture before the reload that were not drawn again are
    // erased; the others were compared as they were drawn.
    for (std::size_t i = lines_.size(); i < previous_.size(); ++i) Invalidate(LineRect(previous_[i]));
    previous_.clear();
    settleLater_.stop();
}

void MapImage::Invalidate(const QRect& area)
{
    // One rectangle around everything that changed since the last paint:
    // the map is then copied as a block, where a region of several
    // rectangles would be blended span by span (and handed to worker
    // threads) at every frame.
    if (dirty_.contains(area)) return;  // already on its way
    dirty_ |= area;
    update(dirty_);
}

QRect MapImage::LineRect(const Line& l)
{
    if (!l.wedge.isEmpty()) return l.wedge.boundingRect().adjusted(-1, -1, 1, 1);
    const int pad = static_cast<int>(l.pen.width()) + 1;
    return QRect(QPoint(std::min(l.line.x1(), l.line.x2()), std::min(l.line.y1(), l.line.y2())),
                 QPoint(std::max(l.line.x1(), l.line.x2()), std::max(l.line.y1(), l.line.y2())))
        .adjusted(-pad, -pad, pad, pad);
}

void MapImage::PaintLines(QPainter& painter) const
{
    for (const Line& l : lines_) {
        if (!l.wedge.isEmpty()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(l.fill);
            painter.drawPolygon(l.wedge);
            painter.setBrush(Qt::NoBrush);
            continue;
        }
        painter.setPen(l.pen);
        painter.drawLine(l.line);
    }
}

QImage MapImage::Picture() const
{
    QImage composed = picture_;
    if (!composed.isNull() && !lines_.empty()) {
        QPainter painter(&composed);
        PaintLines(painter);
    }
    return composed;
}

void MapImage::paintEvent(QPaintEvent* event)
{
    // A paint before the event loop slept: what is still to be erased is
    // painted next.
    if (!previous_.empty()) Settle();
    dirty_ = QRect();
    QPainter painter(this);
    const QRegion onPicture = event->region() & QRegion(picture_.rect());
    for (const QRect& r : event->region() - onPicture) painter.fillRect(r, palette().brush(QPalette::Window));
    if (picture_.isNull()) return;
    painter.setClipRegion(onPicture);
    painter.drawImage(0, 0, picture_);
    PaintLines(painter);
}

void MapImage::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    emit MouseUp(event->button(), event->modifiers(), p.x(), p.y());
}

void MapImage::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    emit MouseMove(p.x(), p.y());
}

void MapImage::leaveEvent(QEvent*)
{
    emit MouseLeave();
}

}  // namespace virelo
