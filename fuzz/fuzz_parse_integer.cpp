#include "core/parse_integer.h"

#include <cstdint>
#include <cstdlib>
#include <string>

// The conversion never crashes, and a value it gives prints back to an
// equivalent decimal text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto value = virelo::TryParseInteger(text);
    if (value && virelo::TryParseInteger(std::to_string(*value)) != value) std::abort();
    return 0;
}
