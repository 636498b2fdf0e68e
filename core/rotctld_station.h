#pragma once

// The station behind the rotctld server: a client's set_pos turns the
// antenna as a click on the map does, stop stops it as the STOP button does,
// park parks it, and get_pos reports the latest heading the controller
// reported. Elevation is not driven: set_pos takes it (within the limits)
// and ignores it; get_pos reports 0.

#include "core/rotctld_protocol.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace virelo {

// A rotctld azimuth (degrees, possibly negative or past 360 on overlap
// rotators) as a map azimuth: whole degrees 0..359, rounded to nearest.
std::int32_t MapAzimuthFromRotctld(double azimuth);

class StationRotctldBackend : public RotctldBackend {
public:
    // What the window does for a map click, STOP and park. `turn` and the
    // others may raise virelo::Error (a backend that could not send); the
    // client then receives "RPRT -6". Empty `park` answers "RPRT -11".
    struct Actions {
        std::function<void(std::int32_t mapAzimuth)> turn;
        std::function<void()> stop;
        std::function<void()> park;
    };

    explicit StationRotctldBackend(Actions actions) : actions_(std::move(actions)) {}

    // From RotatorEvents::HeadingReported.
    void SetHeading(std::int32_t mapAzimuth) { heading_ = mapAzimuth; }
    // No heading known (link closed or lost): get_pos answers "RPRT -5", as
    // rotctld does for a controller that does not answer.
    void ForgetHeading() { heading_.reset(); }
    // From Rotator::Limits() and Rotator::Description().
    void SetLimits(const RotatorLimits& limits) { limits_ = limits; }
    void SetDescription(std::string text) { description_ = std::move(text); }
    // Whether a turn is under way, for get_status.
    void SetMoving(bool moving) { moving_ = moving; }

    int GetPosition(double& azimuth, double& elevation) override;
    int SetPosition(double azimuth, double elevation) override;
    int Stop() override;
    int Park() override;
    int Reset(int kind) override;
    int Move(int direction, int speed) override;
    RotatorLimits Limits() const override { return limits_; }
    std::string Info() const override { return description_; }
    std::uint32_t Status() const override;

private:
    int Do(const std::function<void()>& action);

    Actions actions_;
    std::optional<std::int32_t> heading_;
    RotatorLimits limits_;
    std::string description_;
    bool moving_ = false;
};

}  // namespace virelo
