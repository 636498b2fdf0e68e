// Antenna patterns: the −3 dB beamwidth Virelo reads from a NEC-2 file in
// 5° steps agrees within 1° with the one Debian's nec2c gives in 0.1° steps
// for a dipole and three Yagis; tables of azimuth and gain are read as
// written, and what is no pattern is refused with the line.

#include "core/antenna_pattern.h"
#include "tests/core/scratch_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace virelo {
namespace {

bool HaveNec2c() { return std::system("command -v nec2c >/dev/null 2>&1") == 0; }

// A horizontal antenna in free space at 14.1 MHz: elements along y, spaced
// along x (the first is the driven one for a dipole, else the reflector).
std::string Deck(const std::vector<std::pair<double, double>>& elements, int drivenTag, double phiStep)
{
    std::ostringstream d;
    d << "CM test antenna\nCE\n";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const auto [x, half] = elements[i];
        d << "GW " << i + 1 << " 21 " << x << " " << -half << " 0 " << x << " " << half << " 0 0.006\n";
    }
    const int steps = static_cast<int>(std::lround(360 / phiStep)) + 1;
    d << "GE 0\nEX 0 " << drivenTag << " 11 0 1 0\nFR 0 1 0 0 14.1 0\n";
    d << "RP 0 1 " << steps << " 1000 90 0 1 " << phiStep << "\nEN\n";
    return d.str();
}

std::string RunNec(const testing_fakes::ScratchDir& dir, const std::string& name, const std::string& deck)
{
    const std::string in = (dir.Path() / (name + ".nec")).string(), out = (dir.Path() / (name + ".out")).string();
    std::ofstream(in) << deck;
    if (std::system(("nec2c -i '" + in + "' -o '" + out + "' >/dev/null 2>&1").c_str()) != 0) return {};
    std::ifstream file(out);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The beamwidth straight from a fine NEC table: the first directions either
// side of the strongest whose TOTAL gain is 3 dB down.
double FineBeamWidth(const std::string& necOutput)
{
    std::vector<std::pair<double, double>> rows;  // phi, total
    std::istringstream in(necOutput.substr(necOutput.find("RADIATION PATTERNS")));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        double theta, phi, v, h, total;
        if (l >> theta >> phi >> v >> h >> total) rows.emplace_back(phi, total);
        else if (!rows.empty()) break;
    }
    rows.pop_back();  // 360 is 0 again
    std::size_t best = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].second > rows[best].second) best = i;
    const double limit = rows[best].second - 3;
    const std::size_t n = rows.size();
    std::size_t up = 1, down = 1;
    while (up < n && rows[(best + up) % n].second > limit) ++up;
    while (down < n && rows[(best + n - down) % n].second > limit) ++down;
    const double step = 360.0 / static_cast<double>(n);
    return (static_cast<double>(up + down) - 1) * step;  // each side met between two samples: half a step each
}

TEST(AntennaPattern, BeamwidthFromANecFileAgreesWithNec2cItself)
{
    if (!HaveNec2c()) GTEST_SKIP() << "nec2c is not installed";
    testing_fakes::ScratchDir dir("virelo-nec");
    ASSERT_FALSE(dir.Path().empty());
    const struct {
        const char* name;
        std::vector<std::pair<double, double>> elements;
        int driven;
    } antennas[] = {
        {"dipole", {{0, 5.05}}, 1},
        {"yagi2", {{0, 5.35}, {2.6, 5.05}}, 2},
        {"yagi3", {{0, 5.35}, {2.1, 5.05}, {4.2, 4.75}}, 2},
        {"yagi5", {{0, 5.35}, {2.1, 5.05}, {4.6, 4.8}, {7.6, 4.75}, {10.9, 4.7}}, 2},
    };
    for (const auto& a : antennas) {
        SCOPED_TRACE(a.name);
        const std::string coarse = RunNec(dir, std::string(a.name) + "-5", Deck(a.elements, a.driven, 5));
        const std::string fine = RunNec(dir, std::string(a.name) + "-01", Deck(a.elements, a.driven, 0.1));
        ASSERT_FALSE(coarse.empty());
        ASSERT_FALSE(fine.empty());
        std::string problem;
        const auto pattern = ParseNecPattern(coarse, std::nullopt, &problem);
        ASSERT_TRUE(pattern) << problem;
        EXPECT_EQ(pattern->points.size(), 72u);
        EXPECT_DOUBLE_EQ(GainAt(*pattern, 0), pattern->maxGainDb) << "the main lobe is at 0";
        const double ours = BeamWidth(*pattern), theirs = FineBeamWidth(fine);
        EXPECT_NEAR(ours, theirs, 1.0);
        std::printf("%s: beamwidth %.2f° from 5° steps, %.2f° from nec2c's 0.1° steps\n", a.name, ours, theirs);
    }
}

TEST(AntennaPattern, TablesAreReadAsWrittenAndWhatIsNoPatternIsRefused)
{
    std::string problem;
    // A cardioid-like table, strongest at 90: turned so its lobe is at 0.
    const auto table = ParsePatternTable("# az dBi\n0 0\n90 6\n180 0\n270 -20\n\n", &problem);
    ASSERT_TRUE(table) << problem;
    EXPECT_DOUBLE_EQ(table->maxGainDb, 6);
    EXPECT_DOUBLE_EQ(GainAt(*table, 0), 6);
    EXPECT_DOUBLE_EQ(GainAt(*table, 90), 0);
    EXPECT_DOUBLE_EQ(GainAt(*table, 180), -20);
    EXPECT_DOUBLE_EQ(GainAt(*table, 45), 3) << "linear in dB between points";
    EXPECT_DOUBLE_EQ(BeamWidth(*table), 90) << "3 dB down half way to each neighbour";

    const struct {
        const char* text;
        const char* says;
    } refused[] = {
        {"0 1\n90 x\n180 0\n", "строка 2"},
        {"0 1\n90\n", "строка 2"},
        {"0 1\n90 2\n", "меньше трёх"},
        {"", "меньше трёх"},
        {"RADIATION PATTERNS\n nothing here\n", "пуста"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.text);
        EXPECT_FALSE(ParsePattern(r.text, std::nullopt, &problem));
        EXPECT_NE(problem.find(r.says), std::string::npos) << problem;
    }
    const auto omni = ParsePatternTable("0 2\n120 2\n240 2\n", &problem);
    ASSERT_TRUE(omni);
    EXPECT_DOUBLE_EQ(BeamWidth(*omni), 360) << "never 3 dB down";
}

}  // namespace
}  // namespace virelo
