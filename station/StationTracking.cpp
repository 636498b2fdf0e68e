/*
 * Builds what tracking needs from the operator's choice and runs it on a timer. MakeTrackingTarget
 * turns a TrackingChoice into a name and a function giving azimuth and elevation at a moment; for
 * a satellite it also adds a fault check and a pass query. TrackingChoiceFromSettings builds that
 * choice from the settings and reads the element file for a satellite. StationTracking::Start
 * wraps the target in a SessionTracker that drives the given RotatorSession, and the timer calls
 * Tick until the tracker stops being active or Stop is called. The tracker gets its passes through
 * PassesFor, which answers from the PassWorker's last result or asks the worker for a new search.
 */
#include "station/StationTracking.h"

#include "core/cp1251.h"
#include "core/element_formats.h"
#include "core/sgp4.h"
#include "platform/Ephemeris.h"
#include "platform/RegularFile.h"

#include <QTimer>

namespace virelo {

namespace {

using namespace std::chrono_literals;

// Period of the tick that moves the tracker on: five ticks a second.
constexpr int kTrackingTickMs = 200;
// How far the path of the Moon or the Sun is drawn, and how finely.
constexpr auto kBodyPathSpan = 24h;
// With a 24 h span and a 10 min step, a path holds 145 points: the start plus 144 steps, because
// the loop includes the end.
constexpr auto kBodyPathStep = 10min;
// A list of passes that holds none ahead says "none in the next day" only
// if it was searched from no earlier than this before.
constexpr auto kFreshPassList = 1min;
// The element file named in the settings: the whole public catalogue with
// names is about 5 MB.
constexpr qint64 kMaxTleFile = static_cast<qint64>(kMaxElementFileBytes);

// Holds the model with its resume state, so successive calls continue from the previous state.
struct Satellite {
    explicit Satellite(const Tle& set) : model(set) {}
    Sgp4 model;
    Sgp4::Resume resume;  // one thread only: the one that owns the target
};

}  // namespace

// Compares exactly every field that places the object. Element sets are compared by name,
// catalogue number, epoch and both lines. Two absent sets are equal; one absent and one present
// differ.
bool SameChoice(const TrackingChoice& a, const TrackingChoice& b)
{
    const auto sameSet = [](const std::optional<Tle>& x, const std::optional<Tle>& y) {
        if (!x || !y) return !x && !y;
        return x->name == y->name && x->catalogNumber == y->catalogNumber && x->epoch == y->epoch &&
               x->line1 == y->line1 && x->line2 == y->line2;
    };
    return a.object == b.object && sameSet(a.tle, b.tle) && a.station.lat == b.station.lat &&
           a.station.lon == b.station.lon && a.height == b.height && a.refraction == b.refraction &&
           a.minElevation == b.minElevation;
}

std::string TleSetName(const Tle& tle)
{
    // A set without a name gets the catalogue number, so 25544 gives "№ 25544". The same text is
    // what TrackingChoiceFromSettings matches settings.trackSatellite against.
    return tle.name.empty() ? "№ " + std::to_string(tle.catalogNumber) : QuoteExcerpt(tle.name);
}

TrackingTarget MakeTrackingTarget(const TrackingChoice& choice)
{
    TrackingTarget target;
    const bool refracted = choice.refraction;
    // A Satellite choice without elements also takes this branch, and since its object is not Sun
    // it is tracked as the Moon.
    if (choice.object != TrackedObject::Satellite || !choice.tle) {
        const bool moon = choice.object != TrackedObject::Sun;
        const ObserverSite site{choice.station, choice.height};
        target.name = moon ? "Луна" : "Солнце";
        // Site, body and refraction are captured by value, so the target does not depend on
        // `choice` once it is returned.
        target.track = [site, moon, refracted](TrackTime t) {
            const EphemerisOptions options{.refraction = refracted};
            const SkyPosition p = moon ? MoonPosition(t, site, options) : SunPosition(t, site, options);
            return AzEl{p.azimuth, p.elevation};
        };
        // The path is built by calling the track function at each step, so it uses the same
        // refraction setting.
        target.path = [track = target.track](TrackTime from) {
            std::vector<AzEl> path;
            for (TrackTime t = from; t <= from + kBodyPathSpan; t += kBodyPathStep) path.push_back(track(t));
            return path;
        };
        return target;
    }
    const Tle& tle = *choice.tle;
    // Shared so that track and fault, and any copy of the target, work on one model and one resume
    // state.
    const auto satellite = std::make_shared<Satellite>(tle);
    const Observer observer = ObserverAt(choice.station, choice.height);
    const Refraction refraction = refracted ? Refraction::Standard : Refraction::Off;
    target.name = TleSetName(tle);
    target.track = [satellite, observer, refraction](TrackTime t) {
        const Look look = LookAt(satellite->model, observer, t, refraction, &satellite->resume);
        // A satellite the model cannot place is below every horizon.
        if (look.error != Sgp4Error::None) return AzEl{0, -90};
        return AzEl{look.angles.azimuthDeg, look.angles.elevationDeg};
    };
    // Only the error matters here, so refraction is off. The call still advances the shared resume
    // state.
    target.fault = [satellite, observer](TrackTime t) {
        const Sgp4Error error = LookAt(satellite->model, observer, t, Refraction::Off, &satellite->resume).error;
        if (error == Sgp4Error::None) return std::string();
        return "положение не рассчитывается: " + std::string(Sgp4ErrorText(error)) + ". Загрузите свежий файл TLE.";
    };
    // The query's start time is left for PassesFor to fill in at each request.
    PassQuery& query = target.query.emplace();
    query.tle = tle;
    query.observer = observer;
    query.options.minElevationDeg = choice.minElevation;
    query.options.refraction = refraction;
    return target;
}

std::optional<TrackingChoice> TrackingChoiceFromSettings(const ControllerSettings& settings, std::string* problem)
{
    TrackingChoice choice;
    // `problem` is written on every failure, so it must not be null.
    if (!LocatorToLatLon(settings.locator, choice.station)) {
        *problem = "не задан QTH-локатор станции";
        return std::nullopt;
    }
    choice.object = settings.trackObject;
    choice.height = settings.stationHeight;
    choice.refraction = settings.trackRefraction;
    choice.minElevation = settings.trackMinElevation;
    // The Moon and the Sun need no element file.
    if (choice.object != TrackedObject::Satellite) return choice;
    if (settings.tleFile.empty()) {
        *problem = "не указан файл элементов орбит ([Tracking] TleFile)";
        return std::nullopt;
    }
    const RegularFileRead read = ReadRegularFile(QString::fromStdString(settings.tleFile), kMaxTleFile);
    if (read.result != RegularFileRead::Result::Read) {
        *problem = "файл элементов орбит «" + QuoteExcerpt(settings.tleFile) + "» не читается" +
                   (read.error.isEmpty() ? std::string() : ": " + read.error.toStdString());
        return std::nullopt;
    }
    const ElementFile parsed =
        ParseElementFile(std::string_view(read.bytes.constData(), static_cast<std::size_t>(read.bytes.size())));
    // The first set whose shown name matches wins, and later sets with the same name are ignored.
    for (const Tle& set : parsed.sets)
        if (TleSetName(set) == settings.trackSatellite) {
            choice.tle = set;
            return choice;
        }
    *problem = "спутника «" + QuoteExcerpt(settings.trackSatellite) + "» нет в файле «" +
               QuoteExcerpt(settings.tleFile) + "»";
    return std::nullopt;
}

// Runs on the system clock by default; SetClock replaces it.
StationTracking::StationTracking(RotatorSession& session, QObject* parent)
    : QObject(parent),
      session_(session),
      clock_([] { return std::chrono::system_clock::now(); }),
      timer_(new QTimer(this)),
      worker_(new PassWorker(this))
{
    timer_->setInterval(kTrackingTickMs);
    connect(timer_, &QTimer::timeout, this, &StationTracking::Tick);
}

StationTracking::~StationTracking() = default;

std::optional<std::string> StationTracking::Start(const TrackingChoice& choice, const RotatorRates& rates,
                                                  const TrackingSettings& settings, bool parkAfterLos)
{
    TrackingTarget target = MakeTrackingTarget(choice);
    // The fault is checked before anything is replaced, so a target that cannot be placed leaves
    // any running tracking as it was.
    if (target.fault)
        if (std::string fault = target.fault(clock_()); !fault.empty()) return target.name + ": " + fault;
    std::function<std::optional<std::vector<VisibleSpan>>(TrackTime)> passes;
    // Only a satellite has a query; for the Moon or the Sun, `passes` stays empty.
    if (target.query) passes = [this, query = *target.query](TrackTime from) { return PassesFor(query, from); };
    // Any old tracker is dropped without `ended` being emitted for it.
    tracker_.reset();
    name_ = target.name;
    tracker_ = std::make_unique<SessionTracker>(session_, TrackTarget{target.track, passes}, rates, settings,
                                                parkAfterLos);
    timer_->start();
    emit started();
    // Ticks at once so the rotator does not wait a full period. This tick may end tracking, which
    // emits `ended` right after `started`.
    Tick();
    return std::nullopt;
}

std::optional<std::string> StationTracking::Stop()
{
    // Without tracking there is nothing to stop, and no signal is emitted.
    if (!tracker_) return std::nullopt;
    // Read before the tracker is destroyed: STOP goes to the session only if the tracker was still
    // active.
    const bool wasActive = tracker_->Active();
    tracker_.reset();
    timer_->stop();
    // Listeners learn of the end even when sending STOP then throws. The exception's text becomes
    // the return value.
    emit ended(TrackerEnd::None);
    if (!wasActive) return std::nullopt;
    try {
        session_.Stop();
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

void StationTracking::Tick()
{
    if (!tracker_) return;
    tracker_->Tick(clock_());
    if (!tracker_->Active()) {
        // The reason is read before the tracker is destroyed. No `ticked` is emitted on the tick
        // that ends it.
        const TrackerEnd why = tracker_->End();
        tracker_.reset();
        timer_->stop();
        emit ended(why);
        return;
    }
    emit ticked();
}

bool StationTracking::Searching() const { return worker_->Busy(PassWorker::Tracked); }

std::optional<std::vector<VisibleSpan>> StationTracking::PassesFor(const PassQuery& query, TrackTime from)
{
    const std::string key = query.Key();
    // The worker's answer is used only if it is for the same query key and was searched from no
    // later than `from`. Only spans whose LOS is still ahead are kept.
    if (const auto answer = worker_->Answer(PassWorker::Tracked); answer && answer->key == key && answer->from <= from) {
        std::vector<VisibleSpan> ahead;
        for (const VisibleSpan& span : answer->spans)
            if (span.los > from) ahead.push_back(span);
        // An empty list counts as "no pass ahead" only while fresh. For example, a list searched
        // at 12:00 that is empty at 12:00:30 is returned, but at 12:02 a new search is asked for.
        if (!ahead.empty() || from - answer->from <= kFreshPassList) return ahead;
    }
    // At most one search per key is requested at a time. Returning nothing tells the tracker that
    // the passes are not known yet.
    if (!worker_->Pending(PassWorker::Tracked, key)) {
        PassQuery fresh = query;
        fresh.from = from;
        worker_->Request(PassWorker::Tracked, std::move(fresh));
    }
    return std::nullopt;
}

}  // namespace virelo
