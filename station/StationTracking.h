#pragma once

// Tracking the Moon, the Sun or a satellite with the first rotator, in the
// station: it goes on while the tracking window is closed, and a station
// without windows takes it up again when it starts. The tracking window is
// a view: it offers the choices, starts and stops, and shows what the
// tracker does.

#include "core/controller_settings.h"
#include "core/locator.h"
#include "core/observer.h"
#include "core/tle.h"
#include "core/tracker.h"
#include "platform/PassWorker.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTimer;

namespace virelo {

// What is to be tracked, as the operator chose it.
struct TrackingChoice {
    TrackedObject object = TrackedObject::Moon;
    std::optional<Tle> tle;  // a satellite's elements
    LatLon station;
    double height = 0;  // metres
    bool refraction = false;
    double minElevation = 0;  // degrees, for a satellite's passes
};

// Two choices place the same object for the same station.
bool SameChoice(const TrackingChoice& a, const TrackingChoice& b);

// An object placed in the sky for a station. A satellite's model is kept
// from one moment to the next (its deep-space state resumes).
struct TrackingTarget {
    std::string name;
    SkyTrack track;
    // A satellite's passes: how the worker finds them.
    std::optional<PassQuery> query;
    // The Moon or the Sun: where it goes across the sky from a time on.
    std::function<std::vector<AzEl>(TrackTime)> path;
    // Why the object cannot be placed at a moment (a decayed satellite);
    // empty when it can.
    std::function<std::string(TrackTime)> fault;
};
TrackingTarget MakeTrackingTarget(const TrackingChoice& choice);

// "ISS (ZARYA)", or "№ 25544" for a set without a name.
std::string TleSetName(const Tle& tle);

// The choice the settings hold: the station's locator, the object, for a
// satellite its set read from the settings' file. Nothing, and why, when
// they do not say what to track.
std::optional<TrackingChoice> TrackingChoiceFromSettings(const ControllerSettings& settings, std::string* problem);

class StationTracking : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<TrackTime()>;

    StationTracking(RotatorSession& session, QObject* parent = nullptr);
    ~StationTracking() override;

    // The time tracking lives by: the system clock, or a test's.
    void SetClock(Clock clock) { clock_ = std::move(clock); }
    TrackTime Now() const { return clock_(); }

    // Starts tracking; the reason, in words, when it cannot.
    std::optional<std::string> Start(const TrackingChoice& choice, const RotatorRates& rates,
                                     const TrackingSettings& settings, bool parkAfterLos);
    // Ends the tracking and stops the rotator it was turning. Returns why
    // STOP could not be sent, or nothing.
    std::optional<std::string> Stop();
    // Moves the tracking on: the timer calls it, a test after moving its clock.
    void Tick();

    bool Active() const { return tracker_ != nullptr; }
    const SessionTracker* Tracker() const { return tracker_.get(); }
    const std::string& Name() const { return name_; }
    // Passes are being searched for the tracker.
    bool Searching() const;

signals:
    void started();
    // Tracking ended by itself (the operator turned the antenna, no pass
    // ahead) or by Stop.
    void ended(virelo::TrackerEnd why);
    void ticked();

private:
    std::optional<std::vector<VisibleSpan>> PassesFor(const PassQuery& query, TrackTime from);

    RotatorSession& session_;
    Clock clock_;
    QTimer* timer_;
    PassWorker* worker_;
    std::unique_ptr<SessionTracker> tracker_;
    std::string name_;
};

}  // namespace virelo
