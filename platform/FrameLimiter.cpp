#include "platform/FrameLimiter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace virelo {

FrameLimiter::FrameLimiter(QWidget* window, int frameMs) : QObject(window), window_(window), frameMs_(frameMs)
{
    flush_.setSingleShot(true);
    connect(&flush_, &QTimer::timeout, this, [this] {
        // The held-back request is handed over at once (not queued, which
        // would wake the event loop a second time); Qt paints every region
        // that became dirty in the meantime.
        QEvent request(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(window_, &request);
    });
    window_->installEventFilter(this);
}

bool FrameLimiter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_ || event->type() != QEvent::UpdateRequest) return false;
    if (sinceRepaint_.isValid() && sinceRepaint_.elapsed() < frameMs_) {
        ++heldBack_;
        if (!flush_.isActive()) flush_.start(static_cast<int>(frameMs_ - sinceRepaint_.elapsed()));
        return true;
    }
    flush_.stop();
    sinceRepaint_.start();
    return false;
}

}  // namespace virelo
