#include "core/rotor_datagrams.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(const virelo::RotorCommand& c)
{
    const bool rejected = c.kind == virelo::RotorCommandKind::Rejected;
    if (rejected == c.reason.empty()) std::abort();
    if (c.kind == virelo::RotorCommandKind::TurnTo && !(c.azimuth >= 0 && c.azimuth <= 360)) std::abort();
}

}  // namespace

// Every registered format's decoder: every datagram gives a command with a
// valid azimuth or a rejection with a reason; the first bytes, when present,
// also pick a heading for the formatters.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    for (const virelo::RotorDatagramFormat* format : virelo::RotorDatagramFormats()) {
        Check(format->decode(payload, ""));
        Check(format->decode(payload, "Tower 1"));
    }
    if (size >= 8) {
        double heading = 0;
        __builtin_memcpy(&heading, data, sizeof heading);
        const std::string pst = virelo::FormatPstHeading(heading);
        const std::string n1mm = virelo::FormatN1mmHeading("R", heading);
        if (pst.size() < 4 || pst.size() > 6 || n1mm.size() < 5 || n1mm.size() > 8) std::abort();
    }
    return 0;
}
