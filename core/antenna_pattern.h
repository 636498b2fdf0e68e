#pragma once

// An antenna's horizontal pattern, as the operator loads it: an azimuth cut
// from a NEC-2 output file (its RADIATION PATTERNS table, TOTAL gain in dBi)
// or a two-column text table (azimuth in degrees, gain in dBi). Azimuths
// are made relative to the direction of maximum gain, clockwise as on the
// map, so that the outline turns with the heading.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace virelo {

struct PatternPoint {
    double azimuth = 0;  // degrees clockwise from the main lobe, 0 <= a < 360
    double gainDb = 0;   // dBi
};

struct AntennaPattern {
    std::vector<PatternPoint> points;  // sorted by azimuth, at least 3
    double maxGainDb = 0;
    // The cut's elevation angle (degrees above the horizon); 0 for a table.
    double elevation = 0;
};

// The NEC-2 output's first RADIATION PATTERNS table, cut at the elevation
// of maximum gain or at `elevation` (the nearest one the table holds).
// NEC's phi runs counterclockwise: it is turned into map azimuths.
// Nothing, and why in Russian, when the text holds no usable table.
std::optional<AntennaPattern> ParseNecPattern(std::string_view text, std::optional<double> elevation,
                                              std::string* problem);
// "azimuth gain" per line; blank lines and lines starting with '#' are
// skipped. Azimuths clockwise from the antenna's front.
std::optional<AntennaPattern> ParsePatternTable(std::string_view text, std::string* problem);
// Either kind, told apart by the NEC table's heading.
std::optional<AntennaPattern> ParsePattern(std::string_view text, std::optional<double> elevation,
                                           std::string* problem);

// The main lobe's width between its −3 dB points, degrees, with the gain
// interpolated linearly in dB between the pattern's points. 360 when it
// never falls 3 dB.
double BeamWidth(const AntennaPattern& pattern);

// The gain at a relative azimuth, interpolated linearly in dB.
double GainAt(const AntennaPattern& pattern, double azimuth);

}  // namespace virelo
