#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace virelo {

// A single-shot timer on the caller's thread. The program's comes from its
// event loop (platform/QtTimer.h); tests use one they fire by hand
// (tests/support/manual_timer.h), so the watches that depend on time run in
// test time.
class OneShotTimer {
public:
    virtual ~OneShotTimer() = default;
    // (Re)starts: `fire` runs once, `delay` from now, unless Stop or another
    // Start comes first.
    virtual void Start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    virtual void Stop() = 0;
    virtual bool Active() const = 0;
};

}  // namespace virelo
