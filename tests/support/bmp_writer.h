/*
 * Builds Windows BMP files in memory for tests. MakeBmp sizes one zeroed string for a 14-byte file
 * header, a 40-byte info header, an optional palette and padded pixel rows, then fills each pixel
 * from the caller's function. Put16 and Put32 write little-endian values into that string at fixed
 * offsets. PaletteColour gives the entry written for each palette index, so a palette image's
 * expected colour for value v is PaletteColour(v). SolidBmp wraps MakeBmp for a bottom-up image of
 * one colour.
 */
#pragma once

// Builds small Windows bitmap files for tests.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace virelo::testing_support {

inline void Put16(std::string& s, std::size_t at, std::uint32_t v)
{
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& s, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// `colour(x, y)` gives 0xRRGGBB for each pixel, y counted from the top.
// 1, 4 and 8 bits use a palette: index = colour value itself (the test's
// palette maps index i to grey-ish 0x0i0i0i scaled, see PaletteColour).
inline std::uint32_t PaletteColour(std::uint32_t index)
{
    // Spreads the index over the three channels, so each index gets its own colour: index 1 gives
    // 0x255B0D.
    return ((index * 37) & 0xFF) << 16 | ((index * 91) & 0xFF) << 8 | ((index * 13) & 0xFF);
}

inline std::string MakeBmp(int width, int height, int bpp, bool topDown,
                           const std::function<std::uint32_t(int, int)>& value)
{
    // Only 1, 4 and 8 bits get a palette, of 2^bpp entries; 8 bits gives 256 entries, or 1024
    // bytes.
    const std::uint32_t paletteEntries = bpp <= 8 ? (1u << bpp) : 0;
    // Each row is padded to a multiple of 4 bytes: width 3 at 24 bits is 72 bits, and (72+31)/32*4
    // = 12 bytes.
    const std::uint32_t stride = ((static_cast<std::uint32_t>(width) * bpp + 31) / 32) * 4;
    const std::uint32_t offset = 14 + 40 + paletteEntries * 4;
    // The string starts all zero, which the 1 and 4 bit cases rely on, since they OR bits into
    // bytes they never clear.
    std::string s(offset + stride * static_cast<std::uint32_t>(height), '\0');
    s[0] = 'B';
    s[1] = 'M';
    Put32(s, 2, static_cast<std::uint32_t>(s.size()));
    Put32(s, 10, offset);
    Put32(s, 14, 40);
    Put32(s, 18, static_cast<std::uint32_t>(width));
    // A negative height marks a top-down image; casting -height to unsigned keeps its
    // two's-complement bit pattern.
    Put32(s, 22, static_cast<std::uint32_t>(topDown ? -height : height));
    Put16(s, 26, 1);
    Put16(s, 28, static_cast<std::uint32_t>(bpp));
    for (std::uint32_t i = 0; i < paletteEntries; ++i) {
        const std::uint32_t c = PaletteColour(i);
        s[54 + 4 * i] = static_cast<char>(c & 0xFF);
        s[54 + 4 * i + 1] = static_cast<char>((c >> 8) & 0xFF);
        s[54 + 4 * i + 2] = static_cast<char>((c >> 16) & 0xFF);
    }
    for (int y = 0; y < height; ++y) {
        // A bottom-up file stores the last picture row first, so picture row 0 of a 10-row image
        // goes to file row 9.
        const int fileRow = topDown ? y : height - 1 - y;
        const std::size_t base = offset + static_cast<std::size_t>(fileRow) * stride;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = value(x, y);
            switch (bpp) {
            case 1: s[base + x / 8] |= static_cast<char>((v & 1) << (7 - x % 8)); break;
            // Even x takes the high nibble: x=0 shifts by 4, x=1 by 0.
            case 4: s[base + x / 2] |= static_cast<char>((v & 0xF) << ((x % 2) ? 0 : 4)); break;
            case 8: s[base + x] = static_cast<char>(v & 0xFF); break;
            case 24:
                s[base + 3 * x] = static_cast<char>(v & 0xFF);
                s[base + 3 * x + 1] = static_cast<char>((v >> 8) & 0xFF);
                s[base + 3 * x + 2] = static_cast<char>((v >> 16) & 0xFF);
                break;
            // At 32 bits the colour is written with a zero top byte.
            case 32: Put32(s, base + 4 * x, v & 0xFFFFFF); break;
            }
        }
    }
    return s;
}

inline std::string SolidBmp(int width, int height, std::uint32_t rgb, int bpp = 24)
{
    return MakeBmp(width, height, bpp, false, [rgb](int, int) { return rgb; });
}

}  // namespace virelo::testing_support
