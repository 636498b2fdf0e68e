/*
 * Checks logbook datagram decoding: a payload decodes exactly when its length is 1 to
 * kMaxDatagram, each decoded text field is no longer than the payload, holds no NUL and converts
 * from CP1251 to UTF-8.
 */
#include "core/cp1251.h"
#include "core/datagram.h"

#include <cstdint>
#include <cstdlib>
#include <string>

// Whole datagram handling: extraction and the text shown in the fields.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    const auto update = virelo::DecodeLogbookDatagram(payload);
    if (update.has_value() != (size >= 1 && size <= virelo::kMaxDatagram)) std::abort();
    const virelo::LogbookUpdate fields = update.value_or(virelo::LogbookUpdate{});
    for (const auto* value : {&fields.azimuth, &fields.call}) {
        if (!*value) continue;
        if ((*value)->size() > size || (*value)->find('\0') != std::string::npos) std::abort();
        (void)virelo::Cp1251ToUtf8(**value);
    }
    // Each tag value is a view into the payload, so it must lie within the payload's bytes.
    for (const auto v : virelo::ExtractTagValues(payload, "<A>", "</A>"))
        if (v.data() < payload.data() || v.data() + v.size() > payload.data() + payload.size()) std::abort();
    return 0;
}
