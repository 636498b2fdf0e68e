#include "core/sgp4.h"

#include "tests/core/python_oracle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace virelo {
namespace {

std::string ReadWhole(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return f ? s.str() : std::string();
}

double Distance(const Vec3& a, const Vec3& b) { return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z); }

// One block of tcppver.out: "<catalogue number> xx", then one row per time:
// minutes since epoch, position (km) and velocity (km/s) in TEME, and
// orbital elements that are not compared here.
struct ExpectedRow {
    double minutes;
    Vec3 r, v;
};
struct ExpectedBlock {
    int catalogNumber;
    std::vector<ExpectedRow> rows;
};

std::vector<ExpectedBlock> ParseExpected(const std::string& text)
{
    std::vector<ExpectedBlock> blocks;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("xx") != std::string::npos) {
            blocks.push_back({std::stoi(line), {}});
            continue;
        }
        std::istringstream fields(line);
        ExpectedRow row;
        if (!blocks.empty() &&
            fields >> row.minutes >> row.r.x >> row.r.y >> row.r.z >> row.v.x >> row.v.y >> row.v.z)
            blocks.back().rows.push_back(row);
    }
    return blocks;
}

struct VerificationCase {
    std::string line1, line2;
    double start, stop, step;
};

// SGP4-VER.TLE: comment lines start with '#'; each case is a line 1 and a
// line 2 whose columns after 69 give start, stop and step in minutes.
std::vector<VerificationCase> ParseCases(const std::string& text)
{
    std::vector<VerificationCase> cases;
    std::istringstream lines(text);
    std::string line, previous;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("2 ", 0) == 0 && previous.rfind("1 ", 0) == 0 && line.size() > 69) {
            VerificationCase c{previous.substr(0, 69), line.substr(0, 69), 0, 0, 0};
            std::istringstream times(line.substr(69));
            times >> c.start >> c.stop >> c.step;
            cases.push_back(c);
        }
        previous = line;
    }
    return cases;
}

// The times the verification driver prints: the epoch, then start, start +
// step, ... up to stop, and stop itself when the steps miss it.
std::vector<double> CaseTimes(const VerificationCase& c)
{
    std::vector<double> times{0.0};
    double t = c.start;
    while (t <= c.stop) {
        if (!(t == c.start && t == 0.0)) times.push_back(t);
        t += c.step;
    }
    if (t - c.stop < c.step - 1e-6) times.push_back(c.stop);
    return times;
}

// With the elements of the verification set, python-sgp4's own test expects
// exactly these failures, one per case, where tcppver.out stops early.
const std::map<int, Sgp4Error> kExpectedFailures = {
    {22312, Sgp4Error::MeanEccentricity},
    {28350, Sgp4Error::MeanEccentricity},
    {28872, Sgp4Error::Decayed},
    {29141, Sgp4Error::Decayed},
    {33333, Sgp4Error::SemiLatusRectum},
    {33334, Sgp4Error::PerturbedEccentricity},
    {20413, Sgp4Error::Decayed},
};

// Asked for: 1 m and 1 mm/s. The set is reproduced to about 0.12 mm and
// 0.001 mm/s (the file prints 0.01 mm and 0.001 mm/s); bounds ten times
// wider than that still catch a wrong digit deep in a resonance constant,
// which 1 m lets through.
constexpr double kPositionToleranceKm = 1e-6;
constexpr double kVelocityToleranceKmS = 1e-8;

TEST(Sgp4, OfficialVerificationSet)
{
    SKIP_WITHOUT_PYTHON_ORACLE();
    const std::string python = test::PythonWith("sgp4");
    ASSERT_FALSE(python.empty()) << "python3-sgp4 is not installed (scripts/install-deps.sh --test)";
    int status;
    std::string dir = test::RunCommand(
        python + " -c " + test::ShellQuote("import sgp4, os; print(os.path.dirname(sgp4.__file__))"), status);
    while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.pop_back();
    ASSERT_EQ(status, 0);
    const std::string tleText = ReadWhole(dir + "/SGP4-VER.TLE");
    const std::string expectedText = ReadWhole(dir + "/tcppver.out");
    ASSERT_FALSE(tleText.empty()) << dir << "/SGP4-VER.TLE is missing";
    ASSERT_FALSE(expectedText.empty()) << dir << "/tcppver.out is missing";

    const std::vector<VerificationCase> cases = ParseCases(tleText);
    const std::vector<ExpectedBlock> blocks = ParseExpected(expectedText);
    ASSERT_EQ(cases.size(), 33u);
    ASSERT_EQ(blocks.size(), cases.size());

    double maxPositionKm = 0, maxVelocityKmS = 0;
    int compared = 0, failuresSeen = 0;
    std::set<int> checksumRepaired;
    const ExpectedRow* previousRow = nullptr;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        VerificationCase c = cases[i];
        // The cases made to fail carry wrong checksums on purpose.
        for (std::string* l : {&c.line1, &c.line2}) {
            const char digit = static_cast<char>('0' + TleChecksum(*l));
            if ((*l)[68] != digit) {
                (*l)[68] = digit;
                checksumRepaired.insert(ParseCatalogNumber(l->substr(2, 5)));
            }
        }
        const TleParse parsed = ParseTle("", c.line1, c.line2);
        ASSERT_TRUE(parsed.ok) << parsed.problem;
        const int satnum = parsed.tle.catalogNumber;
        SCOPED_TRACE("case " + std::to_string(i) + ", satellite " + std::to_string(satnum));
        ASSERT_EQ(blocks[i].catalogNumber, satnum);
        const Sgp4 model(parsed.tle);

        const std::vector<double> times = CaseTimes(c);
        std::vector<ExpectedRow> rows = blocks[i].rows;
        // A case that fails at the epoch is printed as a copy of the row before.
        if (previousRow && rows.size() == 1 && rows[0].r.x == previousRow->r.x && rows[0].v.z == previousRow->v.z)
            rows.clear();
        ASSERT_LE(rows.size(), times.size());
        for (std::size_t k = 0; k < rows.size(); ++k) {
            ASSERT_NEAR(rows[k].minutes, times[k], 1e-6);
            const Sgp4State s = model.Propagate(times[k]);
            ASSERT_EQ(s.error, Sgp4Error::None) << "at " << times[k] << " min";
            const double dr = Distance(s.position, rows[k].r), dv = Distance(s.velocity, rows[k].v);
            EXPECT_LE(dr, kPositionToleranceKm) << "position at " << times[k] << " min";
            EXPECT_LE(dv, kVelocityToleranceKmS) << "velocity at " << times[k] << " min";
            maxPositionKm = std::max(maxPositionKm, dr);
            maxVelocityKmS = std::max(maxVelocityKmS, dv);
            ++compared;
        }
        const auto failure = kExpectedFailures.find(satnum);
        if (rows.size() < times.size()) {
            ASSERT_NE(failure, kExpectedFailures.end()) << "the set stops early but no failure is known";
            EXPECT_EQ(model.Propagate(times[rows.size()]).error, failure->second)
                << "at " << times[rows.size()] << " min";
            ++failuresSeen;
        }
        if (!blocks[i].rows.empty()) previousRow = &blocks[i].rows.back();
    }
    EXPECT_EQ(failuresSeen, static_cast<int>(kExpectedFailures.size()));
    EXPECT_EQ(checksumRepaired, (std::set<int>{33333, 33334, 33335}));
    std::printf("verification set: %d rows, max position error %.3g mm, max velocity error %.3g mm/s\n", compared,
                maxPositionKm * 1e6, maxVelocityKmS * 1e6);
    RecordProperty("max_position_error_mm", std::to_string(maxPositionKm * 1e6));
    RecordProperty("max_velocity_error_mm_s", std::to_string(maxVelocityKmS * 1e6));
}

TEST(Sgp4, ClassifiesOrbitsAndRefusesWhatItCannotPropagate)
{
    const struct {
        const char *line1, *line2;
        bool deep;
        Sgp4::Resonance resonance;
    } orbits[] = {
        {"1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927",
         "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537", false, Sgp4::Resonance::None},
        {"1 08195U 75081A   06176.33215444  .00000099  00000-0  11873-3 0   813",
         "2 08195  64.1586 279.0717 6877146 264.7651  20.2257  2.00491383225656", true, Sgp4::Resonance::HalfDay},
        {"1 28626U 05008A   06176.46683397 -.00000205  00000-0  10000-3 0  2190",
         "2 28626   0.0019 286.9433 0000335  13.7918  55.6504  1.00270176  4891", true,
         Sgp4::Resonance::Synchronous},
        // Twelve-hour period but eccentricity below 0.5 (GPS): no resonance.
        {"1 28129U 03058A   06175.57071136 -.00000104  00000-0  10000-3 0   459",
         "2 28129  54.7298 324.8098 0048506 266.2640  93.1663  2.00562768 18443", true, Sgp4::Resonance::None},
    };
    for (const auto& o : orbits) {
        const TleParse p = ParseTle("", o.line1, o.line2);
        ASSERT_TRUE(p.ok) << p.problem;
        const Sgp4 model(p.tle);
        EXPECT_EQ(model.DeepSpace(), o.deep) << o.line1;
        EXPECT_EQ(model.ResonanceKind(), o.resonance) << o.line1;
        // Time given as an instant is time since the epoch.
        const Sgp4State a = model.At(p.tle.epoch + std::chrono::minutes(90));
        const Sgp4State b = model.Propagate(90);
        EXPECT_EQ(a.position.x, b.position.x);
        EXPECT_EQ(a.velocity.z, b.velocity.z);
        for (double t : {std::nan(""), HUGE_VAL, kMaxPropagationMinutes * 1.01})
            EXPECT_EQ(model.Propagate(t).error, Sgp4Error::BadInput) << t;
    }

    MeanElements e = ElementsOf(ParseTle("", orbits[0].line1, orbits[0].line2).tle);
    e.eccentricity = 1.0;
    EXPECT_EQ(Sgp4(e).Propagate(0).error, Sgp4Error::MeanEccentricity);
    e.eccentricity = 0.001;
    e.meanMotion = -0.06;
    EXPECT_EQ(Sgp4(e).Propagate(0).error, Sgp4Error::MeanMotion);
    e.meanMotion = 0.06;
    e.bstar = std::nan("");
    const Sgp4State refused = Sgp4(e).Propagate(0);
    EXPECT_EQ(refused.error, Sgp4Error::BadInput);
    EXPECT_EQ(refused.position.x, 0.0);
    EXPECT_NE(std::string(Sgp4ErrorText(Sgp4Error::Decayed)).find("сошёл с орбиты"), std::string::npos);
}

// A model that goes on with its resonance integration from an earlier call
// gives the very bits of one integrated from the epoch: forward and back a
// little as a pass search goes, far back, across the epoch, and at the ends
// of the model's range. Another model's record is not taken.
TEST(Sgp4, ResumedResonanceIntegrationGivesTheSameBits)
{
    const char* const resonant[][2] = {
        {"1 08195U 75081A   06176.33215444  .00000099  00000-0  11873-3 0   813",
         "2 08195  64.1586 279.0717 6877146 264.7651  20.2257  2.00491383225656"},
        {"1 28626U 05008A   06176.46683397 -.00000205  00000-0  10000-3 0  2190",
         "2 28626   0.0019 286.9433 0000335  13.7918  55.6504  1.00270176  4891"},
    };
    const double old = 2000 * 1440.0;
    std::vector<double> times;
    for (double t = old; t < old + 2000; t += 0.5) times.push_back(t);
    for (double t : {old + 719.99, old + 720, old + 719.99, old - 0.01, old + 1439, old - 721, 100.0, 0.0, -0.5,
                     -3 * 1440.0, -3 * 1440.0 - 721, -3 * 1440.0 + 719, -kMaxPropagationMinutes, 360.0,
                     kMaxPropagationMinutes, kMaxPropagationMinutes - 1e5, old})
        times.push_back(t);
    std::vector<Sgp4> models;
    for (const auto& lines : resonant) models.emplace_back(ParseTle("", lines[0], lines[1]).tle);
    Sgp4::Resume resume;
    for (const Sgp4& model : models) {
        ASSERT_NE(model.ResonanceKind(), Sgp4::Resonance::None);
        for (double t : times) {
            const Sgp4State plain = model.Propagate(t), resumed = model.Propagate(t, resume);
            ASSERT_EQ(resumed.error, plain.error) << t;
            const double a[] = {plain.position.x, plain.position.y, plain.position.z,
                                plain.velocity.x, plain.velocity.y, plain.velocity.z};
            const double b[] = {resumed.position.x, resumed.position.y, resumed.position.z,
                                resumed.velocity.x, resumed.velocity.y, resumed.velocity.z};
            for (int i = 0; i < 6; ++i) ASSERT_EQ(a[i], b[i]) << "minute " << t << ", component " << i;
        }
    }
}

}  // namespace
}  // namespace virelo
