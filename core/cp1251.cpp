/*
 * Converts text between Windows-1251 and UTF-8 and checks that UTF-8 is well formed, all through
 * one private decoder, NextCodePoint. Bytes below 0x80 pass through unchanged both ways. Bytes
 * 0xC0..0xFF map by arithmetic to U+0410..U+044F, and 0x80..0xBF go through kHigh, which is
 * searched in reverse when encoding. The two settings helpers at the end choose the file's
 * encoding.
 */
#include "core/cp1251.h"

#include <cstdint>

namespace virelo {

namespace {

// Code points of bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order.
constexpr std::uint16_t kHigh[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// Writes one to three bytes, so it handles only code points below 0x10000. Cp1251ToUtf8, its only
// caller, never passes more, since kHigh holds 16-bit values. For 0x416: 0xC0|0x10 gives 0xD0,
// then 0x80|0x16 gives 0x96.
void AppendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes the UTF-8 sequence at `bytes[i]`, advancing `i`; false on a
// malformed one.
bool NextCodePoint(std::string_view bytes, std::size_t& i, std::uint32_t& cp)
{
    const auto lead = static_cast<unsigned char>(bytes[i]);
    int more = 0;
    std::uint32_t least = 0;
    if (lead < 0x80) {
        cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        cp = lead & 0x1Fu, more = 1, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        cp = lead & 0x0Fu, more = 2, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        cp = lead & 0x07u, more = 3, least = 0x10000;
    } else {
        return false;
    }
    // The lead is at i < size, so this subtraction cannot wrap. It counts the bytes after the
    // lead, and a sequence cut off by the end of the text is malformed.
    if (bytes.size() - i - 1 < static_cast<std::size_t>(more)) return false;
    for (int k = 1; k <= more; ++k) {
        const auto next = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
        if ((next & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (next & 0x3Fu);
    }
    // Lead bytes 0xC0 and 0xC1 were refused above, and `least` refuses the longer overlong forms:
    // E0 80 80 decodes to 0, which is below 0x800.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    // Only a success moves `i`. After a failure it stays at the lead, so a caller that goes on
    // must step over the byte itself, as QuoteExcerpt does.
    i += static_cast<std::size_t>(more) + 1;
    return true;
}

}  // namespace

std::string Cp1251ToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80)
            out.push_back(ch);
        else if (b < 0xC0)
            AppendUtf8(out, kHigh[b - 0x80]);
        else
            AppendUtf8(out, 0x0410u + (b - 0xC0u));
    }
    return out;
}

std::optional<std::string> Utf8ToCp1251(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        std::uint32_t cp = 0;
        if (!NextCodePoint(utf8, i, cp)) return std::nullopt;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp >= 0x0410 && cp <= 0x044F) {
            out.push_back(static_cast<char>(0xC0 + (cp - 0x0410)));
        } else {
            int found = -1;
            for (int b = 0; b < 64 && found < 0; ++b)
                if (kHigh[b] == cp && cp != 0xFFFD) found = b;
            if (found < 0) return std::nullopt;
            out.push_back(static_cast<char>(0x80 + found));
        }
    }
    return out;
}

bool IsUtf8(std::string_view bytes)
{
    std::uint32_t cp = 0;
    for (std::size_t i = 0; i < bytes.size();)
        if (!NextCodePoint(bytes, i, cp)) return false;
    return true;
}

std::string QuoteExcerpt(std::string_view text, std::size_t maxChars)
{
    std::size_t i = 0, chars = 0;
    while (i < text.size() && chars < maxChars) {
        std::uint32_t cp = 0;
        // A malformed byte counts as one character and is stepped over alone, so the loop always
        // moves forward.
        if (!NextCodePoint(text, i, cp)) ++i;
        ++chars;
    }
    // Text of exactly maxChars characters comes back whole; with maxChars of zero, any non-empty
    // text becomes just the ellipsis.
    if (i >= text.size()) return std::string(text);
    return std::string(text.substr(0, i)) + "…";
}

std::string SettingsFromWindowsFile(std::string_view bytes)
{
    return IsUtf8(bytes) ? std::string(bytes) : Cp1251ToUtf8(bytes);
}

std::string SettingsToWindowsFile(std::string_view utf8)
{
    std::optional<std::string> page = Utf8ToCp1251(utf8);
    return page ? std::move(*page) : std::string(utf8);
}

}  // namespace virelo
