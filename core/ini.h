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
#include <vector>

namespace virelo {

inline constexpr std::size_t kIniMaxValue = 2047;

std::string IniReadValue(std::string_view content, std::string_view section,
                         std::string_view key, std::string_view defaultValue);

std::string IniWriteValue(std::string_view content, std::string_view section,
                          std::string_view key, std::string_view value);

// The content without [section] (its header and every line up to the next
// section); the content as it is when there is no such section.
std::string IniEraseSection(std::string_view content, std::string_view section);

// The names of the sections, in file order, each once (the first spelling).
std::vector<std::string> IniSectionNames(std::string_view content);

inline constexpr const char* kIniLineBreakText =
    "Значение с переводом строки нельзя сохранить в настройках";

// The text to write for `value` so that IniReadValue gives `value` back:
// the value itself, or the value in double quotes when the reading rules
// would trim or unquote it. A value holding a line break would split its
// line, so it raises (ErrorKind::Settings) instead.
std::string IniEncodeValue(std::string_view value);

// Settings as the program reads and writes them, key by key.
class IniStore {
public:
    virtual ~IniStore() = default;
    virtual std::string ReadString(std::string_view section, std::string_view key,
                                   std::string_view defaultValue) const = 0;
    virtual void WriteString(std::string_view section, std::string_view key, std::string_view value) = 0;
    // Removes [section] and its keys.
    virtual void EraseSection(std::string_view section) = 0;
    // The sections there are, in file order.
    virtual std::vector<std::string> Sections() const = 0;
};

// Settings held as INI text in memory (for tests and for checking a file's
// content without touching the disk). Values are encoded as on disk.
class IniText : public IniStore {
public:
    explicit IniText(std::string content = {}) : content_(std::move(content)) {}
    const std::string& Content() const { return content_; }
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const override
    {
        return IniReadValue(content_, section, key, defaultValue);
    }
    void WriteString(std::string_view section, std::string_view key, std::string_view value) override
    {
        content_ = IniWriteValue(content_, section, key, IniEncodeValue(value));
    }
    void EraseSection(std::string_view section) override { content_ = IniEraseSection(content_, section); }
    std::vector<std::string> Sections() const override { return IniSectionNames(content_); }

private:
    std::string content_;
};

}  // namespace virelo
