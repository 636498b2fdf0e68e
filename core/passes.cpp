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
    const Sky sky(satellite, observer, from, options.refraction);
    const PassFinder finder(sky, options.minElevationDeg);
    const double minElevation = options.minElevationDeg;

    Pass pass;
    Sample aos, best;
    auto finish = [&](const Sample& los, bool upAtEnd) {
        const double lo = std::max(aos.s, best.s - step), hi = std::min(los.s, best.s + step);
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
    }
    for (long k = 1;; ++k) {
        const double s = std::min(static_cast<double>(k) * step, span);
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
        if (up) {
            if (cur.height > best.height) best = cur;
            if (cur.height < 0) {
                finish(finder.Crossing(cur, prev), false);
                up = false;
            }
        } else if (cur.height >= 0) {
            aos = best = finder.Crossing(prev, cur);
            if (cur.height > best.height) best = cur;
            up = true;
        } else if (haveOlder && older.height < prev.height && prev.height > cur.height) {
            // A peak between samples that all stayed below: a short pass may
            // hide there.
            const Sample top = finder.Culmination(older.s, cur.s);
            if (top.height >= 0) {
                aos = finder.Crossing(older, top);
                best = top;
                finish(finder.Crossing(cur, top), false);
            }
        }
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
