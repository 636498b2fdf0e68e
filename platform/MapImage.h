#pragma once

#include "platform/MapFile.h"
#include "core/interfaces.h"

#include <QImage>
#include <QLine>
#include <QPen>
#include <QPolygon>
#include <QTimer>
#include <QWidget>

#include <vector>

namespace virelo {

// The map picture control: shows the loaded bitmap at natural size from its
// top-left corner (a larger bitmap shows its top-left part, a smaller one
// leaves the window background around it) and takes the lines drawn into it.
// The file is only ever read.
//
// The decoded map is never copied or changed for a line: the lines drawn
// since the last load are kept as a list and painted over the map, clipped to
// it, in the order they were drawn, so the pixels are those of lines drawn
// into the picture itself.
class MapImage : public QWidget, public MapCanvas {
    Q_OBJECT
public:
    explicit MapImage(QWidget* parent = nullptr);

    int ControlWidth() const override { return width(); }
    int ControlHeight() const override { return height(); }
    void LoadMap(const std::string& path) override;
    void DrawLine(int x0, int y0, int x1, int y1, std::uint32_t rgb, int penWidth,
                  LinePattern pattern = LinePattern::Solid) override;
    void DrawSector(int cx, int cy, int radius, double fromDeg, double toDeg, std::uint32_t rgb,
                    int opacity) override;

    // The map with its lines, as the control shows it.
    QImage Picture() const;

signals:
    void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
    // The pointer moved over the map (mouse tracking is on); left the map.
    void MouseMove(int x, int y);
    void MouseLeave();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // A line, or a filled wedge (a sector: `wedge` not empty, no pen).
    struct Line {
        QLine line;
        QPen pen;
        QPolygon wedge;
        QColor fill;
        bool operator==(const Line&) const = default;
    };
    void Add(Line l);
    void PaintLines(QPainter& painter) const;
    // What a line covers on the control, pen included.
    static QRect LineRect(const Line& l);
    // Schedules a repaint of `area` together with what is already pending.
    void Invalidate(const QRect& area);
    // Erases the lines of the picture before the last reload that were not
    // drawn again.
    void Settle();

    QImage picture_;
    std::vector<Line> lines_;
    // After a reload of the same picture: the lines it showed before, until
    // those drawn since are compared with them.
    std::vector<Line> previous_;
    QTimer settleLater_;
    // The last decoded map and the identity of the file it came from. A load
    // whose file still has that identity (device, inode, size, modification
    // and change times) reuses it instead of reading the file again.
    QImage clean_;
    std::string cleanPath_;
    FileStamp cleanStamp_;
    QSize cleanClip_;
    QRect dirty_;
};

}  // namespace virelo
