#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace virelo {

// Windows-1251 (the Russian 8-bit code page) to UTF-8. Every byte maps to a
// character; the one code point the page leaves undefined (0x98) becomes
// U+FFFD so that nothing invisible reaches a label.
std::string Cp1251ToUtf8(std::string_view bytes);

// UTF-8 to Windows-1251; nothing when the text is not valid UTF-8 or holds a
// character the page does not have.
std::optional<std::string> Utf8ToCp1251(std::string_view utf8);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(std::string_view bytes);

// Text from outside (a server's refusal, a name read from a file) is quoted
// to the operator up to this many characters, so that one endless line can
// neither fill memory with copies nor stretch a label past the screen.
inline constexpr std::size_t kQuoteChars = 80;

// The first `maxChars` characters of UTF-8 `text`, and "…" after them when
// there were more. A byte that begins no well-formed sequence counts as one
// character, as a label shows it (U+FFFD); a sequence is never split.
std::string QuoteExcerpt(std::string_view text, std::size_t maxChars = kQuoteChars);

// The settings file on Windows is kept in Windows-1251, the system's Russian
// code page, so that files written by earlier Windows rotator programs keep
// their paths and names. Reading: a file that is well-formed UTF-8 is taken
// as it is (Windows-1251 text with Cyrillic letters is never well-formed
// UTF-8), any other is read as Windows-1251. Writing: Windows-1251 when every
// character has a byte there; otherwise UTF-8, which reading tells apart, so
// that no character is lost.
std::string SettingsFromWindowsFile(std::string_view bytes);
std::string SettingsToWindowsFile(std::string_view utf8);

}  // namespace virelo
