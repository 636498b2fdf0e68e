// A rotator with no hardware: it turns at a steady rate and reports its
// heading ten times a second, for a first look at the program, for showing
// it, and for trying a setup before the tower's controller is connected.

#include "station/RotatorBackends.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace virelo {

namespace {

constexpr int kTickMs = 100;
// Per 100 ms tick: azimuth moves 1° and elevation 0.5°.
constexpr double kAzimuthRate = 10;   // degrees per second
constexpr double kElevationRate = 5;

class DemoRotator : public QObject, public Rotator {
public:
    DemoRotator()
    {
        timer_.setInterval(kTickMs);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    }

    void SetEvents(RotatorEvents* events) override { events_ = events; }
    // A second Start does nothing and reports the link state no second time.
    void Start() override
    {
        if (timer_.isActive()) return;
        timer_.start();
        if (events_) events_->LinkStateChanged(LinkState::Reporting, "");
    }
    void TurnTo(double azimuth, double elevation) override { target_ = AzEl{azimuth, elevation}; }
    // Stop only forgets the target; the heading stays where the last tick left it.
    void Stop() override { target_.reset(); }
    LinkState State() const override { return timer_.isActive() ? LinkState::Reporting : LinkState::Closed; }
    RotatorLimits Limits() const override { return {0, 360, 0, 90}; }
    std::string Description() const override { return "Демо-ротатор"; }

private:
    static double Toward(double from, double to, double step)
    {
        // Moves at most `step` toward `to`: from 180 toward 200 with step 1 gives 181. The last
        // step lands exactly on `to`, which is what lets Tick's equality test end the turn.
        // Azimuth moves numerically and never wraps through 0, so 350 to 10 goes back through 180.
        return from + std::clamp(to - from, -step, step);
    }
    void Tick()
    {
        if (target_) {
            const double step = kTickMs / 1000.0;
            heading_.azimuth = Toward(heading_.azimuth, target_->azimuth, kAzimuthRate * step);
            heading_.elevation = Toward(heading_.elevation, target_->elevation, kElevationRate * step);
            if (heading_ == *target_) target_.reset();
        }
        if (!events_) return;
        char shown[32];
        std::snprintf(shown, sizeof shown, "Азимут: %03ld", std::lround(heading_.azimuth));
        // The moving flag is whether a target is still pending after this tick. The shown text is
        // three zero-padded digits: 5.4° gives "Азимут: 005".
        events_->HeadingReported(HeadingReport{heading_.azimuth, heading_.elevation, std::nullopt, shown, target_.has_value()});
    }

    RotatorEvents* events_ = nullptr;
    QTimer timer_;
    // Every demo rotator starts at azimuth 180 and elevation 0.
    AzEl heading_{180, 0};
    std::optional<AzEl> target_;
};

}  // namespace

RotatorBackend DemoBackend()
{
    return {
        "demo",
        "Демо-ротатор (без оборудования)",
        {},
        [](const RotatorSettings&) { return std::vector<std::string>{}; },
        [](const RotatorSettings&, BackendContext&) -> std::unique_ptr<Rotator> { return std::make_unique<DemoRotator>(); },
    };
}

}  // namespace virelo
