// WSJT-X's messages and the rules of turning to their DX station. The
// messages are written by tests/support/wsjtx_encode.py, an encoder of the
// QDataStream format that tests/app checks against WSJT-X's own udp_daemon;
// bearings are checked against GeodSolve on the WGS84 ellipsoid.

#include "core/controller_settings.h"
#include "core/dx_target.h"
#include "core/wsjtx_messages.h"
#include "tests/core/python_oracle.h"
#include "tests/support/angles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

namespace virelo {
namespace {

using test_samples::AngleDiff;

// Each JSON line of `lines` encoded, as bytes.
std::vector<std::string> Encode(const std::vector<std::string>& lines)
{
    // Writes the lines to a scratch file, runs the Python encoder with that file as standard
    // input, and turns each hex line of its output back into bytes.
    const testing_fakes::ScratchDir dir("wsjtx_test");
    // Without a scratch directory nothing is encoded, and the callers' size assertions then fail.
    if (dir.Path().empty()) return {};
    const auto in = dir.Path() / "in.jsonl";
    {
        std::ofstream f(in);
        for (const auto& line : lines) f << line << '\n';
    }
    int status;
    const std::string hex = test::RunCommand(
        "python3 " + test::ShellQuote(std::string(VIRELO_TESTS_CORE_DIR) + "/../support/wsjtx_encode.py") + " < " +
            test::ShellQuote(in.string()),
        status);
    EXPECT_EQ(status, 0) << "tests/support/wsjtx_encode.py did not run";
    std::vector<std::string> out;
    std::istringstream text(hex);
    for (std::string line; std::getline(text, line);) {
        std::string bytes;
        // Each pair of hex digits becomes one byte; a lone trailing character, such as a carriage
        // return, is dropped.
        for (std::size_t i = 0; i + 1 < line.size(); i += 2)
            bytes.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
        out.push_back(bytes);
    }
    // One encoded line per input line; fewer means the script lost or merged a message.
    EXPECT_EQ(out.size(), lines.size());
    return out;
}

TEST(WsjtxMessages, StatusFieldsAndOtherTypesAsEncoded)
{
    SKIP_WITHOUT_PYTHON_ORACLE();
    // Three status messages with different schemas and ids, then one of each other type the
    // decoder must tell apart.
    const auto bytes = Encode({
        R"({"type":"status","id":"WSJT-X","dial":14074000,"mode":"FT8","dx_call":"JA1ABC","dx_grid":"PM95","tx_enabled":true,"de_call":"R1ABC","de_grid":"KO85ts"})",
        R"({"type":"status","schema":2,"id":"JTDX","dial":144174000,"mode":"MSK144","dx_call":"","dx_grid":"","tx_enabled":false})",
        R"({"type":"status","id":"WSJT-X - rig2","dial":7074000,"dx_call":"Ф1ЖЖ","report":null,"dx_grid":null})",
        R"({"type":"heartbeat","id":"WSJT-X"})",
        R"({"type":"decode","id":"WSJT-X","message":"CQ K1ABC FN42","off_air":true})",
        R"({"type":"reply","id":"WSJT-X"})",
        R"({"type":"qso_logged","id":"WSJT-X"})",
    });
    ASSERT_EQ(bytes.size(), 7u);
    const WsjtxMessage a = DecodeWsjtxMessage(bytes[0]);
    ASSERT_TRUE(a.IsStatus()) << a.reason;
    // The first line names no schema, yet 3 is read, just as rxDf 1500 is read below although the
    // line does not give it either.
    EXPECT_EQ(a.schema, 3u);
    EXPECT_EQ(a.id, "WSJT-X");
    EXPECT_EQ(a.status.dialHz, 14074000u);
    EXPECT_EQ(a.status.mode, "FT8");
    EXPECT_EQ(a.status.dxCall, "JA1ABC");
    EXPECT_EQ(a.status.dxGrid, "PM95");
    EXPECT_TRUE(a.status.txEnabled);
    EXPECT_EQ(a.status.deCall, "R1ABC");
    EXPECT_EQ(a.status.deGrid, "KO85ts");
    EXPECT_EQ(a.status.rxDf, 1500u);

    const WsjtxMessage b = DecodeWsjtxMessage(bytes[1]);
    ASSERT_TRUE(b.IsStatus()) << b.reason;
    EXPECT_EQ(b.schema, 2u);
    EXPECT_EQ(b.id, "JTDX");
    EXPECT_EQ(b.status.dialHz, 144174000u);
    EXPECT_EQ(b.status.mode, "MSK144");
    EXPECT_TRUE(b.status.dxCall.empty());
    EXPECT_FALSE(b.status.txEnabled);

    // Null strings read as empty; UTF-8 is kept as it came.
    const WsjtxMessage c = DecodeWsjtxMessage(bytes[2]);
    ASSERT_TRUE(c.IsStatus()) << c.reason;
    EXPECT_EQ(c.id, "WSJT-X - rig2");
    EXPECT_EQ(c.status.dxCall, "Ф1ЖЖ");
    EXPECT_TRUE(c.status.report.empty());
    EXPECT_TRUE(c.status.dxGrid.empty());

    // Other types decode as ok and keep their type number, but they are not statuses.
    const std::pair<std::size_t, WsjtxType> others[] = {
        {3, WsjtxType::Heartbeat}, {4, WsjtxType::Decode}, {5, WsjtxType::Reply}, {6, WsjtxType::QsoLogged}};
    for (const auto& [i, type] : others) {
        const WsjtxMessage m = DecodeWsjtxMessage(bytes[i]);
        EXPECT_TRUE(m.ok) << i;
        EXPECT_EQ(m.type, static_cast<std::uint32_t>(type));
        EXPECT_FALSE(m.IsStatus());
    }
}

TEST(WsjtxMessages, MalformedAndTruncatedAreRefused)
{
    SKIP_WITHOUT_PYTHON_ORACLE();
    const auto bytes = Encode({
        R"({"type":"status","dx_call":"JA1ABC","dx_grid":"PM95"})",
        R"({"type":"status","magic":3735928559,"dx_call":"JA1ABC"})",
        R"({"type":"status","schema":1,"dx_call":"JA1ABC"})",
        R"({"type":"status","schema":4,"dx_call":"JA1ABC"})",
        R"({"type":"status","id":")" + std::string(65, 'W') + R"(","dx_call":"JA1ABC"})",
        R"({"type":"heartbeat","id":"WSJT-X"})",
    });
    ASSERT_EQ(bytes.size(), 6u);
    // Indexes 0 and 5 are kept for cutting and for lying lengths. A wrong magic, schemas 1 and 4,
    // and an id of 65 bytes are each refused with a reason.
    for (std::size_t i = 1; i <= 4; ++i) {
        const WsjtxMessage m = DecodeWsjtxMessage(bytes[i]);
        EXPECT_FALSE(m.ok) << i;
        EXPECT_FALSE(m.reason.empty()) << i;
    }
    // Every cut short of the DX grid's last byte is refused; the fields after
    // it are ones older versions do not send.
    const std::string& status = bytes[0];
    const std::size_t gridEnd = status.find("PM95") + 4;
    // Every prefix, the empty one included, is refused with a reason, so no field before the grid
    // may be missing.
    for (std::size_t n = 0; n < gridEnd; ++n) {
        const WsjtxMessage m = DecodeWsjtxMessage(std::string_view(status).substr(0, n));
        EXPECT_FALSE(m.ok) << "cut at " << n;
        EXPECT_FALSE(m.reason.empty());
    }
    EXPECT_TRUE(DecodeWsjtxMessage(std::string_view(status).substr(0, gridEnd)).IsStatus());
    // A length that claims more than is there, or the 4 GB a corrupt one names.
    for (std::uint32_t length : {5u, 0x7fffffffu, 0xfffffffeu}) {
        std::string lying = bytes[5];
        const std::size_t at = 12;  // the id's length field
        // The length is written most significant byte first.
        for (int k = 0; k < 4; ++k) lying[at + k] = static_cast<char>(length >> (24 - 8 * k));
        lying.resize(at + 4 + 3);
        EXPECT_FALSE(DecodeWsjtxMessage(lying).ok) << length;
    }
    // One byte over the datagram limit is refused, whatever the bytes are.
    EXPECT_FALSE(DecodeWsjtxMessage(std::string(kMaxWsjtxDatagram + 1, '\xad')).ok);
}

WsjtxStatus Status(const std::string& call, const std::string& grid = {}, bool tx = false,
                   std::uint64_t dial = 14074000)
{
    // Only the fields the instance tracker reads here are set; the default dial, 14074000, falls
    // in the 14 band below.
    WsjtxStatus s;
    s.dialHz = dial;
    s.dxCall = call;
    s.dxGrid = grid;
    s.txEnabled = tx;
    return s;
}

// What each Status of one instance does under each policy: a list of
// (call, grid, tx) and whether it turns.
TEST(WsjtxInstances, TurnsOnceForEachNewDxStationAsThePolicyAllows)
{
    struct Step {
        const char* call;
        const char* grid;
        bool tx;
        bool always, txOnly, click;  // turns, under each policy
    };
    // The first status heard only records its call. Always turns on each new call or newly exact
    // grid. TxEnabled holds a new call until Tx is on, and drops it if the call is cleared first.
    // Click never turns here, and hashed or empty calls never turn.
    const Step steps[] = {
        {"JA1ABC", "PM95", true, false, false, false},  // first heard: what was there before
        {"JA1ABC", "PM95", true, false, false, false},  // the same again
        {"K1ABC", "", false, true, false, false},       // a new call, Tx off
        {"K1ABC", "", true, false, true, false},        // Tx on: the pending one
        {"K1ABC", "FN42", true, true, true, false},     // its grid arrives: exact now
        {"K1ABC", "", true, false, false, false},       // grid gone again: nothing new
        {"<...>", "", true, false, false, false},       // a hashed call unresolved
        {"", "", true, false, false, false},            // DX call cleared
        {"vk2xyz", "qf56", false, true, false, false},  // lower case is the same call
        {"", "", false, false, false, false},           // cleared before Tx: not turned to
        {"", "", true, false, false, false},
        {"VK2XYZ", "QF56", true, true, true, false},    // back: a change from nothing
        {"VK2XYZ", "QF56", false, false, false, false},
    };
    // A fresh set of instances for each policy, so step 0 is always a first hearing.
    for (const auto policy : {WsjtxTurnPolicy::Always, WsjtxTurnPolicy::TxEnabled, WsjtxTurnPolicy::Click}) {
        WsjtxInstances instances;
        int n = 0;
        for (const Step& s : steps) {
            SCOPED_TRACE(std::to_string(static_cast<int>(policy)) + " step " + std::to_string(n++));
            const auto out = instances.Observe("WSJT-X", Status(s.call, s.grid, s.tx), policy);
            // Observe returns the instance it updated at every step.
            ASSERT_NE(out.instance, nullptr);
            const bool want = policy == WsjtxTurnPolicy::Always      ? s.always
                              : policy == WsjtxTurnPolicy::TxEnabled ? s.txOnly
                                                                     : s.click;
            EXPECT_EQ(out.turn, want);
        }
    }
}

TEST(WsjtxInstances, EachInstanceByItsIdAndTheClick)
{
    WsjtxInstances instances;
    // First hearings under Click record each id's call without turning, as Target shows below.
    instances.Observe("WSJT-X", Status("JA1ABC"), WsjtxTurnPolicy::Click);
    instances.Observe("JTDX", Status("K1ABC"), WsjtxTurnPolicy::Click);
    // JTDX's K1ABC is no change for WSJT-X.
    EXPECT_FALSE(instances.Observe("WSJT-X", Status("JA1ABC"), WsjtxTurnPolicy::Always).turn);
    EXPECT_TRUE(instances.Observe("JTDX", Status("G4XYZ", "IO91"), WsjtxTurnPolicy::Always).turn);
    // The id heard last comes first.
    const auto heard = instances.WithTargets();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0]->id, "JTDX");
    EXPECT_EQ(heard[0]->call, "G4XYZ");
    EXPECT_EQ(heard[0]->grid, "IO91");
    // The target keeps the dial it was heard on.
    EXPECT_EQ(heard[0]->dialHz, 14074000u);
    const auto* clicked = instances.Target("WSJT-X");
    ASSERT_NE(clicked, nullptr);
    EXPECT_EQ(clicked->call, "JA1ABC");
    EXPECT_EQ(instances.Target("nobody"), nullptr);
    // Ids are bounded: the one heard longest ago goes.
    for (std::size_t i = 0; i < WsjtxInstances::kMaxInstances; ++i)
        instances.Observe("rig" + std::to_string(i), Status("W" + std::to_string(i) + "AA"), WsjtxTurnPolicy::Always);
    EXPECT_EQ(instances.WithTargets().size(), WsjtxInstances::kMaxInstances);
    EXPECT_EQ(instances.Target("WSJT-X"), nullptr);
}

TEST(DxTarget, BandsOfDialFrequencies)
{
    // Dial frequencies in hertz give a band named in megahertz; 13 MHz, zero and 100 MHz lie in no
    // band and give nothing.
    const std::pair<std::uint64_t, std::optional<double>> cases[] = {
        {1'840'000, 1.8},     {3'573'000, 3.5},       {5'357'000, 5},       {7'074'000, 7},
        {10'136'000, 10},     {14'074'000, 14},       {18'100'000, 18},     {21'074'000, 21},
        {24'915'000, 24},     {28'074'000, 28},       {50'313'000, 50},     {144'174'000, 144},
        {432'174'000, 432},   {1'296'174'000, 1296},  {10'368'100'000, 10368},
        {13'000'000, std::nullopt}, {0, std::nullopt}, {100'000'000, std::nullopt},
    };
    for (const auto& [hz, band] : cases) EXPECT_EQ(AmateurBandOf(hz), band) << hz;
}

// The centre of a 4- or 6-character locator, worked out here on its own.
LatLon Centre(const std::string& g)
{
    // Field letters span 20 by 10 degrees and square digits 2 by 1. IO91 gives longitude 8 * 20 -
    // 180 + 9 * 2 + 1 = -1 and latitude 14 * 10 - 90 + 1 + 0.5 = 51.5, its square's centre.
    double lon = (g[0] - 'A') * 20.0 - 180 + (g[2] - '0') * 2.0;
    double lat = (g[1] - 'A') * 10.0 - 90 + (g[3] - '0') * 1.0;
    if (g.size() == 6) {
        // Subsquare letters split a square 24 by 24, half a subsquare moves the point to its
        // centre, and the letters are read in either case.
        lon += (std::tolower(g[4]) - 'a') * (2.0 / 24) + 1.0 / 24;
        lat += (std::tolower(g[5]) - 'a') * (1.0 / 24) + 0.5 / 24;
    } else {
        lon += 1;
        lat += 0.5;
    }
    return {lat, lon};
}

TEST(DxTarget, GridBearingsAgreeWithGeodSolveOnTheEllipsoid)
{
    SKIP_WITHOUT_PYTHON_ORACLE();  // GeodSolve is a Linux program too
    const char* const station = "KO85ts";
    const char* const grids[] = {"PM95", "FN42", "QF56", "IO91", "JN58td", "DM79", "GG66", "KG33",
                                 "BL11ch", "OJ11", "RE78", "LK16", "NL57", "CM87", "EL29", "FF46",
                                 "KP20", "MN45", "PL02", "JP50"};
    LatLon here;
    ASSERT_TRUE(LocatorToLatLon(station, here));
    std::ostringstream problems;
    problems.precision(12);
    std::vector<TargetPath> paths;
    for (const char* g : grids) {
        // With no table, the path can only come from the grid.
        paths.push_back(PathToTarget(nullptr, "X1XX", g, here));
        ASSERT_TRUE(paths.back().path) << g;
        EXPECT_TRUE(paths.back().byGrid);
        const LatLon c = Centre(g);
        // Each line is one inverse problem for GeodSolve: the station's latitude and longitude,
        // then the grid centre's.
        problems << here.lat << ' ' << here.lon << ' ' << c.lat << ' ' << c.lon << '\n';
    }
    const testing_fakes::ScratchDir dir("wsjtx_geod");
    ASSERT_FALSE(dir.Path().empty());
    // The temporary stream is closed at the end of this statement, before GeodSolve reads the
    // file.
    std::ofstream(dir.Path() / "in.txt") << problems.str();
    int status;
    const std::string out =
        test::RunCommand("GeodSolve -i -p 6 < " + test::ShellQuote((dir.Path() / "in.txt").string()), status);
    ASSERT_EQ(status, 0) << "GeodSolve (geographiclib-tools) did not run";
    std::istringstream lines(out);
    double worst = 0;
    for (std::size_t i = 0; i < std::size(grids); ++i) {
        double azi1, azi2, s12;
        // GeodSolve answers each line with the forward azimuth, the azimuth at the far end and the
        // distance in metres.
        ASSERT_TRUE(lines >> azi1 >> azi2 >> s12);
        SCOPED_TRACE(grids[i]);
        const GreatCirclePath& p = *paths[i].path;
        worst = std::max(worst, AngleDiff(p.shortBearing, azi1));
        // Bearings must agree within half a degree, with the long path opposite the short one, and
        // distance within 0.6 percent.
        EXPECT_LE(AngleDiff(p.shortBearing, azi1), 0.5);
        EXPECT_LE(AngleDiff(p.longBearing, azi1 + 180), 0.5);
        EXPECT_NEAR(p.shortKm, s12 / 1000, s12 / 1000 * 0.006);
    }
    // The largest bearing error is kept in the test report.
    RecordProperty("worst_bearing_deg", std::to_string(worst));
}

TEST(DxTarget, GridWinsOverTheTableAndAnExactCallOverItsPrefix)
{
    std::string problem;
    // TL1XYZ is listed as an exact call, placed apart from its prefix TL.
    const auto table = CtyTable::Parse("Testland: 14: 27: EU: 50.00: -10.00: -1.0: TL:\n"
                                       "    TL,=TL1XYZ<60.50/-20.25>;\n",
                                       &problem);
    ASSERT_TRUE(table) << problem;
    const LatLon here{55.75, 37.6};
    // The table's longitudes, -10.00 and -20.25, come out as 10 and 20.25 in the expected paths,
    // so they are read with the sign reversed.
    const auto prefix = PathToTarget(&*table, "TL7AA", "", here);
    const auto exact = PathToTarget(&*table, "TL1XYZ", "", here);
    // A usable grid wins even over an exact call.
    const auto grid = PathToTarget(&*table, "TL1XYZ", "IO91", here);
    // A three-character grid is not used, and the exact call's position is used instead.
    const auto badGrid = PathToTarget(&*table, "TL1XYZ", "IO9", here);
    ASSERT_TRUE(prefix.path && exact.path && grid.path && badGrid.path);
    EXPECT_FALSE(prefix.byGrid);
    EXPECT_NEAR(prefix.path->shortBearing, PathBetween(here, {50, 10}).shortBearing, 1e-9);
    EXPECT_NEAR(exact.path->shortBearing, PathBetween(here, {60.5, 20.25}).shortBearing, 1e-9);
    EXPECT_TRUE(grid.byGrid);
    EXPECT_NEAR(grid.path->shortBearing, PathBetween(here, Centre("IO91")).shortBearing, 1e-9);
    EXPECT_FALSE(badGrid.byGrid);
    EXPECT_NEAR(badGrid.path->shortBearing, exact.path->shortBearing, 1e-9);
    // Neither a table nor a grid: no bearing, and the reason.
    const auto none = PathToTarget(nullptr, "TL1XYZ", "", here);
    EXPECT_FALSE(none.path);
    EXPECT_FALSE(none.reason.empty());
    // A call matching no prefix in the table gets no path either.
    const auto unknown = PathToTarget(&*table, "ZZ9ZZ", "", here);
    EXPECT_FALSE(unknown.path);
    EXPECT_FALSE(unknown.reason.empty());
}

TEST(WsjtxSettings, ReadWrittenAndRefused)
{
    using Values = std::map<std::pair<std::string, std::string>, std::string>;
    const auto read = [](const Values& values) {
        // The lambda serves the map as the settings lookup, with no value for a missing key.
        return ParseControllerSettings([&](std::string_view section, std::string_view key) -> std::optional<std::string> {
            const auto it = values.find({std::string(section), std::string(key)});
            if (it == values.end()) return std::nullopt;
            return it->second;
        });
    };
    // With nothing set, every WSJTX setting takes its default.
    const auto defaults = read({}).settings.wsjtx;
    EXPECT_FALSE(defaults.enabled);
    EXPECT_EQ(defaults.address, "127.0.0.1");
    EXPECT_EQ(defaults.port, 2237);
    EXPECT_TRUE(defaults.group.empty());
    EXPECT_EQ(defaults.turn, WsjtxTurn::Always);
    EXPECT_FALSE(defaults.longPath);

    const auto good = read({{{"WSJTX", "Enabled"}, "1"},
                            {{"WSJTX", "Address"}, "0.0.0.0"},
                            {{"WSJTX", "Port"}, "2238"},
                            {{"WSJTX", "Group"}, "239.255.0.1"},
                            {{"WSJTX", "Turn"}, "tx"},
                            {{"WSJTX", "Path"}, "long"}});
    // The message reads front() only when the check fails, which means problems is not empty.
    EXPECT_TRUE(good.problems.empty()) << good.problems.front();
    EXPECT_EQ(good.settings.wsjtx, (WsjtxSettings{true, "0.0.0.0", 2238, "239.255.0.1", WsjtxTurn::TxEnabled, true}));
    EXPECT_TRUE(ValidateControllerSettings(good.settings).empty());

    // Each of the six values is refused: a word for the flag, a host name for the address, a hex
    // port, a group outside the multicast range, and unknown Turn and Path words.
    const auto bad = read({{{"WSJTX", "Enabled"}, "yes"},
                           {{"WSJTX", "Address"}, "wsjtx.local"},
                           {{"WSJTX", "Port"}, "0x8BD"},
                           {{"WSJTX", "Group"}, "192.168.1.1"},
                           {{"WSJTX", "Turn"}, "sometimes"},
                           {{"WSJTX", "Path"}, "both"}});
    // One problem per key, and each refused value leaves its field at the default.
    EXPECT_EQ(bad.problems.size(), 6u);
    EXPECT_EQ(bad.settings.wsjtx, WsjtxSettings{});
    // Each problem begins with its section name in brackets.
    for (const auto& p : bad.problems) EXPECT_EQ(p.rfind("[WSJTX] ", 0), 0u) << p;

    // What another window applies leaves the input as the file set it.
    ControllerSettings fromWindow;
    KeepOtherWindowsChoices(fromWindow, good.settings);
    // The window's default settings come out with the file's WSJTX section.
    EXPECT_EQ(fromWindow.wsjtx, good.settings.wsjtx);
}

}  // namespace
}  // namespace virelo
