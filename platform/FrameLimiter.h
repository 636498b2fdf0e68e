#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWidget;

namespace virelo {

// Repaints a window at most once per display frame. Every change to what it
// shows is made at once, but the repaint that Qt would start for each one is
// held back while the last repaint is less than a frame old; a single repaint
// of everything that changed follows at the end of the frame. A rotator
// reporting 240 times a second thus costs one picture per frame, showing the
// latest state.
class FrameLimiter : public QObject {
    Q_OBJECT
public:
    // Installs itself on `window` (a top-level widget) and lives as its child.
    explicit FrameLimiter(QWidget* window, int frameMs = 16);

    int HeldBack() const { return heldBack_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    int frameMs_;
    QElapsedTimer sinceRepaint_;
    QTimer flush_;
    int heldBack_ = 0;
};

}  // namespace virelo
