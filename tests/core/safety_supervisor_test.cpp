/*
 * Drives SafetySupervisor against a simulated rotator in test time, checking each protection on
 * its own and the settings that configure them. Mount, a FakeRotator, moves toward its last target
 * at a set speed on each Step and can inject one fault. ClockTimer fires the supervisor's one-shot
 * timer once the shared test clock reaches its due time. Rig owns the clock, session, supervisor
 * and log, records every intervention, and at each 0.2 s step advances the clock, lets the mount
 * move and report, then fires a due timer. The last test reads and writes the safety sections of
 * the settings file.
 */
#include "tests/core/fakes.h"
#include "core/controller_settings.h"
#include "core/error.h"
#include "core/ini.h"
#include "core/rotctld_protocol.h"
#include "core/safety_supervisor.h"
#include "core/session_rotctld.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>

namespace virelo {
namespace {

using std::chrono::milliseconds;
using testing_fakes::FakeRotator;
using testing_fakes::SessionLog;

// A timer that fires when the test's clock reaches it.
class ClockTimer : public OneShotTimer {
public:
    // Keeps a reference to the rig's clock, so the clock must outlive the timer; Rig declares now
    // first, so it exists when the timer is built.
    explicit ClockTimer(const milliseconds& now) : now_(now) {}
    // A new Start replaces any pending callback and counts the delay from the current test time.
    void Start(milliseconds delay, std::function<void()> fire) override
    {
        due_ = now_ + delay;
        fire_ = std::move(fire);
    }
    void Stop() override { fire_ = nullptr; }
    bool Active() const override { return static_cast<bool>(fire_); }
    // The callback is moved out and cleared before it runs, so it can call Start again to rearm
    // without being wiped, and Active reads false while it runs.
    void FireIfDue()
    {
        if (!fire_ || now_ < due_) return;
        auto fire = std::move(fire_);
        fire_ = nullptr;
        fire();
    }

private:
    const milliseconds& now_;
    milliseconds due_{0};
    std::function<void()> fire_;
};

// The faults Mount can inject; Noise, Slip and Coast take their size from faultAmount.
enum class Fault { None, Frozen, Slow, Reverse, Coast, Noise, Slip, FrozenElevation };

// A rotator on a mast: turns toward what it was sent at its speed, stops on
// STOP, and misbehaves as the test asks.
class Mount : public FakeRotator {
public:
    double az = 180, el = 0, targetAz = 180, targetEl = 0;
    double speed = 6, elevationSpeed = 2.5;
    bool moving = false;
    Fault fault = Fault::None;
    double faultAmount = 0;
    double coastLeft = 0;
    // Either +1 or -1, set at TurnTo by whether the target lies above the current azimuth; Reverse
    // and Coast move along it.
    double direction = 1;
    // When set, reports are rounded whole degrees with 0 shown as 360, and elevation is reported
    // as 0.
    bool whole = false;
    // Counts reports; its parity flips the sign of the Noise offset.
    int reports = 0;

    void TurnTo(double a, double e) override
    {
        FakeRotator::TurnTo(a, e);
        targetAz = a;
        targetEl = e;
        direction = a >= az ? 1 : -1;
        moving = true;
        // Coast arms faultAmount degrees of extra travel for this turn; any other fault clears it.
        coastLeft = fault == Fault::Coast ? faultAmount : 0;
    }
    void Stop() override
    {
        FakeRotator::Stop();
        moving = false;
        coastLeft = 0;
    }
    void Step(double dt)
    {
        if (moving) {
            // At the default 6°/s and a 0.2 s step this is 1.2° per report; Slow cuts it to 0.06°.
            double step = speed * dt;
            if (fault == Fault::Slow) step *= 0.05;
            const double d = targetAz - az;
            // Frozen keeps the azimuth still while moving stays true, and the elevation still
            // turns.
            if (fault == Fault::Frozen) {
            } else if (fault == Fault::Reverse) {
                // Reverse goes away from the target until it reaches the limit, and by the check
                // below it never ends the move on its own.
                az = std::clamp(az - direction * step, limits.minAzimuth, limits.maxAzimuth);
            } else if (std::fabs(d) <= step) {
                az = targetAz;
                // Past the target on the way it went, and only then at rest.
                targetAz += direction * coastLeft;
                coastLeft = 0;
            } else {
                az += d > 0 ? step : -step;
            }
            const double de = targetEl - el;
            if (fault != Fault::FrozenElevation) {
                const double s = elevationSpeed * dt;
                el = std::fabs(de) <= s ? targetEl : el + (de > 0 ? s : -s);
            }
            // The mount is at rest only once both axes have reached their targets.
            if (targetAz == az && targetEl == el && fault != Fault::Reverse) moving = false;
        } else if (fault == Fault::Slip) {
            // Slip drifts an idle mount: 3°/s gives 0.6° each 0.2 s step, clamped to the limits.
            az = std::clamp(az + faultAmount * dt, limits.minAzimuth, limits.maxAzimuth);
        }
        double shown = az;
        // Noise shows the true azimuth offset by ±faultAmount, alternating each report: with 12 at
        // 180, the reports read 168, 192, 168 and so on.
        if (fault == Fault::Noise) shown = std::clamp(az + ((reports % 2) ? faultAmount : -faultAmount),
                                                      limits.minAzimuth, limits.maxAzimuth);
        ++reports;
        if (whole) {
            long w = std::lround(shown);
            // A whole-degree controller shows 0 as 360, so 0.3 is reported as 360.
            if (w <= 0) w = 360;
            Report(static_cast<double>(w), 0);
        } else {
            Report(shown, limits.HasElevation() ? el : 0);
        }
    }
};

// One rotator under its supervisor, in test time.
struct Rig {
    milliseconds now{0};
    Mount* mount;
    ClockTimer* timer;
    RotatorSession session;
    SafetySupervisor supervisor;
    SessionLog log;
    std::vector<std::pair<Intervention, std::string>> seen;

    // The mount and timer are created here and handed over to the session and supervisor as
    // owners; Rig keeps the raw pointers only to drive them.
    explicit Rig(RotatorLimits limits = {0, 360, 0, 90}, bool whole = false, TowerInterlock* towers = nullptr,
                 double start = 180)
        : mount(MakeMount(limits, whole, start)), timer(new ClockTimer(now)),
          session(std::unique_ptr<Rotator>(mount), std::make_unique<ManualTimer>()),
          supervisor(session, [this] { return now; }, std::unique_ptr<OneShotTimer>(timer), towers)
    {
        session.Subscribe(&log);
        supervisor.onIntervention = [this](Intervention kind, const std::string& text) {
            seen.emplace_back(kind, text);
        };
        // Gives a first report at rest, before any turn.
        mount->Step(0);
    }
    static Mount* MakeMount(RotatorLimits limits, bool whole, double start)
    {
        auto* m = new Mount;
        m->az = m->targetAz = start;
        m->limits = limits;
        m->whole = whole;
        if (whole) m->capabilities.wholeDegrees = true;
        return m;
    }
    // Runs the mast and the clock for `seconds`, a report every `step`.
    void Run(double seconds, double step = 0.2)
    {
        // Only whole steps run: Run(2.8) is 14 steps, and a random wait of 7.3 s becomes 37 steps
        // of 0.2.
        const int n = static_cast<int>(std::lround(seconds / step));
        for (int i = 0; i < n; ++i) {
            // The clock moves first, then the mount reports, then the timer runs, so a timer due
            // at this instant fires after the report of the same instant.
            now += milliseconds(static_cast<long long>(std::lround(step * 1000)));
            mount->Step(step);
            timer->FireIfDue();
        }
    }
    // Runs until an intervention of `kind` or `limit` seconds; the seconds it took.
    std::optional<double> RunUntil(Intervention kind, double limit)
    {
        // Looks only at interventions added since the call, and measures in 0.2 s steps, so the
        // result is a multiple of 0.2.
        const milliseconds start = now;
        const std::size_t before = seen.size();
        while (now - start < milliseconds(static_cast<long long>(limit * 1000))) {
            Run(0.2);
            for (std::size_t i = before; i < seen.size(); ++i)
                if (seen[i].first == kind) return static_cast<double>((now - start).count()) / 1000.0;
        }
        return std::nullopt;
    }
    bool Told(Intervention kind) const
    {
        return std::any_of(seen.begin(), seen.end(), [&](const auto& s) { return s.first == kind; });
    }
};

SafetySettings AllOn()
{
    // The recommended watches with no brake delay, so a fault case's turn is not held.
    SafetySettings s = RecommendedSafety();
    s.brakeSeconds = 0;
    return s;
}

TEST(SafetySupervisor, WithEverythingOffNothingIsWatchedHeldOrRefused)
{
    Rig rig;
    // With the default settings every watch is off: a frozen sensor for 300 s, an instant reversal
    // and a later turn must raise nothing and hold nothing.
    rig.supervisor.Configure(SafetySettings{}, 6, 2.5);
    EXPECT_FALSE(SafetySettings{}.AnyOn());
    rig.mount->fault = Fault::Frozen;
    rig.session.TurnTo(300);
    rig.Run(300);
    rig.mount->fault = Fault::None;
    rig.session.TurnTo(10);
    rig.session.TurnTo(200);  // a reversal, no brake
    EXPECT_FALSE(rig.session.Holding());
    rig.Run(60);
    EXPECT_TRUE(rig.seen.empty()) << rig.seen.front().second;
    EXPECT_EQ(std::lround(rig.mount->az), 200);
}

// Each fault is caught within twice its threshold, by the protection meant
// for it, and the motor is stopped (a slip is only told: nothing turns).
TEST(SafetySupervisor, EveryInjectedFaultIsCaughtWithinTwiceItsThreshold)
{
    struct Case {
        const char* name;
        Fault fault;
        double amount;
        double target;
        Intervention expected;
        double threshold;  // seconds
        bool stops;
    };
    // Slip's target of -1 means no turn: the rig idles 1 s and the drift must be noticed on its
    // own, and it is the only case where no stop is expected.
    const Case cases[] = {
        {"frozen sensor", Fault::Frozen, 0, 300, Intervention::Stall, 4, true},
        {"slow motor", Fault::Slow, 0, 300, Intervention::Stall, 4, true},
        {"wrong direction", Fault::Reverse, 0, 300, Intervention::WrongWay, 5.0 / 6, true},
        {"wrong direction anticlockwise", Fault::Reverse, 0, 60, Intervention::WrongWay, 5.0 / 6, true},
        {"noise burst", Fault::Noise, 12, 300, Intervention::WrongWay, 1, true},
        {"coasting past the target", Fault::Coast, 30, 240, Intervention::Overshoot, 10.0 + 10.0 / 6, true},
        {"slip while idle", Fault::Slip, 3, -1, Intervention::Slip, 10.0 / 3, false},
        {"frozen elevation", Fault::FrozenElevation, 0, 300, Intervention::Stall, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.supervisor.Configure(AllOn(), 6, 2.5);
        rig.mount->fault = c.fault;
        rig.mount->faultAmount = c.amount;
        if (c.fault == Fault::FrozenElevation) rig.session.TurnTo(c.target, TurnHow::Elevation(60));
        else if (c.target >= 0) rig.session.TurnTo(c.target);
        else rig.Run(1);
        // Runs up to twice the threshold plus a second, so a late catch fails the bound below
        // rather than the run.
        const auto took = rig.RunUntil(c.expected, 2 * c.threshold + 1);
        ASSERT_TRUE(took) << (rig.seen.empty() ? "nothing" : rig.seen.front().second);
        EXPECT_LE(*took, 2 * c.threshold);
        EXPECT_EQ(rig.session.Turning(), false);
        EXPECT_EQ(!rig.mount->moving || c.fault == Fault::Slip, true);
        // The last call to the mount is a stop exactly in the cases that expect one.
        EXPECT_EQ(!rig.mount->calls.empty() && rig.mount->calls.back() == "stop", c.stops);
        EXPECT_FALSE(rig.log.notices.empty());
    }
}

TEST(SafetySupervisor, AStallLatchesUntilAcknowledgedAndStopStillPasses)
{
    Rig rig;
    rig.supervisor.Configure(AllOn(), 6, 2.5);
    rig.mount->fault = Fault::Frozen;
    rig.session.TurnTo(300);
    ASSERT_TRUE(rig.RunUntil(Intervention::Stall, 10));
    // Fixing the mount does not unlatch the stall: until Acknowledge, every turn throws an Error
    // of kind Refused.
    rig.mount->fault = Fault::None;
    try {
        rig.session.TurnTo(100);
        FAIL() << "turned while latched";
    } catch (const Error& e) {
        EXPECT_EQ(e.Kind(), ErrorKind::Refused);
        EXPECT_NE(std::string(e.what()).find("снимите блокировку"), std::string::npos) << e.what();
    }
    // rotctld hears a refusal, and STOP goes through.
    SessionRotctldBackend rotctld(rig.session);
    EXPECT_EQ(rotctld.SetPosition(100, 0), kHamlibRejected);
    EXPECT_EQ(rotctld.Stop(), kHamlibOk);
    EXPECT_EQ(rig.mount->calls.back(), "stop");
    // Acknowledge releases the latch; the mount still sits at 180, and the 80° turn to 100 takes
    // about 13 s at 6°/s.
    rig.supervisor.Acknowledge();
    rig.session.TurnTo(100);
    rig.Run(40);
    EXPECT_EQ(std::lround(rig.mount->az), 100);
}

TEST(SafetySupervisor, TimeoutComesFromTheRateOrItsOwnFigure)
{
    // 360° at 6°/s × 1.5 = 90 s, for a motor that turns at 1.5°/s.
    Rig rig({0, 360, 0, 90}, false, nullptr, 0);
    SafetySettings s;
    s.azimuth.timeout = true;
    rig.supervisor.Configure(s, 6, 2.5);
    // The supervisor is told 6°/s but the mount turns at 1.5, so each timeout stops the mount part
    // way, and the next turn starts from there.
    rig.mount->speed = 1.5;
    const auto timeout = [&](double to) {
        rig.session.TurnTo(to);
        return rig.RunUntil(Intervention::Timeout, 200).value_or(-1);
    };
    EXPECT_NEAR(timeout(200), 90, 1);  // stopped at 135
    // Without a rate: 120 s; its own figure wins over both.
    rig.supervisor.Configure(s, 0, 0);
    EXPECT_NEAR(timeout(359), 120, 1);  // stopped at 315
    s.azimuth.timeoutSeconds = 20;
    rig.supervisor.Configure(s, 6, 2.5);
    // The turn from 315 to 10 takes over 200 s at 1.5°/s, so only the 20 s figure can stop it at
    // about 20.
    EXPECT_NEAR(timeout(10), 20, 1);
}

TEST(SafetySupervisor, TheLongWayRoundAnOverlapRotatorTakesIsNoWrongDirection)
{
    // 0..450 with the antenna at 400 (40° on the map): 10° on the map is
    // 370, but 300 is reached through 360 and 300: the controller's path.
    Rig rig({0, 450, 0, 0}, false, nullptr, 400);
    rig.supervisor.Configure(AllOn(), 6, 0);
    rig.session.TurnToShared(100, 0);  // down through the whole circle
    // From 400 down to 100 is 300° at 6°/s, or 50 s, which leaves the 70 s run time to arrive.
    rig.Run(70);
    EXPECT_TRUE(rig.seen.empty()) << rig.seen.front().second;
    EXPECT_EQ(std::lround(rig.mount->az), 100);
}

TEST(SafetySupervisor, BrakeDelayHoldsTheNextTurnAndAReversalWithTheLatestTarget)
{
    Rig rig;
    SafetySettings s;
    s.brakeSeconds = 3;
    rig.supervisor.Configure(s, 6, 2.5);
    rig.session.TurnTo(300);
    // Two seconds at 6°/s from 180 put the mount near 192, still on its way up when the reversal
    // comes.
    rig.Run(2);
    const double before = rig.mount->az;
    rig.session.TurnTo(100);  // a reversal: stopped, held
    EXPECT_TRUE(rig.session.Holding());
    EXPECT_EQ(rig.mount->calls.back(), "stop");
    rig.session.TurnTo(120);  // the latest target wins
    // 2.8 s is still inside the 3 s brake and 3.2 s is past it, which brackets the release of the
    // held turn.
    rig.Run(2.8);
    EXPECT_NEAR(rig.mount->az, before, 0.01) << "moved during the brake delay";
    rig.Run(0.4);
    EXPECT_FALSE(rig.session.Holding());
    EXPECT_EQ(rig.mount->calls.back(), "turn 120.00 0.00");
    rig.Run(40);
    EXPECT_EQ(std::lround(rig.mount->az), 120);
    // After a STOP, a turn waits for the brake; STOP itself never waits.
    rig.session.TurnTo(200);
    rig.Run(1);
    rig.session.Stop();
    // After a STOP a turn is held for the brake; a second STOP drops the held turn, and nothing is
    // sent when the delay ends.
    rig.session.TurnTo(250);
    EXPECT_TRUE(rig.session.Holding());
    rig.session.Stop();
    EXPECT_FALSE(rig.session.Holding());
    rig.Run(5);
    EXPECT_EQ(rig.mount->calls.back(), "stop") << "a stopped hold was sent later";
}

TEST(SafetySupervisor, DutyCycleStopsRefusesWithTheTimeLeftAndLetsGoAgain)
{
    Rig rig({0, 450, 0, 0}, false, nullptr, 0);
    SafetySettings s;
    s.duty = true;
    s.dutyMinutes = 1;
    s.dutyWindowMinutes = 5;
    s.coolMinutes = 2;
    rig.supervisor.Configure(s, 6, 0);
    // At 2°/s the 440° turn would take 220 s, so the one-minute duty limit stops it first, at
    // about 60 s.
    rig.mount->speed = 2;
    rig.session.TurnToShared(440, 0);
    const auto took = rig.RunUntil(Intervention::CoolDown, 120);
    ASSERT_TRUE(took);
    EXPECT_NEAR(*took, 60, 1);
    EXPECT_GE(rig.supervisor.DutyUsed(), 1.0);
    SessionRotctldBackend rotctld(rig.session);
    EXPECT_EQ(rotctld.SetPosition(10, 0), kHamlibRejected);
    EXPECT_NE(rig.log.notices.back().find("остывает: поворот возможен через"), std::string::npos)
        << rig.log.notices.back();
    // The minute of motion leaves the 5-minute window 4 minutes after it ended.
    const auto left = rig.supervisor.CoolDownLeft();
    ASSERT_TRUE(left);
    EXPECT_NEAR(static_cast<double>(left->count()) / 1000, 240, 1);
    // After 241 s the minute of motion is out of the window, so turns are accepted again.
    rig.Run(241);
    EXPECT_FALSE(rig.supervisor.CoolDownLeft());
    EXPECT_EQ(rotctld.SetPosition(10, 0), kHamlibOk);
}

TEST(SafetySupervisor, SoftLimitsAndTheMaskMoveTargetsInsideAndSaySo)
{
    Rig rig({0, 450, 0, 180});
    SafetySettings s;
    s.minAzimuth = 20;
    s.maxAzimuth = 430;
    // The mask sectors run from each listed azimuth to the next: 0..90 needs 5°, 90..270 needs
    // 15°, and 270..360 needs 3°.
    s.mask = *ParseMask("0:5,90:15,270:3");
    rig.supervisor.Configure(s, 6, 2.5);
    // Sets the azimuth directly, then runs a second so the supervisor sees a report at 200.
    rig.mount->az = 200;
    rig.Run(1);
    // 10° on the map: 370 is inside, no clamp needed.
    rig.session.TurnTo(10, TurnHow::Elevation(30));
    EXPECT_EQ(rig.mount->calls.back(), "turn 370.00 30.00");
    EXPECT_TRUE(rig.seen.empty());
    // 15: neither 15 nor 375 ... 375 is inside. 435 through rotctld is not.
    rig.session.TurnToShared(435, 30);
    EXPECT_EQ(rig.mount->calls.back(), "turn 75.00 30.00") << "the same direction the other way round";
    // 435 is above the 430 soft limit, so the same direction at 75 is sent; 445 gives 85, and 5,
    // below the 20 limit, gives 365.
    rig.session.TurnToShared(445, 30);
    EXPECT_EQ(rig.mount->calls.back(), "turn 85.00 30.00");
    rig.session.TurnToShared(5, 30);
    EXPECT_EQ(rig.mount->calls.back(), "turn 365.00 30.00");
    // The mask: 120° is in the 15° sector; over the top looks at 300 (3°).
    rig.session.TurnTo(120, TurnHow::Elevation(4));
    EXPECT_EQ(rig.mount->calls.back(), "turn 120.00 15.00");
    ASSERT_TRUE(rig.Told(Intervention::Clamped));
    EXPECT_NE(rig.seen.back().second.find("ниже маски горизонта"), std::string::npos) << rig.seen.back().second;
    // Over the top at 178 the antenna faces 300, whose sector needs 3°, so the elevation is held
    // to 180 minus 3, which is 177.
    rig.session.TurnTo(120, TurnHow::Elevation(178));
    EXPECT_EQ(rig.mount->calls.back(), "turn 120.00 177.00");
    EXPECT_DOUBLE_EQ(MaskElevation(s.mask, 359), 3);
    EXPECT_DOUBLE_EQ(MaskElevation(s.mask, 0), 5);
}

TEST(SafetySupervisor, RotatorsOfOneTowerNeverTurnAtOnce)
{
    TowerInterlock tower;
    // Both rigs share one TowerInterlock, so while the first turns, the second's turn is held with
    // a Waiting notice naming the first.
    Rig hf({0, 360, 0, 0}, false, &tower), vhf({0, 360, 0, 0}, false, &tower);
    SafetySettings s;
    s.tower = "Мачта";
    hf.supervisor.Configure(s, 6, 0);
    vhf.supervisor.Configure(s, 6, 0);
    hf.supervisor.SetName("КВ");
    hf.session.TurnTo(240);
    vhf.session.TurnTo(90);
    EXPECT_TRUE(vhf.session.Holding());
    ASSERT_TRUE(vhf.Told(Intervention::Waiting));
    EXPECT_NE(vhf.seen.back().second.find("«КВ»"), std::string::npos);
    vhf.session.TurnTo(95);  // the latest target wins, and is told once
    EXPECT_EQ(std::count_if(vhf.seen.begin(), vhf.seen.end(),
                            [](const auto& e) { return e.first == Intervention::Waiting; }),
              1);
    // Steps both rigs until the held turn is released, checking at each step that the two mounts
    // never move together.
    for (int i = 0; i < 100 && vhf.session.Holding(); ++i) {
        hf.Run(0.2);
        vhf.Run(0.2);
        EXPECT_FALSE(hf.mount->moving && vhf.mount->moving);
    }
    EXPECT_FALSE(hf.session.Turning());
    EXPECT_FALSE(vhf.session.Holding());
    EXPECT_EQ(vhf.mount->calls.back(), "turn 95.00 0.00");
}

TEST(SafetySupervisor, AutoParkAfterQuietMinutesButNeverSoonAfterAStop)
{
    Rig rig;
    SafetySettings s;
    s.autoParkMinutes = 2;
    rig.supervisor.Configure(s, 6, 2.5);
    // Park is at 90; the turn from 180 to 150 takes 5 s at 6°/s, so the quiet time begins near 5
    // s.
    rig.session.SetPark(AzEl{90, 0}, false);
    rig.session.TurnTo(150);
    rig.Run(20);
    // At 115 s the two quiet minutes have not yet passed; by 130 s they have, and the park turn of
    // 60° then takes 10 s.
    rig.Run(95);
    EXPECT_FALSE(rig.Told(Intervention::AutoPark));
    rig.Run(15);
    ASSERT_TRUE(rig.Told(Intervention::AutoPark));
    rig.Run(30);
    EXPECT_EQ(std::lround(rig.mount->az), 90);
    // Once parked it stays; an operator's STOP keeps it another minute at least.
    rig.seen.clear();
    rig.Run(200);
    EXPECT_FALSE(rig.Told(Intervention::AutoPark));
    // With only half a minute of quiet needed, a STOP after 5 s of motion still keeps auto-park
    // off for the next 55 s, and it comes within 65 s.
    s.autoParkMinutes = 0.5;
    rig.supervisor.Configure(s, 6, 2.5);
    rig.session.TurnTo(200);
    rig.Run(5);
    rig.session.Stop();
    rig.Run(55);
    EXPECT_FALSE(rig.Told(Intervention::AutoPark));
    rig.Run(10);
    EXPECT_TRUE(rig.Told(Intervention::AutoPark));
}

// A thousand ordinary turns on healthy rotators with every watch on raise
// nothing: random targets, overlap turns, a three-digit controller and
// tracking-like small steps.
TEST(SafetySupervisor, AThousandNormalTurnsRaiseNoIntervention)
{
    // A fixed seed keeps the random turns the same on every run.
    std::mt19937 random(38);
    struct Kind {
        RotatorLimits limits;
        bool whole;
    };
    // An overlap rotator with elevation, a whole-degree azimuth-only controller driven through
    // Click, and a -180..180 rotator with elevation up to 180.
    const Kind kinds[] = {{{0, 450, 0, 90}, false}, {{0, 360, 0, 0}, true}, {{-180, 180, 0, 180}, false}};
    int turns = 0;
    for (const Kind& k : kinds) {
        // The whole-degree rotator starts at 180, and the others at the middle of their limits:
        // 225 and 0.
        Rig rig(k.limits, k.whole, nullptr, k.whole ? 180 : (k.limits.minAzimuth + k.limits.maxAzimuth) / 2);
        SafetySettings s = RecommendedSafety();
        s.brakeSeconds = 1;
        rig.supervisor.Configure(s, 6, 2.5);
        std::uniform_real_distribution<double> anywhere(0, 360), wait(0.5, 60);
        try {
            // Each loop stops early once an intervention is seen; at full length the three
            // rotators give 3 × (240 + 110) = 1050 turns, above the 1000 checked at the end.
            for (int i = 0; i < 240 && rig.seen.empty(); ++i, ++turns) {
                if (k.whole) rig.session.Click(static_cast<std::int32_t>(anywhere(random)));
                else if (i % 3 == 0)
                    rig.session.TurnToShared(std::uniform_real_distribution<double>(k.limits.minAzimuth,
                                                                                    k.limits.maxAzimuth)(random),
                                             k.limits.HasElevation() ? 45 : 0);
                else rig.session.TurnTo(anywhere(random), TurnHow::Elevation(k.limits.HasElevation() ? 30 : 0));
                // Now and then the operator changes their mind half way.
                if (i % 7 == 0) {
                    rig.Run(3);
                    rig.session.TurnTo(anywhere(random));
                }
                rig.Run(wait(random));
                if (i % 11 == 0) rig.session.Stop();
            }
            // A pass: a step of one or two degrees every second or so.
            double az = 100, el = 0;
            rig.session.TurnTo(az, TurnHow::Elevation(el));
            rig.Run(60);
            for (int i = 0; i < 110 && rig.seen.empty(); ++i, ++turns) {
                az += std::uniform_real_distribution<double>(0.5, 2.5)(random);
                el = std::min(80.0, el + 0.8);
                rig.session.TurnTo(az, TurnHow::Elevation(el));
                rig.Run(std::uniform_real_distribution<double>(0.6, 2)(random));
            }
            rig.Run(30);
        } catch (const Error& e) {
            // An Error from the session, such as a refusal, fails the test instead of ending it.
            ADD_FAILURE() << e.what();
        }
        EXPECT_TRUE(rig.seen.empty()) << rig.seen.front().second << " after " << turns << " turns, at "
                                      << rig.mount->az << "/" << rig.mount->el << " on the way to "
                                      << rig.mount->targetAz << "/" << rig.mount->targetEl;
    }
    EXPECT_GE(turns, 1000);
}

TEST(SafetySettings, SectionsReadWriteAndStayAwayWhileOff)
{
    // [Rotator2] and [Safety2] fill the first entry of rotators, while the top-level safety comes
    // from [Safety1], which is absent here, so it stays all off.
    IniText file("[Controller]\r\nKind=builtin\r\n[Rotator2]\r\nName=VHF\r\n[Safety2]\r\nAzimuthStall=1\r\n"
                 "AzimuthStallSeconds=6\r\nMask=90:10,0:2\r\nTower=north\r\nDutyMinutes=abc\r\n");
    ControllerSettingsRead read = ReadControllerSettings(file);
    EXPECT_FALSE(read.settings.safety.AnyOn());
    ASSERT_EQ(read.settings.rotators.size(), 1u);
    const SafetySettings& vhf = read.settings.rotators[0].safety;
    EXPECT_TRUE(vhf.azimuth.stall);
    EXPECT_EQ(vhf.azimuth.stallSeconds, 6);
    // The mask is kept in azimuth order, whatever order the file gave it in.
    EXPECT_EQ(MaskText(vhf.mask), "0:2,90:10");
    EXPECT_EQ(vhf.tower, "north");
    // A bad DutyMinutes keeps the default of 5 and is reported once as a problem naming the
    // section, key and value.
    EXPECT_EQ(vhf.dutyMinutes, 5);
    ASSERT_EQ(read.problems.size(), 1u);
    EXPECT_NE(read.problems[0].find("[Safety2] DutyMinutes=\"abc\""), std::string::npos) << read.problems[0];

    // Writing it back unchanged adds nothing; the recommended set on the
    // first rotator is its own section.
    const std::string before = file.Content();
    // Takes the new settings and the ones they replace; with both equal, the file is left byte for
    // byte as it was.
    WriteControllerSettings(file, read.settings, read.settings);
    EXPECT_EQ(file.Content(), before);
    ControllerSettings changed = read.settings;
    changed.safety = RecommendedSafety();
    WriteControllerSettings(file, changed, read.settings);
    EXPECT_EQ(ReadControllerSettings(file).settings.safety, RecommendedSafety());
    EXPECT_NE(file.Content().find("[Safety1]\r\nAzimuthStall=1\r\n"), std::string::npos) << file.Content();
    // A rotator that goes takes its protections along.
    ControllerSettings fewer = changed;
    fewer.rotators.clear();
    WriteControllerSettings(file, fewer, changed);
    EXPECT_EQ(file.Content().find("[Safety2]"), std::string::npos) << file.Content();
}

}  // namespace
}  // namespace virelo
