#pragma once

#include <string>
#include <string_view>

namespace virelo {

// Windows-1251 (the Russian 8-bit code page) to UTF-8. Every byte maps to a
// character; the one code point the page leaves undefined (0x98) becomes
// U+FFFD so that nothing invisible reaches a label.
std::string Cp1251ToUtf8(std::string_view bytes);

}  // namespace virelo
