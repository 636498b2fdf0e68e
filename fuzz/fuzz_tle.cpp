#include "core/sgp4.h"
#include "core/tle.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any file reads without failing; every set it yields reads the same again
// from its own lines, and the orbit model answers for it at any time with a
// known code and, when it succeeds, a finite state.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const virelo::TleFile file = virelo::ParseTleFile(text);
    if (file.problems.size() > 51 || (file.sets.empty() && file.problems.empty())) std::abort();
    for (const virelo::Tle& tle : file.sets) {
        const virelo::TleParse again = virelo::ParseTle(tle.name, tle.line1, tle.line2);
        if (!again.ok || again.tle.epoch != tle.epoch || again.tle.catalogNumber != tle.catalogNumber ||
            again.tle.meanMotion != tle.meanMotion || again.tle.name != tle.name)
            std::abort();
        const virelo::Sgp4 model(tle);
        for (double minutes : {0.0, 1440.0, -1e4, 5e5, 2e7}) {
            const virelo::Sgp4State s = model.Propagate(minutes);
            switch (s.error) {
            case virelo::Sgp4Error::None:
                if (!std::isfinite(s.position.x + s.position.y + s.position.z + s.velocity.x + s.velocity.y +
                                   s.velocity.z))
                    std::abort();
                break;
            case virelo::Sgp4Error::MeanEccentricity:
            case virelo::Sgp4Error::MeanMotion:
            case virelo::Sgp4Error::PerturbedEccentricity:
            case virelo::Sgp4Error::SemiLatusRectum:
            case virelo::Sgp4Error::Decayed:
            case virelo::Sgp4Error::BadInput: break;
            default: std::abort();
            }
        }
    }
    return 0;
}
