#pragma once

#include "core/timer.h"

#include <chrono>
#include <functional>

namespace virelo {

// A timer that never fires by itself: tests fire it by hand, fuzzers and
// benchmarks run code that has no event loop.
class ManualTimer : public OneShotTimer {
public:
    void Start(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        delay_ = delay;
        fire_ = std::move(fire);
    }
    void Stop() override { fire_ = nullptr; }
    bool Active() const override { return static_cast<bool>(fire_); }
    std::chrono::milliseconds Delay() const { return delay_; }
    // Runs the pending callback as if its time had come.
    void Fire()
    {
        auto fire = std::move(fire_);
        fire_ = nullptr;
        if (fire) fire();
    }

private:
    std::chrono::milliseconds delay_{0};
    std::function<void()> fire_;
};

}  // namespace virelo
