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

// An INI file on disk, opened afresh by every read and every write. A write
// goes to a temporary file beside it that is renamed over the old one, so the
// file always holds either the old or the new content. A failed write raises
// "Unable to write to <path>".
class IniFile {
public:
    explicit IniFile(std::string path) : path_(std::move(path)) {}

    const std::string& Path() const { return path_; }
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

private:
    std::string path_;
};

}  // namespace virelo
