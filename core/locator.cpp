/*
 * Converts between Maidenhead locator text and latitude/longitude. LocatorProblem is the single
 * gate: LocatorToLatLon refuses any text it complains about, and NormalizeLocator returns such
 * text unchanged. Both directions walk the pairs in order, each pair choosing a cell inside the
 * previous one by the sizes in kLonCell. A latitude cell is always half the size of the longitude
 * cell.
 */
#include "core/locator.h"

#include <cmath>

namespace virelo {

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool LetterUpTo(char c, char last) { return Upper(c) >= 'A' && Upper(c) <= last; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// Cell sizes of each pair, in degrees of longitude (latitude is half).
constexpr double kLonCell[4] = {20.0, 2.0, 5.0 / 60.0, 0.5 / 60.0};
// How many cells each pair divides its parent into on each axis; LatLonToLocator clamps its
// indices to these so that the poles and 180 E stay inside the grid.
constexpr int kDivisions[4] = {18, 10, 24, 10};

// Even pairs (0 and 2) are letters counted from A in either case, odd pairs are digits: 'k' in
// pair 0 gives 10, '8' in pair 1 gives 8.
int PairValue(char c, int pair) { return (pair % 2 == 0) ? Upper(c) - 'A' : c - '0'; }

}  // namespace

std::string LocatorProblem(std::string_view text)
{
    if (text.empty()) return "Локатор не указан";
    if (text.size() != 4 && text.size() != 6 && text.size() != 8)
        return "Локатор должен состоять из 4, 6 или 8 знаков (например, KO85 или KO85ts)";
    if (!LetterUpTo(text[0], 'R') || !LetterUpTo(text[1], 'R'))
        return "Первые два знака локатора должны быть латинскими буквами от A до R";
    if (!Digit(text[2]) || !Digit(text[3])) return "Третий и четвёртый знаки локатора должны быть цифрами";
    if (text.size() >= 6 && (!LetterUpTo(text[4], 'X') || !LetterUpTo(text[5], 'X')))
        return "Пятый и шестой знаки локатора должны быть латинскими буквами от A до X";
    if (text.size() == 8 && (!Digit(text[6]) || !Digit(text[7])))
        return "Седьмой и восьмой знаки локатора должны быть цифрами";
    return {};
}

bool LocatorToLatLon(std::string_view text, LatLon& out)
{
    if (!LocatorProblem(text).empty()) return false;
    const int pairs = static_cast<int>(text.size() / 2);
    double lon = -180.0, lat = -90.0;
    for (int pair = 0; pair < pairs; ++pair) {
        // Each pair adds its cell's corner offset; for KO85, lon is -180 + 10*20 + 8*2 = 36 and
        // lat is -90 + 14*10 + 5*1 = 55.
        lon += PairValue(text[2 * pair], pair) * kLonCell[pair];
        lat += PairValue(text[2 * pair + 1], pair) * kLonCell[pair] / 2;
    }
    // Half of the last pair's cell moves the corner to the centre, so KO85 becomes 37 E, 55.5 N.
    out.lon = lon + kLonCell[pairs - 1] / 2;
    out.lat = lat + kLonCell[pairs - 1] / 4;
    return true;
}

std::string LatLonToLocator(LatLon p, int length)
{
    if (length != 2 && length != 4 && length != 6 && length != 8) length = 6;
    // fmod keeps the sign of its first argument, so a longitude below -180 gives a negative
    // remainder, which the next line lifts into 0..360.
    double lon = std::fmod(p.lon + 180.0, 360.0);
    if (lon < 0) lon += 360.0;
    // 180 E is 180 W again after wrapping; keep it in the last column, as the
    // caller said east.
    if (lon == 0.0 && p.lon > 0) lon = 360.0;
    // Latitude is clamped, then shifted to count from 90 S, giving 0..180.
    double lat = std::fmin(std::fmax(p.lat, -90.0), 90.0) + 90.0;
    std::string out;
    for (int pair = 0; pair < length / 2; ++pair) {
        const double cell = kLonCell[pair];
        // For 37 E, 55.5 N: lon 217 gives x 10 (K) and lat 145.5 gives y 14 (O); the remainders 17
        // and 5.5 then give 8 and 5 in the next pair.
        int x = static_cast<int>(std::floor(lon / cell));
        int y = static_cast<int>(std::floor(lat / (cell / 2)));
        // With lon in 0..360 and lat in 0..180 only the first pair can reach its limit: 180 E (lon
        // 360) or 90 N (lat 180) gives 18, which falls back to 17, R.
        if (x >= kDivisions[pair]) x = kDivisions[pair] - 1;
        if (y >= kDivisions[pair]) y = kDivisions[pair] - 1;
        if (x < 0) x = 0;
        if (y < 0) y = 0;
        lon -= x * cell;
        lat -= y * cell / 2;
        // Field letters are upper case and subsquare letters lower case; the other pairs are
        // digits.
        const char base = (pair == 0) ? 'A' : (pair == 2) ? 'a' : '0';
        out += static_cast<char>(base + x);
        out += static_cast<char>(base + y);
    }
    return out;
}

std::string NormalizeLocator(std::string_view text)
{
    if (!LocatorProblem(text).empty()) return std::string(text);
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Characters 0 and 1 become upper case and 4 and 5 lower case; digits stay as they are.
        if (i < 2) out[i] = Upper(out[i]);
        else if (i == 4 || i == 5) out[i] = static_cast<char>(Upper(out[i]) - 'A' + 'a');
    }
    return out;
}

}  // namespace virelo
