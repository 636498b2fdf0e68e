#pragma once

// The protections of one rotator, as its controller's firmware would keep
// them: a turn that makes no headway (a jammed mast, a frozen sensor, a slow
// motor), a turn that takes too long, a heading moving away from the target
// or past it, a brake that needs its time after a stop, a motor that must
// cool down, soft azimuth limits and an elevation mask, one rotator of a
// tower at a time, and a park after a quiet spell.
//
// The supervisor guards every turn the session sends (RotatorSession's
// TurnGuard) and watches every heading it applies. It only ever stops or
// refuses, never turns the antenna, except for the auto-park the operator
// turns on. STOP never passes through it. Every intervention is told with
// its reason, in Russian, as the session's Notice.
//
// It reads no clock of its own: `now` is handed in (steady time in the
// program, a test's clock in tests) and its one timer is a OneShotTimer, so
// a whole day of turns runs in a test in milliseconds.

#include "core/rotator_session.h"
#include "core/safety_settings.h"
#include "core/timer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace virelo {

enum class Intervention {
    Stall,      // the turn made no headway; latched until acknowledged
    Timeout,    // the turn took too long
    WrongWay,   // the heading moved away from the target
    Overshoot,  // the heading went past the target
    Slip,       // the heading moved while nothing was turning (only told)
    CoolDown,   // the motor reached its share of the window
    Refused,    // a request refused (latched stall, cool-down)
    Clamped,    // a target moved inside the soft limits or above the mask
    Waiting,    // a turn held for its tower or its brake
    AutoPark,   // parked after a quiet spell
};

using SafetyClock = std::function<std::chrono::milliseconds()>;

class SafetySupervisor;

// The supervisors of one station: those of one tower never move at once.
class TowerInterlock {
public:
    void Join(SafetySupervisor* supervisor);
    void Leave(SafetySupervisor* supervisor);
    // Another supervisor of `who`'s tower whose rotator is moving, if any.
    const SafetySupervisor* Busy(const SafetySupervisor& who) const;
    // `who` stopped moving: the waiting ones of its tower may go.
    void Quiet(const SafetySupervisor& who);

private:
    std::vector<SafetySupervisor*> members_;
};

class SafetySupervisor : public SessionObserver, public TurnGuard {
public:
    // Guards `session` from now on until destroyed; `towers` may be null.
    SafetySupervisor(RotatorSession& session, SafetyClock now, std::unique_ptr<OneShotTimer> timer,
                     TowerInterlock* towers = nullptr);
    ~SafetySupervisor() override;
    SafetySupervisor(const SafetySupervisor&) = delete;
    SafetySupervisor& operator=(const SafetySupervisor&) = delete;

    // `azimuthRate` and `elevationRate` (degrees a second, 0: unknown) give
    // the whole-move timeouts not set in `settings`.
    void Configure(const SafetySettings& settings, double azimuthRate, double elevationRate);
    const SafetySettings& Settings() const { return settings_; }
    // The rotator's name, for another rotator's waiting text.
    void SetName(std::string name) { name_ = std::move(name); }
    const std::string& Name() const { return name_; }
    const std::string& Tower() const { return settings_.tower; }
    RotatorSession& Session() const { return session_; }

    // Heard of each intervention besides the session's Notice.
    std::function<void(Intervention, const std::string&)> onIntervention;

    // A stall holds the rotator until the operator has looked at it.
    bool Latched() const { return !latched_.empty(); }
    const std::string& LatchText() const { return latched_; }
    void Acknowledge();
    // The motor's on-time in the window as a share of what it may have
    // (0..1 and beyond); 0 with the duty cycle off.
    double DutyUsed() const;
    // How long turns are still refused for cooling, if they are.
    std::optional<std::chrono::milliseconds> CoolDownLeft() const;

    // TurnGuard
    Verdict Check(TurnRequest& request) override;
    // SessionObserver
    void HeadingApplied(RotatorSession&, const std::string&) override;
    void TurnStarted(RotatorSession&) override;
    void TurnEnded(RotatorSession&, TurnEnd why) override;
    void StopRequested(RotatorSession&) override;

    // The tower is free again (TowerInterlock).
    void TowerQuiet();
    // The motor is driven toward a target now (not held, not stopped).
    bool Running() const;
    // The heading still moved a moment ago.
    bool Coasting() const;
    // The timer's moment: held turns, auto-park, and every watch.
    void Tick();

private:
    struct Sample {
        std::chrono::milliseconds at;
        double azimuth, elevation;
    };
    struct Interval {
        std::chrono::milliseconds from, to;
    };
    std::chrono::milliseconds Now() const { return now_(); }
    // Runs every watch at the present moment.
    void Evaluate();
    void Arm();
    void Intervene(Intervention kind, const std::string& text, bool stop);
    void MotorOn();
    void MotorOff();
    void NewTarget();
    void TryRelease();
    void CheckAxis(const AxisProtection& p, bool elevation);
    void CheckRest(const AxisProtection& p, bool elevation);
    std::chrono::milliseconds Used(std::chrono::milliseconds at) const;
    std::chrono::milliseconds TimeoutFor(const AxisProtection& p, bool elevation) const;
    double Heading(bool elevation) const;
    double Target(bool elevation) const;
    void Refuse(const std::string& text);

    RotatorSession& session_;
    SafetyClock now_;
    std::unique_ptr<OneShotTimer> timer_;
    TowerInterlock* towers_;
    SafetySettings settings_;
    double azimuthRate_ = 0, elevationRate_ = 0;
    std::string name_;

    // A turn the session holds for the supervisor, and until when.
    bool holding_ = false;
    std::chrono::milliseconds holdUntil_{0};
    bool waitingForTower_ = false;
    // The motor was sent a target and has not been stopped since.
    bool motor_ = false;
    bool evaluating_ = false;
    std::chrono::milliseconds armedFor_{0};
    std::chrono::milliseconds motorSince_{0};
    std::chrono::milliseconds targetSince_{0};
    // When each axis last set off (from rest, or turning round).
    std::chrono::milliseconds azimuthSince_{0}, elevationSince_{0};
    std::vector<Sample> samples_;
    // The least distance to go since the target was sent, per axis, and the
    // side of the target the antenna started on.
    double bestAz_ = 0, bestEl_ = 0;
    double sideAz_ = 0, sideEl_ = 0;
    double lastTargetAz_ = 0, lastTargetEl_ = 0;
    std::vector<Interval> onTime_;
    std::chrono::milliseconds coolUntil_{0};
    std::chrono::milliseconds stoppedAt_{-3600000};
    std::chrono::milliseconds operatorStopAt_{-3600000};
    std::chrono::milliseconds quietSince_{0};
    // Where the antenna should rest while nothing turns, and whether it
    // came to rest by arriving (a move past it is an overshoot, not a slip).
    std::optional<Sample> rest_;
    std::optional<Sample> lastSeen_;
    std::chrono::milliseconds lastMoveAt_{-3600000};
    bool arrived_ = false;
    bool autoParked_ = false;
    bool ownStop_ = false;
    std::string latched_;
};

}  // namespace virelo
