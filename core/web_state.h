#pragma once

// What the remote-control page is told: every rotator's state as JSON, with
// the ends of its lines in map-control pixels computed by the same geometry
// the desktop map draws with, so that the browser draws exactly those lines
// over the same picture.

#include "core/controller_settings.h"
#include "core/rotator_session.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace virelo {

struct WebRotatorView {
    std::string name;
    std::uint32_t colour = 0;  // 0xRRGGBB
    const RotatorSession* session = nullptr;
};

struct WebMapInfo {
    int width = 400;
    int height = 400;
    std::string version;  // changes whenever the picture does
};

// {"type":"state","map":{...},"presets":[...],"rotators":[...]}; presets
// without an azimuth are left out.
std::string WebStateJson(const std::vector<WebRotatorView>& rotators, const std::array<Preset, kPresetCount>& presets,
                         const WebMapInfo& map);
// {"type":"notice","text":...}: a request that could not be carried out.
std::string WebNoticeJson(std::string_view text);

// A JSON string literal of UTF-8 text.
std::string JsonQuote(std::string_view text);
// "closed", "reporting", "silent", "lost" and the words the desktop's link
// indicator uses.
const char* LinkStateName(LinkState state);
const char* LinkStateWords(LinkState state);

// The azimuth a click at control pixel (x, y) turns to, as a click on the
// desktop map gives it; nothing for the centre pixel or a point off the map.
std::optional<std::int32_t> AzimuthOfMapClick(int x, int y, int width, int height);

}  // namespace virelo
