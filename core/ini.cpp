/*
 * Parses and rewrites INI text held in memory, keeping no parsed state between calls. Each public
 * function splits the content into line views, locates a section with FindSection, which uses
 * SectionHeader to find headers and SameName to match names, and recognises entries with EntryKey.
 * Writing and erasing rebuild the text from the kept views plus new lines, ending every line with
 * CR LF. IniEncodeValue prepares a value so that IniReadValue returns it unchanged.
 */
#include "core/ini.h"
#include "core/text.h"

#include "core/error.h"

#include <vector>

namespace virelo {

namespace {

// Splits on LF and drops one CR before it. A last line without LF is kept, a final LF adds no
// empty line, and empty content gives no lines. Example: "a\r\n\nb" gives "a", "", "b". The views
// point into `content`, so it must outlive them.
std::vector<std::string_view> SplitLines(std::string_view content)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? content.size() : end + 1;
        if (end == std::string_view::npos) end = content.size();
        std::string_view line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = next;
    }
    return lines;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Case folding covers ASCII A–Z only; every other byte, 8-bit letters included, must match
// exactly.
bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The section name of a header line, or false.
bool SectionHeader(std::string_view line, std::string_view& name)
{
    line = Trim(line);
    if (line.empty() || line.front() != '[') return false;
    // Text after the first ']' is ignored, so "[ Main ] x" names Main. A '[' with no ']' is not a
    // header.
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) return false;
    name = Trim(line.substr(1, close - 1));
    return true;
}

bool EntryKey(std::string_view line, std::string_view& key, std::string_view& value)
{
    // Only the first '=' splits, so values may hold '='. The value is left untrimmed here, and the
    // reader trims it.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    key = Trim(line.substr(0, eq));
    value = line.substr(eq + 1);
    return true;
}

// Index range [first, end) of the entries of the first section named
// `section`; first == npos when there is no such section.
struct SectionSpan {
    std::size_t header = std::string_view::npos;
    std::size_t end = 0;
};

SectionSpan FindSection(const std::vector<std::string_view>& lines, std::string_view section)
{
    SectionSpan span;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view name;
        if (!SectionHeader(lines[i], name)) continue;
        // The first header after the matched one closes the span. Headers before a match are only
        // passed over, so a later section with the same name is never reached.
        if (span.header != std::string_view::npos) {
            span.end = i;
            return span;
        }
        if (SameName(name, section)) span.header = i;
    }
    span.end = lines.size();
    return span;
}

}  // namespace

std::vector<std::string> IniSectionNames(std::string_view content)
{
    std::vector<std::string> names;
    for (std::string_view line : SplitLines(content)) {
        std::string_view name;
        if (!SectionHeader(line, name)) continue;
        bool known = false;
        // The scan goes on past a match; the spelling met first is the one kept.
        for (const std::string& n : names) known = known || SameName(n, name);
        if (!known) names.emplace_back(name);
    }
    return names;
}

std::string IniReadValue(std::string_view content, std::string_view section,
                         std::string_view key, std::string_view defaultValue)
{
    const auto lines = SplitLines(content);
    const SectionSpan span = FindSection(lines, section);
    if (span.header == std::string_view::npos) return std::string(defaultValue);
    for (std::size_t i = span.header + 1; i < span.end; ++i) {
        std::string_view k, v;
        // Only the first line in the section whose key matches counts; later lines with the same
        // key are ignored.
        if (!EntryKey(lines[i], k, v) || !SameName(k, key)) continue;
        v = Trim(v);
        // One pair of like quotes is removed after trimming, while a lone quote or mixed quotes
        // stay. The cut to kIniMaxValue comes after unquoting.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return std::string(v.substr(0, kIniMaxValue));
    }
    return std::string(defaultValue);
}

std::string IniWriteValue(std::string_view content, std::string_view section,
                          std::string_view key, std::string_view value)
{
    const auto lines = SplitLines(content);
    const std::string entry = std::string(key) + "=" + std::string(value);
    const SectionSpan span = FindSection(lines, section);

    std::string header(1, '[');
    header.append(section).push_back(']');
    std::vector<std::string_view> out;
    // A missing section is appended at the end under the name as given, followed by the entry.
    if (span.header == std::string_view::npos) {
        out = lines;
        out.push_back(header);
        out.push_back(entry);
    } else {
        out.reserve(lines.size() + 1);
        std::size_t replace = std::string_view::npos;
        std::size_t lastEntry = span.header;
        for (std::size_t i = span.header + 1; i < span.end; ++i) {
            // A new key goes after the last non-blank line of the section, or right after the
            // header when the section has none. Example: [A], x=1, blank, [B] puts y=2 between x=1
            // and the blank line.
            if (!Trim(lines[i]).empty()) lastEntry = i;
            std::string_view k, v;
            if (replace == std::string_view::npos && EntryKey(lines[i], k, v) && SameName(k, key))
                replace = i;
        }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // The views of `entry` and `header` stay valid because both strings live until the
            // result is built.
            out.push_back(i == replace ? std::string_view(entry) : lines[i]);
            if (replace == std::string_view::npos && i == lastEntry) out.push_back(entry);
        }
    }
    std::string result;
    result.reserve(content.size() + entry.size() + header.size() + 8);
    for (const auto& line : out) {
        result.append(line);
        result.append("\r\n");
    }
    return result;
}

std::string IniEraseSection(std::string_view content, std::string_view section)
{
    const auto lines = SplitLines(content);
    const SectionSpan span = FindSection(lines, section);
    if (span.header == std::string_view::npos) return std::string(content);
    std::string result;
    result.reserve(content.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Drops the header and every line up to the next header, blank ones included. The other
        // lines keep their text but get CR LF.
        if (i >= span.header && i < span.end) continue;
        result.append(lines[i]);
        result.append("\r\n");
    }
    return result;
}

std::string IniEncodeValue(std::string_view value)
{
    if (value.find_first_of("\r\n") != std::string_view::npos)
        throw Error(ErrorKind::Settings, kIniLineBreakText);
    if (value.empty()) return std::string();
    // Reading would change a value with a space or tab at either end, or one enclosed in a like
    // pair of quotes, so such values are wrapped in double quotes. Example: a value with a leading
    // space is written in quotes and reads back with the space, and "x" with its quotes is written
    // as ""x"", which loses only the outer pair on reading.
    const bool changedByTrim = IsBlank(value.front()) || IsBlank(value.back());
    const bool changedByUnquote =
        value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
    if (!changedByTrim && !changedByUnquote) return std::string(value);
    std::string quoted;
    quoted.reserve(value.size() + 2);
    quoted.push_back('"');
    quoted.append(value);
    quoted.push_back('"');
    return quoted;
}

}  // namespace virelo
