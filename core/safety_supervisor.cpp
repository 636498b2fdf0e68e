/*
 * Guards one rotator session: it checks turn requests before they are sent and watches headings
 * while the rotator turns or rests. Check applies, in order, the latched stall, duty cool-down,
 * soft azimuth limits, horizon mask, reversal brake and tower interlock, and returns Send, Hold or
 * StopAndHold. Session notices (turn started or ended, stop, each heading) keep motor on-time,
 * heading samples and the rest position, and each heading runs Evaluate for stall, timeout, wrong
 * way, duty and slip. A single one-shot timer, re-armed by Arm after every change, drives Tick for
 * held turns, periodic watches and auto-park. TowerInterlock links the supervisors that share a
 * tower so that they do not turn at once.
 */
#include "core/safety_supervisor.h"

#include "core/error.h"

#include <algorithm>
#include <cmath>

namespace virelo {

namespace {

using std::chrono::milliseconds;

// A move past the target this soon after arriving is the controller
// coasting on; later it is the mast slipping.
constexpr milliseconds kSettle{15000};
// Auto-park never overrides the operator's STOP this recent.
constexpr milliseconds kStopRespect{60000};
// How often the watches run while the motor is driven, between reports.
constexpr milliseconds kWatchEvery{500};
// Used by TimeoutFor when the axis has neither its own timeout nor a known rate.
constexpr double kUnknownRateTimeoutSeconds = 120;
// A heading that changes by less than this between reports stands still,
// and a rotator whose heading stood still this long has stopped turning.
constexpr double kStill = 0.2;
constexpr milliseconds kStillFor{1500};

// Rounds to the nearest millisecond, so 2.5 s gives 2500 ms.
milliseconds Seconds(double s) { return milliseconds(static_cast<long long>(std::llround(s * 1000))); }
milliseconds Minutes(double m) { return Seconds(m * 60); }

std::string Whole(double value) { return std::to_string(std::lround(value)); }

std::string Figure(double value)
{
    if (std::fabs(value - std::round(value)) < 1e-9) return Whole(value);
    std::string text = std::to_string(std::round(value * 10) / 10);
    text = text.substr(0, text.find('.') + 2);
    return text;
}

// "3 мин 20 с", "45 с".
std::string Span(milliseconds span)
{
    // Rounds up to whole seconds, with a minimum of 1. So 1 ms gives "1 с", 200000 ms gives "3 мин
    // 20 с" and 120000 ms gives "2 мин".
    const long long seconds = std::max<long long>(1, (span.count() + 999) / 1000);
    if (seconds < 60) return std::to_string(seconds) + " с";
    const long long rest = seconds % 60;
    return std::to_string(seconds / 60) + " мин" + (rest ? " " + std::to_string(rest) + " с" : std::string());
}

// Folds into 0..360: -10 gives 350 and 370 gives 10.
double Fold(double azimuth)
{
    const double folded = std::fmod(azimuth, 360.0);
    return folded < 0 ? folded + 360.0 : folded;
}

// Returns 1 or -1 outside ±deadBand and 0 inside it: Side(7, 5) is 1 and Side(-3, 5) is 0.
int Side(double value, double deadBand) { return value > deadBand ? 1 : value < -deadBand ? -1 : 0; }

const char* AxisWords(bool elevation) { return elevation ? " по углу места" : ""; }

}  // namespace

void TowerInterlock::Join(SafetySupervisor* supervisor)
{
    // Joining twice leaves a single entry.
    if (std::find(members_.begin(), members_.end(), supervisor) == members_.end()) members_.push_back(supervisor);
}

void TowerInterlock::Leave(SafetySupervisor* supervisor)
{
    std::erase(members_, supervisor);
}

const SafetySupervisor* TowerInterlock::Busy(const SafetySupervisor& who) const
{
    // An empty tower name never waits. Otherwise the result is another member on the same tower
    // that is running, or that moved within kStillFor and so may still be coasting.
    if (who.Tower().empty()) return nullptr;
    for (const SafetySupervisor* m : members_)
        if (m != &who && m->Tower() == who.Tower() && (m->Running() || m->Coasting())) return m;
    return nullptr;
}

void TowerInterlock::Quiet(const SafetySupervisor& who)
{
    if (who.Tower().empty()) return;
    // A copy is walked, and membership is checked again before each call, so a member that leaves
    // while others are being told is not called.
    const std::vector<SafetySupervisor*> now = members_;
    for (SafetySupervisor* m : now)
        if (m != &who && m->Tower() == who.Tower() && std::find(members_.begin(), members_.end(), m) != members_.end())
            m->TowerQuiet();
}

// Registers as the session's listener and guard and joins the interlock. The destructor undoes
// these, and it stops the timer first so no Tick can run during teardown.
SafetySupervisor::SafetySupervisor(RotatorSession& session, SafetyClock now, std::unique_ptr<OneShotTimer> timer,
                                   TowerInterlock* towers)
    : session_(session), now_(std::move(now)), timer_(std::move(timer)), towers_(towers)
{
    quietSince_ = Now();
    session_.Subscribe(this);
    session_.SetGuard(this);
    if (towers_) towers_->Join(this);
}

SafetySupervisor::~SafetySupervisor()
{
    timer_->Stop();
    if (towers_) towers_->Leave(this);
    session_.SetGuard(nullptr);
    session_.Unsubscribe(this);
}

void SafetySupervisor::Configure(const SafetySettings& settings, double azimuthRate, double elevationRate)
{
    settings_ = settings;
    azimuthRate_ = azimuthRate;
    elevationRate_ = elevationRate;
    // Stall is the only watch that sets latched_, so with both stall watches off any latch is
    // cleared.
    if (!settings_.azimuth.stall && !settings_.elevation.stall) latched_.clear();
    // Reconfiguring restarts the auto-park quiet period from now. The max keeps it from moving
    // back.
    quietSince_ = std::max(quietSince_, Now());
    Arm();
}

bool SafetySupervisor::Running() const
{
    // Running needs the motor counted as on, no hold in force, and the session reporting a turn.
    return motor_ && !holding_ && session_.Turning();
}

bool SafetySupervisor::Coasting() const
{
    // A turn ends within a few degrees of its target: the motor runs on.
    return Now() - lastMoveAt_ < kStillFor;
}

void SafetySupervisor::Acknowledge()
{
    if (latched_.empty()) return;
    latched_.clear();
    session_.Announce("Блокировка защиты снята");
}

std::chrono::milliseconds SafetySupervisor::Used(milliseconds at) const
{
    // Sums motor on-time within the window that ends at `at`. Closed intervals are clipped to that
    // window, and a running motor counts up to the earlier of `at` and now. For example, with a
    // 15-minute window ending at minute 20, intervals 2–6 and 10–14 give 1 + 4 = 5 minutes.
    const milliseconds from = at - Minutes(settings_.dutyWindowMinutes);
    milliseconds used{0};
    const auto add = [&](milliseconds a, milliseconds b) {
        a = std::max(a, from);
        b = std::min(b, at);
        if (b > a) used += b - a;
    };
    for (const Interval& i : onTime_) add(i.from, i.to);
    if (motor_) add(motorSince_, std::min(at, Now()));
    return used;
}

double SafetySupervisor::DutyUsed() const
{
    if (!settings_.duty) return 0;
    // Returns a fraction of the allowance, where 1.0 means DutyMinutes is used up. It is 0 when
    // duty is off.
    return static_cast<double>(Used(Now()).count()) / static_cast<double>(Minutes(settings_.dutyMinutes).count());
}

std::optional<std::chrono::milliseconds> SafetySupervisor::CoolDownLeft() const
{
    if (!settings_.duty) return std::nullopt;
    const milliseconds now = Now();
    const milliseconds allowed = Minutes(settings_.dutyMinutes);
    // Starts from the end of any cool-down that Evaluate set.
    milliseconds until = std::max(coolUntil_, now);
    if (Used(now) >= allowed) {
        // The on-time slides out of the window only while the motor rests.
        milliseconds low = now, high = now + Minutes(settings_.dutyWindowMinutes);
        // A binary search, to within 100 ms, for the moment at which the window, with no further
        // motor time, holds less than the allowance. `high` always qualifies: a full window after
        // now contains no past on-time, and running time is capped at Now().
        while (high - low > milliseconds(100)) {
            const milliseconds mid = low + (high - low) / 2;
            (Used(mid) >= allowed ? low : high) = mid;
        }
        until = std::max(until, high);
    }
    if (until <= now) return std::nullopt;
    return until - now;
}

void SafetySupervisor::Refuse(const std::string& text)
{
    // Reports the refusal and then throws it as a Refused error. The caller of Check sees it as an
    // exception, not as a verdict.
    if (onIntervention) onIntervention(Intervention::Refused, text);
    throw Error(ErrorKind::Refused, text);
}

double SafetySupervisor::Heading(bool elevation) const
{
    const AzEl h = session_.ControllerHeading();
    if (elevation) return h.elevation;
    // The three-digit controller reads its stop at north as 360.
    if (session_.Backend().Capabilities().wholeDegrees && h.azimuth >= 359.5 && Target(false) < 180) return 0;
    return h.azimuth;
}

double SafetySupervisor::Target(bool elevation) const
{
    return elevation ? session_.ControllerTargetElevation() : session_.ControllerTarget();
}

TurnGuard::Verdict SafetySupervisor::Check(TurnRequest& request)
{
    const milliseconds now = Now();
    // The latch and the cool-down refuse every request, parking included. All later checks are
    // skipped for a park.
    if (!latched_.empty()) Refuse(latched_);
    if (auto left = CoolDownLeft())
        Refuse("Двигатель ротатора остывает: поворот возможен через " + Span(*left));
    if (request.park) return Verdict::Send;

    if (settings_.minAzimuth || settings_.maxAzimuth) {
        const RotatorLimits limits = session_.Limits();
        // The tighter of the operator's soft limits and the controller's own limits is used.
        const double low = std::max(settings_.minAzimuth.value_or(-1e9), limits.minAzimuth);
        const double high = std::min(settings_.maxAzimuth.value_or(1e9), limits.maxAzimuth);
        double az = request.controllerAzimuth;
        if (az < low || az > high) {
            // The same direction the other way round, where that is inside.
            std::optional<double> inside;
            // For example, with limits -180..180 a request of 270 becomes -90, which is the same
            // direction, and no notice is given. When neither ±360 fits, the azimuth is clamped to
            // the limit it passed and the operator is told.
            for (double other : {az - 360, az + 360})
                if (other >= low && other <= high) inside = other;
            const double wanted = request.mapAzimuth;
            az = inside ? *inside : std::clamp(az, low, high);
            request.controllerAzimuth = az;
            // The map azimuth is derived again from the adjusted controller azimuth plus the
            // session offset.
            request.mapAzimuth = Fold(az + session_.Offset());
            if (!inside)
                Intervene(Intervention::Clamped,
                          "Азимут " + Whole(wanted) + "° за программным пределом ротатора: антенна повернётся до " +
                              Whole(request.mapAzimuth) + "°",
                          false);
        }
    }
    if (!settings_.mask.empty() && session_.Limits().HasElevation()) {
        // Elevations above 90 point over the top. For example, 120 means 60° up toward azimuth +
        // 180, so the mask is read there and its floor is mirrored back as 180 - floor.
        const bool over = request.elevation > 90;
        const double pointingEl = over ? 180 - request.elevation : request.elevation;
        const double pointingAz = over ? Fold(request.mapAzimuth + 180) : request.mapAzimuth;
        const double floor = MaskElevation(settings_.mask, pointingAz);
        if (pointingEl < floor - 1e-9) {
            request.elevation = over ? 180 - floor : floor;
            Intervene(Intervention::Clamped,
                      "Угол места " + Whole(pointingEl) + "° ниже маски горизонта (" + Figure(floor) +
                          "° на азимуте " + Whole(pointingAz) + "°): антенна поднимется до " + Figure(floor) + "°",
                      false);
        }
    }

    Verdict verdict = Verdict::Send;
    holdUntil_ = now;
    const milliseconds brake = Seconds(settings_.brakeSeconds);
    if (brake.count() > 0 && session_.HeadingKnown()) {
        const double heading = Heading(false);
        // `before` is the side of the current target without a dead band, and `after` is the side
        // of the request with one. For example, heading 100, target 150 and request 40 give +1
        // then -1: a reversal while running stops the motor and holds for BrakeSeconds.
        const int before = Side(Target(false) - heading, 0);
        const int after = Side(request.controllerAzimuth - heading, settings_.deadBand);
        if (Running() && before != 0 && after != 0 && before != after) {
            // A reversal: the motor stops and the brake gets its time.
            MotorOff();
            stoppedAt_ = now;
            verdict = Verdict::StopAndHold;
            holdUntil_ = now + brake;
        } else if (!Running() && now < stoppedAt_ + brake) {
            verdict = Verdict::Hold;
            holdUntil_ = stoppedAt_ + brake;
        }
    }
    // True when the previous request was already held for the tower, so it is not announced again.
    const bool waited = waitingForTower_ && holding_;
    waitingForTower_ = false;
    if (towers_) {
        if (const SafetySupervisor* busy = towers_->Busy(*this)) {
            waitingForTower_ = true;
            if (verdict == Verdict::Send) verdict = Verdict::Hold;
            // A tracker's next step while it waits is no news.
            if (!waited)
                Intervene(Intervention::Waiting,
                          "Поворот ждёт: на той же мачте поворачивается «" + busy->Name() + "»", false);
        }
    }
    // While holding_ is set, TurnStarted is ignored. TryRelease later hands the held turn to the
    // session.
    holding_ = verdict != Verdict::Send;
    Arm();
    return verdict;
}

void SafetySupervisor::NewTarget()
{
    const milliseconds now = Now();
    const double dAz = Target(false) - Heading(false);
    const double dEl = Target(true) - Heading(true);
    // Within the dead band an axis is at rest: its headway counts from the
    // moment it has somewhere to go, or turns round.
    const int side = Side(dAz, settings_.deadBand), sideEl = Side(dEl, settings_.deadBand);
    // An axis's stall headway restarts when the motor was off, when the axis was at rest within
    // the dead band, or when it turned round. Wrong-way tracking always restarts from the current
    // distance.
    const auto restart = [&](int was, int now) { return !motor_ || was == 0 || (now != 0 && was != now); };
    if (restart(static_cast<int>(sideAz_), side)) azimuthSince_ = now;
    if (restart(static_cast<int>(sideEl_), sideEl)) elevationSince_ = now;
    if (!motor_) {
        motor_ = true;
        motorSince_ = now;
        // A new motor period starts with empty samples, so older headings cannot count against
        // stall.
        samples_.clear();
    }
    autoParked_ = false;
    targetSince_ = now;
    bestAz_ = std::fabs(dAz);
    bestEl_ = std::fabs(dEl);
    sideAz_ = side;
    sideEl_ = sideEl;
    rest_.reset();
    arrived_ = false;
    // Seeds the samples with the heading at the moment the target was set.
    samples_.push_back({now, Heading(false), Heading(true)});
    Arm();
}

void SafetySupervisor::MotorOff()
{
    if (!motor_) return;
    const milliseconds now = Now();
    // Records the on-time interval and drops intervals that ended before the current duty window.
    onTime_.push_back({motorSince_, now});
    const milliseconds oldest = now - Minutes(settings_.dutyWindowMinutes);
    std::erase_if(onTime_, [&](const Interval& i) { return i.to < oldest; });
    motor_ = false;
    samples_.clear();
    quietSince_ = now;
    // Stopping frees the tower, so the other members get a chance to release their held turns.
    if (towers_) towers_->Quiet(*this);
}

void SafetySupervisor::TurnStarted(RotatorSession&)
{
    if (holding_) return;
    NewTarget();
}

void SafetySupervisor::TurnEnded(RotatorSession&, TurnEnd why)
{
    holding_ = false;
    waitingForTower_ = false;
    MotorOff();
    stoppedAt_ = Now();
    arrived_ = why == TurnEnd::Arrived;
    if (session_.HeadingKnown())
        rest_ = arrived_ ? Sample{stoppedAt_, Target(false), Target(true)}
                         : Sample{stoppedAt_, Heading(false), Heading(true)};
    Arm();
}

void SafetySupervisor::StopRequested(RotatorSession&)
{
    holding_ = false;
    waitingForTower_ = false;
    MotorOff();
    stoppedAt_ = Now();
    // ownStop_ tells the supervisor's own stops apart from the operator's. Only an operator stop
    // holds off auto-park for kStopRespect.
    if (!ownStop_) operatorStopAt_ = stoppedAt_;
    arrived_ = false;
    if (session_.HeadingKnown()) rest_ = Sample{stoppedAt_, Heading(false), Heading(true)};
    Arm();
}

void SafetySupervisor::HeadingApplied(RotatorSession&, const std::string&)
{
    const Sample now{Now(), Heading(false), Heading(true)};
    // Only a change of more than kStill counts as movement. That change feeds Coasting, which the
    // tower interlock uses.
    if (lastSeen_ && (std::fabs(now.azimuth - lastSeen_->azimuth) > kStill ||
                      std::fabs(now.elevation - lastSeen_->elevation) > kStill))
        lastMoveAt_ = now.at;
    lastSeen_ = now;
    if (Running()) samples_.push_back(now);
    // The first heading known at rest is where it should stay.
    if (!rest_ && !motor_ && !holding_ && !session_.Moving()) rest_ = now;
    Evaluate();
}

void SafetySupervisor::Intervene(Intervention kind, const std::string& text, bool stop)
{
    // ownStop_ is set around Stop so that the StopRequested callback does not treat the stop as
    // the operator's.
    if (stop) {
        ownStop_ = true;
        try {
            session_.Stop();
        } catch (const Error&) {
            // The link's own failure is told by the link; the notice still goes.
        }
        ownStop_ = false;
    }
    session_.Announce(text);
    if (onIntervention) onIntervention(kind, text);
}

void SafetySupervisor::CheckAxis(const AxisProtection& p, bool elevation)
{
    if (!Running()) return;
    const milliseconds now = Now();
    const double heading = Heading(elevation), target = Target(elevation);
    const double remaining = std::fabs(target - heading);
    const std::string axis = AxisWords(elevation);
    // With stall 2° in 4 s and dead band 5, the check runs only while more than 7° remain. It
    // takes the latest sample at least 4 s old but not older than the axis's headway start, and if
    // the heading moved less than 2° since then, it latches and stops.
    if (p.stall && remaining > p.stallDegrees + settings_.deadBand) {
        const milliseconds window = Seconds(p.stallSeconds);
        const milliseconds since = elevation ? elevationSince_ : azimuthSince_;
        const Sample* then = nullptr;
        for (const Sample& s : samples_)
            if (s.at <= now - window && s.at >= since) then = &s;
        if (then) {
            const double moved = std::fabs(heading - (elevation ? then->elevation : then->azimuth));
            if (moved < p.stallDegrees) {
                latched_ = "Ротатор заблокирован защитой: антенна не поворачивалась" + axis +
                           ". Проверьте ротатор и мачту и снимите блокировку";
                Intervene(Intervention::Stall,
                          "Защита: антенна не поворачивается" + axis + " (за " + Figure(p.stallSeconds) +
                              " с меньше " + Figure(p.stallDegrees) + "°), ротатор остановлен до подтверждения",
                          true);
                // Each tripped watch returns, so one call stops the rotator at most once.
                return;
            }
        }
    }
    // The timeout counts from when the current target was set, and only while the axis is outside
    // the dead band.
    if (p.timeout && remaining > settings_.deadBand && now - targetSince_ > TimeoutFor(p, elevation)) {
        Intervene(Intervention::Timeout,
                  "Защита: поворот" + axis + " длится дольше " + Span(TimeoutFor(p, elevation)) +
                      ", ротатор остановлен",
                  true);
        return;
    }
    if (p.wrongWay) {
        double& best = elevation ? bestEl_ : bestAz_;
        const double startSide = elevation ? sideEl_ : sideAz_;
        best = std::min(best, remaining);
        // `best` is the closest distance reached so far. For example, if the axis started 50° away
        // and got within 10°, then 16° away exceeds a 5° setting. Crossing to the other side from
        // where the turn started reports an overshoot; otherwise it reports a wrong-way turn.
        if (remaining - best > p.wrongWayDegrees) {
            const int side = Side(target - heading, 0);
            if (startSide != 0 && side != 0 && side != startSide)
                Intervene(Intervention::Overshoot,
                          "Защита: антенна прошла цель" + axis + " на " + Whole(remaining) + "°, ротатор остановлен",
                          true);
            else
                Intervene(Intervention::WrongWay,
                          "Защита: антенна поворачивается" + axis + " не в ту сторону (на " +
                              Whole(remaining - best) + "° от цели), ротатор остановлен",
                          true);
        }
    }
}

void SafetySupervisor::CheckRest(const AxisProtection& p, bool elevation)
{
    // Applies only at rest: no motor, no hold, a rest reference and a known heading.
    if (!p.wrongWay || !rest_ || motor_ || holding_ || !session_.HeadingKnown()) return;
    const double heading = Heading(elevation);
    const double moved = heading - (elevation ? rest_->elevation : rest_->azimuth);
    if (std::fabs(moved) <= settings_.deadBand + p.wrongWayDegrees) return;
    const std::string axis = AxisWords(elevation);
    const bool coasting = arrived_ && Now() - stoppedAt_ < kSettle;
    // The rest reference moves to the new heading, so one drift is reported once.
    if (elevation) rest_->elevation = heading;
    else rest_->azimuth = heading;
    // A move within kSettle of arriving is an overshoot and is stopped. A later move is only
    // announced as a slip.
    if (coasting)
        Intervene(Intervention::Overshoot,
                  "Защита: антенна прошла цель" + axis + " на " + Whole(std::fabs(moved)) + "°, ротатор остановлен",
                  true);
    else
        Intervene(Intervention::Slip,
                  "Защита: антенна сдвинулась" + axis + " на " + Whole(std::fabs(moved)) +
                      "° без команды (ветер, проскальзывание на мачте или поворот с пульта)",
                  false);
}

void SafetySupervisor::Evaluate()
{
    // A nested call, made while the checks are running, returns at once.
    if (evaluating_) return;
    evaluating_ = true;
    const milliseconds now = Now();
    const double longest = std::max(settings_.azimuth.stallSeconds, settings_.elevation.stallSeconds);
    // Keep what the stall window needs, and one sample before it.
    while (samples_.size() > 2 && samples_[1].at <= now - Seconds(longest) - milliseconds(1000))
        samples_.erase(samples_.begin());
    const bool elevation = session_.Limits().HasElevation();
    CheckAxis(settings_.azimuth, false);
    if (elevation) CheckAxis(settings_.elevation, true);
    if (settings_.duty && Running() && Used(now) >= Minutes(settings_.dutyMinutes)) {
        // The cool-down runs for CoolMinutes from this moment. CoolDownLeft may extend it until
        // the window allows motion again.
        coolUntil_ = now + Minutes(settings_.coolMinutes);
        Intervene(Intervention::CoolDown,
                  "Защита: двигатель работал " + Figure(settings_.dutyMinutes) + " мин за " +
                      Figure(settings_.dutyWindowMinutes) + " мин, ротатор остановлен для охлаждения",
                  true);
    }
    CheckRest(settings_.azimuth, false);
    if (elevation) CheckRest(settings_.elevation, true);
    evaluating_ = false;
    Arm();
}

std::chrono::milliseconds SafetySupervisor::TimeoutFor(const AxisProtection& p, bool elevation) const
{
    // Without a rate, the timeout is 120 s. At 6°/s of azimuth it is 360/6 × 1.5 = 90 s. For
    // elevation 0..90 at 3°/s it is 45 s; the max keeps the travel at least 1°.
    if (p.timeoutSeconds > 0) return Seconds(p.timeoutSeconds);
    const double rate = elevation ? elevationRate_ : azimuthRate_;
    if (rate <= 0) return Seconds(kUnknownRateTimeoutSeconds);
    const RotatorLimits limits = session_.Limits();
    const double travel = elevation ? std::max(1.0, limits.maxElevation - limits.minElevation) : 360.0;
    return Seconds(travel / rate * 1.5);
}

void SafetySupervisor::TryRelease()
{
    // A hold is released only after holdUntil_. While another rotator on the tower is busy, the
    // hold stays and is polled instead.
    if (!holding_ || Now() < holdUntil_) return;
    if (towers_ && towers_->Busy(*this)) {
        waitingForTower_ = true;
        return;
    }
    holding_ = false;
    waitingForTower_ = false;
    session_.ReleaseHeld();
    // When the released turn is under way, its watches start from now.
    if (session_.Turning()) NewTarget();
}

void SafetySupervisor::TowerQuiet()
{
    TryRelease();
    Arm();
}

void SafetySupervisor::Tick()
{
    // The held turn is released first, so the auto-park test below sees the hold already cleared.
    TryRelease();
    const milliseconds now = Now();
    if (settings_.autoParkMinutes > 0 && !motor_ && !holding_ && !autoParked_ && !session_.Moving() &&
        session_.CanPark() && session_.HeadingKnown() && now >= quietSince_ + Minutes(settings_.autoParkMinutes) &&
        now >= operatorStopAt_ + kStopRespect) {
        // Set before trying, so a park that fails or is not needed is not retried on every tick.
        // NewTarget clears it.
        autoParked_ = true;
        const auto park = session_.ParkPosition();
        // The difference is folded into -180..180. For example, heading 358 and park 2 give |176 -
        // 180| = 4, which is within a dead band of 5, so the rotator counts as parked.
        const bool there = park && std::fabs(Fold(session_.MapHeading().azimuth - park->azimuth + 180) - 180) <=
                                       settings_.deadBand;
        if (!there) {
            Intervene(Intervention::AutoPark,
                      "Защита: " + Figure(settings_.autoParkMinutes) + " мин без поворотов, ротатор паркуется",
                      false);
            try {
                session_.Park();
            } catch (const Error& e) {
                session_.Announce(std::string("Парковка не выполнена: ") + e.what());
            }
        }
    }
    Evaluate();
}

void SafetySupervisor::Arm()
{
    const milliseconds now = Now();
    std::optional<milliseconds> next;
    const auto soonest = [&](milliseconds at) { next = next ? std::min(*next, at) : at; };
    // The next wake is the soonest of: the end of a hold (or a tower poll), the next watch while
    // running, and the earliest time auto-park is allowed.
    if (holding_) soonest(waitingForTower_ ? now + kWatchEvery : holdUntil_);
    if (Running()) soonest(now + kWatchEvery);
    if (settings_.autoParkMinutes > 0 && !motor_ && !autoParked_ && session_.CanPark())
        soonest(std::max(quietSince_ + Minutes(settings_.autoParkMinutes), operatorStopAt_ + kStopRespect));
    if (!next) {
        timer_->Stop();
        return;
    }
    // Reports come faster than the watch: an earlier wake stays (a wake
    // with nothing to do only arms the next).
    if (timer_->Active() && armedFor_ <= *next) return;
    // A deadline already past starts the timer with no delay.
    armedFor_ = std::max(now, *next);
    timer_->Start(armedFor_ - now, [this] { Tick(); });
}

}  // namespace virelo
