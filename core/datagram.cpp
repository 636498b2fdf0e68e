/*
 * Pulls tagged values out of a datagram by plain substring search, and builds a logbook update
 * from the last complete AZIMUTH, CALL and GRID elements found before any zero byte.
 */
#include "core/datagram.h"

namespace virelo {

std::vector<std::string_view> ExtractTagValues(std::string_view text, std::string_view openingTag,
                                               std::string_view closingTag)
{
    std::vector<std::string_view> values;
    std::size_t position = 0;
    for (;;) {
        const std::size_t open = text.find(openingTag, position);
        if (open == std::string_view::npos) break;
        const std::size_t start = open + openingTag.size();
        const std::size_t close = text.find(closingTag, start);
        if (close == std::string_view::npos) break;
        values.push_back(text.substr(start, close - start));
        // The search resumes past the closing tag, so an opening tag inside a value is not an
        // element of its own: in "<A>1<A>2</A>" the one value is "1<A>2".
        position = close + closingTag.size();
    }
    return values;
}

std::optional<LogbookUpdate> DecodeLogbookDatagram(std::string_view payload)
{
    if (payload.empty() || payload.size() > kMaxDatagram) return std::nullopt;
    const std::size_t zero = payload.find('\0');
    // With no zero byte, find gives npos and substr keeps the whole payload.
    const std::string_view text = payload.substr(0, zero);
    LogbookUpdate fields;
    const auto azimuths = ExtractTagValues(text, "<AZIMUTH>", "</AZIMUTH>");
    // A later element of the same tag overrides an earlier one, and an absent tag leaves the field
    // nullopt.
    if (!azimuths.empty()) fields.azimuth = std::string(azimuths.back());
    const auto calls = ExtractTagValues(text, "<CALL>", "</CALL>");
    if (!calls.empty()) fields.call = std::string(calls.back());
    const auto grids = ExtractTagValues(text, "<GRID>", "</GRID>");
    if (!grids.empty()) fields.grid = std::string(grids.back());
    return fields;
}

}  // namespace virelo
