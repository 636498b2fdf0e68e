#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace virelo {

// A single-shot timer on the caller's thread. The program's comes from its
// event loop (platform/QtTimer.h); tests use one they fire by hand, so the
// watches that depend on time run in test time.
class OneShotTimer {
public:
    virtual ~OneShotTimer() = default;
    // (Re)starts: `fire` runs once, `delay` from now, unless Stop or another
    // Start comes first.
    virtual void Start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    virtual void Stop() = 0;
    virtual bool Active() const = 0;
};

// A timer that never fires by itself, for code that has no event loop.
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
