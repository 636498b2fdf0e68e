/*
 * Checks the Maidenhead locator helpers. One converts a 4-, 6- or 8-character locator to the
 * centre of its cell, and another gives the reason text for a malformed one. A third turns a point
 * back into a locator of a chosen length, and the last normalises letter case. Expected
 * coordinates are built from the cell sizes below, so each row shows which cell each character
 * selects.
 */
#include "core/locator.h"

#include <gtest/gtest.h>

#include <string>

namespace virelo {
namespace {

// Cell sizes in degrees: field 20 x 10, square 2 x 1, subsquare 5' x 2.5',
// extended square 30" x 15".
constexpr double kMin = 1.0 / 60.0;

TEST(Locator, CentreOfTheCellForEveryLength)
{
    // Worked for JN58: J and N give 9 * 20 - 180 = 0 E and 13 * 10 - 90 = 40 N. The digits 5 and 8
    // add 10 and 8 degrees, and half a square, 1 by 0.5, reaches the centre at 48.5 N, 11.0 E. In
    // JN58td25, t and d add 19 * 5' and 3 * 2.5', and the digits 2 and 5 add 2 * 30" and 5 * 15".
    const struct {
        const char* text;
        double lat, lon;
    } cases[] = {
        {"JN58", 48.5, 11.0},
        {"JN58td", 48.0 + 3 * 2.5 * kMin + 1.25 * kMin, 10.0 + 19 * 5 * kMin + 2.5 * kMin},
        {"JN58td25", 48.0 + 3 * 2.5 * kMin + 5 * 0.25 * kMin + 0.125 * kMin,
         10.0 + 19 * 5 * kMin + 2 * 0.5 * kMin + 0.25 * kMin},
        {"AA00", -89.5, -179.0},
        {"AA00aa", -90.0 + 1.25 * kMin, -180.0 + 2.5 * kMin},
        {"RR99xx99", 90.0 - 0.125 * kMin, 180.0 - 0.25 * kMin},
        {"IO91wm", 51.0 + 12 * 2.5 * kMin + 1.25 * kMin, -2.0 + 22 * 5 * kMin + 2.5 * kMin},
        {"GF15vc", -35.0 + 2 * 2.5 * kMin + 1.25 * kMin, -58.0 + 21 * 5 * kMin + 2.5 * kMin},
        // Either case, mixed too: the same cell.
        {"jn58TD", 48.0 + 3 * 2.5 * kMin + 1.25 * kMin, 10.0 + 19 * 5 * kMin + 2.5 * kMin},
        {"Jn58tD25", 48.0 + 3 * 2.5 * kMin + 5 * 0.25 * kMin + 0.125 * kMin,
         10.0 + 19 * 5 * kMin + 2 * 0.5 * kMin + 0.25 * kMin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // An empty problem text is what marks a locator as valid.
        EXPECT_EQ(LocatorProblem(c.text), "");
        LatLon p;
        ASSERT_TRUE(LocatorToLatLon(c.text, p));
        EXPECT_NEAR(p.lat, c.lat, 1e-9);
        EXPECT_NEAR(p.lon, c.lon, 1e-9);
    }
}

TEST(Locator, RejectedFormsSayWhatIsWrongAndLeaveTheOutputAlone)
{
    const std::string length = "Локатор должен состоять из 4, 6 или 8 знаков (например, KO85 или KO85ts)";
    const std::string field = "Первые два знака локатора должны быть латинскими буквами от A до R";
    const std::string square = "Третий и четвёртый знаки локатора должны быть цифрами";
    const std::string subsquare = "Пятый и шестой знаки локатора должны быть латинскими буквами от A до X";
    const std::string extended = "Седьмой и восьмой знаки локатора должны быть цифрами";
    const struct {
        std::string text;
        std::string problem;
    } cases[] = {
        {"", "Локатор не указан"},
        {"J", length},
        {"JN5", length},
        {"JN58t", length},
        {"JN58td2", length},
        {"JN58td255", length},
        {"JN58td25aa", length},
        {" JN58", length},
        {"JN58 ", length},
        {"SN58", field},   // S is past R
        {"JS58", field},
        {"5N58", field},
        {"J N5", field},
        {"ЖН", field},     // two Cyrillic letters are four bytes, none of them A..R
        {"JNA8", square},
        {"JN5x", square},
        {"JN58ty", subsquare},  // Y is past X
        {"JN58t5", subsquare},
        {"JN58 d", subsquare},
        {"JN58tda5", extended},
        {"JN58td2.", extended},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LocatorProblem(c.text), c.problem);
        // The output is preset so the test can see that a rejected locator leaves it untouched.
        LatLon p{12.0, 34.0};
        EXPECT_FALSE(LocatorToLatLon(c.text, p));
        EXPECT_EQ(p.lat, 12.0);
        EXPECT_EQ(p.lon, 34.0);
        // Normalising a rejected text returns it unchanged.
        EXPECT_EQ(NormalizeLocator(c.text), c.text);
    }
}

TEST(Locator, FromLatLonNamesTheCellHoldingThePoint)
{
    // An odd length is raised to the next even one, and 2 gives the field alone. Points outside
    // the range are brought back first: 540 E wraps to 180 E and 95 N is clamped to 90 N. So 10 N,
    // 540 E gives field letters R and K and square digits 9 and 0.
    const struct {
        double lat, lon;
        int length;
        const char* locator;
    } cases[] = {
        {51.5074, -0.1278, 6, "IO91wm"},      // London
        {55.7558, 37.6173, 6, "KO85ts"},      // Moscow
        {-33.8688, 151.2093, 6, "QF56od"},    // Sydney
        {41.714775, -72.727260, 6, "FN31pr"}, // Newington, Connecticut
        {48.1479, 11.6042, 8, "JN58td25"},
        {48.1479, 11.6042, 4, "JN58"},
        {48.1479, 11.6042, 2, "JN"},
        {48.1479, 11.6042, 5, "JN58td"},      // an odd length is taken as 6
        {-90.0, -180.0, 6, "AA00aa"},
        {90.0, 180.0, 8, "RR99xx99"},         // the poles and 180 E stay in the last cell
        {0.0, 0.0, 6, "JJ00aa"},
        {10.0, 540.0, 4, "RK90"},             // 540 E is 180 E
        {95.0, -190.0, 4, "RR59"},            // latitude clamped, 190 W is 170 E
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locator);
        EXPECT_EQ(LatLonToLocator({c.lat, c.lon}, c.length), c.locator);
    }
}

TEST(Locator, CentreOfEveryCellRoundTrips)
{
    for (const char* text : {"AA00", "JN58", "RR99", "jn58td", "Io91WM", "RR99xx", "AA00aa00", "KO85ts47", "rr99XX99"}) {
        SCOPED_TRACE(text);
        LatLon p;
        ASSERT_TRUE(LocatorToLatLon(text, p));
        const std::string normal = NormalizeLocator(text);
        // Converting the centre back at the text's own length must give the normalised text. That
        // text has upper-case field letters and lower-case subsquare letters, as the last check
        // shows.
        EXPECT_EQ(LatLonToLocator(p, static_cast<int>(normal.size())), normal);
    }
    EXPECT_EQ(NormalizeLocator("ko85TS47"), "KO85ts47");
}

}  // namespace
}  // namespace virelo
