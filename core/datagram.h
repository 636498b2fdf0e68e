#pragma once

// Logbook datagram: the payload of one UDP datagram, 1..8192 bytes of 8-bit
// (Windows-1251) text, no header and no terminator. Only complete elements
//   <AZIMUTH>...</AZIMUTH>   -> the Azimuth field
//   <CALL>...</CALL>         -> the Call field
//   <GRID>...</GRID>         -> the DX's locator: a bearing line on the
//                               operating panel, nothing else
// matter; tags are upper case and exact, contents are taken as they are (no
// trimming, entities or nesting). A zero byte ends the searched part.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace virelo {

inline constexpr std::size_t kMaxDatagram = 8192;

// The inner texts of the successive complete elements, in order. The first
// closing tag after an opening tag ends the element; an incomplete element
// ends the search.
std::vector<std::string_view> ExtractTagValues(std::string_view text, std::string_view openingTag,
                                               std::string_view closingTag);

// What one logbook datagram changes: the last complete element of each tag,
// as raw 8-bit text; nullopt leaves that field alone.
struct LogbookUpdate {
    std::optional<std::string> azimuth;
    std::optional<std::string> call;
    std::optional<std::string> grid;
};

// The logbook format's decoder. An empty datagram or one longer than
// kMaxDatagram is no logbook datagram: nullopt, and nothing changes.
std::optional<LogbookUpdate> DecodeLogbookDatagram(std::string_view payload);

}  // namespace virelo
