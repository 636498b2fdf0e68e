#pragma once

// INI text in the manner of the Windows private-profile functions:
//
//   [Section]            section header; names match without regard to case
//   Key=value            value: text after the first '=', blanks trimmed, one
//                        pair of enclosing "" or '' removed, at most 2047 chars
//
// A write replaces the key's line where it stands, or adds the key after the
// last entry of its section, or adds the section at the end of the file. All
// other lines are kept; every line is written back with CR LF. Values are
// 8-bit text kept byte for byte.

#include <cstddef>
#include <string>
#include <string_view>

namespace virelo {

inline constexpr std::size_t kIniMaxValue = 2047;

std::string IniReadValue(std::string_view content, std::string_view section,
                         std::string_view key, std::string_view defaultValue);

std::string IniWriteValue(std::string_view content, std::string_view section,
                          std::string_view key, std::string_view value);

inline constexpr const char* kIniLineBreakText =
    "Значение с переводом строки нельзя сохранить в настройках";

// The text to write for `value` so that IniReadValue gives `value` back:
// the value itself, or the value in double quotes when the reading rules
// would trim or unquote it. A value holding a line break would split its
// line, so it raises (ErrorKind::Settings) instead.
std::string IniEncodeValue(std::string_view value);

}  // namespace virelo
