/*
 * Parses decimal numbers as a person types them, and lowercases ASCII, working byte by byte with
 * no locale involved. Signs, digits and a single point or comma are checked by hand before
 * from_chars reads the result.
 */
#include "core/text.h"

#include <charconv>
#include <cmath>

namespace virelo {

std::optional<double> ParsePlainDecimal(std::string_view text, std::size_t maxLength)
{
    if (text.empty() || text.size() > maxLength) return std::nullopt;
    std::string number(text);
    // A leading sign is skipped here. Only the characters after it are checked.
    const std::size_t signs = number[0] == '+' || number[0] == '-' ? 1 : 0;
    bool digits = false;
    bool point = false;
    for (std::size_t i = signs; i < number.size(); ++i) {
        char& c = number[i];
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if ((c == '.' || c == ',') && !point) {
            // A comma is rewritten as a point, because from_chars only accepts '.'. So "3,5" is
            // read as 3.5.
            c = '.';
            point = true;
        } else {
            return std::nullopt;
        }
    }
    // A text with no digit, such as "-" or ",", is refused.
    if (!digits) return std::nullopt;
    const std::size_t first = number[0] == '+' ? 1 : 0;  // from_chars takes '-' only
    double value = 0;
    const auto r = std::from_chars(number.data() + first, number.data() + number.size(), value,
                                   std::chars_format::fixed);
    // The whole string must be consumed. Out-of-range and non-finite results are refused.
    if (r.ec != std::errc() || r.ptr != number.data() + number.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string AsciiLower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace virelo
