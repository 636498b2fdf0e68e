#include "core/element_formats.h"
#include "core/sgp4.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any file, in any of the forms, reads without failing and within its
// bounds; every set it yields has fields in their ranges, lines that read
// back to the same catalogue number when it has them, and a model that
// answers with a known code.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const virelo::ElementFile file = virelo::ParseElementFile(text);
    if (file.problems.size() > 53 || (file.sets.empty() && file.problems.empty())) std::abort();
    if (file.format != virelo::DetectElementFormat(text)) std::abort();
    for (const virelo::Tle& tle : file.sets) {
        if (!(tle.meanMotion > 0 && tle.eccentricity >= 0 && tle.eccentricity < 1 && tle.inclinationDeg >= 0 &&
              tle.inclinationDeg <= 180 && std::isfinite(tle.bstar)) ||
            tle.catalogNumber < 0)
            std::abort();
        if (!tle.line1.empty()) {
            const virelo::TleParse again = virelo::ParseTle(tle.name, tle.line1, tle.line2);
            if (!again.ok || again.tle.catalogNumber != tle.catalogNumber) std::abort();
        }
        const virelo::Sgp4State s = virelo::Sgp4(tle).Propagate(1440.0);
        if (s.error == virelo::Sgp4Error::None &&
            !std::isfinite(s.position.x + s.position.y + s.position.z + s.velocity.x + s.velocity.y + s.velocity.z))
            std::abort();
    }
    return 0;
}
