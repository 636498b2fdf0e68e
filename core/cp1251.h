#pragma once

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
