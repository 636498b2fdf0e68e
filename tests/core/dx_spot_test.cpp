#include "core/dx_spot.h"
#include "core/geodesy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace virelo {
namespace {

TEST(DxSpotLine, ReadsTheFormsClustersSend)
{
    const struct {
        std::string line;
        DxSpot spot;
    } cases[] = {
        // DX Spider, columns as it pads them.
        {"DX de W3LPL:     14025.0  JA1ABC       CW 599                         1234Z",
         {"W3LPL", 14025.0, "JA1ABC", "CW 599", 12, 34, ""}},
        // Skimmer spot with the spotter's grid after the time.
        {"DX de DL8LAS-#:   7012.5  UA9ABC       CW 21 dB 25 WPM CQ             0007Z JO62",
         {"DL8LAS-#", 7012.5, "UA9ABC", "CW 21 dB 25 WPM CQ", 0, 7, "JO62"}},
        // AR-Cluster rings the bell at the end; CRLF left on.
        {"DX de K1TTT:     21074.0  ZS6ABC       FT8 -12 dB                     2359Z\a\a\r\n",
         {"K1TTT", 21074.0, "ZS6ABC", "FT8 -12 dB", 23, 59, ""}},
        // CC Cluster with a six-character grid, lower case as typed.
        {"DX de OH2BH:    144300.0  ES1ABC       tnx qso                        1200Z kp20le",
         {"OH2BH", 144300.0, "ES1ABC", "tnx qso", 12, 0, "KP20le"}},
        // A word after the time that is no grid (a state) is left out.
        {"DX de N1ABC:      3525.0  VP8/G4ABC    up 2                           0030Z MA",
         {"N1ABC", 3525.0, "VP8/G4ABC", "up 2", 0, 30, ""}},
        // Long spotter and call: the columns shift, nothing is padded.
        {"DX de VE3ABC/VE9-2:10368100.0 DL/PA3ABC/P 1234Z",
         {"VE3ABC/VE9-2", 10368100.0, "DL/PA3ABC/P", "", 12, 34, ""}},
        // No comment at all, lower case call, blanks in front.
        {"  dx de g4abc: 1840 ea8abc 0100Z", {"g4abc", 1840.0, "EA8ABC", "", 1, 0, ""}},
        // A time-like word inside the comment is comment.
        {"DX de W1AW:      14200.0  K1ABC        QSX 1234Z pse                 1300Z",
         {"W1AW", 14200.0, "K1ABC", "QSX 1234Z pse", 13, 0, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const SpotParse got = ParseDxSpot(c.line);
        ASSERT_TRUE(got.spot) << got.reason;
        EXPECT_EQ(*got.spot, c.spot);
        EXPECT_TRUE(got.reason.empty());
    }
}

TEST(DxSpotLine, RefusesJunkWithAReason)
{
    const std::string cases[] = {
        "",
        "\a\a",
        "login: ",
        "W1ABC de GB7DJK 12-Jan-2024 1234Z dxspider >",
        "To ALL de G4ABC: DX de nobody 1234Z",
        "WWV de W0MU <18>:   SFI=150, A=5, K=1, No Storms -> No Storms",
        "DX de W3LPL      14025.0  JA1ABC  CW  1234Z",         // no ':'
        "DX de : 14025.0 JA1ABC CW 1234Z",                     // no spotter
        "DX de W3 LPL: 14025.0 JA1ABC CW 1234Z",               // blank in spotter
        "DX de W3LPL: 14.025.0 JA1ABC CW 1234Z",               // two points
        "DX de W3LPL: 0.0 JA1ABC CW 1234Z",                    // no frequency
        "DX de W3LPL: 14025.0 JA1-ABC CW 1234Z",               // not a call
        "DX de W3LPL: 14025.0 HELLO there 1234Z",              // no digit: a word
        "DX de W3LPL: 14025.0 JA1ABC CW 599",                  // no time
        "DX de W3LPL: 14025.0 JA1ABC CW 2460Z",                // no such time
        "DX de W3LPL: 14025.0 JA1ABC CW 1234Z JO62 extra",     // two words after it
        "DX de W3LPL: 14025.0 1234Z",                          // too short
        "DX de W3LPL: 14025.0 JA1ABC CW 1234Z" + std::string(kMaxSpotLine, ' '),
    };
    for (const auto& line : cases) {
        SCOPED_TRACE(line.substr(0, 80));
        const SpotParse got = ParseDxSpot(line);
        EXPECT_FALSE(got.spot);
        EXPECT_FALSE(got.reason.empty());
    }
}

DxSpot Spot(const std::string& call, double khz, int minute = 0)
{
    return DxSpot{"W3LPL", khz, call, "", 12, minute, ""};
}

TEST(SpotList, NewestFirstBoundedAndOneLinePerStation)
{
    SpotList list(3);
    const std::uint64_t first = list.Add(Spot("JA1ABC", 14025.0, 1)).serial;
    list.Add(Spot("K1ABC", 14025.0, 2));
    list.Add(Spot("JA1ABC", 14026.5, 3));  // re-spotted: replaces the first
    ASSERT_EQ(list.Spots().size(), 2u);
    EXPECT_EQ(list.Spots()[0].spot.minute, 3);
    EXPECT_EQ(list.Spots()[0].respotOf, first);
    EXPECT_EQ(list.Spots()[1].spot.dxCall, "K1ABC");
    EXPECT_EQ(list.Spots()[1].respotOf, 0u);

    list.Add(Spot("JA1ABC", 21025.0, 4));  // another band: another line
    list.Add(Spot("JA1ABC", 14026.5 + SpotList::kRespotKHz + 0.1, 5));  // too far to be the same
    ASSERT_EQ(list.Spots().size(), 3u);    // the oldest (K1ABC) fell out
    EXPECT_EQ(list.Spots()[0].spot.minute, 5);
    EXPECT_EQ(list.Spots()[1].spot.minute, 4);
    EXPECT_EQ(list.Spots()[2].spot.minute, 3);
    EXPECT_EQ(list.Spots()[0].respotOf, 0u) << "not the same station";
    // Newest first is the falling order of adding, whatever was replaced.
    for (std::size_t i = 1; i < list.Spots().size(); ++i) EXPECT_GT(list.Spots()[i - 1].serial, list.Spots()[i].serial);

    SpotList big;
    for (int i = 0; i < 500; ++i) big.Add(Spot("K" + std::to_string(i) + "A", 14000.0));
    EXPECT_EQ(big.Spots().size(), SpotList::kDefaultCapacity);
    EXPECT_EQ(big.Spots().front().spot.dxCall, "K499A");
}

TEST(SpotList, SpotsCarryEntityAndPathOnceTableAndStationAreKnown)
{
    auto table = CtyTable::Parse(
        "Japan:  25:  45:  AS:   36.40:  -138.38:    -9.0:  JA:\n    JA;\n"
        "England:  14:  27:  EU:   52.77:     1.47:     0.0:  G:\n    G,M;\n");
    ASSERT_TRUE(table);
    SpotList list;
    const ListedSpot& bare = list.Add(Spot("JA1ABC", 14025.0));
    EXPECT_FALSE(bare.entity);
    EXPECT_FALSE(bare.entityProblem.empty());
    EXPECT_FALSE(bare.path);

    list.SetTable(std::make_shared<const CtyTable>(*table));
    EXPECT_EQ(list.Spots()[0].entity->entity.name, "Japan");
    EXPECT_FALSE(list.Spots()[0].path);  // no station yet

    const LatLon moscow{55.75, 37.62};
    list.SetStation(moscow);
    ASSERT_TRUE(list.Spots()[0].path);
    EXPECT_DOUBLE_EQ(list.Spots()[0].path->shortBearing, InitialBearing(moscow, {36.40, 138.38}));
    EXPECT_DOUBLE_EQ(list.Spots()[0].path->shortKm, DistanceKm(moscow, {36.40, 138.38}));

    const ListedSpot& unknown = list.Add(Spot("ZZ1ZZ", 7000.0));
    EXPECT_FALSE(unknown.entity);
    EXPECT_FALSE(unknown.path);
    EXPECT_NE(unknown.entityProblem.find("ZZ1ZZ"), std::string::npos);
    const ListedSpot& mobile = list.Add(Spot("G4ABC/MM", 7001.0));
    EXPECT_FALSE(mobile.entity);
    EXPECT_NE(mobile.entityProblem.find("/MM"), std::string::npos);
    EXPECT_EQ(list.Add(Spot("G4ABC/P", 7010.0)).entity->entity.name, "England");

    list.SetStation(std::nullopt);
    for (const auto& s : list.Spots()) EXPECT_FALSE(s.path);
}

}  // namespace
}  // namespace virelo
