#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace virelo::testing_support {

// Records the longest pause of the event loop while it lives: a timer that
// should fire every `intervalMs` notes how long it actually waited.
class Responsiveness {
public:
    explicit Responsiveness(int intervalMs = 20)
    {
        clock_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] { longest = std::max(longest, clock_.restart()); });
        timer_.start(intervalMs);
    }
    qint64 longest = 0;

private:
    QTimer timer_;
    QElapsedTimer clock_;
};

}  // namespace virelo::testing_support
