/*
 * Wraps a single-shot QTimer as core's OneShotTimer: Start stores the callback and arms the timer,
 * and the timeout runs the stored callback.
 */
#pragma once

#include "core/timer.h"

#include <QTimer>

#include <memory>

namespace virelo {

// core's single-shot timer over the event loop.
class QtTimer : public OneShotTimer {
public:
    QtTimer()
    {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // A copy runs, so a callback that calls Start and replaces fire_ does not destroy
            // itself mid-call.
            auto fire = fire_;
            if (fire) fire();
        });
    }
    void Start(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        fire_ = std::move(fire);
        timer_.start(delay);
    }
    void Stop() override { timer_.stop(); }
    bool Active() const override { return timer_.isActive(); }

    static std::unique_ptr<OneShotTimer> Make() { return std::make_unique<QtTimer>(); }

private:
    QTimer timer_;
    std::function<void()> fire_;
};

}  // namespace virelo
