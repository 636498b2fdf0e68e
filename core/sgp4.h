#pragma once

// The SGP4 orbit model (and SDP4, its deep-space branch for periods of 225
// minutes and more), which turns the mean elements of a TLE into a position
// and velocity. Element sets are fitted with this very model, so only it
// reproduces them to the kilometre.
//
// Written from Hoots & Roehrich, "Models for Propagation of NORAD Element
// Sets" (Spacetrack Report No. 3, 1980), with the corrections collected by
// Vallado, Crawford, Hujsak & Kelso, "Revisiting Spacetrack Report #3"
// (AIAA 2006-6753): WGS-72 constants, the "improved" operation mode (sidereal
// time of the epoch from the IAU 1982 formula, no forced quadrant fixes of
// the node), the Lyddane form of the lunar-solar periodics below 0.2 rad of
// inclination, and resonance integration restarted from the epoch.
//
// Output is in the True Equator Mean Equinox frame of the moment (TEME):
// kilometres and kilometres per second.

#include "core/tle.h"

namespace virelo {

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

// Mean elements at epoch, in the model's units.
struct MeanElements {
    UtcTime epoch;
    double bstar = 0;        // drag term, per earth radius
    double inclination = 0;  // radians
    double raan = 0;         // right ascension of the ascending node, radians
    double eccentricity = 0;
    double argPerigee = 0;   // radians
    double meanAnomaly = 0;  // radians
    double meanMotion = 0;   // radians per minute, as a TLE gives it
    // The epoch came as a calendar date and time (OMM), not as a day of the
    // year. The reference implementation then takes the days of the
    // lunar-solar terms from 1949 exactly, where for a two-line set it goes
    // through a Julian date (about 20 us coarser); a deep-space orbit near
    // its perigee shows the difference in millimetres, so both are kept.
    bool calendarEpoch = false;
};

MeanElements ElementsOf(const Tle& tle);

// The published error codes keep their numbers; 5 (sub-orbital elements at
// epoch) was withdrawn and is not produced.
enum class Sgp4Error {
    None = 0,
    MeanEccentricity = 1,       // mean eccentricity left -0.001..1 (drag, or bad elements)
    MeanMotion = 2,             // mean motion fell to zero or below
    PerturbedEccentricity = 3,  // eccentricity left 0..1 with the lunar-solar periodics
    SemiLatusRectum = 4,        // the osculating orbit has no real shape
    Decayed = 6,                // the position lies inside the Earth
    BadInput = 100,             // elements or time not finite, or time beyond kMaxPropagationMinutes
};

// For the operator: "спутник сошёл с орбиты / the satellite has decayed".
const char* Sgp4ErrorText(Sgp4Error error);

// Beyond about 19 years from the epoch the model means nothing; the bound
// also keeps the resonance integration finite.
inline constexpr double kMaxPropagationMinutes = 1e7;

struct Sgp4State {
    Sgp4Error error = Sgp4Error::None;
    // Valid when error is None; for Decayed they are still the model's
    // (underground) answer. Otherwise zero.
    Vec3 position;  // TEME, km
    Vec3 velocity;  // TEME, km/s
};

// Greenwich mean sidereal angle (IAU 1982) at a Julian date taken as UT1,
// radians 0..2pi. The model uses it at the epoch; look angles use it to turn
// TEME into Earth-fixed coordinates.
double GreenwichSiderealAngle(double julianDateUt1);

class Sgp4 {
public:
    explicit Sgp4(const MeanElements& elements);
    explicit Sgp4(const Tle& tle) : Sgp4(ElementsOf(tle)) {}

    // Position and velocity `minutes` after the epoch (negative: before).
    // Pure: the same call gives the same answer, from any thread.
    Sgp4State Propagate(double minutes) const;
    Sgp4State At(UtcTime t) const { return Propagate(MinutesBetween(elements_.epoch, t)); }

    // Where the resonance integration of a deep-space model last stood. The
    // integration runs from the epoch in half-day steps, so elements years
    // old cost thousands of steps a call; a caller that propagates one model
    // at many nearby times (a pass search, a tracker) keeps one of these and
    // each call goes on from the step before the last one reached, through
    // the very same steps, to the very same answer. Belongs to one thread;
    // handed to another model it is ignored.
    struct Resume {
        const Sgp4* model = nullptr;
        double time = 0;  // minutes from the epoch, a whole number of steps
        double meanLongitude = 0, meanMotion = 0;
    };
    Sgp4State Propagate(double minutes, Resume& resume) const;
    Sgp4State At(UtcTime t, Resume& resume) const { return Propagate(MinutesBetween(elements_.epoch, t), resume); }

    const MeanElements& Elements() const { return elements_; }
    bool DeepSpace() const { return deep_; }
    enum class Resonance { None, Synchronous, HalfDay };
    Resonance ResonanceKind() const { return resonance_.kind; }

private:
    struct Secular;
    void InitNearEarth();
    void InitDeepSpace();
    Sgp4State PropagateFrom(double t, Resume* resume) const;
    void DeepSecular(double t, double& e, double& incl, double& node, double& argp, double& m, double& n,
                     Resume* resume) const;
    void LunarSolarPeriodics(double t, double& e, double& incl, double& node, double& argp, double& m) const;

    MeanElements elements_;
    Sgp4Error initError_ = Sgp4Error::None;
    bool deep_ = false;
    bool simplified_ = false;  // perigee below 220 km: drag kept to first order

    // Recovered (Brouwer) mean motion and semi-major axis, earth radii.
    double n0_ = 0, a0_ = 0;
    double cosI_ = 0, sinI_ = 0, eta_ = 0;
    double con41_ = 0, x1mth2_ = 0, x7thm1_ = 0;
    // Drag.
    double c1_ = 0, c4_ = 0, c5_ = 0, d2_ = 0, d3_ = 0, d4_ = 0;
    double t2cof_ = 0, t3cof_ = 0, t4cof_ = 0, t5cof_ = 0;
    double omgcof_ = 0, xmcof_ = 0, delmo_ = 0, sinM0_ = 0, nodecf_ = 0;
    // Secular rates from the zonal harmonics, radians per minute.
    double mdot_ = 0, argpdot_ = 0, nodedot_ = 0;
    // Long-period coefficients of J3.
    double xlcof_ = 0, aycof_ = 0;
    double gsto_ = 0;  // sidereal angle at epoch

    // Lunar-solar: periodic coefficients of one body, and the mean longitude
    // of its orbit at epoch.
    struct BodyPeriodics {
        double e2 = 0, e3 = 0, i2 = 0, i3 = 0, l2 = 0, l3 = 0, l4 = 0;
        double gh2 = 0, gh3 = 0, gh4 = 0, h2 = 0, h3 = 0;
        double meanAnomaly0 = 0, meanMotion = 0, eccentricity = 0;
    };
    BodyPeriodics sun_, moon_;
    // Lunar-solar secular rates, radians (or eccentricity) per minute.
    double dedt_ = 0, didt_ = 0, dmdt_ = 0, domdt_ = 0, dnodt_ = 0;

    struct ResonanceTerms {
        Resonance kind = Resonance::None;
        double del1 = 0, del2 = 0, del3 = 0;  // synchronous
        double d2201 = 0, d2211 = 0, d3210 = 0, d3222 = 0, d4410 = 0;
        double d4422 = 0, d5220 = 0, d5232 = 0, d5421 = 0, d5433 = 0;  // half-day
        double xfact = 0, xlamo = 0;
    };
    ResonanceTerms resonance_;
};

}  // namespace virelo
