#include "core/passes.h"

#include <algorithm>
#include <cmath>

namespace virelo {
namespace {

using Seconds = std::chrono::duration<double>;

constexpr double kCrossingToleranceS = 1e-3;
constexpr double kCulminationToleranceS = 1e-2;
// Elevation given to an instant where the model fails: far below any horizon.
constexpr double kNowhere = -1e9;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180;

// The fastest a satellite can cross the sky of a station, degrees per
// second: while below the minimum elevation, and while above it.
struct AngularSpeedBound {
    double below = HUGE_VAL, above = HUGE_VAL;
};

// From the mean orbit, with margins for what the model adds to it over a
// day or so (short-period terms, drag): the satellite is never nearer the
// Earth's centre than rMin nor faster against the turning Earth than vMax,
// and the line of sight turns at most at vMax / range.
AngularSpeedBound SpeedBound(const Sgp4& satellite, const Observer& observer, double minElevationDeg)
{
    constexpr double kMu = 398600.8, kEarthRadius = 6378.135, kEarthTurn = 7.292115e-5;  // km^3/s^2, km, rad/s
    const MeanElements& e = satellite.Elements();
    AngularSpeedBound bound;
    if (!(e.meanMotion > 0) || !(e.eccentricity >= 0) || e.eccentricity >= 1) return bound;
    const double n = e.meanMotion / 60.0;  // rad/s
    const double a = std::cbrt(kMu / (n * n));
    const double rMin = a * (1 - e.eccentricity) * 0.97 - 30;
    const double rMax = a * (1 + e.eccentricity) * 1.03 + 30;
    const Vec3 o = ObserverPosition(observer);
    const double ro = std::sqrt(o.x * o.x + o.y * o.y + o.z * o.z);
    if (rMin < kEarthRadius || rMin <= ro + 50) return bound;
    const double vMax = 1.1 * std::sqrt(kMu * (2 / rMin - 1 / rMax)) + kEarthTurn * rMax;
    // The nearest a point at least rMin from the centre is while seen below
    // `elevation` from the station (geocentric, with room for the geodetic
    // vertical and refraction).
    const double elevation = std::min(90.0, minElevationDeg + 1.0) * kDegree;
    const double cosE = std::cos(elevation), sinE = std::sin(elevation);
    const double rangeBelow = std::sqrt(rMin * rMin - ro * ro * cosE * cosE) - ro * sinE;
    bound.below = vMax / rangeBelow / kDegree;
    bound.above = vMax / (rMin - ro) / kDegree;
    return bound;
}

UtcTime After(UtcTime start, double seconds)
{
    return start + std::chrono::duration_cast<UtcTime::duration>(Seconds(seconds));
}

// The sky of one station, at seconds after a fixed start.
class Sky {
public:
    Sky(const Sgp4& satellite, const Observer& observer, UtcTime start, Refraction refraction)
        : satellite_(satellite),
          observer_(observer),
          refraction_(refraction),
          minutes0_(MinutesBetween(satellite.Elements().epoch, start)),
          julianDate0_(JulianDate(start))
    {
    }

    Look At(double seconds) const
    {
        Look look;
        ++evaluations_;
        const Sgp4State s = satellite_.Propagate(minutes0_ + seconds / 60, resume_);
        look.error = s.error;
        if (s.error == Sgp4Error::None)
            look.angles = LookAnglesFrom(
                observer_, TemeToEarthFixed(s.position, s.velocity, julianDate0_ + seconds / 86400), refraction_);
        return look;
    }

    std::size_t Evaluations() const { return evaluations_; }

private:
    const Sgp4& satellite_;
    Observer observer_;
    Refraction refraction_;
    double minutes0_, julianDate0_;
    // Bookkeeping of a search on one thread, not part of the sky.
    mutable Sgp4::Resume resume_;
    mutable std::size_t evaluations_ = 0;
};

struct Sample {
    double s = 0;
    double height = 0;  // elevation above the chosen minimum
    double azimuth = 0;
};

class PassFinder {
public:
    PassFinder(const Sky& sky, double minElevation) : sky_(sky), minElevation_(minElevation) {}

    // False when the model fails there.
    bool Take(double s, Sample& out) const
    {
        const Look look = sky_.At(s);
        if (look.error != Sgp4Error::None) return false;
        out = {s, look.angles.elevationDeg - minElevation_, look.angles.azimuthDeg};
        return true;
    }

    Sample Probe(double s) const
    {
        Sample out{s, kNowhere, 0};
        Take(s, out);
        return out;
    }

    // The crossing between a sample below and one at or above the minimum
    // (either order).
    Sample Crossing(Sample a, Sample b) const
    {
        const bool rising = a.height < 0;
        while (std::fabs(b.s - a.s) > kCrossingToleranceS) {
            const Sample m = Probe(0.5 * (a.s + b.s));
            if ((m.height < 0) == rising)
                a = m;
            else
                b = m;
        }
        return b;
    }

    // The highest point within [lo, hi], where the elevation has one peak.
    Sample Culmination(double lo, double hi) const
    {
        const double inv = (std::sqrt(5.0) - 1) / 2;
        Sample c = Probe(hi - inv * (hi - lo)), d = Probe(lo + inv * (hi - lo));
        while (hi - lo > kCulminationToleranceS) {
            if (c.height >= d.height) {
                hi = d.s;
                d = c;
                c = Probe(hi - inv * (hi - lo));
            } else {
                lo = c.s;
                c = d;
                d = Probe(lo + inv * (hi - lo));
            }
        }
        // The ends themselves may be the highest (a pass cut by the search
        // window).
        Sample best = c.height >= d.height ? c : d;
        for (double s : {lo, hi}) {
            const Sample e = Probe(s);
            if (e.height > best.height) best = e;
        }
        return best;
    }

private:
    const Sky& sky_;
    double minElevation_;
};

}  // namespace

PassSearch FindPasses(const Sgp4& satellite, const Observer& observer, UtcTime from, UtcTime to,
                      const PassOptions& options)
{
    PassSearch out;
    const double span = Seconds(to - from).count();
    if (!(span > 0)) return out;
    const double step = std::max<double>(1, static_cast<double>(options.scanStep.count()));
    const AngularSpeedBound bound =
        options.boundedSteps ? SpeedBound(satellite, observer, options.minElevationDeg) : AngularSpeedBound{};
    // The next sample after one `height` degrees from the minimum: a plain
    // step, or more where the bound rules a crossing out (with a fifth to
    // spare).
    auto stepAfter = [&](double height) {
        const double speed = height < 0 ? bound.below : bound.above;
        return std::clamp(0.8 * std::fabs(height) / speed, step, 6 * 3600.0);
    };
    const Sky sky(satellite, observer, from, options.refraction);
    const PassFinder finder(sky, options.minElevationDeg);
    const double minElevation = options.minElevationDeg;

    Pass pass;
    Sample aos, best;
    // The samples either side of the best one so far.
    double bestBefore = 0, bestAfter = HUGE_VAL;
    auto finish = [&](const Sample& los, bool upAtEnd) {
        const double lo = std::max(aos.s, options.boundedSteps ? bestBefore : best.s - step);
        const double hi = std::min(los.s, options.boundedSteps ? bestAfter : best.s + step);
        const Sample top = finder.Culmination(lo, hi);
        const Sample peak = top.height >= best.height ? top : best;
        pass.aos = After(from, aos.s);
        pass.aosAzimuthDeg = aos.azimuth;
        pass.culmination = After(from, peak.s);
        pass.maxElevationDeg = peak.height + minElevation;
        pass.culminationAzimuthDeg = peak.azimuth;
        pass.los = After(from, los.s);
        pass.losAzimuthDeg = los.azimuth;
        pass.upAtEnd = upAtEnd;
        out.passes.push_back(pass);
        pass = Pass();
    };

    Sample prev, older;
    if (!finder.Take(0, prev)) {
        out.error = sky.At(0).error;
        out.errorTime = from;
        return out;
    }
    bool up = prev.height >= 0, haveOlder = false;
    if (up) {
        pass.upAtStart = true;
        aos = best = prev;
        bestBefore = 0;
        bestAfter = HUGE_VAL;
    }
    // The step before the last sample was longer than a plain one.
    bool longStep = false;
    for (long k = 1;; ++k) {
        const double s = options.boundedSteps ? std::min(prev.s + stepAfter(prev.height), span)
                                              : std::min(static_cast<double>(k) * step, span);
        const bool cancelled = options.cancel && options.cancel->load(std::memory_order_relaxed);
        if (cancelled || sky.Evaluations() >= options.maxEvaluations) {
            out.stop = cancelled ? PassSearchStop::Cancelled : PassSearchStop::Budget;
            out.stopTime = After(from, prev.s);
            if (up) finish(prev, true);
            break;
        }
        Sample cur;
        if (!finder.Take(s, cur)) {
            out.error = sky.At(s).error;
            out.errorTime = After(from, s);
            if (up) finish(prev, true);
            break;
        }
        if (bestAfter == HUGE_VAL && cur.s > best.s) bestAfter = cur.s;
        auto newBest = [&](const Sample& b, double before) {
            best = b;
            bestBefore = before;
            bestAfter = HUGE_VAL;
        };
        if (up) {
            if (cur.height > best.height) newBest(cur, prev.s);
            if (cur.height < 0) {
                finish(finder.Crossing(cur, prev), false);
                up = false;
            }
        } else if (cur.height >= 0) {
            newBest(finder.Crossing(prev, cur), prev.s);
            aos = best;
            bestAfter = cur.s;
            if (cur.height > best.height) newBest(cur, prev.s);
            up = true;
        } else if (haveOlder && older.height < prev.height && prev.height > cur.height) {
            // A peak between samples that all stayed below: a short pass may
            // hide there. After a long step, only near the last sample: the
            // bound kept the elevation below all the way before it.
            const bool longNext = cur.s - prev.s > step + 1e-9;
            const Sample top = finder.Culmination(longStep ? std::max(older.s, prev.s - step) : older.s,
                                                  longNext ? prev.s + step : cur.s);
            if (top.height >= 0) {
                aos = finder.Crossing(older, top);
                newBest(top, aos.s);
                bestAfter = cur.s;
                finish(finder.Crossing(cur, top), false);
            }
        }
        longStep = cur.s - prev.s > step + 1e-9;
        older = prev;
        prev = cur;
        haveOlder = true;
        if (s >= span) {
            if (up) finish(cur, true);
            break;
        }
    }
    return out;
}

std::vector<TrackPoint> PassTrack(const Sgp4& satellite, const Observer& observer, const Pass& pass,
                                  std::chrono::milliseconds step, Refraction refraction)
{
    std::vector<TrackPoint> track;
    const double length = Seconds(pass.los - pass.aos).count();
    const double stepS = std::chrono::duration<double>(step).count();
    if (!(length >= 0) || !(stepS > 0)) return track;
    const Sky sky(satellite, observer, pass.aos, refraction);
    for (long k = 0;; ++k) {
        const double s = std::min(static_cast<double>(k) * stepS, length);
        const Look look = sky.At(s);
        if (look.error != Sgp4Error::None) break;
        track.push_back({After(pass.aos, s), look.angles.azimuthDeg, look.angles.elevationDeg});
        if (s >= length) break;
    }
    return track;
}

}  // namespace virelo
