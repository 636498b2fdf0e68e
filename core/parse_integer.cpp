/*
 * Turns text into a 32-bit signed integer. TryParseInteger skips leading blanks and picks decimal
 * or hexadecimal from the first character. It then hands the remaining digits to ParseDecimal or
 * ParseHex, which reject empty digits, any stray character and overflow. ParseInteger wraps it and
 * throws a Conversion error on rejection.
 */
#include "core/parse_integer.h"

#include "core/error.h"

#include <string>

namespace virelo {

namespace {

// Returns -1 for a non-hex character; ParseHex treats any negative result as a rejection.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::int32_t> ParseHex(std::string_view digits)
{
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        const int d = HexDigit(c);
        if (d < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(d);
        // Checked after every digit, so the 64-bit accumulator can never overflow and a ninth
        // significant digit fails. "FFFFFFFF" passes and is reinterpreted on return as -1.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::optional<std::int32_t> ParseDecimal(std::string_view digits, bool negative)
{
    if (digits.empty()) return std::nullopt;
    // The negative limit is one larger: "-2147483648" accumulates 2147483648, passes, and after
    // negation still fits in int32.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > limit) return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace

std::optional<std::int32_t> TryParseInteger(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    const std::string_view rest = text.substr(i);
    if (rest.empty()) return std::nullopt;

    switch (rest[0]) {
    case '+':
    case '-':
        return ParseDecimal(rest.substr(1), rest[0] == '-');
    case '$':
    case 'x':
    case 'X':
        return ParseHex(rest.substr(1));
    // Only "0x" or "0X" selects hex, so "0" and "0123" stay decimal. A bare "0x" reaches ParseHex
    // with no digits and fails.
    case '0':
        if (rest.size() >= 2 && (rest[1] == 'x' || rest[1] == 'X'))
            return ParseHex(rest.substr(2));
        return ParseDecimal(rest, false);
    default:
        return ParseDecimal(rest, false);
    }
}

std::int32_t ParseInteger(std::string_view text)
{
    if (const auto value = TryParseInteger(text)) return *value;
    throw Error(ErrorKind::Conversion, "'" + std::string(text) + "' is not a valid integer value");
}

}  // namespace virelo
