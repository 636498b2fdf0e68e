#pragma once

// One rotator and everything the program knows about it: where the antenna
// points, where it was sent, whether a turn is under way, the state of the
// link to its controller, the controller's range and what it can do. The
// windows, the map, the rotctld server, the rotor datagrams and trackers are
// all clients of a session: they read its state, ask it to turn, stop or
// park, and hear of changes as SessionObserver calls. Nothing else keeps turn
// state, so no two views can disagree about a turn.
//
// Frames of reference:
//   controller azimuth   what the controller reports and is commanded with,
//                        in its own range (0..450, -180..180 ...)
//   shared azimuth       controller azimuth + calibration offset: what the
//                        rotctld server reports and accepts
//   map azimuth          the shared azimuth folded into 0..360: what the
//                        operator sees and clicks
//
// Turn control keeps the whole-degree rules the main window has always
// shown: CurrentAzimuth, TargetAzimuth and TurnInProgress as 32-bit numbers,
// the heading followed while idle, and a turn that ends when a report comes
// within 5 degrees of the target by plain difference (no wrap at north). The
// difference is taken between controller values, which at offset 0 is the
// difference between the numbers the three-digit protocol carries.
//
// Everything runs on one thread (the GUI's); observers may call back into
// the session.

#include "core/rotator.h"
#include "core/timer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace virelo {

// Shown while a turn is commanded and the controller has sent no heading for
// kSilenceMs.
inline constexpr const char* kControllerSilentText = "Блок управления не отвечает";
inline constexpr int kSilenceMs = 3000;
inline constexpr const char* kTurnInterruptedText =
    "Поворот прерван: связь с блоком управления потеряна";
// The controller cannot park and no park azimuth is set.
inline constexpr const char* kParkUnavailableText =
    "Парковка невозможна: не задан азимут парковки (меню «Контроллер» → «Контроллер и общий доступ…», "
    "вкладка «Контроллер»)";
// A request made while the link is down is refused at once: nothing is held
// for later, so nothing turns by itself when the link comes back.
inline constexpr const char* kLinkLostRefusalText =
    "Связь с блоком управления потеряна: команда не выполнена, повторите её, когда связь вернётся";
inline constexpr const char* kLinkClosedRefusalText = "Нет связи с блоком управления: команда не выполнена";
inline constexpr const char* kLinkSilentRefusalText =
    "Блок управления не отвечает: команда не выполнена, повторите её, когда связь вернётся";
// The refusal for a request made while the link is in `state`.
const char* LinkRefusalText(LinkState state);

enum class TurnEnd {
    Arrived,      // a report came within 5 degrees of the target
    Stopped,      // STOP
    Interrupted,  // the link was lost, or the controller replaced
};

class RotatorSession;

// A turn as it is about to leave for the controller (never a STOP), for a
// guard to judge (core/safety_supervisor.h).
struct TurnRequest {
    double controllerAzimuth = 0;  // the controller's frame; a guard may move it
    double elevation = 0;          // the controller's elevation; likewise
    double mapAzimuth = 0;         // where the antenna is to point, 0..360
    bool park = false;             // the controller's own park command
};

class TurnGuard {
public:
    virtual ~TurnGuard() = default;
    enum class Verdict {
        Send,         // as it stands
        Hold,         // marked as the turn now, sent at ReleaseHeld
        StopAndHold,  // the motor is stopped first (a reversal), then as Hold
    };
    // Raises virelo::Error (ErrorKind::Refused) to refuse the request, with
    // nothing changed. A park is only ever sent or refused.
    virtual Verdict Check(TurnRequest& request) = 0;
};

class SessionObserver {
public:
    virtual ~SessionObserver() = default;
    // A valid report was applied: heading, target and turn state are current.
    // `shown` is the status line's text for it.
    virtual void HeadingApplied(RotatorSession&, const std::string& /*shown*/) {}
    // A report that cannot be used; `shown` says why.
    virtual void ReportRefused(RotatorSession&, const std::string& /*shown*/) {}
    // A turn was commanded; Target() and LongPath() say where.
    virtual void TurnStarted(RotatorSession&) {}
    virtual void TurnEnded(RotatorSession&, TurnEnd) {}
    // STOP was asked for, whether or not anything was turning.
    virtual void StopRequested(RotatorSession&) {}
    virtual void LinkChanged(RotatorSession&, const std::string& /*text*/) {}
    virtual void LimitsChanged(RotatorSession&) {}
    // A fault of the link or the controller reported by the backend.
    virtual void Fault(RotatorSession&, const std::string& /*text*/) {}
    // News for the operator that is no report: an interrupted turn, a refused
    // park, a request from another program that failed.
    virtual void Notice(RotatorSession&, const std::string& /*text*/) {}
    // Another controller now drives this rotator.
    virtual void BackendChanged(RotatorSession&) {}
};

// How a turn goes besides its azimuth.
struct TurnHow {
    // The elevation; kept as it is when not given.
    std::optional<double> elevation;
    // The long path: drawn dashed.
    bool longPath = false;
    // Either end of the beam: the nearer of az and az + 180 (a bidirectional
    // antenna), as RotatorSession::SetBidirectional asks for every turn.
    bool eitherEnd = false;

    static TurnHow Elevation(std::optional<double> elevation) { return {elevation, false, false}; }
    static TurnHow LongPath(bool longPath) { return {std::nullopt, longPath, false}; }
    static TurnHow EitherEnd(bool eitherEnd) { return {std::nullopt, false, eitherEnd}; }
};

class RotatorSession : public RotatorEvents {
public:
    // `silenceTimer` runs the silence watch.
    RotatorSession(std::unique_ptr<Rotator> rotator, std::unique_ptr<OneShotTimer> silenceTimer);
    ~RotatorSession() override;
    RotatorSession(const RotatorSession&) = delete;
    RotatorSession& operator=(const RotatorSession&) = delete;

    // Another controller drives the rotator from now on. A turn under way
    // ends (Interrupted); the heading is unknown until the new one reports.
    void SetRotator(std::unique_ptr<Rotator> rotator);
    Rotator& Backend() const { return *rotator_; }

    void Subscribe(SessionObserver* observer);
    void Unsubscribe(SessionObserver* observer);

    // Whole-degree turn state (see above). CurrentAzimuth is the reported
    // heading: the three-digit report's number at offset 0, otherwise the
    // map azimuth.
    std::int32_t CurrentAzimuth = 0;
    std::int32_t TargetAzimuth = 0;
    std::int32_t TurnInProgress = 0;

    // Whether a position is known: a report arrived since the link came up.
    bool HeadingKnown() const { return headingKnown_; }
    // Whether any report ever arrived (the last heading is still worth
    // drawing, as stale, while the link is down).
    bool EverReported() const { return everReported_; }
    // The last reported position, in the controller's frame.
    AzEl ControllerHeading() const { return controllerHeading_; }
    // The same, as a shared azimuth (controller + offset) and elevation.
    AzEl SharedHeading() const { return {controllerHeading_.azimuth + offset_, controllerHeading_.elevation}; }
    // Where the antenna points: a map azimuth 0 <= az < 360 and an elevation
    // up to 90 (past the zenith it looks back over it).
    AzEl MapHeading() const;
    // Where the antenna is to point while turning (map azimuth, elevation).
    AzEl Target() const { return target_; }
    // The same in the controller's frame, as it was sent.
    double ControllerTarget() const { return controllerTarget_; }
    double ControllerTargetElevation() const { return controllerTargetElevation_; }
    bool LongPath() const { return longPath_; }
    // A turn the controller accepted is under way. The main window's own
    // click and START mark a turn before sending it (TurnInProgress), and a
    // command that cannot be sent leaves that mark; the rest of the world
    // hears only of turns the controller took.
    bool Turning() const { return TurnInProgress != 0 && accepted_; }
    // A turn or a controller's own park under way.
    bool Moving() const { return Turning() || parking_; }
    LinkState Link() const { return link_; }
    RotatorLimits Limits() const { return limits_; }
    // The range as shared azimuths (the limits moved by the offset).
    RotatorLimits SharedLimits() const;
    bool CanPark() const;

    // The calibration offset, -180..180 degrees: the map azimuth the
    // controller's 0 points to. Raises virelo::Error outside that range.
    double Offset() const { return offset_; }
    void SetOffset(double degrees);

    // Where Park turns the antenna (map azimuth and elevation), if anywhere,
    // and whether the controller's own park command is preferred where it
    // has one.
    void SetPark(std::optional<AzEl> position, bool byController);
    std::optional<AzEl> ParkPosition() const { return parkPosition_; }

    // An antenna that radiates both ways is turned to whichever of az and
    // az + 180 is nearer.
    void SetBidirectional(bool bidirectional) { bidirectional_ = bidirectional; }
    bool Bidirectional() const { return bidirectional_; }

    // The first rotator's map click and START keep the main window's classic
    // sequence: the turn is marked and its line drawn before the command is
    // sent, and stay when it cannot be sent (the error goes to the message
    // box). Every other request (and every request of a further rotator) is
    // refused at once while the link is down, and a refused one leaves no
    // state behind.
    void SetClassicTurns(bool classic) { classicTurns_ = classic; }

    // Turn to a map azimuth (any number; folded into 0..360 and sent the
    // shortest legal way). Raises virelo::Error, with nothing changed, when
    // the link is down or the backend cannot send.
    void TurnTo(double mapAzimuth, const TurnHow& how = {});
    // A click's or START's whole number: with a three-digit controller at
    // offset 0 it is sent exactly as given (400 as "400").
    void TurnToWhole(std::int32_t azimuth, const TurnHow& how = {});
    // A shared azimuth inside SharedLimits() (a rotctld client chose the
    // side of an overlap itself): sent as given.
    void TurnToShared(double azimuth, double elevation);
    // A released click on the map, as a whole azimuth (see SetClassicTurns).
    void Click(std::int32_t azimuth);
    // START with the Azimuth field's text: classically TurnInProgress := 1
    // first, then the conversion, which raises "'%s' is not a valid integer
    // value" (see SetClassicTurns).
    void Start(std::string_view azimuthText);
    // STOP: idle, then the controller's stop (which may raise). Never
    // refused; a STOP while the previous one has not yet left for the
    // controller is that same STOP.
    void Stop();
    enum class ParkResult { Started, NotAvailable };
    // To the park position, or with the controller's own park command where
    // it has one and that is preferred (or no position is set); without
    // either NotAvailable, and the operator is told. May raise as TurnTo.
    ParkResult Park();

    // Tells every observer `text` as a Notice (a client's failure).
    void Announce(const std::string& text);

    // Every turn and park is judged by `guard` (not owned; null: none)
    // before it leaves, and before the link is asked for.
    void SetGuard(TurnGuard* guard) { guard_ = guard; }
    // A turn the guard held: sent now, if it is still the turn.
    void ReleaseHeld();
    bool Holding() const { return held_.has_value(); }

    // RotatorEvents: what the backend reports.
    void HeadingReported(const HeadingReport& report) override;
    void ReportRejected(const std::string& shown, std::optional<std::int32_t> value) override;
    void RotatorFault(const std::string& text) override;
    void CommandRefused(const std::string& text) override;
    void LinkStateChanged(LinkState state, const std::string& text) override;
    void LimitsChanged(const RotatorLimits& limits) override;

private:
    template <class F>
    void Notify(F&& call);
    // A turn worked out: where to, and what the controller is sent.
    struct Plan {
        double shared = 0;  // shared azimuth of the target
        std::int32_t whole = 0;
        double controller = 0;
        double elevation = 0;
        bool longPath = false;
    };
    void BeginTurn(double mapAzimuth, std::int32_t whole, bool longPath);
    // The target of a turn to a shared azimuth and a controller elevation.
    void BeginTurnTo(double sharedAzimuth, std::int32_t whole, double elevation, bool longPath);
    // A client's turn: sent first, marked only once the controller took it.
    void Execute(const Plan& plan);
    // The main window's classic turn: marked, then sent.
    void ExecuteClassic(const Plan& plan);
    // Raises the refusal while the link is down.
    void RequireLink() const;
    // The guard's verdict on `plan` (which it may move); raises its refusal.
    TurnGuard::Verdict Judge(Plan& plan);
    void Hold(const Plan& plan, TurnGuard::Verdict verdict);
    Plan PlanWhole(std::int32_t azimuth, bool longPath) const;
    Plan PlanTo(double mapAzimuth, const TurnHow& how) const;
    void EndTurn(TurnEnd why);
    void SetLink(LinkState state, const std::string& text);
    void WatchForSilence();
    void SilenceNoticed();
    double ElevationFor(std::optional<double> wanted) const;
    // The controller azimuth for a map azimuth, the shortest legal way.
    std::optional<double> ControllerFor(double mapAzimuth) const;

    std::unique_ptr<Rotator> rotator_;
    std::unique_ptr<OneShotTimer> silenceTimer_;
    std::vector<SessionObserver*> observers_;

    LinkState link_ = LinkState::Closed;
    RotatorLimits limits_;
    double offset_ = 0;
    std::optional<AzEl> parkPosition_;
    bool parkByController_ = false;
    bool bidirectional_ = false;

    bool headingKnown_ = false;
    bool everReported_ = false;
    AzEl controllerHeading_;
    AzEl target_;
    double controllerTarget_ = 0;
    double controllerTargetElevation_ = 0;
    bool longPath_ = false;
    bool parking_ = false;
    // The controller took the command of the turn marked now.
    bool accepted_ = false;
    bool classicTurns_ = false;
    TurnGuard* guard_ = nullptr;
    // A turn the guard holds back: marked, not yet sent.
    std::optional<Plan> held_;
};

// START is usable while the Azimuth field holds a whole number from 0 to 360.
bool StartAllowed(std::string_view azimuthText);

}  // namespace virelo
