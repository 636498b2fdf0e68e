/*
 * Checks the bitmap decoder against files built in memory by the test writer. Every supported
 * depth is read in both row orders, a larger image is clipped to its top-left 400 by 400 corner,
 * and broken inputs are checked for their exact error text. ErrorOf runs the decoder once and
 * turns its outcome into a string, so each broken case is a single comparison.
 */
#include "tests/support/bmp_writer.h"
#include "core/bitmap.h"
#include "core/error.h"

#include <gtest/gtest.h>


namespace virelo {
namespace {

using testing_support::MakeBmp;
using testing_support::PaletteColour;
using testing_support::Put32;

// Yields the message of the Error the decoder throws, or an empty string when decoding succeeds,
// so a good file is expected to give "".
std::string ErrorOf(const std::string& bytes)
{
    MemorySource src(bytes);
    try {
        DecodeBitmap(src, 400, 400);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

TEST(DecodeBitmap, EveryDepthBothRowOrders)
{
    // With the pattern value (x*7 + y*3) % 256, pixel (2,1) gets 17. At 4 bpp this becomes palette
    // index 17 & 0xF = 1; at 24 bpp it becomes 17<<16 | 238<<8 | 1.
    const auto pattern = [](int x, int y) { return static_cast<std::uint32_t>((x * 7 + y * 3) % 256); };
    for (int bpp : {1, 4, 8, 24, 32}) {
        for (bool topDown : {false, true}) {
            SCOPED_TRACE(testing::Message() << bpp << " bpp, top-down " << topDown);
            // Thirteen pixels give rows whose byte length is not a multiple of four at 1, 4, 8 and
            // 24 bpp; at 24 bpp a row is 39 bytes.
            const int w = 13, h = 5;
            const auto value = [&](int x, int y) {
                const std::uint32_t v = pattern(x, y);
                return bpp == 1 ? v & 1 : bpp == 4 ? v & 0xF : bpp == 8 ? v : (v << 16 | (255 - v) << 8 | y);
            };
            const std::string bytes = MakeBmp(w, h, bpp, topDown, value);
            MemorySource src(bytes);
            const Picture pic = DecodeBitmap(src, 400, 400);
            ASSERT_EQ(pic.width, w);
            ASSERT_EQ(pic.height, h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Depths up to 8 bpp store palette indices, so the expected colour is looked
                    // up. Deeper files store the colour itself. Either way the decoder must set
                    // the top byte to 0xFF, and row 0 must be the top row whichever order the file
                    // uses.
                    const std::uint32_t expected = bpp <= 8 ? PaletteColour(value(x, y)) : value(x, y);
                    ASSERT_EQ(pic.pixels[y * w + x], 0xFF000000u | expected) << x << "," << y;
                }
        }
    }
}

TEST(DecodeBitmap, OnlyTheTopLeftClipIsDecoded)
{
    // The 500 by 450 source is larger than the 400 by 400 limit in both directions. Only its
    // top-left corner is expected back, at full size.
    const std::string bytes = MakeBmp(500, 450, 24, false, [](int x, int y) {
        return static_cast<std::uint32_t>((x & 0xFF) << 16 | (y & 0xFF));
    });
    MemorySource src(bytes);
    const Picture pic = DecodeBitmap(src, 400, 400);
    ASSERT_EQ(pic.width, 400);
    ASSERT_EQ(pic.height, 400);
    EXPECT_EQ(pic.pixels[0], 0xFF000000u);
    // At (399,399) the source colour is (399 & 0xFF) << 16 | (399 & 0xFF), that is 143 << 16 |
    // 143.
    EXPECT_EQ(pic.pixels[399 * 400 + 399], 0xFF000000u | (399 & 0xFF) << 16 | (399 & 0xFF));
}

TEST(DecodeBitmap, BrokenFilesGiveTheLoaderTexts)
{
    const std::string good = MakeBmp(4, 4, 24, false, [](int, int) { return 0x123456u; });
    // Each variant is the good file with one byte or field overwritten, so any refusal comes from
    // that change alone.
    std::string wrongSig = good;
    wrongSig[0] = 'G';
    std::string huge = good;
    Put32(huge, 18, 100000);
    Put32(huge, 22, 100000);
    std::string badOffset = good;
    Put32(badOffset, 10, 0x7FFFFFF0);
    std::string zeroWidth = good;
    Put32(zeroWidth, 18, 0);
    std::string badDepth = good;
    badDepth[28] = 7;
    std::string rle = good;
    rle[30] = 1;
    std::string badHeader = good;
    Put32(badHeader, 14, 41);
    std::string minHeight = good;
    Put32(minHeight, 22, 0x80000000u);

    // A file that ends within its first 30 bytes gives the stream read error. The good file cut
    // short by its last byte gives the not-valid text instead.
    const std::pair<std::string, const char*> cases[] = {
        {"", kStreamReadError},
        {"BM", kStreamReadError},
        {good.substr(0, 30), kStreamReadError},
        {"GIF89a", kBitmapNotValid},
        {"\xFF\xD8\xFF\xE0 JFIF jpeg header and more bytes", kBitmapNotValid},
        {wrongSig, kBitmapNotValid},
        {huge, kBitmapNotValid},
        {badOffset, kBitmapNotValid},
        {zeroWidth, kBitmapNotValid},
        {badDepth, kBitmapNotValid},
        {rle, kBitmapNotValid},
        {badHeader, kBitmapNotValid},
        {minHeight, kBitmapNotValid},
        {good.substr(0, good.size() - 1), kBitmapNotValid},
        {good, ""},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(testing::Message() << "case of " << bytes.size() << " bytes");
        EXPECT_EQ(ErrorOf(bytes), text);
    }
}

}  // namespace
}  // namespace virelo
