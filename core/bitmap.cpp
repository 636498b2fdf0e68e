/*
 * Reads uncompressed and bit-field BMP files into 0xFFRRGGBB pictures. ReadBitmapInfo checks the
 * file and info headers and reads the palette. It then refuses any layout whose rows run past the
 * source's end. DecodeBitmap calls it and reads only the clipped top-left rows and columns through
 * ByteSource::ReadAt. Every failure is thrown as an Error of kind Bitmap with one of the two
 * header texts.
 */
#include "core/bitmap.h"

#include "core/error.h"

#include <algorithm>
#include <cstring>
#include <memory>


namespace virelo {

std::size_t MemorySource::ReadAt(std::uint64_t offset, char* dst, std::size_t n)
{
    if (offset >= bytes_.size()) return 0;
    // Clamps to the bytes left after offset, so a read near the end returns fewer than n.
    const std::size_t count = std::min<std::uint64_t>(n, bytes_.size() - offset);
    std::memcpy(dst, bytes_.data() + offset, count);
    return count;
}

namespace {

// Little-endian field readers. p[3] is widened first so that shifting it by 24 stays unsigned.
std::uint32_t U16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t U32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void ReadExactly(ByteSource& src, std::uint64_t offset, unsigned char* dst, std::size_t n)
{
    // Any short read, including past the end, becomes "Stream read error".
    if (src.ReadAt(offset, reinterpret_cast<char*>(dst), n) != n) throw Error(ErrorKind::Bitmap, kStreamReadError);
}

[[noreturn]] void NotValid() { throw Error(ErrorKind::Bitmap, kBitmapNotValid); }

// Scales the bits of `value` selected by `mask` to 0..255.
std::uint32_t Channel(std::uint32_t value, std::uint32_t mask)
{
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    const std::uint32_t bits = mask >> shift;
    const std::uint32_t v = (value & mask) >> shift;
    // Rounds to the nearest step of 255. Example: mask 0x7C00 gives shift 10 and bits 31, so a
    // field of 31 maps to 255 and 16 maps to (4080 + 15) / 31 = 132.
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(v) * 255 + bits / 2) / bits);
}

bool ContiguousMask(std::uint32_t mask)
{
    if (mask == 0) return true;
    while ((mask & 1u) == 0) mask >>= 1;
    // Once the trailing zeros are gone, a run of ones plus one has no bit in common with it: 0xF0
    // passes, while 0x5 gives 5 & 6 = 4 and fails.
    return (mask & (mask + 1)) == 0;
}

}  // namespace

BitmapInfo ReadBitmapInfo(ByteSource& src)
{
    unsigned char fh[18];
    // Reads the 14-byte file header plus the info header's size field.
    const std::size_t got = src.ReadAt(0, reinterpret_cast<char*>(fh), sizeof fh);
    // A wrong signature is reported as not valid even in a file too short for the rest. Fewer than
    // 2 bytes is a read error.
    if (got >= 2 && (fh[0] != 'B' || fh[1] != 'M')) NotValid();
    if (got != sizeof fh) throw Error(ErrorKind::Bitmap, kStreamReadError);
    const std::uint32_t headerSize = U32(fh + 14);

    BitmapInfo info;
    info.pixelOffset = U32(fh + 10);
    std::uint32_t compression = 0;
    std::uint32_t coloursUsed = 0;
    int paletteEntrySize = 4;
    std::uint64_t afterHeader = 14 + static_cast<std::uint64_t>(headerSize);

    // The core header has 16-bit width and height, no top-down flag, and 3-byte palette entries.
    if (headerSize == 12) {
        unsigned char h[12];
        ReadExactly(src, 14, h, sizeof h);
        info.width = static_cast<std::int32_t>(U16(h + 4));
        info.height = static_cast<std::int32_t>(U16(h + 6));
        if (U16(h + 8) != 1) NotValid();
        info.bitsPerPixel = static_cast<int>(U16(h + 10));
        paletteEntrySize = 3;
    } else if (headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 64 ||
               headerSize == 108 || headerSize == 124) {
        // Zeroed, so mask offsets past a shorter header read 0 unless they are filled below.
        unsigned char h[56] = {};
        ReadExactly(src, 14, h, std::min<std::size_t>(headerSize, sizeof h));
        info.width = static_cast<std::int32_t>(U32(h + 4));
        const auto rawHeight = static_cast<std::int32_t>(U32(h + 8));
        // This value cannot be negated into a positive height.
        if (rawHeight == INT32_MIN) NotValid();
        info.topDown = rawHeight < 0;
        info.height = info.topDown ? -rawHeight : rawHeight;
        if (U16(h + 12) != 1) NotValid();
        info.bitsPerPixel = static_cast<int>(U16(h + 14));
        compression = U32(h + 16);
        coloursUsed = U32(h + 32);
        if (compression == 3) {
            // A 40-byte header keeps its bit-field masks just after itself. They are copied into
            // place, and the palette start moves past them.
            if (headerSize == 40) {
                unsigned char m[12];
                ReadExactly(src, afterHeader, m, sizeof m);
                std::memcpy(h + 40, m, sizeof m);
                afterHeader += 12;
            }
            info.masks[0] = U32(h + 40);
            info.masks[1] = U32(h + 44);
            info.masks[2] = U32(h + 48);
        }
    } else {
        NotValid();
    }

    const int bpp = info.bitsPerPixel;
    if (info.width <= 0 || info.height <= 0) NotValid();
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) NotValid();
    if (compression == 3) {
        if (bpp != 16 && bpp != 32) NotValid();
        for (auto m : info.masks)
            if (!ContiguousMask(m)) NotValid();
    } else if (compression != 0) {
        NotValid();
    } else if (bpp == 16) {
        // Without bit fields, 16 bits default to 5-5-5 and 32 bits to 8-8-8.
        info.masks[0] = 0x7C00; info.masks[1] = 0x03E0; info.masks[2] = 0x001F;
    } else if (bpp == 32) {
        info.masks[0] = 0xFF0000; info.masks[1] = 0x00FF00; info.masks[2] = 0x0000FF;
    }

    if (bpp <= 8) {
        const std::uint32_t maxEntries = 1u << bpp;
        // A colour count of zero, or one above 2^bpp, means the full 2^bpp entries.
        const std::uint32_t entries = (coloursUsed == 0 || coloursUsed > maxEntries) ? maxEntries : coloursUsed;
        std::vector<unsigned char> raw(static_cast<std::size_t>(entries) * paletteEntrySize);
        // Some writers put fewer entries than the header claims before the
        // pixels; take what stands between the headers and the rows.
        std::uint64_t available = info.pixelOffset > afterHeader ? info.pixelOffset - afterHeader : 0;
        std::size_t count = std::min<std::uint64_t>(entries, available / paletteEntrySize);
        // When nothing stands between the headers and the pixel offset, the full count is read
        // from the headers' end.
        if (count == 0) count = entries;
        ReadExactly(src, afterHeader, raw.data(), count * paletteEntrySize);
        // Filled to 2^bpp entries of opaque black, so any pixel index is in range and unread
        // entries decode as black.
        info.palette.assign(maxEntries, 0xFF000000u);
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned char* e = raw.data() + i * paletteEntrySize;
            // Entries are stored blue, green, red.
            info.palette[i] = 0xFF000000u | (e[2] << 16) | (e[1] << 8) | e[0];
        }
    }

    // Rows are padded to whole 32-bit words: width 3 at 24 bits is 72 bits, which gives 3 words
    // and 12 bytes.
    info.rowStride = ((static_cast<std::uint64_t>(info.width) * bpp + 31) / 32) * 4;
    const std::uint64_t pixelBytes = info.rowStride * static_cast<std::uint64_t>(info.height);
    const std::uint64_t size = src.Size();
    // Checked as pixelBytes > size - pixelOffset, after pixelOffset <= size, so the sum never
    // overflows.
    if (info.pixelOffset < afterHeader || info.pixelOffset > size || pixelBytes > size - info.pixelOffset)
        NotValid();
    return info;
}

Picture DecodeBitmap(ByteSource& src, int clipWidth, int clipHeight)
{
    const BitmapInfo info = ReadBitmapInfo(src);
    Picture pic;
    // Negative clip sizes count as 0, which gives an empty picture.
    pic.width = std::min(info.width, std::max(clipWidth, 0));
    pic.height = std::min(info.height, std::max(clipHeight, 0));
    pic.pixels.assign(static_cast<std::size_t>(pic.width) * pic.height, 0xFF000000u);

    const int bpp = info.bitsPerPixel;
    // Only the bytes of the clipped columns are read from each row.
    const std::size_t rowBytes = (static_cast<std::size_t>(pic.width) * bpp + 7) / 8;
    std::vector<unsigned char> row(rowBytes + 4);
    for (int y = 0; y < pic.height; ++y) {
        // A bottom-up file stores the picture's top row last.
        const std::uint64_t fileRow = info.topDown ? y : static_cast<std::uint64_t>(info.height - 1 - y);
        ReadExactly(src, info.pixelOffset + fileRow * info.rowStride, row.data(), rowBytes);
        std::uint32_t* out = pic.pixels.data() + static_cast<std::size_t>(y) * pic.width;
        const unsigned char* p = row.data();
        for (int x = 0; x < pic.width; ++x) {
            std::uint32_t value;
            switch (bpp) {
            // The leftmost pixel is the byte's high bit. For x = 5 that is byte 0 shifted right by
            // 2.
            case 1: value = info.palette[(p[x >> 3] >> (7 - (x & 7))) & 1]; break;
            // The high nibble holds the left pixel of each pair.
            case 4: value = info.palette[(p[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F]; break;
            case 8: value = info.palette[p[x]]; break;
            case 24: {
                const unsigned char* q = p + 3 * x;
                value = 0xFF000000u | (q[2] << 16) | (q[1] << 8) | q[0];
                break;
            }
            default: {
                const std::uint32_t raw = bpp == 16 ? U16(p + 2 * x) : U32(p + 4 * x);
                value = 0xFF000000u | (Channel(raw, info.masks[0]) << 16) |
                        (Channel(raw, info.masks[1]) << 8) | Channel(raw, info.masks[2]);
                break;
            }
            }
            out[x] = value;
        }
    }
    return pic;
}

}  // namespace virelo
