/*
 * Tests the integer text parser in its optional and throwing forms, and the helper that ends a
 * message with a full stop.
 */
#include "core/error.h"
#include "core/parse_integer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace virelo {
namespace {

struct Case {
    const char* text;
    std::optional<std::int32_t> expected;
};

TEST(ParseInteger, AcceptsAndRejectsByEveryRule)
{
    // Only leading spaces are skipped; tabs and trailing blanks are refused, and a sign is allowed
    // only on decimals. Hex takes a $, x or 0x prefix in either case and is read as 32 unsigned
    // bits stored as signed, so $FFFFFFFF is -1. Extra leading zeros are allowed there, but a
    // ninth significant digit is refused.
    const Case cases[] = {
        {"0", 0}, {"45", 45}, {"045", 45}, {"+45", 45}, {"-5", -5}, {"-0", 0},
        {" 45", 45}, {"   -05", -5},
        {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt}, {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"$2D", 45}, {"x2d", 45}, {"X2D", 45}, {"0x2D", 45}, {"0X2d", 45}, {" $ff", 255},
        {"$FFFFFFFF", -1}, {"$80000000", INT32_MIN}, {"$7FFFFFFF", 2147483647},
        {"$000000001", 1}, {"$100000000", std::nullopt},
        {"", std::nullopt}, {"   ", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},
        {"$", std::nullopt}, {"0x", std::nullopt}, {"x", std::nullopt},
        {"+$1", std::nullopt}, {"-0x1", std::nullopt},
        {"45 ", std::nullopt}, {"4.5", std::nullopt}, {"\t45", std::nullopt},
        {"4 5", std::nullopt}, {"$1G", std::nullopt}, {"1e3", std::nullopt},
        {"++1", std::nullopt}, {"0x0x1", std::nullopt}, {"\xc0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        EXPECT_EQ(TryParseInteger(c.text), c.expected);
    }
}

TEST(ParseInteger, RaisingFormNamesTheRejectedText)
{
    EXPECT_EQ(ParseInteger(" 45"), 45);
    try {
        ParseInteger("abc");
        FAIL() << "no error raised";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
        EXPECT_EQ(WithFinalStop(e.what()), "'abc' is not a valid integer value.");
    }
    EXPECT_THROW(ParseInteger(""), Error);
}

TEST(ParseInteger, ZeroByteInsideTheTextIsRejected)
{
    // The zero byte must not end the text early, which would accept "4".
    EXPECT_EQ(TryParseInteger(std::string("4\0" "5", 3)), std::nullopt);
}

TEST(MessageText, FullStopOnlyAfterCharactersSortingAfterThePoint)
{
    // A stop is added only when the last byte compares above '.'. Blanks, quotes and '-' are left
    // alone, but '/' gets a stop, and so does the final UTF-8 byte of a Cyrillic letter. An empty
    // text stays empty.
    const std::pair<const char*, const char*> cases[] = {
        {"Stream read error", "Stream read error."},
        {"Error: 2", "Error: 2."},
        {"ends in a point.", "ends in a point."},
        {"ends in a blank ", "ends in a blank "},
        {"'abc' is not a valid integer value", "'abc' is not a valid integer value."},
        {"quoted '", "quoted '"},
        {"dash -", "dash -"},
        {"slash /", "slash /."},
        {"", ""},
        {"Азимут", "Азимут."},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(WithFinalStop(in), out) << in;
}

}  // namespace
}  // namespace virelo
