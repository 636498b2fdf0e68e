#pragma once

// Small text helpers that every format needs, on bytes, independent of the
// program's locale (a Russian locale must not change what a file means).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace virelo {

// Blanks as the formats count them.
inline bool IsSpaceOrTab(char c) { return c == ' ' || c == '\t'; }
// ... and the ends of lines.
inline bool IsLineBlank(char c) { return IsSpaceOrTab(c) || c == '\r' || c == '\n'; }
// Every control character, the blank and DEL.
inline bool IsControlOrBlank(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }

// `text` without the characters `blank` accepts at either end.
template <class Blank>
std::string_view Trim(std::string_view text, Blank blank)
{
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}
// Without blanks and tabs at either end.
inline std::string_view Trim(std::string_view text) { return Trim(text, IsSpaceOrTab); }

// A plain decimal number as people type it: an optional sign, digits and at
// most one decimal point or comma, nothing else (no blanks, exponent, "inf"
// or hexadecimal), at most `maxLength` characters.
std::optional<double> ParsePlainDecimal(std::string_view text, std::size_t maxLength = 32);

// A..Z as a..z; every other byte as it is.
std::string AsciiLower(std::string_view text);

}  // namespace virelo
