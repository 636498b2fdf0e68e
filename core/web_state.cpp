/*
 * Turns rotator sessions, presets and map details into the JSON text messages the remote-control
 * page reads, and maps a click on the page's map back to an azimuth. WebStateJson writes the map
 * part, then each preset that has an azimuth, then each rotator that has a session. It writes each
 * rotator through RotatorJson, which reads the session's heading, target, limits and link state
 * and places the line ends with the desktop map's geometry. Numbers, colours and strings pass
 * through the local formatters and JsonQuote so that every value is valid JSON.
 */
#include "core/web_state.h"

#include "core/geometry.h"
#include "core/map_view.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace virelo {

namespace {

// Non-finite values become null, since JSON has no number for them. For example, 123.456 rounds to
// 123.46, and -0.004 rounds to -0, which the check below turns into 0.
std::string Number(double value)
{
    if (!std::isfinite(value)) return "null";
    // Hundredths are plenty for degrees and keep the messages short.
    value = std::round(value * 100) / 100;
    // -0 compares equal to 0, so assigning 0 drops the sign before formatting.
    if (value == 0) value = 0;  // no "-0"
    char buffer[32];
    // to_chars writes the shortest form that reads back exactly, so 90 prints as "90" and 123.46
    // as "123.46".
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

std::string Bool(bool value) { return value ? "true" : "false"; }

std::string Colour(std::uint32_t rgb)
{
    char buffer[8];
    // Only the low 24 bits are kept, so 0x1234ABCD prints "#34abcd"; the eight bytes hold '#', six
    // digits and the terminator.
    std::snprintf(buffer, sizeof buffer, "#%06x", static_cast<unsigned>(rgb & 0xFFFFFF));
    return JsonQuote(buffer);
}

std::string Point(MapPoint p) { return "[" + std::to_string(TruncPixel(p.x)) + "," + std::to_string(TruncPixel(p.y)) + "]"; }

std::string RotatorJson(const WebRotatorView& r, const WebMapInfo& map, bool firstRotator)
{
    // The view must have a session; WebStateJson skips the views that have none.
    const RotatorSession& s = *r.session;
    MapGeometry g;
    UpdateCentre(g, map.width, map.height);
    const AzEl heading = s.MapHeading();
    const AzEl target = s.Target();
    const RotatorLimits limits = s.Limits();
    // The desktop map's colours: the first rotator's target blue, the others'
    // a paler shade of their heading.
    std::string out = "{\"name\":" + JsonQuote(r.name) + ",\"colour\":" + Colour(r.colour) +
                      ",\"targetColour\":" + Colour(firstRotator ? kTargetColour : PalerColour(r.colour));
    out += ",\"link\":" + JsonQuote(LinkStateName(s.Link())) + ",\"linkText\":" + JsonQuote(LinkStateWords(s.Link()));
    out += ",\"known\":" + Bool(s.HeadingKnown()) + ",\"reported\":" + Bool(s.EverReported());
    out += ",\"azimuth\":" + Number(heading.azimuth) + ",\"elevation\":" + Number(heading.elevation);
    out += ",\"hasElevation\":" + Bool(limits.HasElevation());
    // The reported maximum elevation is capped at 90.
    out += ",\"minElevation\":" + Number(limits.minElevation) + ",\"maxElevation\":" + Number(std::min(limits.maxElevation, 90.0));
    out += ",\"turning\":" + Bool(s.Turning()) + ",\"moving\":" + Bool(s.Moving());
    out += ",\"target\":" + Number(target.azimuth) + ",\"targetElevation\":" + Number(target.elevation);
    out += ",\"longPath\":" + Bool(s.LongPath()) + ",\"canPark\":" + Bool(s.CanPark());
    out += ",\"centre\":[" + std::to_string(TruncPixel(g.CentreX)) + "," + std::to_string(TruncPixel(g.CentreY)) + "]";
    // The ends the desktop map draws to: the whole-degree heading and target.
    MapGeometry h;
    out += ",\"headingEnd\":" + Point(PointFromAzimuth(h, s.CurrentAzimuth, map.width, map.height));
    MapGeometry t;
    out += ",\"targetEnd\":" + Point(PointFromAzimuth(t, s.TargetAzimuth, map.width, map.height));
    out += "}";
    return out;
}

}  // namespace

std::string JsonQuote(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20 || u == 0x7F) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
                out += buffer;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

// Closed, like any value outside the listed cases, leaves the switch and reaches the final return;
// LinkStateWords falls back the same way.
const char* LinkStateName(LinkState state)
{
    switch (state) {
    case LinkState::Reporting: return "reporting";
    case LinkState::Silent: return "silent";
    case LinkState::Lost: return "lost";
    case LinkState::Closed: break;
    }
    return "closed";
}

const char* LinkStateWords(LinkState state)
{
    switch (state) {
    case LinkState::Reporting: return "Связь есть";
    case LinkState::Silent: return "Блок управления не отвечает";
    case LinkState::Lost: return "Связь с блоком управления потеряна";
    case LinkState::Closed: break;
    }
    return "Нет связи";
}

std::string WebStateJson(const std::vector<WebRotatorView>& rotators, const std::array<Preset, kPresetCount>& presets,
                         const WebMapInfo& map)
{
    std::string out = "{\"type\":\"state\",\"map\":{\"width\":" + std::to_string(map.width) +
                      ",\"height\":" + std::to_string(map.height) + ",\"version\":" + JsonQuote(map.version) + "}";
    out += ",\"presets\":[";
    bool first = true;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        if (!presets[i].azimuth) continue;
        // `index` is the preset's slot in the array, so it stays the same when earlier presets are
        // left out.
        out += std::string(first ? "" : ",") + "{\"index\":" + std::to_string(i) + ",\"name\":" + JsonQuote(presets[i].name) +
               ",\"azimuth\":" + Number(*presets[i].azimuth) + "}";
        first = false;
    }
    out += "],\"rotators\":[";
    first = true;
    for (const WebRotatorView& r : rotators) {
        if (!r.session) continue;
        // Only the vector's front element counts as first; if it has no session, no entry gets the
        // first rotator's target colour.
        out += std::string(first ? "" : ",") + RotatorJson(r, map, &r == &rotators.front());
        first = false;
    }
    out += "]}";
    return out;
}

std::string WebNoticeJson(std::string_view text)
{
    return "{\"type\":\"notice\",\"text\":" + JsonQuote(text) + "}";
}

std::optional<std::int32_t> AzimuthOfMapClick(int x, int y, int width, int height)
{
    if (x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
    // The centre pixel, for example (200, 200) on a 400 by 400 map, gives no azimuth.
    if (x == width / 2 && y == height / 2) return std::nullopt;
    MapGeometry g;
    g.TargetX = static_cast<float>(x);
    g.TargetY = static_cast<float>(y);
    UpdateCentre(g, width, height);
    return AzimuthFromTarget(g);
}

}  // namespace virelo
