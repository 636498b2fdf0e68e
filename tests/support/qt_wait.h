#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>

namespace virelo::testing_support {

// Runs the event loop until `done` holds or `ms` pass; returns `done()`.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 3000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

// How long a test lets the program run to show that something did NOT
// happen (no second event, no datagram taken). Waits for something that
// does happen use WaitUntil with a deadline instead.
inline constexpr int kSettleMs = 200;

// Runs the event loop for `ms`.
inline void Pump(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

// Runs the event loop for the settle time.
inline void Settle()
{
    Pump(kSettleMs);
}

}  // namespace virelo::testing_support
