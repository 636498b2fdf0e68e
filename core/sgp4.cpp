/*
 * Propagates a satellite's mean orbital elements to a position and velocity with the SGP4 model.
 * The constructor checks the elements, and InitNearEarth computes the drag and gravity
 * coefficients once. For orbits whose period is 225 minutes or more, InitDeepSpace adds
 * lunar-solar rates and periodics, plus resonance terms when the mean motion falls in a resonant
 * band. PropagateFrom then takes a time t in minutes from epoch through these steps: the secular
 * drag and gravity terms, DeepSecular and LunarSolarPeriodics for deep space, Kepler's equation,
 * and the short-period J2 terms. It returns kilometres and km/s in TEME together with an
 * Sgp4Error. Propagation is const; the only state passed between calls is a caller's optional
 * Resume for the resonance integration.
 */
#include "core/sgp4.h"

#include <cmath>

namespace virelo {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;
constexpr double kTwoThirds = 2.0 / 3.0;
constexpr double kDegree = kPi / 180;

// WGS-72, the constants the element sets are fitted with. Distances in earth
// radii and time in minutes inside the model.
constexpr double kMu = 398600.8;             // km^3/s^2
// Turns model radii into kilometres in PropagateFrom; the perigee thresholds in InitNearEarth
// divide kilometre heights by it.
constexpr double kEarthRadiusKm = 6378.135;  // km
constexpr double kJ2 = 0.001082616;
constexpr double kJ3 = -0.00000253881;
constexpr double kJ4 = -0.00000165597;
// Used by the drag coefficient c3 and by the long-period J3 coefficients xlcof and aycof.
constexpr double kJ3OverJ2 = kJ3 / kJ2;
// sqrt(mu) in earth radii^1.5 per minute.
const double kXke = 60.0 / std::sqrt(kEarthRadiusKm * kEarthRadiusKm * kEarthRadiusKm / kMu);
// Scales the model's velocity terms, which are in earth radii per 1/kXke minutes, to kilometres
// per second.
const double kKmPerSecond = kEarthRadiusKm * kXke / 60.0;

// Earth's rotation relative to the mean equinox, radians per minute.
constexpr double kSiderealRate = 4.37526908801129966e-3;

// Mean motions (rad/min), eccentricities and the coupling constants of the
// Sun's and the Moon's orbits as the deep-space theory takes them.
constexpr double kSunMeanMotion = 1.19459e-5;
constexpr double kSunEccentricity = 0.01675;
constexpr double kSunCoupling = 2.9864797e-6;
constexpr double kMoonMeanMotion = 1.5835218e-4;
constexpr double kMoonEccentricity = 0.05490;
constexpr double kMoonCoupling = 4.7968065e-7;

// Inclination below which the lunar-solar periodics are added in the
// Lyddane form, which stays finite at zero inclination.
constexpr double kLyddaneInclination = 0.2;
// Nodal rates are not applied within 3 degrees of the equator.
constexpr double kNodeRateInclination = 5.2359877e-2;

// Resonance integration: half-day steps.
constexpr double kResonanceStep = 720.0;

// Orientation of a perturbing body's orbit seen from the satellite's orbital
// plane at epoch: the coefficients of the lunar-solar expansion for one body.
struct BodyTerms {
    // s3 is the body's coupling over the satellite's mean motion. s1, s2 and s4 are derived from
    // s3 with the eccentricity, and s5..s7 are products of the turned direction cosines x1..x4.
    double s1, s2, s3, s4, s5, s6, s7;
    // These are second-order combinations of the direction cosines. z1..z3 feed the mean-anomaly
    // terms, z31..z33 the perigee, z11..z13 the inclination and z21..z23 the node, in both the
    // secular rates and the periodics.
    double z1, z2, z3, z11, z12, z13, z21, z22, z23, z31, z32, z33;
};

// cosG/sinG: the body's argument of perigee; cosI/sinI: its inclination to
// the equator; cosH/sinH: its node measured from the satellite's node.
BodyTerms ThirdBody(double cosG, double sinG, double cosI, double sinI, double cosH, double sinH, double coupling,
                    double n, double e, double incl, double argp)
{
    // The satellite's own inclination and argument of perigee turn the body's direction cosines
    // into the satellite's orbital frame.
    const double cosim = std::cos(incl), sinim = std::sin(incl);
    const double cosw = std::cos(argp), sinw = std::sin(argp);
    const double emsq = e * e, betasq = 1 - emsq, rtemsq = std::sqrt(betasq);

    // a1, a3, a7..a10 relate the body's orbit to the satellite's node; a2, a4, a5 and a6 then
    // apply the satellite's inclination to them.
    const double a1 = cosG * cosH + sinG * cosI * sinH;
    const double a3 = -sinG * cosH + cosG * cosI * sinH;
    const double a7 = -cosG * sinH + sinG * cosI * cosH;
    const double a8 = sinG * sinI;
    const double a9 = sinG * sinH + cosG * cosI * cosH;
    const double a10 = cosG * sinI;
    const double a2 = cosim * a7 + sinim * a8;
    const double a4 = cosim * a9 + sinim * a10;
    const double a5 = -sinim * a7 + cosim * a8;
    const double a6 = -sinim * a9 + cosim * a10;

    // The same directions turned through the satellite's argument of perigee.
    const double x1 = a1 * cosw + a2 * sinw;
    const double x2 = a3 * cosw + a4 * sinw;
    const double x3 = -a1 * sinw + a2 * cosw;
    const double x4 = -a3 * sinw + a4 * cosw;
    const double x5 = a5 * sinw;
    const double x6 = a6 * sinw;
    const double x7 = a5 * cosw;
    const double x8 = a6 * cosw;

    BodyTerms b;
    // z31..z33 are built first because z1..z3 use them twice: weighted by e^2 here and by 1 - e^2
    // below.
    b.z31 = 12 * x1 * x1 - 3 * x3 * x3;
    b.z32 = 24 * x1 * x2 - 6 * x3 * x4;
    b.z33 = 12 * x2 * x2 - 3 * x4 * x4;
    b.z1 = 3 * (a1 * a1 + a2 * a2) + b.z31 * emsq;
    b.z2 = 6 * (a1 * a3 + a2 * a4) + b.z32 * emsq;
    b.z3 = 3 * (a3 * a3 + a4 * a4) + b.z33 * emsq;
    b.z11 = -6 * a1 * a5 + emsq * (-24 * x1 * x7 - 6 * x3 * x5);
    b.z12 = -6 * (a1 * a6 + a3 * a5) + emsq * (-24 * (x2 * x7 + x1 * x8) - 6 * (x3 * x6 + x4 * x5));
    b.z13 = -6 * a3 * a6 + emsq * (-24 * x2 * x8 - 6 * x4 * x6);
    b.z21 = 6 * a2 * a5 + emsq * (24 * x1 * x5 - 6 * x3 * x7);
    b.z22 = 6 * (a4 * a5 + a2 * a6) + emsq * (24 * (x2 * x5 + x1 * x6) - 6 * (x4 * x7 + x3 * x8));
    b.z23 = 6 * a4 * a6 + emsq * (24 * x2 * x6 - 6 * x4 * x8);
    // z1..z3 are doubled and gain betasq times z31..z33, so z1 ends as 2*(3*(a1^2 + a2^2) +
    // e^2*z31) + (1 - e^2)*z31.
    b.z1 = b.z1 + b.z1 + betasq * b.z31;
    b.z2 = b.z2 + b.z2 + betasq * b.z32;
    b.z3 = b.z3 + b.z3 + betasq * b.z33;
    // s2 divides s3 by sqrt(1 - e^2), s4 multiplies it, and s1 is -15*e*s4. A circular orbit (e =
    // 0) therefore has s1 = 0 and no secular eccentricity rate from this body.
    b.s3 = coupling / n;
    b.s2 = -0.5 * b.s3 / rtemsq;
    b.s4 = b.s3 * rtemsq;
    b.s1 = -15 * e * b.s4;
    b.s5 = x1 * x3 + x2 * x4;
    b.s6 = x2 * x3 + x1 * x4;
    b.s7 = x2 * x4 - x1 * x3;
    return b;
}

// Sidereal angle at epoch plus the Earth's turn since: the longitude that the
// resonance terms are referred to.
double EarthAngle(double gsto, double t) { return std::fmod(gsto + t * kSiderealRate, kTwoPi); }

}  // namespace

// None gives the empty string, and so does any value the switch does not name.
const char* Sgp4ErrorText(Sgp4Error error)
{
    switch (error) {
    case Sgp4Error::None: return "";
    case Sgp4Error::MeanEccentricity:
        return "средний эксцентриситет вне допустимого";
    case Sgp4Error::MeanMotion: return "среднее движение стало отрицательным";
    case Sgp4Error::PerturbedEccentricity:
        return "возмущённый эксцентриситет вне допустимого";
    case Sgp4Error::SemiLatusRectum:
        return "фокальный параметр стал отрицательным";
    case Sgp4Error::Decayed: return "спутник сошёл с орбиты";
    case Sgp4Error::BadInput: return "элементы или время вне допустимого";
    }
    return "";
}

double GreenwichSiderealAngle(double julianDateUt1)
{
    const double t = (julianDateUt1 - 2451545.0) / 36525.0;  // Julian centuries since J2000
    // 876600*3600 s is 36525 days of 86400 s, so the linear term adds one whole turn per day plus
    // the remaining drift per century.
    const double seconds =
        -6.2e-6 * t * t * t + 0.093104 * t * t + (876600.0 * 3600 + 8640184.812866) * t + 67310.54841;
    double angle = std::fmod(seconds * kDegree / 240.0, kTwoPi);  // 240 s of time per degree
    // fmod keeps the sign of its argument, so dates before J2000 can give a negative angle; adding
    // one turn brings it into 0..2pi.
    if (angle < 0) angle += kTwoPi;
    return angle;
}

// Converts TLE units to the model's: degrees to radians, and revolutions a day to radians a
// minute. For example, 15 rev/day gives 15*2pi/1440, about 0.06545 rad/min.
MeanElements ElementsOf(const Tle& tle)
{
    MeanElements e;
    e.epoch = tle.epoch;
    e.bstar = tle.bstar;
    e.inclination = tle.inclinationDeg * kDegree;
    e.raan = tle.raanDeg * kDegree;
    e.eccentricity = tle.eccentricity;
    e.argPerigee = tle.argPerigeeDeg * kDegree;
    e.meanAnomaly = tle.meanAnomalyDeg * kDegree;
    e.meanMotion = tle.meanMotion * kTwoPi / 1440.0;
    e.calendarEpoch = tle.calendarEpoch;
    return e;
}

// Checks run in order. A non-finite value is reported as BadInput even when the eccentricity or
// mean motion is also out of range. After any failure no initialisation runs, and every
// propagation returns that error.
Sgp4::Sgp4(const MeanElements& elements) : elements_(elements)
{
    const MeanElements& el = elements_;
    const double values[] = {el.bstar,      el.inclination, el.raan,      el.eccentricity,
                             el.argPerigee, el.meanAnomaly, el.meanMotion};
    for (double v : values)
        if (!std::isfinite(v)) initError_ = Sgp4Error::BadInput;
    if (initError_ == Sgp4Error::None && (el.eccentricity < 0 || el.eccentricity >= 1))
        initError_ = Sgp4Error::MeanEccentricity;
    if (initError_ == Sgp4Error::None && el.meanMotion <= 0) initError_ = Sgp4Error::MeanMotion;
    if (initError_ != Sgp4Error::None) return;
    InitNearEarth();
    // The period 2pi/n0_ in minutes decides the model. For example, 2 rev/day gives n0 near
    // 0.00873 rad/min and a period near 720 minutes, so that orbit uses deep space.
    if (kTwoPi / n0_ >= 225.0) InitDeepSpace();
}

void Sgp4::InitNearEarth()
{
    const MeanElements& el = elements_;
    const double e0 = el.eccentricity;
    const double e0sq = e0 * e0;
    const double beta0sq = 1 - e0sq;  // 1 - e^2
    const double beta0 = std::sqrt(beta0sq);
    cosI_ = std::cos(el.inclination);
    sinI_ = std::sin(el.inclination);
    const double cosI2 = cosI_ * cosI_;

    // The published mean motion is Kozai's; the theory wants Brouwer's. The
    // J2 correction is solved for by one fixed-point step.
    const double a1 = std::pow(kXke / el.meanMotion, kTwoThirds);
    const double k = 0.75 * kJ2 * (3 * cosI2 - 1) / (beta0 * beta0sq);
    double delta = k / (a1 * a1);
    // aNext refines a1 with a series in delta. delta is then recomputed at aNext and divides the
    // mean motion, which gives n0_ and a0_.
    const double aNext = a1 * (1 - delta * delta - delta * (1.0 / 3.0 + 134 * delta * delta / 81));
    delta = k / (aNext * aNext);
    n0_ = el.meanMotion / (1 + delta);
    a0_ = std::pow(kXke / n0_, kTwoThirds);

    const double p0 = a0_ * beta0sq;  // semi-latus rectum
    con41_ = 3 * cosI2 - 1;
    const double con42 = 1 - 5 * cosI2;
    x1mth2_ = 1 - cosI2;
    x7thm1_ = 7 * cosI2 - 1;
    const double perigee = a0_ * (1 - e0);  // earth radii from the centre
    // A perigee less than 220 km above the surface selects the simplified drag model. That model
    // skips d2..d4, the t3..t5 coefficients, and the omgcof_/xmcof_ corrections in PropagateFrom.
    simplified_ = perigee < 220.0 / kEarthRadiusKm + 1;
    // The sidereal angle at epoch, which the resonance longitudes and EarthAngle are measured
    // from.
    gsto_ = GreenwichSiderealAngle(JulianDate(el.epoch));

    // Atmospheric density above perigee: (q0 - s)^4 with s at 78 km, or lower
    // for low perigees (s = perigee - 78 km, at least 20 km).
    double s = 78.0 / kEarthRadiusKm + 1;
    double qms4 = std::pow((120.0 - 78.0) / kEarthRadiusKm, 4);
    // The perigee height above the surface. For example, 120 km falls below 98 km... no: 120 km is
    // below 156 km, so sKm = 42; 130 km gives sKm = 52; 90 km is below 98 km, so sKm = 20 and qms4
    // = (100/6378.135)^4.
    const double perigeeKm = (perigee - 1) * kEarthRadiusKm;
    if (perigeeKm < 156) {
        double sKm = perigeeKm - 78;
        if (perigeeKm < 98) sKm = 20;
        qms4 = std::pow((120 - sKm) / kEarthRadiusKm, 4);
        s = sKm / kEarthRadiusKm + 1;
    }

    // xi is the inverse of the distance from the density reference s to the semi-major axis, and
    // eta_ is a0_*e0*xi. psisq takes the absolute value of 1 - eta^2, so its power in coef1 never
    // takes a root of a negative number.
    const double xi = 1 / (a0_ - s);
    eta_ = a0_ * e0 * xi;
    const double etasq = eta_ * eta_;
    const double eeta = e0 * eta_;
    const double psisq = std::fabs(1 - etasq);
    const double coef = qms4 * std::pow(xi, 4);
    const double coef1 = coef / std::pow(psisq, 3.5);
    const double bstar = el.bstar;

    const double c2 = coef1 * n0_ *
                      (a0_ * (1 + 1.5 * etasq + eeta * (4 + etasq)) +
                       0.375 * kJ2 * xi / psisq * con41_ * (8 + 3 * etasq * (8 + etasq)));
    // c1_ is proportional to bstar. With bstar = 0, c1_ is 0 and so are t2cof_, nodecf_ and the d
    // terms, so tempa stays 1 and no drag decay applies.
    c1_ = bstar * c2;
    double c3 = 0;
    // For near-circular orbits (e0 at or below 1e-4), c3 stays 0, which avoids dividing by e0;
    // xmcof_ below uses the same guard.
    if (e0 > 1.0e-4) c3 = -2 * coef * xi * kJ3OverJ2 * n0_ * sinI_ / e0;
    c4_ = 2 * n0_ * coef1 * a0_ * beta0sq *
          (eta_ * (2 + 0.5 * etasq) + e0 * (0.5 + 2 * etasq) -
           kJ2 * xi / (a0_ * psisq) *
               (-3 * con41_ * (1 - 2 * eeta + etasq * (1.5 - 0.5 * eeta)) +
                0.75 * x1mth2_ * (2 * etasq - eeta * (1 + etasq)) * std::cos(2 * el.argPerigee)));
    // c5_ scales the sin(m) change added to tempe in the full drag model.
    c5_ = 2 * coef1 * a0_ * beta0sq * (1 + 2.75 * (etasq + eeta) + eeta * etasq);

    // Secular rates of the mean anomaly, perigee and node from J2 and J4.
    const double cosI4 = cosI2 * cosI2;
    const double pinvsq = 1 / (p0 * p0);
    const double temp1 = 1.5 * kJ2 * pinvsq * n0_;
    const double temp2 = 0.5 * temp1 * kJ2 * pinvsq;
    const double temp3 = -0.46875 * kJ4 * pinvsq * pinvsq * n0_;
    mdot_ = n0_ + 0.5 * temp1 * beta0 * con41_ + 0.0625 * temp2 * beta0 * (13 - 78 * cosI2 + 137 * cosI4);
    argpdot_ = -0.5 * temp1 * con42 + 0.0625 * temp2 * (7 - 114 * cosI2 + 395 * cosI4) +
               temp3 * (3 - 36 * cosI2 + 49 * cosI4);
    const double nodeJ2 = -temp1 * cosI_;
    nodedot_ = nodeJ2 + (0.5 * temp2 * (4 - 19 * cosI2) + 2 * temp3 * (3 - 7 * cosI2)) * cosI_;

    // omgcof_ and xmcof_ feed the perigee and mean-anomaly drag corrections that PropagateFrom
    // applies only when simplified_ is false.
    omgcof_ = bstar * c3 * std::cos(el.argPerigee);
    xmcof_ = e0 > 1.0e-4 ? -kTwoThirds * coef * bstar / eeta : 0;
    nodecf_ = 3.5 * beta0sq * nodeJ2 * c1_;
    t2cof_ = 1.5 * c1_;
    // (1 + cos i) vanishes for a retrograde equatorial orbit; the long-period
    // term is then held finite.
    const double onePlusCos = std::fabs(cosI_ + 1) > 1.5e-12 ? 1 + cosI_ : 1.5e-12;
    xlcof_ = -0.25 * kJ3OverJ2 * sinI_ * (3 + 5 * cosI_) / onePlusCos;
    aycof_ = -0.5 * kJ3OverJ2 * sinI_;
    // delmo_ and sinM0_ are the epoch values that PropagateFrom subtracts, so the delm and c5
    // corrections are exactly zero at t = 0.
    delmo_ = std::pow(1 + eta_ * std::cos(el.meanAnomaly), 3);
    sinM0_ = std::sin(el.meanAnomaly);

    // The period test keeps these coefficients unset for deep-space orbits, as well as for
    // simplified near-Earth ones.
    if (!simplified_ && kTwoPi / n0_ < 225.0) {
        const double c1sq = c1_ * c1_;
        d2_ = 4 * a0_ * xi * c1sq;
        const double temp = d2_ * xi * c1_ / 3;
        d3_ = (17 * a0_ + s) * temp;
        d4_ = 0.5 * temp * a0_ * xi * (221 * a0_ + 31 * s) * c1_;
        // t3cof_..t5cof_ are the t^3..t^5 coefficients added to templ, the drag change of the mean
        // anomaly.
        t3cof_ = d2_ + 2 * c1sq;
        t4cof_ = 0.25 * (3 * d3_ + c1_ * (12 * d2_ + 10 * c1sq));
        t5cof_ = 0.2 * (3 * d4_ + 12 * c1_ * d3_ + 6 * d2_ * d2_ + 15 * c1sq * (2 * d2_ + c1sq));
    }
}

void Sgp4::InitDeepSpace()
{
    // Deep space always propagates with the simplified drag terms, so the d and t3..t5
    // coefficients skipped by InitNearEarth are never needed.
    deep_ = true;
    simplified_ = true;
    const MeanElements& el = elements_;
    const double e0 = el.eccentricity, emsq = e0 * e0;
    const double incl = el.inclination;
    const double sinim = std::sin(incl), cosim = std::cos(incl);

    // The Moon's orbit at epoch, days from 1900 January 0.5.
    double day = JulianDate(el.epoch) - 2415020.0;
    // With a calendar epoch, the day count is rebuilt from the time point itself. 1899 December 31
    // at 12h is the same instant as Julian date 2415020.0, the reference subtracted above.
    if (el.calendarEpoch) {
        // Whole days and the rest counted apart, so nothing is lost to the
        // size of a Julian date.
        using namespace std::chrono;
        const auto since = el.epoch - (sys_days{1899y / December / 31} + 12h);
        const auto whole = floor<days>(since);
        day = static_cast<double>(whole.count()) + duration<double, std::ratio<86400>>(since - whole).count();
    }
    // The Moon's node regresses with the day count. zcosil/zsinil give the inclination and
    // zcoshl/zsinhl the node angles that go into ThirdBody for the Moon.
    const double moonNode = std::fmod(4.5236020 - 9.2422029e-4 * day, kTwoPi);
    const double stem = std::sin(moonNode), ctem = std::cos(moonNode);
    const double zcosil = 0.91375164 - 0.03568096 * ctem;
    const double zsinil = std::sqrt(1 - zcosil * zcosil);
    const double zsinhl = 0.089683511 * stem / zsinil;
    const double zcoshl = std::sqrt(1 - zsinhl * zsinhl);
    const double gam = 5.8351514 + 0.0019443680 * day;
    const double zx = std::atan2(0.39785416 * stem / zsinil, zcoshl * ctem + 0.91744867 * zsinhl * stem);
    const double moonPerigee = gam + zx - moonNode;

    const double cnodm = std::cos(el.raan), snodm = std::sin(el.raan);
    // The Sun: ecliptic obliquity and argument of perigee of the mean orbit.
    const BodyTerms sun = ThirdBody(0.1945905, -0.98088458, 0.91744867, 0.39785416, cnodm, snodm, kSunCoupling,
                                    n0_, e0, incl, el.argPerigee);
    // cos and sin of the Moon's node measured from the satellite's are formed by the
    // angle-difference identities from zcoshl/zsinhl and the raan.
    const BodyTerms moon =
        ThirdBody(std::cos(moonPerigee), std::sin(moonPerigee), zcosil, zsinil, zcoshl * cnodm + zsinhl * snodm,
                  snodm * zcoshl - cnodm * zsinhl, kMoonCoupling, n0_, e0, incl, el.argPerigee);

    // e2/e3, i2/i3, l2/l3, gh2/gh3 and h2/h3 multiply f2 and f3 in LunarSolarPeriodics; l4 and gh4
    // multiply sin(zf) and scale with the body's eccentricity.
    auto periodics = [emsq](const BodyTerms& b, double bodyEcc) {
        BodyPeriodics p;
        p.e2 = 2 * b.s1 * b.s6;
        p.e3 = 2 * b.s1 * b.s7;
        p.i2 = 2 * b.s2 * b.z12;
        p.i3 = 2 * b.s2 * (b.z13 - b.z11);
        p.l2 = -2 * b.s3 * b.z2;
        p.l3 = -2 * b.s3 * (b.z3 - b.z1);
        p.l4 = -2 * b.s3 * (-21 - 9 * emsq) * bodyEcc;
        p.gh2 = 2 * b.s4 * b.z32;
        p.gh3 = 2 * b.s4 * (b.z33 - b.z31);
        p.gh4 = -18 * b.s4 * bodyEcc;
        p.h2 = -2 * b.s2 * b.z22;
        p.h3 = -2 * b.s2 * (b.z23 - b.z21);
        p.eccentricity = bodyEcc;
        return p;
    };
    sun_ = periodics(sun, kSunEccentricity);
    // Each body's mean anomaly at epoch is referred to the same day count, and LunarSolarPeriodics
    // advances it by meanMotion*t.
    sun_.meanAnomaly0 = std::fmod(6.2565837 + 0.017201977 * day, kTwoPi);
    sun_.meanMotion = kSunMeanMotion;
    moon_ = periodics(moon, kMoonEccentricity);
    moon_.meanAnomaly0 = std::fmod(4.7199672 + 0.22997150 * day - gam, kTwoPi);
    moon_.meanMotion = kMoonMeanMotion;

    // Secular rates from both bodies.
    struct Rates {
        double e, i, m, gh, h;
    };
    auto rates = [emsq](const BodyTerms& b, double n) {
        return Rates{b.s1 * n * b.s5, b.s2 * n * (b.z11 + b.z13), -n * b.s3 * (b.z1 + b.z3 - 14 - 6 * emsq),
                     b.s4 * n * (b.z31 + b.z33 - 6), -n * b.s2 * (b.z21 + b.z23)};
    };
    Rates rs = rates(sun, kSunMeanMotion), rl = rates(moon, kMoonMeanMotion);
    // Both nodal rates are zeroed within the threshold of 0 or pi inclination. sinim is zero only
    // there, so no undivided nonzero rate can remain.
    if (incl < kNodeRateInclination || incl > kPi - kNodeRateInclination) rs.h = rl.h = 0;
    // Only the Sun's h is divided by sin i here; the Moon's h enters domdt_ and dnodt_ divided
    // inside the check below.
    if (sinim != 0) rs.h /= sinim;
    dedt_ = rs.e + rl.e;
    didt_ = rs.i + rl.i;
    dmdt_ = rs.m + rl.m;
    // The perigee rate takes gh minus cos i times the node rate for each body, so it is measured
    // as a longitude and not from the moving node.
    domdt_ = rs.gh - cosim * rs.h + rl.gh;
    dnodt_ = rs.h;
    if (sinim != 0) {
        domdt_ -= cosim / sinim * rl.h;
        dnodt_ += rl.h / sinim;
    }

    // Resonances with the Earth's tesseral harmonics: a day (geostationary)
    // and half a day (Molniya, GPS at high eccentricity).
    const double n = n0_;
    // Converted to periods (2pi/n): the synchronous band runs from 1200 to 1800 minutes, and the
    // half-day band from about 680 to 761 minutes with e0 at least 0.5.
    if (n > 0.0034906585 && n < 0.0052359877)
        resonance_.kind = Resonance::Synchronous;
    else if (n >= 8.26e-3 && n <= 9.24e-3 && e0 >= 0.5)
        resonance_.kind = Resonance::HalfDay;
    // Without a resonance, DeepSecular applies only the linear lunar-solar rates.
    if (resonance_.kind == Resonance::None) return;

    ResonanceTerms& r = resonance_;
    const double theta = EarthAngle(gsto_, 0);
    // aonv is 1/a in earth radii. The half-day branch multiplies the scale by it once more for
    // each higher harmonic degree.
    const double aonv = std::pow(n / kXke, kTwoThirds);
    if (r.kind == Resonance::HalfDay) {
        const double e = e0, eoc = e * emsq;
        const double cosisq = cosim * cosim;
        // The g coefficients are polynomials in the eccentricity, with separate branches split at
        // 0.65, 0.7 and 0.715; the f coefficients depend only on the inclination.
        const double g201 = -0.306 - (e - 0.64) * 0.440;
        double g211, g310, g322, g410, g422, g520, g521, g532, g533;
        if (e <= 0.65) {
            g211 = 3.616 - 13.2470 * e + 16.2900 * emsq;
            g310 = -19.302 + 117.3900 * e - 228.4190 * emsq + 156.5910 * eoc;
            g322 = -18.9068 + 109.7927 * e - 214.6334 * emsq + 146.5816 * eoc;
            g410 = -41.122 + 242.6940 * e - 471.0940 * emsq + 313.9530 * eoc;
            g422 = -146.407 + 841.8800 * e - 1629.014 * emsq + 1083.4350 * eoc;
            g520 = -532.114 + 3017.977 * e - 5740.032 * emsq + 3708.2760 * eoc;
        } else {
            g211 = -72.099 + 331.819 * e - 508.738 * emsq + 266.724 * eoc;
            g310 = -346.844 + 1582.851 * e - 2415.925 * emsq + 1246.113 * eoc;
            g322 = -342.585 + 1554.908 * e - 2366.899 * emsq + 1215.972 * eoc;
            g410 = -1052.797 + 4758.686 * e - 7193.992 * emsq + 3651.957 * eoc;
            g422 = -3581.690 + 16178.110 * e - 24462.770 * emsq + 12422.520 * eoc;
            if (e > 0.715)
                g520 = -5149.66 + 29936.92 * e - 54087.36 * emsq + 31324.56 * eoc;
            else
                g520 = 1464.74 - 4664.75 * e + 3763.64 * emsq;
        }
        if (e < 0.7) {
            g533 = -919.22770 + 4988.6100 * e - 9064.7700 * emsq + 5542.21 * eoc;
            g521 = -822.71072 + 4568.6173 * e - 8491.4146 * emsq + 5337.524 * eoc;
            g532 = -853.66600 + 4690.2500 * e - 8624.7700 * emsq + 5341.4 * eoc;
        } else {
            g533 = -37995.780 + 161616.52 * e - 229838.20 * emsq + 109377.94 * eoc;
            g521 = -51752.104 + 218913.95 * e - 309468.16 * emsq + 146349.42 * eoc;
            g532 = -40023.880 + 170470.89 * e - 242699.48 * emsq + 115605.82 * eoc;
        }
        const double sini2 = sinim * sinim;
        const double f220 = 0.75 * (1 + 2 * cosim + cosisq);
        const double f221 = 1.5 * sini2;
        const double f321 = 1.875 * sinim * (1 - 2 * cosim - 3 * cosisq);
        const double f322 = -1.875 * sinim * (1 + 2 * cosim - 3 * cosisq);
        const double f441 = 35 * sini2 * f220;
        const double f442 = 39.3750 * sini2 * sini2;
        const double f522 =
            9.84375 * sinim * (sini2 * (1 - 2 * cosim - 5 * cosisq) + 0.33333333 * (-2 + 4 * cosim + 6 * cosisq));
        const double f523 =
            sinim * (4.92187512 * sini2 * (-2 - 4 * cosim + 10 * cosisq) + 6.56250012 * (1 + 2 * cosim - 3 * cosisq));
        const double f542 = 29.53125 * sinim * (2 - 8 * cosim + cosisq * (-12 + 8 * cosim + 10 * cosisq));
        const double f543 = 29.53125 * sinim * (-2 - 8 * cosim + cosisq * (12 + 8 * cosim - 10 * cosisq));

        // Strengths of the tesseral harmonics (2,2), (3,2), (4,4), (5,2), (5,4).
        constexpr double root22 = 1.7891679e-6, root32 = 3.7393792e-7, root44 = 7.3636953e-9;
        constexpr double root52 = 1.1428639e-7, root54 = 2.1765803e-9;
        double scale = 3 * n * n * aonv * aonv;
        r.d2201 = scale * root22 * f220 * g201;
        r.d2211 = scale * root22 * f221 * g211;
        scale *= aonv;
        r.d3210 = scale * root32 * f321 * g310;
        r.d3222 = scale * root32 * f322 * g322;
        scale *= aonv;
        r.d4410 = 2 * scale * root44 * f441 * g410;
        r.d4422 = 2 * scale * root44 * f442 * g422;
        scale *= aonv;
        r.d5220 = scale * root52 * f522 * g520;
        r.d5232 = scale * root52 * f523 * g532;
        r.d5421 = 2 * scale * root54 * f542 * g521;
        r.d5433 = 2 * scale * root54 * f543 * g533;
        // xlamo is the resonant longitude at epoch, M + 2*raan - 2*theta here. xfact is its drift
        // rate less n0_, so that xldot = xni + xfact during the integration.
        r.xlamo = std::fmod(el.meanAnomaly + el.raan + el.raan - theta - theta, kTwoPi);
        r.xfact = mdot_ + dmdt_ + 2 * (nodedot_ + dnodt_ - kSiderealRate) - n0_;
    } else {
        // Harmonics (2,2), (3,1), (3,3).
        constexpr double q22 = 1.7891679e-6, q31 = 2.1460748e-6, q33 = 2.2123015e-7;
        const double g200 = 1 + emsq * (-2.5 + 0.8125 * emsq);
        const double g310 = 1 + 2 * emsq;
        const double g300 = 1 + emsq * (-6 + 6.60937 * emsq);
        const double f220 = 0.75 * (1 + cosim) * (1 + cosim);
        const double f311 = 0.9375 * sinim * sinim * (1 + 3 * cosim) - 0.75 * (1 + cosim);
        const double f330 = 1.875 * std::pow(1 + cosim, 3);
        const double scale = 3 * n * n * aonv * aonv;
        r.del2 = 2 * scale * f220 * g200 * q22;
        r.del3 = 3 * scale * f330 * g300 * q33 * aonv;
        r.del1 = scale * f311 * g310 * q31 * aonv;
        // For the synchronous case the longitude is M + raan + argp - theta, with the matching
        // rates in xfact.
        r.xlamo = std::fmod(el.meanAnomaly + el.raan + el.argPerigee - theta, kTwoPi);
        r.xfact = mdot_ + (argpdot_ + nodedot_) - kSiderealRate + dmdt_ + domdt_ + dnodt_ - n0_;
    }
}

// Adds the lunar-solar secular rates linearly in t. For resonant orbits it also replaces m and n
// with values integrated from the epoch, and resume may supply a later starting point than the
// epoch.
void Sgp4::DeepSecular(double t, double& e, double& incl, double& node, double& argp, double& m, double& n,
                       Resume* resume) const
{
    e += dedt_ * t;
    incl += didt_ * t;
    argp += domdt_ * t;
    node += dnodt_ * t;
    m += dmdt_ * t;
    if (resonance_.kind == Resonance::None) return;

    // Mean longitude and mean motion integrated from the epoch in half-day
    // steps (a second-order Taylor step), then Taylor-extended to t.
    const ResonanceTerms& r = resonance_;
    const bool halfDay = r.kind == Resonance::HalfDay;
    double xli = r.xlamo, xni = n0_, atime = 0;
    // The integration runs toward t, forward or backward, in 720-minute steps.
    const double step = t > 0 ? kResonanceStep : -kResonanceStep;
    const double halfStepSq = kResonanceStep * kResonanceStep / 2;
    // A step the integration from the epoch passes on its way to t: between
    // the epoch and t, on t's side.
    if (resume && resume->model == this && (step > 0 ? resume->time > 0 && resume->time <= t
                                                     : resume->time < 0 && resume->time >= t)) {
        atime = resume->time;
        xli = resume->meanLongitude;
        xni = resume->meanMotion;
    }
    double behindTime = atime, behindXli = xli, behindXni = xni;
    double xndt, xnddt, xldot;
    // Each pass evaluates the rates at (atime, xli, xni) and stops once t is within one step. From
    // the epoch, t = 2000 takes two steps to atime = 1440 and leaves ft = 560.
    for (;;) {
        xldot = xni + r.xfact;
        if (!halfDay) {
            constexpr double fasx2 = 0.13130908, fasx4 = 2.8843198, fasx6 = 0.37448087;
            xndt = r.del1 * std::sin(xli - fasx2) + r.del2 * std::sin(2 * (xli - fasx4)) +
                   r.del3 * std::sin(3 * (xli - fasx6));
            xnddt = r.del1 * std::cos(xli - fasx2) + 2 * r.del2 * std::cos(2 * (xli - fasx4)) +
                    3 * r.del3 * std::cos(3 * (xli - fasx6));
        } else {
            constexpr double g22 = 5.7686396, g32 = 0.95240898, g44 = 1.8014998, g52 = 1.0508330, g54 = 4.4108898;
            // In the half-day case the perigee moves at argpdot_ to the present step time.
            const double w = elements_.argPerigee + argpdot_ * atime;
            const double w2 = w + w, l2 = xli + xli;
            xndt = r.d2201 * std::sin(w2 + xli - g22) + r.d2211 * std::sin(xli - g22) +
                   r.d3210 * std::sin(w + xli - g32) + r.d3222 * std::sin(-w + xli - g32) +
                   r.d4410 * std::sin(w2 + l2 - g44) + r.d4422 * std::sin(l2 - g44) +
                   r.d5220 * std::sin(w + xli - g52) + r.d5232 * std::sin(-w + xli - g52) +
                   r.d5421 * std::sin(w + l2 - g54) + r.d5433 * std::sin(-w + l2 - g54);
            xnddt = r.d2201 * std::cos(w2 + xli - g22) + r.d2211 * std::cos(xli - g22) +
                    r.d3210 * std::cos(w + xli - g32) + r.d3222 * std::cos(-w + xli - g32) +
                    r.d5220 * std::cos(w + xli - g52) + r.d5232 * std::cos(-w + xli - g52) +
                    2 * (r.d4410 * std::cos(w2 + l2 - g44) + r.d4422 * std::cos(l2 - g44) +
                         r.d5421 * std::cos(w + l2 - g54) + r.d5433 * std::cos(-w + l2 - g54));
        }
        // The sums above are derivatives with respect to the longitude; multiplying by xldot makes
        // xnddt a derivative with respect to time.
        xnddt *= xldot;
        if (std::fabs(t - atime) < kResonanceStep) break;
        // The state before each step is kept, so the Resume saved after the loop points one step
        // back.
        behindTime = atime, behindXli = xli, behindXni = xni;
        xli += xldot * step + xndt * halfStepSq;
        xni += xndt * step + xnddt * halfStepSq;
        atime += step;
    }
    // One step behind, so that a search stepping back a little past a step
    // still goes on from here.
    if (resume) *resume = {this, behindTime, behindXli, behindXni};
    // The remaining ft, less than one step, is covered by a Taylor extension and not by another
    // step.
    const double ft = t - atime;
    n = xni + xndt * ft + xnddt * ft * ft * 0.5;
    const double xl = xli + xldot * ft + xndt * ft * ft * 0.5;
    const double theta = EarthAngle(gsto_, t);
    // The mean anomaly is recovered from the integrated longitude by undoing the node, perigee and
    // Earth-angle terms of xlamo. The integrated n replaces n0_ in PropagateFrom.
    if (halfDay)
        m = xl - 2 * node + 2 * theta;
    else
        m = xl - node - argp + theta;
}

// Sums the long-period terms of both bodies at time t. From 0.2 rad inclination upward they are
// added to node and perigee directly; below it they go through the node vector.
void Sgp4::LunarSolarPeriodics(double t, double& e, double& incl, double& node, double& argp, double& m) const
{
    double pe = 0, pinc = 0, pl = 0, pgh = 0, ph = 0;
    for (const BodyPeriodics* b : {&sun_, &moon_}) {
        // zf is the body's mean anomaly plus 2e*sin(zm), an approximation of its true anomaly to
        // first order in its eccentricity.
        const double zm = b->meanAnomaly0 + b->meanMotion * t;
        const double zf = zm + 2 * b->eccentricity * std::sin(zm);
        const double sinzf = std::sin(zf);
        const double f2 = 0.5 * sinzf * sinzf - 0.25;
        const double f3 = -0.5 * sinzf * std::cos(zf);
        pe += b->e2 * f2 + b->e3 * f3;
        pinc += b->i2 * f2 + b->i3 * f3;
        pl += b->l2 * f2 + b->l3 * f3 + b->l4 * sinzf;
        pgh += b->gh2 * f2 + b->gh3 * f3 + b->gh4 * sinzf;
        ph += b->h2 * f2 + b->h3 * f3;
    }
    incl += pinc;
    e += pe;
    const double sinip = std::sin(incl), cosip = std::cos(incl);
    // The 0.2 rad threshold keeps the division by sin i away from zero (sin 0.2 is about 0.199).
    if (incl >= kLyddaneInclination) {
        ph /= sinip;
        pgh -= cosip * ph;
        argp += pgh;
        node += ph;
        m += pl;
        return;
    }
    // Lyddane: perturb the components of the node vector and the mean
    // longitude, which stay finite as the inclination goes to zero.
    const double sinop = std::sin(node), cosop = std::cos(node);
    double alfdp = sinip * sinop;
    double betdp = sinip * cosop;
    alfdp += ph * cosop + pinc * cosip * sinop;
    betdp += -ph * sinop + pinc * cosip * cosop;
    // The node is reduced before it enters xls, so xls and the later atan2 node refer to the same
    // turn.
    node = std::fmod(node, kTwoPi);
    const double xls = m + argp + cosip * node + (pl + pgh - pinc * node * sinip);
    const double oldNode = node;
    node = std::atan2(alfdp, betdp);
    // atan2 answers in -pi..pi; stay on the same turn as before.
    if (std::fabs(oldNode - node) > kPi) node += node < oldNode ? kTwoPi : -kTwoPi;
    m += pl;
    // argp is recovered from the perturbed longitude, so that m + argp + cos i * node still equals
    // xls.
    argp = xls - m - cosip * node;
}

// Without a Resume, each resonant propagation integrates from the epoch again; a Resume lets a
// series of calls at nearby times reuse earlier steps.
Sgp4State Sgp4::Propagate(double t) const { return PropagateFrom(t, nullptr); }

Sgp4State Sgp4::Propagate(double t, Resume& resume) const { return PropagateFrom(t, &resume); }

Sgp4State Sgp4::PropagateFrom(double t, Resume* resume) const
{
    Sgp4State out;
    // A failed construction is reported on every call, with nothing computed.
    if (initError_ != Sgp4Error::None) {
        out.error = initError_;
        return out;
    }
    // NaN, infinite times and times beyond kMaxPropagationMinutes on either side of the epoch are
    // refused as BadInput.
    if (!std::isfinite(t) || std::fabs(t) > kMaxPropagationMinutes) {
        out.error = Sgp4Error::BadInput;
        return out;
    }
    const MeanElements& el = elements_;

    // Secular effects of gravity and drag.
    const double mdf = el.meanAnomaly + mdot_ * t;
    const double argpdf = el.argPerigee + argpdot_ * t;
    const double nodedf = el.raan + nodedot_ * t;
    const double t2 = t * t;
    double argp = argpdf, m = mdf;
    double node = nodedf + nodecf_ * t2;
    // tempa, tempe and templ are the drag changes to the semi-major axis, eccentricity and mean
    // anomaly. The simplified model keeps only their t and t^2 parts.
    double tempa = 1 - c1_ * t;
    double tempe = el.bstar * c4_ * t;
    double templ = t2cof_ * t2;
    if (!simplified_) {
        const double delomg = omgcof_ * t;
        const double delm = xmcof_ * (std::pow(1 + eta_ * std::cos(mdf), 3) - delmo_);
        m = mdf + delomg + delm;
        argp = argpdf - (delomg + delm);
        const double t3 = t2 * t, t4 = t3 * t;
        tempa = tempa - d2_ * t2 - d3_ * t3 - d4_ * t4;
        tempe = tempe + el.bstar * c5_ * (std::sin(m) - sinM0_);
        templ = templ + t3cof_ * t3 + t4 * (t4cof_ + t * t5cof_);
    }
    double n = n0_, e = el.eccentricity, incl = el.inclination;
    if (deep_) DeepSecular(t, e, incl, node, argp, m, n, resume);
    // A resonant integration can drive n to zero or below, and then the semi-major axis below has
    // no value.
    if (n <= 0) {
        out.error = Sgp4Error::MeanMotion;
        return out;
    }
    // a shrinks with tempa squared as drag decays the orbit (tempa = 0.99 gives 0.9801 of a). n is
    // then recomputed from a, so the two stay consistent.
    const double a = std::pow(kXke / n, kTwoThirds) * tempa * tempa;
    n = kXke / std::pow(a, 1.5);
    e -= tempe;
    // An eccentricity slightly below zero, down to -0.001, is accepted; it is raised to 1e-6 next,
    // so later divisions and angles keep a value.
    if (e >= 1 || e < -0.001) {
        out.error = Sgp4Error::MeanEccentricity;
        return out;
    }
    if (e < 1.0e-6) e = 1.0e-6;
    m += n0_ * templ;
    // m is rebuilt from the reduced mean longitude, so all three angles lie within one turn after
    // fmod.
    double meanLongitude = m + argp + node;
    node = std::fmod(node, kTwoPi);
    argp = std::fmod(argp, kTwoPi);
    meanLongitude = std::fmod(meanLongitude, kTwoPi);
    m = std::fmod(meanLongitude - argp - node, kTwoPi);

    // Lunar-solar periodics.
    double ep = e, inclp = incl, nodep = node, argpp = argp, mp = m;
    double xlcof = xlcof_, aycof = aycof_;
    double con41 = con41_, x1mth2 = x1mth2_, x7thm1 = x7thm1_;
    if (deep_) {
        LunarSolarPeriodics(t, ep, inclp, nodep, argpp, mp);
        // A negative perturbed inclination is reflected: the inclination is negated, the node
        // turned by pi and the perigee by -pi, which describes the same orbit.
        if (inclp < 0) {
            inclp = -inclp;
            nodep += kPi;
            argpp -= kPi;
        }
        if (ep < 0 || ep > 1) {
            out.error = Sgp4Error::PerturbedEccentricity;
            return out;
        }
    }
    const double sinip = std::sin(inclp), cosip = std::cos(inclp);
    // For deep space the J3 and J2 inclination coefficients are recomputed at the perturbed
    // inclination; near-Earth orbits keep the epoch values from InitNearEarth.
    if (deep_) {
        aycof = -0.5 * kJ3OverJ2 * sinip;
        const double onePlusCos = std::fabs(cosip + 1) > 1.5e-12 ? 1 + cosip : 1.5e-12;
        xlcof = -0.25 * kJ3OverJ2 * sinip * (3 + 5 * cosip) / onePlusCos;
        const double cosisq = cosip * cosip;
        con41 = 3 * cosisq - 1;
        x1mth2 = 1 - cosisq;
        x7thm1 = 7 * cosisq - 1;
    }

    // Long-period periodics (J3), in the equinoctial-like components.
    const double axnl = ep * std::cos(argpp);
    // temp is 1/p, the inverse semi-latus rectum, used to scale the J3 terms.
    double temp = 1 / (a * (1 - ep * ep));
    const double aynl = ep * std::sin(argpp) + temp * aycof;
    const double xl = mp + argpp + nodep + temp * xlcof * axnl;

    // Kepler's equation for E + omega, Newton steps capped at 0.95 rad.
    const double u = std::fmod(xl - nodep, kTwoPi);
    double eo1 = u, sineo1 = 0, coseo1 = 1;
    double step = 9999.9;
    // At most 10 iterations, ending once the correction is below 1e-12. The 0.95 rad cap limits a
    // large early step when the eccentricity is high.
    for (int k = 0; k < 10 && std::fabs(step) >= 1.0e-12; ++k) {
        sineo1 = std::sin(eo1);
        coseo1 = std::cos(eo1);
        step = (u - aynl * coseo1 + axnl * sineo1 - eo1) / (1 - coseo1 * axnl - sineo1 * aynl);
        if (std::fabs(step) >= 0.95) step = step > 0 ? 0.95 : -0.95;
        eo1 += step;
    }

    // Short-period periodics (J2).
    const double ecose = axnl * coseo1 + aynl * sineo1;
    const double esine = axnl * sineo1 - aynl * coseo1;
    const double el2 = axnl * axnl + aynl * aynl;
    const double pl = a * (1 - el2);
    // pl is negative when the eccentricity vector's length squared, el2, exceeds 1.
    if (pl < 0) {
        out.error = Sgp4Error::SemiLatusRectum;
        return out;
    }
    const double rl = a * (1 - ecose);
    const double rdotl = std::sqrt(a) * esine / rl;
    const double rvdotl = std::sqrt(pl) / rl;
    const double betal = std::sqrt(1 - el2);
    temp = esine / (1 + betal);
    const double sinu = a / rl * (sineo1 - aynl - axnl * temp);
    const double cosu = a / rl * (coseo1 - axnl + aynl * temp);
    double su = std::atan2(sinu, cosu);
    const double sin2u = (cosu + cosu) * sinu;
    const double cos2u = 1 - 2 * sinu * sinu;
    temp = 1 / pl;
    const double temp1 = 0.5 * kJ2 * temp;
    const double temp2 = temp1 * temp;

    // Short-period J2 corrections to the radius, the argument of latitude, the node, the
    // inclination and the two rates.
    const double mrt = rl * (1 - 1.5 * temp2 * betal * con41) + 0.5 * temp1 * x1mth2 * cos2u;
    su -= 0.25 * temp2 * x7thm1 * sin2u;
    const double xnode = nodep + 1.5 * temp2 * cosip * sin2u;
    const double xinc = inclp + 1.5 * temp2 * cosip * sinip * cos2u;
    const double mvt = rdotl - n * temp1 * x1mth2 * sin2u / kXke;
    const double rvdot = rvdotl + n * temp1 * (x1mth2 * cos2u + 1.5 * con41) / kXke;

    // Orientation: u along the radius, v along the track, in TEME.
    const double sinsu = std::sin(su), cossu = std::cos(su);
    const double snod = std::sin(xnode), cnod = std::cos(xnode);
    const double sini = std::sin(xinc), cosi = std::cos(xinc);
    const double xmx = -snod * cosi, xmy = cnod * cosi;
    const Vec3 uv{xmx * sinsu + cnod * cossu, xmy * sinsu + snod * cossu, sini * sinsu};
    const Vec3 vv{xmx * cossu - cnod * sinsu, xmy * cossu - snod * sinsu, sini * cossu};

    // r is in kilometres, and the position is r times the radial unit vector uv.
    const double r = mrt * kEarthRadiusKm;
    out.position = {r * uv.x, r * uv.y, r * uv.z};
    out.velocity = {(mvt * uv.x + rvdot * vv.x) * kKmPerSecond, (mvt * uv.y + rvdot * vv.y) * kKmPerSecond,
                    (mvt * uv.z + rvdot * vv.z) * kKmPerSecond};
    // A radius below one earth radius marks decay, but the position and velocity are still filled
    // in and returned with the error.
    if (mrt < 1) out.error = Sgp4Error::Decayed;
    return out;
}

}  // namespace virelo
