#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWidget;

namespace virelo {

// Repaints a window at most once per frame, 30 frames a second by default.
// Every change to what it shows is made at once, but the repaint that Qt
// would start for each one is held back while the last repaint is less than
// a frame old; a single repaint of everything that changed follows once the
// frame is over. A rotator reporting 240 times a second thus costs one
// picture per frame, showing the latest state. (An antenna turns a few
// degrees a second: at 30 frames its line moves a fraction of a degree from
// one to the next, and the display's 60 would only double the drawing.)
//
// The held-back repaint is done when the event loop next goes to sleep after
// the frame is over, which at the line rate is right after a report: the
// picture then costs no wake-up of its own. A timer a little past the frame
// makes sure it comes when nothing else wakes the loop.
class FrameLimiter : public QObject {
    Q_OBJECT
public:
    // Installs itself on `window` (a top-level widget) and lives as its child.
    explicit FrameLimiter(QWidget* window, int frameMs = 33);

    int HeldBack() const { return heldBack_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RepaintIfDue();
    void Repaint();

    QWidget* window_;
    int frameMs_;
    QElapsedTimer sinceRepaint_;
    QTimer fallback_;
    bool held_ = false;
    int heldBack_ = 0;
};

}  // namespace virelo
