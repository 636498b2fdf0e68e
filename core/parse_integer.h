#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace virelo {

// Text to 32-bit signed integer.
//   [blanks (0x20 only)] then either  [+|-] decimal-digits
//                             or      ($ | x | X | 0x | 0X) hex-digits
// The digits must run to the end of the text. Decimal values must fit in
// -2147483648..2147483647; hexadecimal values may use at most 32 bits, which
// are taken as signed ("$FFFFFFFF" is -1). A sign before a hex prefix fails.
std::optional<std::int32_t> TryParseInteger(std::string_view text);

// As TryParseInteger, but a rejected text raises
// "'<text>' is not a valid integer value".
std::int32_t ParseInteger(std::string_view text);

}  // namespace virelo
