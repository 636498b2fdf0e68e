/*
 * Checks the satellite pass search, look angles and refraction in core/passes against an outside
 * reference, and against the search's own results under changed options. The reference tests write
 * one tab-separated request per case to a scratch file. They run satellite_reference.py (Skyfield)
 * once on all of them through the Python oracle helpers, then split its output into one block of
 * lines per request, in request order. The other tests compare a search with itself under coarser
 * sampling, a cut window, cancellation, a small evaluation budget, decay or refraction, and check
 * the track laid along a found pass.
 */
#include "core/locator.h"
#include "core/observer.h"
#include "core/passes.h"

#include "tests/core/python_oracle.h"
#include "tests/support/angles.h"
#include "tests/support/iss_elements.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace virelo {
namespace {

using test_samples::AngleDiff;
using test_samples::kIss1;
using test_samples::kIss2;

using namespace std::chrono_literals;

// Molniya 2-14 (12-hour resonant, eccentricity 0.69), from the SGP4
// verification set.
constexpr const char* kMolniya1 = "1 08195U 75081A   06176.33215444  .00000099  00000-0  11873-3 0   813";
constexpr const char* kMolniya2 = "2 08195  64.1586 279.0717 6877146 264.7651  20.2257  2.00491383225656";

// XM-3, geostationary over 85 W; and a Minotaur stage that decayed within an
// hour of its epoch (both from the verification set).
constexpr const char* kGeo1 = "1 28626U 05008A   06176.46683397 -.00000205  00000-0  10000-3 0  2190";
constexpr const char* kGeo2 = "2 28626   0.0019 286.9433 0000335  13.7918  55.6504  1.00270176  4891";
constexpr const char* kDecaying1 = "1 28872U 05037B   05333.02012661  .25992681  00000-0  24476-3 0  1534";
constexpr const char* kDecaying2 = "2 28872  96.4736 157.9986 0303955 244.0492 110.6523 16.46015938 10708";

// What is asked for is 0.05 degrees and 2 s; both methods agree far better
// (about 1e-6 degrees, 0.02 s), and the tighter bounds catch slips such as a
// station height left out (0.01 degrees at 150 m) or a coarse root search.
constexpr double kLookToleranceDeg = 1e-3;
constexpr double kCrossingToleranceS = 0.1;
// Culmination is a flat maximum of elevation, so its time is less sharply defined than a horizon
// crossing and gets five times the crossing's allowance.
constexpr double kCulminationToleranceS = 0.5;
constexpr double kPassAngleToleranceDeg = 0.02;  // azimuths at AOS, LOS and culmination, and the peak

// Parses a two-line set with an empty name. A failed parse is recorded as a test failure, but the
// Tle the parser left is still returned, so the calling test runs on.
Tle MustParse(std::string_view l1, std::string_view l2)
{
    const TleParse p = ParseTle("", l1, l2);
    EXPECT_TRUE(p.ok) << p.problem;
    return p.tle;
}

// Converts Unix seconds to UtcTime through a double-valued duration; duration_cast truncates
// toward zero, so any fraction finer than UtcTime's tick is dropped.
UtcTime FromUnix(double seconds)
{
    return UtcTime(std::chrono::duration_cast<UtcTime::duration>(std::chrono::duration<double>(seconds)));
}

double ToUnix(UtcTime t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

struct Site {
    const char* locator;
    double heightM;
};

// A locator the converter rejects fails the test, but an observer is still built from the point.
Observer ObserverOf(const Site& site)
{
    LatLon p;
    EXPECT_TRUE(LocatorToLatLon(site.locator, p)) << site.locator;
    return ObserverAt(p, site.heightM);
}

// A request to tests/core/satellite_reference.py (Skyfield).
std::string Request(const std::string& mode, std::string_view l1, std::string_view l2, const Observer& o,
                    const std::vector<double>& numbers)
{
    // Seventeen significant digits let every double, sample times included, reach the script
    // exactly as held here.
    std::ostringstream r;
    r.precision(17);
    // Fields are the mode, both element lines, latitude, longitude and height in metres, then the
    // mode's numbers: window start, end and minimum elevation for "passes", sample times for
    // "look".
    r << mode << '\t' << l1 << '\t' << l2 << '\t' << o.latitudeDeg << '\t' << o.longitudeDeg << '\t' << o.heightM;
    for (double n : numbers) r << '\t' << n;
    return r.str();
}

// The answers to all requests, in one run of the script: its lines for each.
std::vector<std::vector<std::string>> AskReference(const std::vector<std::string>& requests)
{
    // Found once per module list and cached by PythonWith. Empty means no interpreter imports
    // both; the test then fails with an empty answer list, which the caller's size assertion stops
    // on.
    const std::string python = test::PythonWith("sgp4, skyfield");
    if (python.empty()) {
        ADD_FAILURE() << "python3-sgp4 and python3-skyfield are needed (scripts/install-deps.sh --test)";
        return {};
    }
    const testing_fakes::ScratchDir dir("passes_test");
    if (dir.Path().empty()) {
        ADD_FAILURE() << "no scratch directory";
        return {};
    }
    const std::string input = (dir.Path() / "requests.txt").string();
    {
        std::ofstream f(input);
        for (const std::string& r : requests) f << r << '\n';
    }
    int status;
    const std::string text = test::RunCommand(
        python + ' ' + test::ShellQuote(std::string(VIRELO_TESTS_CORE_DIR) + "/satellite_reference.py") + " < " +
            test::ShellQuote(input),
        status);
    EXPECT_EQ(status, 0) << "satellite_reference.py failed";
    // Starts with one open block. Each "end" line closes the current block and opens the next, so
    // after the last "end" one empty block is left over and popped below.
    std::vector<std::vector<std::string>> answers(1);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line == "end")
            answers.emplace_back();
        else
            answers.back().push_back(line);
    }
    answers.pop_back();
    EXPECT_EQ(answers.size(), requests.size());
    // Resized to the request count whatever the script printed, so callers can index by request
    // even after the count check above has failed.
    answers.resize(requests.size());
    return answers;
}

// Largest absolute differences seen over one comparison; range rate is kept in km/s as LookAngles
// gives it.
struct AngleErrors {
    double azimuth = 0, elevation = 0, rangeKm = 0, rangeRateKmS = 0;
};

// Our look angles against the reference's answer at each of `times`.
AngleErrors CompareLooks(const Sgp4& model, const Observer& o, const std::vector<double>& times,
                         const std::vector<std::string>& reference)
{
    EXPECT_EQ(reference.size(), times.size());
    AngleErrors worst;
    for (std::size_t i = 0; i < reference.size() && i < times.size(); ++i) {
        // Each reference line holds, in order, a Unix time, azimuth and elevation in degrees,
        // range in km and range rate in km/s.
        std::istringstream f(reference[i]);
        double unix, az, el, range, rate;
        f >> unix >> az >> el >> range >> rate;
        const Look look = LookAt(model, o, FromUnix(times[i]));
        EXPECT_EQ(look.error, Sgp4Error::None);
        const LookAngles& a = look.angles;
        // Azimuth means little straight overhead.
        if (el < 89) worst.azimuth = std::max(worst.azimuth, AngleDiff(a.azimuthDeg, az));
        worst.elevation = std::max(worst.elevation, std::fabs(a.elevationDeg - el));
        worst.rangeKm = std::max(worst.rangeKm, std::fabs(a.rangeKm - range));
        worst.rangeRateKmS = std::max(worst.rangeRateKmS, std::fabs(a.rangeRateKmS - rate));
        // Our azimuth must also stay in [0, 360) on its own, whatever the reference says.
        EXPECT_GE(a.azimuthDeg, 0.0);
        EXPECT_LT(a.azimuthDeg, 360.0);
    }
    return worst;
}

void ExpectWithinTolerance(const AngleErrors& e, const std::string& what)
{
    // Range rate is printed in m/s, hence the factor 1000. Its bound of 1e-5 km/s is 1 cm/s, and
    // the range bound of 1e-3 km is one metre.
    std::printf("%s: azimuth %.2g deg, elevation %.2g deg, range %.2g km, range rate %.2g m/s\n", what.c_str(),
                e.azimuth, e.elevation, e.rangeKm, e.rangeRateKmS * 1000);
    EXPECT_LE(e.azimuth, kLookToleranceDeg) << what;
    EXPECT_LE(e.elevation, kLookToleranceDeg) << what;
    EXPECT_LE(e.rangeKm, 1e-3) << what;
    EXPECT_LE(e.rangeRateKmS, 1e-5) << what;
}

// One pass as the reference reports it, times in Unix seconds and angles in degrees.
struct ReferencePass {
    double aos = 0, los = 0, culmination = 0;
    double aosAzimuth = 0, losAzimuth = 0, maxElevation = 0, culminationAzimuth = 0;
};

std::vector<ReferencePass> ReferencePasses(const std::vector<std::string>& reference)
{
    std::vector<ReferencePass> passes;
    // A single ReferencePass is reused: "aos" and "max" lines fill it, and each "los" line appends
    // a copy. Passes therefore come out in the order of their "los" lines, and lines of any other
    // kind are skipped.
    ReferencePass p;
    for (const std::string& line : reference) {
        std::istringstream f(line);
        std::string kind;
        f >> kind;
        if (kind == "aos")
            f >> p.aos >> p.aosAzimuth;
        else if (kind == "max")
            f >> p.culmination >> p.maxElevation >> p.culminationAzimuth;
        else if (kind == "los") {
            f >> p.los >> p.losAzimuth;
            passes.push_back(p);
        }
    }
    return passes;
}

// Three stations by Maidenhead locator and height in metres; the heights reach the observer, which
// the tight look tolerance is meant to notice.
const Site kSites[] = {{"KO85ts", 150}, {"FN31pr", 30}, {"QF56od", 0}};
const double kWindowStart = ToUnix(FromUnix(1221915600));  // 2008-09-20 13:00 UTC

// Every pass of the next day at three stations, above the horizon and above
// 10 degrees, and the look angles along the highest pass at each, against
// Skyfield.
TEST(SatellitePasses, MatchSkyfieldAtThreeStations)
{
    SKIP_WITHOUT_PYTHON_ORACLE();
    const Sgp4 iss(MustParse(kIss1, kIss2));
    const double minElevations[] = {0.0, 10.0};
    // One case per station and minimum elevation. Cases and requests are built in step so the
    // answers can be walked later with one running index.
    struct Case {
        Observer observer;
        double minElevation;
        PassSearch found;
        std::vector<double> lookTimes;  // along the highest pass
    };
    std::vector<Case> cases;
    std::vector<std::string> requests;
    for (const Site& site : kSites) {
        for (double minElevation : minElevations) {
            Case c{ObserverOf(site), minElevation, {}, {}};
            PassOptions options;
            options.minElevationDeg = minElevation;
            c.found = NextPasses(iss, c.observer, FromUnix(kWindowStart), options);
            requests.push_back(Request("passes", kIss1, kIss2, c.observer,
                                       {kWindowStart, kWindowStart + 86400, minElevation}));
            // The highest pass found, by maximum elevation; on a tie the earlier pass is kept.
            const Pass* top = nullptr;
            for (const Pass& p : c.found.passes)
                if (!top || p.maxElevationDeg > top->maxElevationDeg) top = &p;
            // Look angles are asked for only in the horizon search, so at most one look request
            // follows each passes request. The loop below takes an extra answer exactly when
            // lookTimes is non-empty.
            if (top && minElevation == 0) {
                // From one minute before AOS, rounded down to a whole second, to one minute past
                // LOS, every 10 s, so the samples include the satellite below the horizon on both
                // sides.
                for (double t = std::floor(ToUnix(top->aos)) - 60; t <= ToUnix(top->los) + 60; t += 10)
                    c.lookTimes.push_back(t);
                requests.push_back(Request("look", kIss1, kIss2, c.observer, c.lookTimes));
            }
            cases.push_back(c);
        }
    }
    const std::vector<std::vector<std::string>> answers = AskReference(requests);
    // Answers are indexed by request, so an unavailable or short reference stops the test here.
    ASSERT_EQ(answers.size(), requests.size());

    double worstTime = 0, worstAngle = 0;
    std::size_t answer = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.observer.latitudeDeg) + " " + std::to_string(c.observer.longitudeDeg) +
                     ", above " + std::to_string(c.minElevation) + " deg");
        const std::vector<ReferencePass> expected = ReferencePasses(answers[answer++]);
        EXPECT_EQ(c.found.error, Sgp4Error::None);
        // Keeps an empty or truncated reference answer from trivially matching an empty search.
        EXPECT_GE(expected.size(), 3u);
        ASSERT_EQ(c.found.passes.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const Pass& p = c.found.passes[i];
            const ReferencePass& r = expected[i];
            // Each row is ours, the reference's and the allowed difference, in seconds.
            const double times[][3] = {{ToUnix(p.aos), r.aos, kCrossingToleranceS},
                                       {ToUnix(p.los), r.los, kCrossingToleranceS},
                                       {ToUnix(p.culmination), r.culmination, kCulminationToleranceS}};
            for (const auto& t : times) {
                EXPECT_NEAR(t[0], t[1], t[2]) << "pass " << i;
                worstTime = std::max(worstTime, std::fabs(t[0] - t[1]));
            }
            const double angles[][2] = {{p.aosAzimuthDeg, r.aosAzimuth},
                                        {p.losAzimuthDeg, r.losAzimuth},
                                        {p.culminationAzimuthDeg, r.culminationAzimuth},
                                        {p.maxElevationDeg, r.maxElevation}};
            for (const auto& a : angles) {
                EXPECT_LE(AngleDiff(a[0], a[1]), kPassAngleToleranceDeg) << "pass " << i;
                worstAngle = std::max(worstAngle, AngleDiff(a[0], a[1]));
            }
            // Expects no pass in the day-long window to be cut by its edges.
            EXPECT_FALSE(p.upAtStart || p.upAtEnd);
        }
        if (!c.lookTimes.empty())
            ExpectWithinTolerance(CompareLooks(iss, c.observer, c.lookTimes, answers[answer++]),
                                  "ISS, highest pass over " + std::to_string(c.observer.latitudeDeg));
    }
    std::printf("ISS passes: worst time difference %.3g s, worst angle difference %.3g deg\n", worstTime,
                worstAngle);
}

// A deep-space, resonant orbit seen for half a day, high and far.
TEST(SatellitePasses, MolniyaLookAnglesMatchSkyfield)
{
    SKIP_WITHOUT_PYTHON_ORACLE();
    const Tle molniya = MustParse(kMolniya1, kMolniya2);
    const Observer o = ObserverOf({"KO85ts", 150});
    const double epoch = ToUnix(molniya.epoch);
    std::vector<double> times;
    // Every 10 minutes from one to thirteen hours after the element epoch: 73 samples spanning
    // most of a 12-hour revolution.
    for (double t = epoch + 3600; t <= epoch + 13 * 3600; t += 600) times.push_back(t);
    const auto answers = AskReference({Request("look", kMolniya1, kMolniya2, o, times)});
    ASSERT_EQ(answers.size(), 1u);
    ExpectWithinTolerance(CompareLooks(Sgp4(molniya), o, times, answers[0]), "Molniya over KO85ts");
}

// Sampled every twenty minutes instead of every half minute, some ISS passes
// have no sample above the horizon; they are found from the peak between
// samples all the same, to the same times.
TEST(SatellitePasses, PeaksBetweenSamplesAreFound)
{
    const Sgp4 iss(MustParse(kIss1, kIss2));
    const Observer o = ObserverOf({"KO85ts", 150});
    PassOptions coarse;
    coarse.scanStep = 20min;
    const PassSearch fine = NextPasses(iss, o, FromUnix(kWindowStart));
    const PassSearch sparse = NextPasses(iss, o, FromUnix(kWindowStart), coarse);
    ASSERT_GE(fine.passes.size(), 4u);
    ASSERT_EQ(sparse.passes.size(), fine.passes.size());
    int unsampled = 0;
    for (const Pass& p : fine.passes) {
        const double a = ToUnix(p.aos) - kWindowStart, b = ToUnix(p.los) - kWindowStart;
        // Counts a pass with no multiple of 1200 s between its AOS and LOS offsets, so no coarse
        // sample fell inside it. For example, AOS at 1300 s and LOS at 2300 s give ceil 2 and
        // floor 1, and the pass counts.
        unsampled += std::floor(b / 1200) < std::ceil(a / 1200);
    }
    EXPECT_GT(unsampled, 0) << "no pass fell between the coarse samples";
    for (std::size_t i = 0; i < fine.passes.size(); ++i) {
        // Both searches refine the same crossings, so they must agree to 10 ms, not merely to
        // within the coarse step.
        EXPECT_NEAR(ToUnix(sparse.passes[i].aos), ToUnix(fine.passes[i].aos), 0.01) << i;
        EXPECT_NEAR(ToUnix(sparse.passes[i].los), ToUnix(fine.passes[i].los), 0.01) << i;
        EXPECT_NEAR(sparse.passes[i].maxElevationDeg, fine.passes[i].maxElevationDeg, 1e-6) << i;
    }
}

TEST(SatellitePasses, SearchWindowCutsPassesAndKeepsTheirParts)
{
    // A geostationary satellite never sets: one pass, the whole window.
    const Sgp4 geo(MustParse(kGeo1, kGeo2));
    const Observer connecticut = ObserverOf({"FN31pr", 30});
    const UtcTime from = geo.Elements().epoch + 1h;
    const PassSearch always = NextPasses(geo, connecticut, from);
    ASSERT_EQ(always.passes.size(), 1u);
    const Pass& p = always.passes[0];
    EXPECT_TRUE(p.upAtStart && p.upAtEnd);
    EXPECT_EQ(p.aos, from);
    // The default search runs for one day, so a pass up throughout is clipped to the window at
    // both ends.
    EXPECT_EQ(p.los, from + 24h);
    EXPECT_GT(p.maxElevationDeg, 30.0);
    EXPECT_LT(p.maxElevationDeg, 45.0);

    // A window opening and closing in the middle of ISS passes.
    const Sgp4 iss(MustParse(kIss1, kIss2));
    const Observer moscow = ObserverOf({"KO85ts", 150});
    const PassSearch day = NextPasses(iss, moscow, FromUnix(kWindowStart));
    ASSERT_GE(day.passes.size(), 3u);
    const Pass& first = day.passes[0];
    const Pass& last = day.passes.back();
    // The window opens a third of the way into the first pass and closes halfway through the last,
    // so both edge passes are clipped.
    const UtcTime openAt = first.aos + (first.los - first.aos) / 3;
    const UtcTime closeAt = last.aos + (last.los - last.aos) / 2;
    const PassSearch cut = FindPasses(iss, moscow, openAt, closeAt);
    ASSERT_EQ(cut.passes.size(), day.passes.size());
    EXPECT_TRUE(cut.passes.front().upAtStart);
    EXPECT_EQ(cut.passes.front().aos, openAt);
    // Only the clipped end moves; the other end of each edge pass is found as in the full-day
    // search.
    EXPECT_NEAR(ToUnix(cut.passes.front().los), ToUnix(first.los), 0.01);
    EXPECT_TRUE(cut.passes.back().upAtEnd);
    EXPECT_EQ(cut.passes.back().los, closeAt);
    EXPECT_NEAR(ToUnix(cut.passes.back().aos), ToUnix(last.aos), 0.01);

    // A window that closes before it opens yields no passes.
    EXPECT_TRUE(FindPasses(iss, moscow, closeAt, openAt).passes.empty());
}

TEST(SatellitePasses, DecayEndsTheSearch)
{
    const Sgp4 stage(MustParse(kDecaying1, kDecaying2));
    const UtcTime epoch = stage.Elements().epoch;
    const PassSearch s = NextPasses(stage, ObserverOf({"KO85ts", 150}), epoch);
    EXPECT_EQ(s.error, Sgp4Error::Decayed);
    // The verification set has it still flying at 50 minutes and down at 55.
    EXPECT_GT(s.errorTime, epoch + 50min);
    // The extra 30 s allows the decay to be noticed at the first half-minute sample past 55
    // minutes.
    EXPECT_LE(s.errorTime, epoch + 55min + 30s);
    // Passes found before the decay end no later than the time it was detected.
    for (const Pass& p : s.passes) EXPECT_LE(p.los, s.errorTime);
}

// A search stops early when asked to, or when its budget of orbit
// computations runs out: what it found up to there stands, a pass under way
// ends there.
TEST(SatellitePasses, ASearchStopsWhenCancelledOrOutOfBudget)
{
    const Sgp4 iss(MustParse(kIss1, kIss2));
    const Observer moscow = ObserverOf({"KO85ts", 150});
    const UtcTime from = FromUnix(kWindowStart);
    const PassSearch day = NextPasses(iss, moscow, from);
    ASSERT_EQ(day.stop, PassSearchStop::None);
    ASSERT_GE(day.passes.size(), 3u);

    // Set before the search begins, so it stops at its start time with nothing found.
    const std::atomic<bool> cancel{true};
    PassOptions cancelled;
    cancelled.cancel = &cancel;
    const PassSearch none = NextPasses(iss, moscow, from, cancelled);
    EXPECT_EQ(none.stop, PassSearchStop::Cancelled);
    EXPECT_EQ(none.stopTime, from);
    EXPECT_TRUE(none.passes.empty());

    // The smallest budget that reaches the third pass runs out within it.
    PassOptions small;
    // Bisects for the smallest maxEvaluations with which the search still reports three passes.
    // reaches is taken to do so and short_ not; each step moves one bound to the midpoint, chosen
    // by the conditional operator used as an assignable reference. For example, the first probe
    // from 1 and 10 000 is 5000.
    std::size_t reaches = 10'000, short_ = 1;
    while (reaches - short_ > 1) {
        small.maxEvaluations = (reaches + short_) / 2;
        (NextPasses(iss, moscow, from, small).passes.size() >= 3 ? reaches : short_) = small.maxEvaluations;
    }
    small.maxEvaluations = reaches;
    const PassSearch part = NextPasses(iss, moscow, from, small);
    EXPECT_EQ(part.stop, PassSearchStop::Budget);
    // Running out inside the third pass means that pass was only partly searched.
    EXPECT_LT(part.stopTime, day.passes[2].los);
    // Samples are half a minute apart and each costs one computation.
    EXPECT_LE(part.stopTime - from, static_cast<long>(reaches) * 30s);
    ASSERT_EQ(part.passes.size(), 3u);
    for (std::size_t i = 0; i < 2; ++i) {
        // Passes completed before the budget ran out match the full search exactly, to the tick.
        EXPECT_EQ(part.passes[i].aos, day.passes[i].aos);
        EXPECT_EQ(part.passes[i].los, day.passes[i].los);
        EXPECT_FALSE(part.passes[i].upAtEnd);
    }
    EXPECT_EQ(part.passes[2].aos, day.passes[2].aos);
    EXPECT_TRUE(part.passes[2].upAtEnd);
    // The pass under way is closed at the stop time and marked as still up.
    EXPECT_EQ(part.passes[2].los, part.stopTime);
}

TEST(SatellitePasses, TrackRunsFromAosToLos)
{
    const Sgp4 iss(MustParse(kIss1, kIss2));
    const Observer o = ObserverOf({"FN31pr", 30});
    const PassSearch day = NextPasses(iss, o, FromUnix(kWindowStart));
    ASSERT_FALSE(day.passes.empty());
    const Pass& p = day.passes[0];
    // Sampled every 7 s from AOS.
    const std::vector<TrackPoint> track = PassTrack(iss, o, p, 7s);
    ASSERT_GE(track.size(), 3u);
    EXPECT_EQ(track.front().time, p.aos);
    EXPECT_EQ(track.back().time, p.los);
    EXPECT_NEAR(track.front().azimuthDeg, p.aosAzimuthDeg, 1e-9);
    EXPECT_NEAR(track.back().azimuthDeg, p.losAzimuthDeg, 1e-9);
    const double length = std::chrono::duration<double>(p.los - p.aos).count();
    // Points fall every 7 s from AOS, plus a final point at LOS. A 600 s pass gives ceil(85.7) =
    // 86 steps and 87 points, the last step shorter than 7 s.
    EXPECT_EQ(track.size(), static_cast<std::size_t>(std::ceil(length / 7)) + 1);
    double highest = -90;
    for (std::size_t i = 0; i < track.size(); ++i) {
        // Elevation is zero at AOS and LOS, so only a root-finding error of up to 1e-4 degrees may
        // dip below it.
        EXPECT_GE(track[i].elevationDeg, -1e-4);
        // The final interval, ending at LOS, may be shorter, so it is left out of the step check.
        if (i + 2 < track.size()) {
            EXPECT_EQ(track[i + 1].time - track[i].time, 7s);
        }
        highest = std::max(highest, track[i].elevationDeg);
    }
    // Samples can't exceed the found peak, but at 7 s apart they come within half a degree of it.
    EXPECT_LE(highest, p.maxElevationDeg + 1e-9);
    EXPECT_GT(highest, p.maxElevationDeg - 0.5);
}

TEST(Refraction, StandardAtmosphere)
{
    // Published values for optical refraction at 10 C and 1010 hPa.
    const struct {
        double elevation, lift;
    } table[] = {{0, 0.483}, {5, 0.16}, {10, 0.090}, {20, 0.044}, {45, 0.0164}, {90, 0}};
    // Each tabulated value must be met within 0.005 degrees.
    for (const auto& c : table) EXPECT_NEAR(RefractionDeg(c.elevation), c.lift, 0.005) << c.elevation;
    // Continuous and no larger below the horizon, where pass searches start.
    EXPECT_NEAR(RefractionDeg(-1.0), RefractionDeg(-0.999), 1e-3);
    // Below -1 degree the value is held constant, so -30 gives the same as -1.
    EXPECT_EQ(RefractionDeg(-30), RefractionDeg(-1));
    // Non-increasing with elevation, checked in half-degree steps from -1 to 90.
    for (double e = -1; e < 90; e += 0.5) EXPECT_GE(RefractionDeg(e), RefractionDeg(e + 0.5)) << e;

    // With it, a satellite rises earlier and sets later.
    const Sgp4 iss(MustParse(kIss1, kIss2));
    const Observer o = ObserverOf({"KO85ts", 150});
    PassOptions bent;
    bent.refraction = Refraction::Standard;
    const PassSearch geometric = NextPasses(iss, o, FromUnix(kWindowStart));
    const PassSearch apparent = NextPasses(iss, o, FromUnix(kWindowStart), bent);
    ASSERT_EQ(apparent.passes.size(), geometric.passes.size());
    for (std::size_t i = 0; i < geometric.passes.size(); ++i) {
        // Refraction lifts the apparent elevation, so each crossing moves by more than 5 s.
        EXPECT_LT(apparent.passes[i].aos, geometric.passes[i].aos - 5s);
        EXPECT_GT(apparent.passes[i].los, geometric.passes[i].los + 5s);
    }
    // At the geometric AOS the geometric elevation is zero, so the refracted elevation equals the
    // refraction at the horizon.
    EXPECT_NEAR(LookAt(iss, o, geometric.passes[0].aos, Refraction::Standard).angles.elevationDeg,
                RefractionDeg(0), 1e-3);
}

}  // namespace
}  // namespace virelo
