#include "core/bitmap.h"
#include "core/error.h"

#include <cstdint>
#include <cstdlib>
#include <string>

// Header checks and decoding: either a picture no larger than the clip and
// the claimed size, or one of the loader's errors.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    virelo::MemorySource src(std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        const virelo::Picture pic = virelo::DecodeBitmap(src, 400, 400);
        if (pic.width > 400 || pic.height > 400 || pic.pixels.size() != static_cast<std::size_t>(pic.width) * pic.height)
            std::abort();
    } catch (const virelo::Error& e) {
        const std::string text = e.what();
        if (text != virelo::kBitmapNotValid && text != virelo::kStreamReadError) std::abort();
    }
    return 0;
}
