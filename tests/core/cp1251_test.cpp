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

}  // namespace
}  // namespace virelo
