/*
 * Reads an antenna's horizontal gain pattern and answers questions about it. When the text
 * contains a RADIATION PATTERNS table it is read as NEC output; otherwise it is read as a plain
 * table with one azimuth and gain per line. Both parsers collect gains in a map keyed by direction
 * wrapped into [0, 360) and hand it to Build, which rotates the directions so the strongest lies
 * at azimuth 0, runs them clockwise and sorts them. GainAt interpolates linearly between the two
 * neighbouring points around the circle, and BeamWidth measures between the points where the gain
 * has fallen 3 dB on each side of the main lobe. On failure the parsers return nullopt and set
 * *problem to a message.
 */
#include "core/antenna_pattern.h"

#include "core/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

namespace virelo {

namespace {

// A NEC file's table of a whole sphere in one-degree steps is 65,000 rows.
constexpr std::size_t kMaxRows = 200000;

// The whole token must be a finite number: "12.5dB", "nan" and "inf" are rejected, and so is a
// leading '+', which from_chars does not accept.
std::optional<double> Number(std::string_view token)
{
    double value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc() || end != token.data() + token.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Splits on spaces, tabs and carriage returns, so lines from CRLF files carry no trailing '\r',
// and no empty tokens are produced.
std::vector<std::string_view> Tokens(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// fmod keeps the sign of its argument, so -30 stays -30 and is moved to 330; 360 and 720 both give
// 0.
double Wrap(double degrees)
{
    const double a = std::fmod(degrees, 360.0);
    return a < 0 ? a + 360 : a;
}

// Turns gains by direction into a pattern: relative to the strongest,
// clockwise. `ccw`: the directions run counterclockwise (NEC's phi).
std::optional<AntennaPattern> Build(const std::map<double, double>& byDirection, bool ccw, double elevation,
                                    std::string* problem)
{
    // With fewer than three directions *problem is set, so callers of every parser that can fail
    // must pass a non-null problem.
    if (byDirection.size() < 3) {
        *problem = "в таблице меньше трёх направлений";
        return std::nullopt;
    }
    // On a tie, max_element returns the first in map order, which is the lowest direction.
    const auto strongest =
        std::max_element(byDirection.begin(), byDirection.end(), [](auto& a, auto& b) { return a.second < b.second; });
    AntennaPattern pattern;
    pattern.maxGainDb = strongest->second;
    pattern.elevation = elevation;
    for (const auto& [direction, gain] : byDirection) {
        // For example, with the strongest at 90 and a direction at 60, the offset is -30, which
        // becomes 330 clockwise; for NEC's counterclockwise phi the sign is flipped, giving 30.
        // Gains stay absolute, and the peak is also kept in maxGainDb.
        const double offset = direction - strongest->first;
        pattern.points.push_back({Wrap(ccw ? -offset : offset), gain});
    }
    // Wrapping moves the directions below the strongest to the end, so the points must be sorted
    // again. GainAt and BeamWidth rely on this order and on the strongest point sitting at azimuth
    // 0.
    std::sort(pattern.points.begin(), pattern.points.end(),
              [](const PatternPoint& a, const PatternPoint& b) { return a.azimuth < b.azimuth; });
    return pattern;
}

}  // namespace

std::optional<AntennaPattern> ParseNecPattern(std::string_view text, std::optional<double> elevation,
                                              std::string* problem)
{
    const std::size_t at = text.find("RADIATION PATTERNS");
    if (at == std::string_view::npos) {
        *problem = "в файле NEC нет таблицы RADIATION PATTERNS";
        return std::nullopt;
    }
    struct Row {
        double theta, phi, total;
    };
    std::vector<Row> rows;
    std::size_t pos = text.find('\n', at);
    // pos sits on a newline, and the line read is the one that follows it. The test pos + 1 < size
    // stops at a final newline, and the row count is capped at kMaxRows.
    while (pos != std::string_view::npos && pos + 1 < text.size() && rows.size() < kMaxRows) {
        const std::size_t end = text.find('\n', pos + 1);
        const std::string_view line = text.substr(pos + 1, (end == std::string_view::npos ? text.size() : end) - pos - 1);
        pos = end;
        const auto t = Tokens(line);
        // A row needs at least five fields, with numbers in the first, second and fifth: theta,
        // phi and the total gain.
        const auto theta = t.size() >= 5 ? Number(t[0]) : std::nullopt;
        const auto phi = theta ? Number(t[1]) : std::nullopt;
        const auto total = phi ? Number(t[4]) : std::nullopt;
        if (!total) {
            if (!rows.empty()) break;  // the table has ended
            continue;                  // its headings
        }
        rows.push_back({*theta, *phi, *total});
    }
    if (rows.empty()) {
        *problem = "таблица RADIATION PATTERNS пуста";
        return std::nullopt;
    }
    double theta = 0;
    if (elevation) {
        // NEC's theta is measured from the zenith, so elevation 10 asks for theta 80. The nearest
        // theta present is used, and on equal distance the first such row wins.
        const double wanted = 90 - *elevation;
        theta = std::min_element(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
                    return std::fabs(a.theta - wanted) < std::fabs(b.theta - wanted);
                })->theta;
    } else {
        // Without an elevation, the cut through the strongest row of the whole table is taken.
        theta = std::max_element(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
                    return a.total < b.total;
                })->theta;
    }
    std::map<double, double> byPhi;
    for (const Row& r : rows)
        if (r.theta == theta) byPhi.emplace(Wrap(r.phi), r.total);  // 360 is 0 again
    // The result carries the elevation of the cut actually chosen, which can differ from the one
    // asked for.
    return Build(byPhi, true, 90 - theta, problem);
}

std::optional<AntennaPattern> ParsePatternTable(std::string_view text, std::string* problem)
{
    std::map<double, double> byAzimuth;
    std::size_t lineNumber = 0;
    std::size_t pos = 0;
    // A last line without a newline is still read: when pos reaches size the line is empty, and
    // pos then passes size. The cap counts distinct azimuths, not lines.
    while (pos <= text.size() && byAzimuth.size() < kMaxRows) {
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        const auto t = Tokens(line);
        // Blank lines and lines starting with '#' are skipped, but lineNumber has already
        // advanced, so the 1-based numbers in messages match the file.
        if (t.empty() || t[0].front() == '#') continue;
        // Exactly two fields are required; a line with a third field fails the whole table.
        const auto azimuth = t.size() == 2 ? Number(t[0]) : std::nullopt;
        const auto gain = azimuth ? Number(t[1]) : std::nullopt;
        if (!gain) {
            *problem = "строка " + std::to_string(lineNumber) + ": ожидаются азимут и усиление (дБи)";
            return std::nullopt;
        }
        // emplace keeps the first gain when an azimuth repeats, and after wrapping 360 counts as a
        // repeat of 0.
        byAzimuth.emplace(Wrap(*azimuth), *gain);
    }
    return Build(byAzimuth, false, 0, problem);
}

std::optional<AntennaPattern> ParsePattern(std::string_view text, std::optional<double> elevation, std::string* problem)
{
    if (text.find("RADIATION PATTERNS") != std::string_view::npos) return ParseNecPattern(text, elevation, problem);
    return ParsePatternTable(text, problem);
}

double GainAt(const AntennaPattern& pattern, double azimuth)
{
    const auto& p = pattern.points;
    const double a = Wrap(azimuth);
    // Around the seam, an azimuth beyond the last point gets the first point as hi, and one before
    // the first point gets the last as lo. With points 0 (10 dBi), 90 (4) and 270 (6), azimuth 300
    // gives lo 270, hi 0 and span 90, so the gain is 6 + 4 * 30 / 90 ≈ 7.33.
    const auto after = std::lower_bound(p.begin(), p.end(), a,
                                        [](const PatternPoint& x, double v) { return x.azimuth < v; });
    const PatternPoint& hi = after == p.end() ? p.front() : *after;
    const PatternPoint& lo = after == p.begin() ? p.back() : *(after - 1);
    const double span = Wrap(hi.azimuth - lo.azimuth);
    // Guards a zero span, where lo and hi share one azimuth.
    if (span == 0) return hi.gainDb;
    return lo.gainDb + (hi.gainDb - lo.gainDb) * Wrap(a - lo.azimuth) / span;
}

double BeamWidth(const AntennaPattern& pattern)
{
    const double threshold = pattern.maxGainDb - 3;
    const auto& p = pattern.points;
    // From the main lobe (azimuth 0) each way to where the gain first falls
    // to the threshold.
    const auto reach = [&](bool clockwise) -> std::optional<double> {
        double fromAngle = 0, fromGain = pattern.maxGainDb;
        const std::size_t n = p.size();
        // For example, with a peak of 10 dBi the threshold is 7. Clockwise points at 20 (8) and 40
        // (4): 8 stays above, 4 crosses, giving 20 + 20 * (8 - 7) / (8 - 4) = 25 degrees on that
        // side.
        for (std::size_t k = 1; k <= n; ++k) {
            // Clockwise walks p[1], p[2] and so on and ends on p[0]. Counterclockwise walks
            // p[n-1], p[n-2] and so on to p[0], with each angle measured as 360 minus its azimuth.
            const PatternPoint& q = clockwise ? p[k % n] : p[(n - k % n) % n];
            const double angle = clockwise ? q.azimuth : Wrap(360 - q.azimuth);
            if (angle <= fromAngle && k < n) continue;
            // The last step returns to the main lobe at a full turn, 360.
            const double to = k == n ? 360 : angle;
            if (q.gainDb <= threshold)
                return fromAngle + (to - fromAngle) * (fromGain - threshold) / (fromGain - q.gainDb);
            fromAngle = to;
            fromGain = q.gainDb;
        }
        return std::nullopt;
    };
    const auto right = reach(true), left = reach(false);
    // If the gain never falls 3 dB on one side, the width is the whole circle, and the sum of both
    // sides is capped at 360.
    if (!right || !left) return 360;
    return std::min(360.0, *right + *left);
}

}  // namespace virelo
