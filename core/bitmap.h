#pragma once

// Windows bitmap (BMP) files:
//
//   offset  size  field
//   0       2     "BM"
//   2       4     file size (not trusted)
//   10      4     offset of the pixel rows
//   14      4     info header size: 12 (OS/2 core) or 40/52/56/108/124
//   18      ...   width, height (negative height: rows top-down), planes (1),
//                 bits per pixel (1, 4, 8, 16, 24, 32), compression
//                 (0 = none, 3 = bit fields), ..., colours used
//   14+hs   ...   [bit-field masks] [palette: 4 bytes an entry, 3 for core]
//   offset  ...   rows, each padded to 4 bytes, bottom-up unless top-down
//
// Failures: the file cannot be opened      "Cannot open file <name>"
//           it ends inside its headers      "Stream read error"
//           anything else is wrong          "Bitmap image is not valid"
// A header whose rows would not fit in the file is refused before anything
// is allocated. Only the top-left clip region is decoded: pixels beyond what
// the map control can show are never read.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace virelo {

inline constexpr const char* kBitmapNotValid = "Bitmap image is not valid";
inline constexpr const char* kStreamReadError = "Stream read error";

// Pixels as 0xFFRRGGBB, rows top to bottom.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Copies up to n bytes from offset; returns how many were copied.
    virtual std::size_t ReadAt(std::uint64_t offset, char* dst, std::size_t n) = 0;
};

class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    std::size_t ReadAt(std::uint64_t offset, char* dst, std::size_t n) override;

private:
    std::string_view bytes_;
};

struct BitmapInfo {
    std::int32_t width = 0;
    std::int32_t height = 0;  // always positive here
    bool topDown = false;
    int bitsPerPixel = 0;
    std::uint32_t masks[3] = {0, 0, 0};  // red, green, blue for 16 and 32 bits
    std::vector<std::uint32_t> palette;  // 0xFFRRGGBB
    std::uint64_t pixelOffset = 0;
    std::uint64_t rowStride = 0;
};

// Reads and checks the headers; raises one of the texts above.
BitmapInfo ReadBitmapInfo(ByteSource& src);

// The top-left min(width, clipWidth) x min(height, clipHeight) pixels.
Picture DecodeBitmap(ByteSource& src, int clipWidth, int clipHeight);

}  // namespace virelo
