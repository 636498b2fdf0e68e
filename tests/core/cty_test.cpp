/*
 * Tests the table that maps a callsign to its DXCC entity, against Debian's installed cty.dat and
 * a small CRLF fixture of corner cases. A lookup gives either a match with the entity, the prefix
 * or call that matched and whether it was a whole-call entry, or no match with a reason.
 * PathToCall joins a lookup with a station position taken from a locator. Its short and long paths
 * are checked against GeographicLib's GeodSolve, run as an outside command on a sphere. The Debian
 * table is parsed once and shared by every test that reads it.
 */
#include "core/cty.h"
#include "core/cty_names.h"
#include "core/geodesy.h"
#include "tests/core/scratch_dir.h"
#include "tests/support/angles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace virelo {
namespace {

using test_samples::AngleDiff;

// Where Debian's hamradio-files package installs the table. The CtyDebian tests skip on Windows.
const char* const kDebianCty = "/usr/share/hamradio-files/cty.dat";

// Reads in binary, so CRLF line ends survive. A missing file gives an empty string, which the
// callers check.
std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Records a test failure with the parser's message when the text is refused, and returns an empty
// table so the test can go on.
CtyTable Load(const std::string& text)
{
    std::string problem;
    auto table = CtyTable::Parse(text, &problem);
    if (!table) ADD_FAILURE() << problem;
    return table ? std::move(*table) : CtyTable();
}

// A function-local static, so the file is read and parsed once per run. The empty-file check
// therefore reports only on the first call.
const CtyTable& Debian()
{
    static const CtyTable table = [] {
        const std::string text = ReadFile(kDebianCty);
        EXPECT_FALSE(text.empty()) << kDebianCty << " (Debian's hamradio-files) is missing";
        return Load(text);
    }();
    return table;
}

// GeographicLib's GeodSolve on a sphere of 6371 km, one problem per line of
// `input`; its output lines (none when it could not run).
std::vector<std::string> GeodSolve(const std::string& mode, const std::string& input)
{
    const testing_fakes::ScratchDir dir("cty_test");
    // With no scratch directory, or when the command fails below, the empty result makes the
    // caller's size assertion fail.
    if (dir.Path().empty()) return {};
    const auto in = dir.Path() / "in.txt";
    const auto out = dir.Path() / "out.txt";
    std::ofstream(in) << input;
    // -e 6371000 0 gives a sphere of radius 6371 km with zero flattening. -p 9 asks for nine
    // decimals.
    const std::string command =
        "GeodSolve " + mode + " -e 6371000 0 -p 9 < '" + in.string() + "' > '" + out.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
    std::vector<std::string> lines;
    std::ifstream text(out);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

// One expected row. Zones, continent and position are what the lookup returns, including any zone
// override in the matching entry, e.g. K0(4)[7] gives K0ABC CQ 4 and ITU 7. exact is true when a
// whole-call entry matched.
struct Expected {
    const char* call;
    const char* name;  // nullptr: no entity
    const char* primary;
    int cq, itu;
    const char* continent;
    double lat, lon;  // east positive
    bool exact;
};

// Calls of every form against Debian's table, with the entity as the file
// states it (longitudes there are west positive, so their signs flip here).
const Expected kDebianCalls[] = {
    {"G4ABC", "England", "G", 14, 27, "EU", 52.77, -1.47, false},
    {"ja1abc", "Japan", "JA", 25, 45, "AS", 36.40, 138.38, false},
    {" DL1ABC/QRP ", "Fed. Rep. of Germany", "DL", 14, 28, "EU", 51.00, 10.00, false},
    {"DL1ABC/A", "Fed. Rep. of Germany", "DL", 14, 28, "EU", 51.00, 10.00, false},
    {"G4ABC/M", "England", "G", 14, 27, "EU", 52.77, -1.47, false},
    {"G4ABC/P", "England", "G", 14, 27, "EU", 52.77, -1.47, false},
    {"VP8/G4ABC", "Falkland Islands", "VP8", 13, 16, "SA", -51.63, -58.72, false},
    {"G4ABC/VP8", "Falkland Islands", "VP8", 13, 16, "SA", -51.63, -58.72, false},
    {"KH6/W1ABC", "Hawaii", "KH6", 31, 61, "OC", 21.12, -157.48, false},
    {"HB0/DL1ABC/P", "Liechtenstein", "HB0", 14, 28, "EU", 47.13, 9.57, false},
    {"VK9X/G4ABC", "Christmas Island", "VK9X", 29, 54, "OC", -10.48, 105.63, false},
    {"W1ABC/4", "United States of America", "K", 5, 8, "NA", 37.60, -91.87, false},
    {"K0ABC", "United States of America", "K", 4, 7, "NA", 37.60, -91.87, false},  // K0(4)[7]
    {"UA9ABC", "Asiatic Russia", "UA9", 17, 30, "AS", 55.88, 84.08, false},
    {"RA0ABC", "Asiatic Russia", "UA9", 18, 32, "AS", 55.88, 84.08, false},  // RA0A(18)[32]
    {"UA9ABC/1", "European Russia", "UA", 16, 29, "EU", 53.65, 41.37, false},
    {"VE3ABC", "Canada", "VE", 4, 4, "NA", 44.35, -78.75, false},    // VE3(4)[4]
    {"VE3ABC/6", "Canada", "VE", 4, 2, "NA", 44.35, -78.75, false},  // VE6(4)[2]
    {"VE3AP/2", "Canada", "VE", 5, 4, "NA", 44.35, -78.75, true},    // =VE3AP/2[4]
    {"4U1UN", "United Nations HQ", "4U1U", 5, 8, "NA", 40.75, -73.97, true},
    {"4U1UN/P", "United Nations HQ", "4U1U", 5, 8, "NA", 40.75, -73.97, true},
    {"N2NL/MM", "United States of America", "K", 7, 8, "NA", 37.60, -91.87, true},  // =N2NL/MM(7)
    {"3D2C", "Conway Reef", "3D2/c", 32, 56, "OC", -22.00, 175.00, true},
    {"VP8CA", "South Georgia Island", "VP8/g", 13, 73, "SA", -54.48, -37.08, true},
    {"IT9ABC", "Sicily", "IT9", 15, 28, "EU", 37.50, 14.00, false},
    {"2M0BDR", "Shetland Islands", "GM/s", 14, 27, "EU", 60.50, -1.50, true},  // also Scotland's
    {"W1ABC/MM", nullptr, nullptr, 0, 0, nullptr, 0, 0, false},
    {"W1ABC/AM", nullptr, nullptr, 0, 0, nullptr, 0, 0, false},
    {"Q1ABC", nullptr, nullptr, 0, 0, nullptr, 0, 0, false},
    {"A1/B2/C3D", nullptr, nullptr, 0, 0, nullptr, 0, 0, false},
    {"G4@BC", nullptr, nullptr, 0, 0, nullptr, 0, 0, false},
    {"  ", nullptr, nullptr, 0, 0, nullptr, 0, 0, false},
};

// Debian's own table, from hamradio-files.
#ifdef _WIN32
#define SKIP_WITHOUT_DEBIAN_TABLE() GTEST_SKIP() << "Debian's cty.dat is checked in the Linux suite"
#else
// On Linux this does nothing, so a missing table shows up as a failure from Debian() rather than a
// skip.
#define SKIP_WITHOUT_DEBIAN_TABLE() (void)0
#endif

TEST(CtyDebian, EntitiesOfCallsInEveryForm)
{
    SKIP_WITHOUT_DEBIAN_TABLE();
    const CtyTable& table = Debian();
    EXPECT_EQ(table.Version(), "20230502");
    // More than 340 entities show the whole file was read.
    EXPECT_GT(table.Entities().size(), 340u);
    for (const auto& e : kDebianCalls) {
        SCOPED_TRACE(e.call);
        const CtyLookup got = table.Lookup(e.call);
        // Rows with no name must fail with a reason: the /MM and /AM suffixes, an unknown prefix,
        // three slash parts, a character no call has, and blanks.
        if (!e.name) {
            EXPECT_FALSE(got.match);
            EXPECT_FALSE(got.reason.empty());
            continue;
        }
        ASSERT_TRUE(got.match) << got.reason;
        const CtyEntity& entity = got.match->entity;
        EXPECT_EQ(entity.name, e.name);
        EXPECT_EQ(entity.primaryPrefix, e.primary);
        EXPECT_EQ(entity.cqZone, e.cq);
        EXPECT_EQ(entity.ituZone, e.itu);
        EXPECT_EQ(entity.continent, e.continent);
        EXPECT_DOUBLE_EQ(entity.position.lat, e.lat);
        EXPECT_DOUBLE_EQ(entity.position.lon, e.lon);
        EXPECT_EQ(got.match->exactCall, e.exact);
        EXPECT_TRUE(got.reason.empty());
    }
    EXPECT_TRUE(table.Lookup("IT9ABC").match->entity.waeOnly);
    EXPECT_FALSE(table.Lookup("G4ABC").match->entity.waeOnly);
    // The reason quotes what stopped the lookup: the suffix, or the whole call.
    EXPECT_NE(table.Lookup("W1ABC/MM").reason.find("/MM"), std::string::npos);
    EXPECT_NE(table.Lookup("W1ABC/AM").reason.find("/AM"), std::string::npos);
    EXPECT_NE(table.Lookup("Q1ABC").reason.find("Q1ABC"), std::string::npos);
}

// Both paths to each entity from Moscow and from Connecticut, against
// GeodSolve: the short path by the inverse problem, the long path by
// walking it with the direct problem and arriving at the entity.
TEST(CtyDebian, PathsAgreeWithGeodSolve)
{
    SKIP_WITHOUT_DEBIAN_TABLE();
    const CtyTable& table = Debian();
    struct Case {
        LatLon station;
        CallPath path;
    };
    std::vector<Case> cases;
    for (const char* station : {"KO85ts", "FN31pr"}) {
        LatLon at;
        ASSERT_TRUE(LocatorToLatLon(station, at));
        // Each call is pathed from each station. An unmatched call must give a reason and a zero
        // short distance, and is left out of the batches.
        for (const auto& e : kDebianCalls) {
            CallPath path = PathToCall(table, e.call, at);
            EXPECT_EQ(path.match.has_value(), e.name != nullptr) << e.call;
            if (!path.match) {
                EXPECT_FALSE(path.reason.empty());
                EXPECT_EQ(path.path.shortKm, 0.0);
                continue;
            }
            cases.push_back({at, std::move(path)});
        }
    }
    std::ostringstream inverse, direct;
    inverse.precision(12);
    direct.precision(12);
    // Both batches go to GeodSolve one problem per line in case order, so output line i answers
    // case i. Twelve significant digits keep the rounding of the input well inside the tolerances.
    for (const auto& c : cases) {
        const LatLon to = c.path.match->entity.position;
        inverse << c.station.lat << ' ' << c.station.lon << ' ' << to.lat << ' ' << to.lon << '\n';
        // The direct problem travels from the station along the long-path bearing for the
        // long-path distance in metres. Arriving within 1 km of the entity shows the long path
        // leads there.
        direct << c.station.lat << ' ' << c.station.lon << ' ' << c.path.path.longBearing << ' '
               << c.path.path.longKm * 1000 << '\n';
    }
    const auto inv = GeodSolve("-i", inverse.str());
    const auto dir = GeodSolve("", direct.str());
    ASSERT_EQ(inv.size(), cases.size()) << "GeodSolve (geographiclib-tools) did not run";
    ASSERT_EQ(dir.size(), cases.size());
    double worstBearing = 0, worstKm = 0, worstArrivalKm = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.path.match->entity.name);
        double azi1, azi2, s12, lat2, lon2, azi;
        // Inverse output begins azi1 azi2 s12, in metres. Direct output begins lat2 lon2 azi2.
        ASSERT_TRUE(std::istringstream(inv[i]) >> azi1 >> azi2 >> s12);
        ASSERT_TRUE(std::istringstream(dir[i]) >> lat2 >> lon2 >> azi);
        worstBearing = std::max(worstBearing, AngleDiff(c.path.path.shortBearing, azi1));
        worstKm = std::max(worstKm, std::fabs(c.path.path.shortKm - s12 / 1000));
        worstArrivalKm = std::max(worstArrivalKm, DistanceKm({lat2, lon2}, c.path.match->entity.position));
        EXPECT_LE(AngleDiff(c.path.path.shortBearing, azi1), 0.5);
        // The long-path bearing must equal the short one plus 180, as measured by AngleDiff.
        EXPECT_LE(AngleDiff(c.path.path.longBearing, azi1 + 180), 0.5);
        EXPECT_NEAR(c.path.path.shortKm, s12 / 1000, 1.0);
        // On one sphere the two paths make a full great circle, 2π·6371 ≈ 40030.17 km, here to
        // within 1e-6 km, a millimetre.
        EXPECT_NEAR(c.path.path.shortKm + c.path.path.longKm, 2 * std::numbers::pi * 6371, 1e-6);
        EXPECT_LE(DistanceKm({lat2, lon2}, c.path.match->entity.position), 1.0);
    }
    // The worst differences are kept as test properties, so the report shows the margin as well as
    // pass or fail.
    RecordProperty("worst_bearing_deg", std::to_string(worstBearing));
    RecordProperty("worst_km", std::to_string(worstKm));
    RecordProperty("worst_long_path_arrival_km", std::to_string(worstArrivalKm));
}

std::string Fixture()
{
    // VIRELO_CORE_TEST_DATA names the directory the fixture is read from.
    const std::string text = ReadFile(std::string(VIRELO_CORE_TEST_DATA) + "/cty_corners.dat");
    // The fixture must keep CRLF, or the LF copy made from it would be the same text.
    EXPECT_NE(text.find("\r\n"), std::string::npos) << "the fixture keeps CRLF line ends";
    return text;
}

TEST(CtyFixture, OverridesExactCallsWaeEntitiesAndLineEnds)
{
    const std::string crlf = Fixture();
    std::string lf;
    // Drops every carriage return. Both texts must give the same table.
    for (char c : crlf)
        if (c != '\r') lf += c;
    for (const std::string& text : {crlf, lf}) {
        const CtyTable table = Load(text);
        EXPECT_EQ(table.Version(), "20991231");
        // Testland, Waeland (WAE only) and Otherland.
        ASSERT_EQ(table.Entities().size(), 3u);

        const struct {
            const char* call;
            const char* name;
            const char* matched;
            bool exact;
            int cq, itu;
            const char* continent;
            double lat, lon, utc;
        } cases[] = {
            // The header: west-positive longitude and UTC offset flip sign.
            {"TL1ABC", "Testland", "TL", false, 14, 27, "EU", 50.0, 10.0, 1.0},
            {"TM1A", "Testland", "TM", false, 15, 29, "EU", 50.0, 10.0, 1.0},
            {"TL5AA", "Testland", "TL5", false, 14, 27, "EU", 48.5, 2.25, 1.0},
            {"tl1xyz", "Testland", "TL1XYZ", true, 14, 27, "AS", 60.5, 20.25, 3.0},
            {"TL2ABC/P", "Testland", "TL2ABC/P", true, 14, 27, "EU", 50.0, 10.0, 1.0},
            {"TL2ABC", "Testland", "TL", false, 14, 27, "EU", 50.0, 10.0, 1.0},
            // Listed by a DXCC and a WAE-only entity: the WAE one, whichever
            // comes first.
            {"TL1DUP", "Waeland", "TL1DUP", true, 15, 28, "EU", 40.0, 12.0, 1.0},
            {"TL1ZZZ", "Waeland", "TL1ZZZ", true, 15, 28, "EU", 40.0, 12.0, 1.0},
            {"TL9AB", "Waeland", "TL9", false, 15, 28, "EU", 40.0, 12.0, 1.0},
            {"TL8AB", "Waeland", "TL8", false, 16, 28, "EU", 40.0, 12.0, 1.0},
            {"OL0AA", "Otherland", "OL0AA", true, 5, 9, "NA", -33.5, -150.0, -5.0},
            {"OL1A/P", "Otherland", "OL", false, 5, 8, "NA", -33.5, -150.0, -5.0},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.call);
            // The cases show that lookup ignores letter case (tl1xyz). A whole-call entry wins
            // only for that exact call: TL2ABC/P matches whole, while TL2ABC falls to the TL
            // prefix. Per-entry overrides change zones, continent, position and UTC offset in the
            // match.
            const CtyLookup got = table.Lookup(c.call);
            ASSERT_TRUE(got.match) << got.reason;
            EXPECT_EQ(got.match->entity.name, c.name);
            EXPECT_EQ(got.match->matched, c.matched);
            EXPECT_EQ(got.match->exactCall, c.exact);
            EXPECT_EQ(got.match->entity.cqZone, c.cq);
            EXPECT_EQ(got.match->entity.ituZone, c.itu);
            EXPECT_EQ(got.match->entity.continent, c.continent);
            EXPECT_DOUBLE_EQ(got.match->entity.position.lat, c.lat);
            EXPECT_DOUBLE_EQ(got.match->entity.position.lon, c.lon);
            EXPECT_DOUBLE_EQ(got.match->entity.utcOffset, c.utc);
        }
        // Primary prefixes are kept as written, including the /x suffix of OL/x.
        const auto& wae = table.Entities()[1];
        EXPECT_TRUE(wae.waeOnly);
        EXPECT_EQ(wae.primaryPrefix, "TL9");
        EXPECT_EQ(table.Entities()[2].primaryPrefix, "OL/x");
        // The entity itself keeps the header's values whatever its entries
        // override.
        EXPECT_EQ(table.Entities()[0].continent, "EU");
        // No entity of the three lists a prefix that XX1A starts with.
        EXPECT_FALSE(table.Lookup("XX1A").match);
    }
}

TEST(CtyFixture, MalformedFilesAreRefusedWithTheLine)
{
    // A valid header. Its longitude and UTC offset are west positive and flip sign when read.
    const std::string header = "Testland:  14:  27:  EU:   50.00:   -10.00:    -1.0:  TL:\n";
    const struct {
        std::string text;
        int line;
    } cases[] = {
        {"", 0},
        {" \r\n\n", 0},
        {header + "    TL,TM\n", 1},                                        // no ';'
        {"Testland: 14: 27: EU: 50.00: -10.00: -1.0:\n    TL;\n", 1},      // seven fields
        {"Testland: xx: 27: EU: 50.00: -10.00: -1.0: TL:\n    TL;\n", 1},  // zone
        {"Testland: 41: 27: EU: 50.00: -10.00: -1.0: TL:\n    TL;\n", 1},
        {"Testland: 14: 91: EU: 50.00: -10.00: -1.0: TL:\n    TL;\n", 1},
        {"Testland: 14: 27: XX: 50.00: -10.00: -1.0: TL:\n    TL;\n", 1},
        {"Testland: 14: 27: EU: 90.50: -10.00: -1.0: TL:\n    TL;\n", 1},
        {"Testland: 14: 27: EU: 50.00: -10.00: nan: TL:\n    TL;\n", 1},
        {"Testland: 14: 27: EU: 50.00: -10.00: -1.0: *:\n    TL;\n", 1},
        {": 14: 27: EU: 50.00: -10.00: -1.0: TL:\n    TL;\n", 1},
        {header + "    TL,\n    TM(99);\n", 3},
        {header + "    TL(14;\n", 2},
        {header + "    TL(14)x;\n", 2},
        {header + "    TL<50/>;\n", 2},
        {header + "    TL{ZZ};\n", 2},
        {header + "    T-L;\n", 2},
        {header + "    TL;\nnonsense\n", 3},
    };
    // Each text is refused, and the message names its line, counted from 1. The refusals cover CQ
    // zone 41, ITU zone 91, latitude 90.5, nan, '*' as the prefix, an empty name, zone (99), an
    // unclosed paren, trailing text, an incomplete <50/>, continent {ZZ}, a hyphen and a stray
    // line. Empty or blank text is refused as having no entity.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string problem;
        EXPECT_FALSE(CtyTable::Parse(c.text, &problem));
        if (c.line > 0) EXPECT_NE(problem.find("строка " + std::to_string(c.line) + ":"), std::string::npos) << problem;
        else EXPECT_NE(problem.find("нет ни одной страны"), std::string::npos) << problem;
    }
    // Without a date entry there is no version.
    EXPECT_EQ(Load(header + "    TL;\n").Version(), "");
}

TEST(CtyLookup, EmptyTableExplainsItself)
{
    // A default table has no entities. It still gives a reason and no match, even for a
    // 200-character call.
    const CtyTable table;
    const CtyLookup got = table.Lookup("G4ABC");
    EXPECT_FALSE(got.match);
    EXPECT_FALSE(got.reason.empty());
    EXPECT_FALSE(table.Lookup(std::string(200, 'A')).match);
}

// Every entity of Debian's table has a Russian name in the program; an
// entity the program does not know yet is named here, to be added.
TEST(Cty, EveryEntityOfDebiansTableHasARussianName)
{
    const CtyTable& table = Debian();
    ASSERT_GT(table.Entities().size(), 300u);
    std::string missing;
    // Each entity without a name is listed with its prefix and the file's name, so the failure
    // says what to add.
    for (const CtyEntity& e : table.Entities())
        if (!RussianEntityName(e.primaryPrefix)) missing += "\n" + e.primaryPrefix + " " + e.name;
    EXPECT_TRUE(missing.empty()) << "no Russian name for:" << missing;

    const struct {
        const char* call;
        const char* shown;
    } calls[] = {{"DL1ABC", "Германия"}, {"UA3ABC", "Европейская Россия"}, {"GM/G4ABC", "Шотландия"},
                 {"3Y0J", "Остров Буве"}, {"VP8/G3XYZ", "Фолклендские острова"}};
    // The display name follows the matched entity, so GM/G4ABC and VP8/G3XYZ take the entity of
    // their leading prefix.
    for (const auto& c : calls) {
        const CtyLookup found = table.Lookup(c.call);
        ASSERT_TRUE(found.match) << c.call;
        EXPECT_EQ(EntityDisplayName(found.match->entity), c.shown) << c.call;
    }
    // An entity newer than the program keeps the file's own name.
    CtyEntity unknown;
    unknown.name = "Newland";
    unknown.primaryPrefix = "Q9";
    // Q9 has no Russian name, so the file's own name is shown.
    EXPECT_EQ(EntityDisplayName(unknown), "Newland");
}

}  // namespace
}  // namespace virelo
