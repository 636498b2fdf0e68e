/*
 * Checks the JSON state sent to the web page, and the azimuth of a web map click, against the
 * geometry the desktop map uses. Between reads one key's raw value out of the JSON text. PointText
 * computes where the desktop draws the end of a line. Station pairs a RotatorSession with the
 * FakeRotator it owns, so a test can drive the fake while the session reports it.
 */
#include "tests/support/manual_timer.h"
#include "core/web_state.h"

#include "core/geometry.h"
#include "tests/core/fakes.h"

#include <gtest/gtest.h>

namespace virelo {
namespace {

using testing_fakes::FakeRotator;

std::string Between(const std::string& json, const std::string& key)
{
    // The quotes and colon make the match exact, so target does not find targetColour; only the
    // first occurrence is read, which is why the second test searches B's part on its own.
    const auto at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return "<missing>";
    // The 3 skips the two quotes and the colon. In {"a":[1,2],"b":3} the value starts at the
    // bracket and ends at the comma after it, since the comma inside the brackets is at depth one.
    const auto start = at + key.size() + 3;
    std::size_t end = start;
    int depth = 0;
    bool inString = false;
    for (; end < json.size(); ++end) {
        const char c = json[end];
        if (inString) {
            // Skipping the escaped byte keeps an escaped quote from closing the string.
            if (c == '\\') ++end;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') ++depth;
        else if (c == ']' || c == '}') {
            // A closing bracket at depth zero belongs to the enclosing object and so ends the
            // value.
            if (depth == 0) break;
            --depth;
        } else if (c == ',' && depth == 0) break;
    }
    return json.substr(start, end - start);
}

std::string PointText(std::int32_t azimuth)
{
    MapGeometry g;
    const MapPoint p = PointFromAzimuth(g, azimuth, 400, 400);
    // The same desktop functions place the point on a 400 by 400 map, truncated to whole pixels
    // and written as the JSON array the state uses.
    return "[" + std::to_string(TruncPixel(p.x)) + "," + std::to_string(TruncPixel(p.y)) + "]";
}

// The session takes ownership of the fake. The raw pointer stays valid while the Station lives,
// and rotator must be declared before session so it is set when session is built.
struct Station {
    FakeRotator* rotator = new FakeRotator;
    RotatorSession session{std::unique_ptr<Rotator>(rotator), std::make_unique<ManualTimer>()};
};

TEST(WebState, LinesEndWhereTheDesktopMapDrawsThem)
{
    Station st;
    st.rotator->Report(123);
    std::array<Preset, kPresetCount> presets{};
    const std::vector<WebRotatorView> views{{"Антенна \"A\"", 0xFF0000, &st.session}};
    std::string json = WebStateJson(views, presets, {400, 400, "v1"});
    EXPECT_EQ(Between(json, "type"), "\"state\"");
    EXPECT_EQ(Between(json, "map"), "{\"width\":400,\"height\":400,\"version\":\"v1\"}");
    // Quotes in the name are escaped, while the non-ASCII letters pass through unchanged.
    EXPECT_EQ(Between(json, "name"), "\"Антенна \\\"A\\\"\"");
    EXPECT_EQ(Between(json, "colour"), "\"#ff0000\"");
    EXPECT_EQ(Between(json, "targetColour"), "\"#0000ff\"") << "the first rotator's target is blue";
    EXPECT_EQ(Between(json, "link"), "\"reporting\"");
    EXPECT_EQ(Between(json, "azimuth"), "123");
    EXPECT_EQ(Between(json, "turning"), "false");
    EXPECT_EQ(Between(json, "centre"), "[200,200]");
    EXPECT_EQ(Between(json, "headingEnd"), PointText(123));
    // B in the next test reports false once its limits are set to {0, 450, 0, 0}.
    EXPECT_EQ(Between(json, "hasElevation"), "true");

    st.session.TurnTo(300.5);
    json = WebStateJson(views, presets, {400, 400, "v1"});
    EXPECT_EQ(Between(json, "turning"), "true");
    EXPECT_EQ(Between(json, "target"), "300.5");
    // The expected end is computed from the session's own target azimuth.
    EXPECT_EQ(Between(json, "targetEnd"), PointText(st.session.TargetAzimuth));
    EXPECT_EQ(Between(json, "longPath"), "false");
}

TEST(WebState, PresetsWithAnAzimuthAndEveryRotatorInOrder)
{
    Station a, b;
    b.rotator->limits = {0, 450, 0, 0};
    b.session.LimitsChanged(b.rotator->limits);
    // The linkText checked below is not this text, so it comes from the link state alone.
    b.rotator->Link(LinkState::Lost, "gone");
    std::array<Preset, kPresetCount> presets{};
    // Only presets 0 and 3 are set; the others stay default and are left out of the array.
    presets[0] = {"Европа", 45.5};
    presets[3] = {"ЮА", 210};
    const std::string json = WebStateJson({{"A", 0xFF0000, &a.session}, {"B", 0x00AA00, &b.session}}, presets, {});
    EXPECT_NE(json.find("\"presets\":[{\"index\":0,\"name\":\"Европа\",\"azimuth\":45.5},"
                        "{\"index\":3,\"name\":\"ЮА\",\"azimuth\":210}]"),
              std::string::npos)
        << json;
    const auto second = json.find("{\"name\":\"B\"");
    ASSERT_NE(second, std::string::npos);
    ASSERT_LT(json.find("{\"name\":\"A\""), second);
    // Cutting from B's object onward makes Between find B's keys rather than A's, which come
    // first.
    const std::string b_part = json.substr(second);
    EXPECT_EQ(Between(b_part, "colour"), "\"#00aa00\"");
    EXPECT_EQ(Between(b_part, "targetColour"), "\"#7fd47f\"") << "as the desktop map: a paler shade";
    EXPECT_EQ(Between(b_part, "link"), "\"lost\"");
    EXPECT_EQ(Between(b_part, "linkText"), "\"Связь с блоком управления потеряна\"");
    EXPECT_EQ(Between(b_part, "hasElevation"), "false");
}

TEST(WebState, JsonTextIsEscaped)
{
    EXPECT_EQ(JsonQuote("a\"b\\c\n\x01\x7f"), "\"a\\\"b\\\\c\\n\\u0001\\u007f\"");
    EXPECT_EQ(WebNoticeJson("Парковка"), "{\"type\":\"notice\",\"text\":\"Парковка\"}");
}

TEST(WebMapClick, SameAzimuthAsADesktopClick)
{
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{300, 100}, {200, 0}, {399, 200}, {0, 399}, {201, 200}, {17, 23}}) {
        MapGeometry g;
        g.TargetX = static_cast<float>(x);
        g.TargetY = static_cast<float>(y);
        UpdateCentre(g, 400, 400);
        EXPECT_EQ(AzimuthOfMapClick(x, y, 400, 400), AzimuthFromTarget(g)) << x << "," << y;
    }
    // One fixed value, so the two calculations cannot drift apart together unnoticed.
    EXPECT_EQ(AzimuthOfMapClick(300, 100, 400, 400), 44);
    EXPECT_FALSE(AzimuthOfMapClick(200, 200, 400, 400)) << "the centre has no direction";
    // An x equal to the width, or a negative x, falls outside the map and gives no azimuth.
    EXPECT_FALSE(AzimuthOfMapClick(400, 10, 400, 400));
    EXPECT_FALSE(AzimuthOfMapClick(-1, 10, 400, 400));
}

}  // namespace
}  // namespace virelo
