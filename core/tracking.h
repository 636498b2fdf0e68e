#pragma once

// Pointing an azimuth/elevation rotator at something that moves across the
// sky: a satellite over the passes of its pass list, or the Moon or the Sun
// while they stand high enough. The planner is told the time and where the
// controller stands, and answers what to send it; it never waits or reads a
// clock itself, so a whole pass can be run in a test in no time.
//
// Three rules shape the commands:
//   - during a pass, a new position goes out at most once a period, and only
//     when the wanted one has moved more than the threshold from the last
//     one sent (azimuth compared around the circle, elevation plainly);
//   - before AOS the rotator is sent to the AOS direction at the horizon,
//     early enough for its turn rates from where it stands, plus a margin
//     (the Moon and the Sun: as soon as they are down, unless the rotator
//     parks); after LOS it is stopped, or parked when a park position is
//     set;
//   - how the pass is laid on the controller's range is settled once per
//     pass, before AOS, and kept to LOS (PassWay).
// With look-ahead (TrackingSettings::lookAhead) the first rule changes: a
// rotator that needs seconds to get somewhere is sent where the object will
// be then, so that it points at the object rather than behind it, and turns
// early where the azimuth will swing fast (high passes). The next 90 seconds
// of the path are laid on the controller's range as the pass plan lays them,
// and for points of them the planner works out how far off the antenna would
// be going there at its rates from where it stands (at once, or after
// following a while; for a swing, also by way of the zenith) and following
// after. A command goes out at most once a period, when the antenna would
// otherwise be more than 0.4 of the threshold off before the next period, or
// when the best point lies more than the threshold from the last one sent.
// Of points that keep the antenna within 0.4 of the threshold the latest is
// taken: the antenna waits ahead of the object. It sends more often than the
// plain rule (about once a period during a low-orbit pass) and costs at most
// a few milliseconds a tick.

// Directions in the sky are map azimuths (clockwise from true north, 0..360)
// and elevations 0..90. What goes to the controller is its own mechanical
// azimuth within RotatorLimits (450-degree and -180..180 controllers), and
// elevations up to 180 where the limits allow: past the zenith the antenna
// looks back over it, so (az + 180, 180 - el) points where (az, el) does.

#include "core/rotator.h"

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace virelo {

using TrackTime = std::chrono::system_clock::time_point;


// Where the object stands at a time (map azimuth, elevation).
using SkyTrack = std::function<AzEl(TrackTime)>;

struct VisibleSpan {
    TrackTime aos, los;
    double maxElevation = 0;
};

// How fast the rotator turns, degrees per second on each axis (both turn at
// once). The defaults are those of the common Yaesu G-5500.
struct RotatorRates {
    double azimuth = 6.0;
    double elevation = 2.5;
};

struct TrackingSettings {
    std::chrono::milliseconds period{1000};
    double threshold = 2.0;  // degrees
    // How long before AOS the rotator should already stand at the AOS
    // position, beyond the time it needs to get there.
    std::chrono::seconds margin{30};
    // The Moon and the Sun count as up while at least this high.
    double minimumElevation = 0;
    // After LOS the rotator goes here (controller az/el) instead of stopping.
    std::optional<AzEl> parkPosition;
    // The Moon and the Sun: how far ahead a rise is searched for.
    std::chrono::hours searchSpan{36};
    // Command where the object will be when the antenna gets there, from
    // where the controller stands and the rates (RotatorRates), instead of
    // where it is now. Off, or with a rate not above zero, the plain rule
    // above holds.
    bool lookAhead = false;
};

// How a pass is laid on the controller's azimuth range.
enum class PassWay {
    // The controller gets the azimuths it would get for these directions
    // outside a pass.
    Normal,
    // The pass runs through the overlap beyond one turn (controller
    // azimuths outside 0..360), on the side (PassPlan::side) that keeps it
    // off the stops.
    Overlap,
    // The whole pass at az +- 180, el 180 - el: an elevation range to 180
    // lets the azimuth keep clear of the stop the pass would cross.
    Flipped,
    // No way keeps the pass off a stop: the rotator follows as well as it
    // can, going the long way round where the path crosses the stop.
    CrossesStop,
};

struct PassPlan {
    VisibleSpan pass;
    PassWay way = PassWay::Normal;
    // Where the controller waits for AOS: the AOS azimuth at the horizon, in
    // controller terms (for Flipped: az +- 180 at elevation 180).
    AzEl start;
    // The map azimuth at AOS, 0..360.
    double aosAzimuth = 0;
    // The controller starts at the AOS azimuth (+ 180 when flipped, taken
    // into 0..360) plus side * 360: 1 is the "az + 360" side of a 450-degree
    // controller.
    int side = 0;
    // CrossesStop: when the long way round begins, and how high the object
    // stands then.
    std::optional<TrackTime> crossingAt;
    double crossingElevation = 0;
};

// Lays a pass on the controller's range. `heading` is the controller azimuth
// now, when known: of equally good sides the nearer is taken.
PassPlan PlanPass(const SkyTrack& track, const VisibleSpan& pass, const RotatorLimits& limits,
                  std::optional<double> heading);

// The next time the object stands at least `minimumElevation` high, from
// `from` (which is AOS when it is up already) up to `span` ahead; LOS is when
// it sinks below again, or `span` after AOS if it stays up. Nothing when it
// does not rise within the span.
std::optional<VisibleSpan> NextVisibility(const SkyTrack& track, TrackTime from, double minimumElevation,
                                   std::chrono::seconds span);

// PointingOf (core/rotator.h) says where an antenna at a controller
// position points.

enum class TrackPhase {
    Waiting,      // for the time to set off to the next AOS position
    Positioning,  // sent to the AOS position; waiting there for AOS
    Tracking,     // between AOS and LOS
    Finished,     // after the last pass of the list
    NotVisible,   // the Moon or the Sun does not rise within the search span
};

struct TrackCommand {
    enum class Kind {
        None,  // nothing to send now
        Turn,  // send `controller`
        Stop,  // stop the rotator (LOS)
        Park,  // send `controller`, the park position (LOS)
    };
    Kind kind = Kind::None;
    // Turn and Park: what the controller is sent, and where the antenna
    // then points (PointingOf), for the window to show.
    AzEl controller;
    AzEl pointing;
};

class TrackingPlanner {
public:
    // A satellite over these passes, in time order; passes already over
    // when the first tick comes are skipped.
    TrackingPlanner(SkyTrack track, std::vector<VisibleSpan> passes, const RotatorLimits& limits,
                    const RotatorRates& rates, const TrackingSettings& settings);
    // The Moon or the Sun: each stretch above settings.minimumElevation is
    // a pass, found from the track; between them the rotator waits at the
    // next rise (or stands parked, with a park position, until it is time
    // to go there).
    TrackingPlanner(SkyTrack track, const RotatorLimits& limits, const RotatorRates& rates,
                    const TrackingSettings& settings);

    // What to send at `now`, given where the controller stands (controller
    // azimuth and elevation; nothing when it has not reported). Call at
    // least once a period; calls may come at any rate.
    TrackCommand Tick(TrackTime now, std::optional<AzEl> controller);

    TrackPhase Phase() const { return phase_; }
    // The pass under way or next; nullptr when there is none.
    const PassPlan* CurrentPlan() const { return plan_ ? &*plan_ : nullptr; }
    // LOS has passed and the stop or park after it waits for the period.
    bool EndPending() const { return endPending_; }

private:
    bool NextPlan(TrackTime now, std::optional<AzEl> controller);
    // The look-ahead's command during a pass, or nothing to send now.
    std::optional<AzEl> LookAhead(TrackTime now, std::optional<AzEl> controller);
    AzEl ToController(AzEl sky);
    TrackCommand Send(TrackCommand::Kind kind, AzEl controller, TrackTime now);
    bool PeriodElapsed(TrackTime now) const;
    // When to set off for the AOS position from where the controller stands.
    TrackTime SetOffTime(const PassPlan& plan, std::optional<AzEl> controller) const;

    SkyTrack track_;
    std::vector<VisibleSpan> passes_;
    bool followVisibility_;
    RotatorLimits limits_;
    RotatorRates rates_;
    TrackingSettings settings_;

    std::size_t nextPass_ = 0;
    std::optional<PassPlan> plan_;
    TrackPhase phase_ = TrackPhase::Waiting;
    std::optional<TrackTime> lastSent_;
    std::optional<AzEl> lastCommanded_;
    double followAzimuth_ = 0;  // controller azimuth of the last wanted position
    bool endPending_ = false;   // LOS passed: stop or park
    TrackTime searchAgain_{};
    bool parked_ = false;
};

}  // namespace virelo
