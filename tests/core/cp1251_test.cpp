#include "core/cp1251.h"

#include <gtest/gtest.h>

namespace virelo {
namespace {

TEST(Cp1251, MapsEveryByteToItsCharacter)
{
    EXPECT_EQ(Cp1251ToUtf8("UA3DX 045"), "UA3DX 045");
    EXPECT_EQ(Cp1251ToUtf8("\xC0"), "А");
    EXPECT_EQ(Cp1251ToUtf8("\xFF"), "я");
    EXPECT_EQ(Cp1251ToUtf8("\xC0\xE7\xE8\xEC\xF3\xF2"), "Азимут");
    EXPECT_EQ(Cp1251ToUtf8("\xA8\xB8"), "Ёё");
    EXPECT_EQ(Cp1251ToUtf8("\xB9"), "№");
    EXPECT_EQ(Cp1251ToUtf8("\x88"), "€");
    EXPECT_EQ(Cp1251ToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(Cp1251ToUtf8("\x98"), "\xEF\xBF\xBD");
}

TEST(Cp1251, EveryCharacterOfThePageGoesBackToItsByte)
{
    for (int b = 0; b < 256; ++b) {
        if (b == 0x98) continue;
        const std::string byte(1, static_cast<char>(b));
        EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(byte)), byte) << "byte " << b;
    }
    // Not in the page, and not UTF-8 at all.
    for (const char* text : {"\xEF\xBF\xBD", "ü", "日本", "\xC0\x80", "\xED\xA0\x80", "\xD0", "\xF5\x80\x80\x80"})
        EXPECT_EQ(Utf8ToCp1251(text), std::nullopt) << text;
}

// Text from outside is quoted in at most 80 characters and an ellipsis; a
// character is never cut in two, and a byte that is no UTF-8 counts one.
TEST(Cp1251, QuotesAreCutToEightyCharacters)
{
    std::string cyrillic;
    for (int i = 0; i < 100; ++i) cyrillic += "ж";
    const struct {
        std::string text, quoted;
    } cases[] = {
        {"", ""},
        {"CLUSTER FULL", "CLUSTER FULL"},
        {std::string(80, 'x'), std::string(80, 'x')},
        {std::string(81, 'x'), std::string(80, 'x') + "…"},
        {cyrillic, cyrillic.substr(0, 160) + "…"},
        {std::string(79, 'x') + "日本", std::string(79, 'x') + "日…"},
        {std::string(100, '\xFF'), std::string(80, '\xFF') + "…"},
        {std::string(79, 'x') + "\xE6\x97", std::string(79, 'x') + "\xE6…"},
    };
    for (const auto& c : cases) EXPECT_EQ(QuoteExcerpt(c.text), c.quoted) << c.text;
    EXPECT_EQ(QuoteExcerpt("абв", 2), "аб…");
}

TEST(Cp1251, TheWindowsSettingsFileKeepsEveryCharacter)
{
    // An earlier program's file: Windows-1251 bytes, read as such, saved back
    // byte for byte.
    const std::string earlier = "[Image]\r\nImage1=C:\\Users\\\xC8\xE2\xE0\xED\\map.bmp\r\n";
    EXPECT_EQ(SettingsFromWindowsFile(earlier), "[Image]\r\nImage1=C:\\Users\\Иван\\map.bmp\r\n");
    EXPECT_EQ(SettingsToWindowsFile(SettingsFromWindowsFile(earlier)), earlier);
    // Plain ASCII is the same either way.
    EXPECT_EQ(SettingsToWindowsFile("[Form]\r\nForm1Top=10\r\n"), "[Form]\r\nForm1Top=10\r\n");
    // A name the page cannot hold keeps the whole file in UTF-8, and reading
    // takes it back unchanged.
    const std::string wide = "[Presets]\r\nName1=Ελλάδα Иван\r\n";
    EXPECT_EQ(SettingsToWindowsFile(wide), wide);
    EXPECT_EQ(SettingsFromWindowsFile(SettingsToWindowsFile(wide)), wide);
    // A UTF-8 file with Cyrillic only is written back in the page.
    EXPECT_EQ(SettingsToWindowsFile(SettingsFromWindowsFile("Name1=Иван")), "Name1=\xC8\xE2\xE0\xED");
}

}  // namespace
}  // namespace virelo
