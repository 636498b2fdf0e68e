/*
 * Writes a square, uncompressed BMP map of a given side and bit depth into a temporary folder and
 * returns its path. A file for the same size and depth is reused as it is. The file is a 14-byte
 * file header and a 40-byte info header, then a palette for 8 bits, then rows of a repeating byte
 * pattern.
 */
#pragma once

// Map files of the sizes operators use, written once into a scratch folder.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace virelo::bench {

// The size gives both width and height. Only 8 bits per pixel gets a palette; any other depth is
// written without one.
inline std::string MapFile(int size, int bpp)
{
    const auto dir = std::filesystem::temp_directory_path() / "virelo-bench";
    std::filesystem::create_directories(dir);
    const auto path = dir / ("map_" + std::to_string(size) + "_" + std::to_string(bpp) + ".bmp");
    if (std::filesystem::exists(path)) return path.string();
    const std::uint32_t palette = bpp == 8 ? 256 : 0;
    // Each row is padded to a whole number of 4-byte words. For example, at size 400 and 24 bits:
    // (9600 + 31) / 32 = 300 words, which is 1200 bytes.
    const std::uint32_t stride = ((static_cast<std::uint32_t>(size) * bpp + 31) / 32) * 4;
    // Pixels start after the 54 header bytes and 4 bytes per palette entry. For an 8-bit map that
    // is 54 + 1024 = 1078.
    const std::uint32_t offset = 54 + palette * 4;
    std::string header(offset, '\0');
    // Stores a 32-bit value little-endian, as BMP fields are laid out.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) header[at + i] = static_cast<char>(v >> (8 * i));
    };
    header[0] = 'B';
    header[1] = 'M';
    put32(2, offset + stride * static_cast<std::uint32_t>(size));
    put32(10, offset);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(size));
    // A positive height means the rows are stored bottom-up.
    put32(22, static_cast<std::uint32_t>(size));
    header[26] = 1;
    header[28] = static_cast<char>(bpp);
    // BMP palette entries are blue, green, red, then a reserved byte. Entry i gets blue i, green
    // 255 − i and red i / 2.
    for (std::uint32_t i = 0; i < palette; ++i) {
        header[54 + 4 * i] = static_cast<char>(i);
        header[55 + 4 * i] = static_cast<char>(255 - i);
        header[56 + 4 * i] = static_cast<char>(i / 2);
    }
    std::ofstream out(path, std::ios::binary);
    out << header;
    std::vector<char> row(stride);
    for (int y = 0; y < size; ++y) {
        // Each byte is (x / 3 + y) mod 256, so neighbouring rows differ.
        for (std::uint32_t x = 0; x < stride; ++x) row[x] = static_cast<char>((x / 3 + y) & 0xFF);
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
    return path.string();
}

}  // namespace virelo::bench
