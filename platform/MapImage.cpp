#include "platform/MapImage.h"

#include "core/bitmap.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cstring>

namespace virelo {

MapImage::MapImage(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
}

void MapImage::LoadMap(const std::string& path)
{
    FileStamp now;
    if (cacheEnabled_ && !clean_.isNull() && path == cleanPath_ && size() == cleanClip_ && StampOf(path, now) &&
        now == cleanStamp_) {
        picture_ = clean_;
        lines_.clear();
        update();
        return;
    }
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
    if (cacheEnabled_) {
        clean_ = image;
        cleanPath_ = path;
        cleanStamp_ = stamp;
        cleanClip_ = size();
    }
    update();
}

void MapImage::DrawLine(int x0, int y0, int x1, int y1, std::uint32_t rgb, int penWidth, LinePattern pattern)
{
    if (picture_.isNull()) return;
    const Qt::PenStyle style = pattern == LinePattern::Dashed ? Qt::DashLine : Qt::SolidLine;
    lines_.push_back(
        {QLine(x0, y0, x1, y1), QPen(QColor::fromRgb(rgb), penWidth, style, Qt::RoundCap, Qt::RoundJoin)});
    // Repaint only what the line covers.
    const int pad = penWidth + 1;
    update(QRect(QPoint(std::min(x0, x1), std::min(y0, y1)), QPoint(std::max(x0, x1), std::max(y0, y1)))
               .adjusted(-pad, -pad, pad, pad));
}

void MapImage::PaintLines(QPainter& painter) const
{
    for (const Line& l : lines_) {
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
    if (picture_.isNull()) return;
    QPainter painter(this);
    painter.setClipRegion(event->region() & QRegion(picture_.rect()));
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
