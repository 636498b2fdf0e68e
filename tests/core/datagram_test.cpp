/*
 * Tests ExtractTagValues and DecodeLogbookDatagram. The extractor returns, in order, the text
 * between each opening tag and the next closing tag, matching case exactly, and stops at the first
 * element that never closes. The decoder keeps the last complete AZIMUTH, CALL and GRID value as
 * raw text. It refuses only an empty payload or one longer than kMaxDatagram.
 */
#include "core/datagram.h"

#include <gtest/gtest.h>

namespace virelo {
namespace {

using Values = std::vector<std::string_view>;

// Inner blanks are kept, an empty element gives "", and a closing tag before any opening one is
// ignored. A nested opening tag is plain text up to the first closing tag, so "<A>1<A>2</A>3</A>"
// gives "1<A>2" and the trailing "3</A>" has nothing to pair with.
TEST(ExtractTagValues, CompleteElementsInOrderWithoutNesting)
{
    const struct {
        std::string text;
        Values expected;
    } cases[] = {
        {"<A>1</A>", {"1"}},
        {"<A>1</A><A>2</A>", {"1", "2"}},
        {"<A></A>", {""}},
        {"<A> 1 </A>", {" 1 "}},
        {"<A>1</A><A>2", {"1"}},
        {"<A>1<A>2</A>3</A>", {"1<A>2"}},
        {"</A>x<A>y", {}},
        {"<A>1</A>tail<B>", {"1"}},
        {"<a>1</a>", {}},
        {"<A>", {}},
        {"", {}},
        {"<A>x</A", {}},
        {"<A></A><A>2</A>", {"", "2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ExtractTagValues(c.text, "<A>", "</A>"), c.expected);
    }
}

// In the first input "<A>2" never closes, so the complete "<B>3</B>" after it is never reached and
// only "1" comes back.
TEST(ExtractTagValues, IncompleteElementStopsTheSearch)
{
    EXPECT_EQ(ExtractTagValues("<A>1</A><A>2<B>3</B>", "<A>", "</A>"), Values{"1"});
    EXPECT_EQ(ExtractTagValues("<A>open<A>x</A>", "<A>", "</A>"), Values{"open<A>x"});
}

struct DatagramCase {
    std::string payload;
    std::optional<std::string> azimuth, call;
};

// Fields are decoded independently: "<AZIMUTH><CALL>R1</CALL></AZIMUTH>" gives the inner text as
// azimuth and "R1" as call. A later unclosed element does not displace an earlier complete one, so
// "...<AZIMUTH>20" keeps "10".
TEST(LogbookDatagram, LastCompleteElementOfEachTagWins)
{
    const DatagramCase cases[] = {
        {"<CALL>ua3dx</CALL><AZIMUTH>123</AZIMUTH>", "123", "ua3dx"},
        {"<AZIMUTH>10</AZIMUTH><AZIMUTH>20</AZIMUTH>", "20", std::nullopt},
        {"<AZIMUTH>10</AZIMUTH><AZIMUTH>20", "10", std::nullopt},
        {"</AZIMUTH>x<AZIMUTH>y", std::nullopt, std::nullopt},
        {"<AZIMUTH></AZIMUTH>", "", std::nullopt},
        {"<azimuth>1</azimuth><call>x</call>", std::nullopt, std::nullopt},
        {"<AZIMUTH> 45 </AZIMUTH>", " 45 ", std::nullopt},
        {"<AZIMUTH><CALL>R1</CALL></AZIMUTH>", "<CALL>R1</CALL>", "R1"},
        {std::string("<CALL>R1\0</CALL>", 15), std::nullopt, std::nullopt},
        {std::string("<CALL>R1</CALL>\0<AZIMUTH>5</AZIMUTH>", 35), std::nullopt, "R1"},
        {"<CALL>\xC0</CALL>", std::nullopt, "\xC0"},
        {"<CALL>K1ABC</CALL>", std::nullopt, "K1ABC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        const auto f = DecodeLogbookDatagram(c.payload);
        // None of these payloads is empty or oversized, so each must decode, even when it holds no
        // complete known element.
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->azimuth, c.azimuth);
        EXPECT_EQ(f->call, c.call);
    }
}

TEST(LogbookDatagram, GridIsTakenLikeTheOtherElements)
{
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"<CALL>K1ABC</CALL><AZIMUTH>321</AZIMUTH><GRID>FN42</GRID>", "FN42"},
        {"<GRID>FN42</GRID><GRID>fn42aa</GRID>", "fn42aa"},
        {"<GRID>FN42", std::nullopt},
        {"<grid>FN42</grid>", std::nullopt},
        {"<AZIMUTH>321</AZIMUTH>", std::nullopt},
    };
    for (const auto& [payload, grid] : cases) {
        const auto f = DecodeLogbookDatagram(payload);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->grid, grid) << payload;
    }
    // The grid leaves the azimuth and the call as they were read.
    const auto f = DecodeLogbookDatagram("<CALL>K1ABC</CALL><GRID>FN42</GRID><AZIMUTH>321</AZIMUTH>");
    EXPECT_EQ(f->azimuth, "321");
    EXPECT_EQ(f->call, "K1ABC");
}

TEST(LogbookDatagram, EmptyAndOversizedDatagramsAreNoLogbookDatagrams)
{
    const std::string element = "<AZIMUTH>99</AZIMUTH>";
    EXPECT_FALSE(DecodeLogbookDatagram("").has_value());
    // The element is 21 characters, so padding to kMaxDatagram + 1 bytes is refused while padding
    // to exactly kMaxDatagram decodes; trailing blanks count toward the limit.
    EXPECT_FALSE(DecodeLogbookDatagram(element + std::string(kMaxDatagram + 1 - element.size(), ' ')).has_value());
    const auto atLimit = DecodeLogbookDatagram(element + std::string(kMaxDatagram - element.size(), ' '));
    ASSERT_TRUE(atLimit.has_value());
    EXPECT_EQ(atLimit->azimuth, "99");
}

}  // namespace
}  // namespace virelo
