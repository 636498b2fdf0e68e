#include "platform/FrameLimiter.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace virelo {

namespace {

// How long past the end of a frame a held-back repaint may wait for the
// event loop to wake for something else.
constexpr int kFallbackSlackMs = 8;

}  // namespace

FrameLimiter::FrameLimiter(QWidget* window, int frameMs) : QObject(window), window_(window), frameMs_(frameMs)
{
    fallback_.setSingleShot(true);
    connect(&fallback_, &QTimer::timeout, this, &FrameLimiter::Repaint);
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &FrameLimiter::RepaintIfDue);
    window_->installEventFilter(this);
}

bool FrameLimiter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_ || event->type() != QEvent::UpdateRequest) return false;
    if (sinceRepaint_.isValid() && sinceRepaint_.elapsed() < frameMs_) {
        ++heldBack_;
        if (!held_) {
            held_ = true;
            fallback_.start(static_cast<int>(frameMs_ - sinceRepaint_.elapsed()) + kFallbackSlackMs);
        }
        return true;
    }
    held_ = false;
    fallback_.stop();
    sinceRepaint_.start();
    return false;
}

void FrameLimiter::RepaintIfDue()
{
    if (held_ && sinceRepaint_.elapsed() >= frameMs_) Repaint();
}

void FrameLimiter::Repaint()
{
    if (!held_) return;
    // The held-back request is handed over at once; Qt paints every region
    // that became dirty in the meantime.
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(window_, &request);
}

}  // namespace virelo
