/*
 * Builds the list of rotor-command datagram formats, finds a format by its id, and chooses which
 * configured rotator a decoded command is meant for. One macro list drives both the extern
 * declarations and the registry vector, so each format is named in one place. Lookup by id
 * searches that vector in list order. Routing tries the command's rotor name first and then its
 * band.
 */
#include "core/rotor_datagrams.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <string>

namespace virelo {

// Every rotor-command datagram format, each in its file in
// core/datagram_formats/: adding one is its file and a line here.
#define VIRELO_ROTOR_DATAGRAM_FORMATS(X) \
    X(kPstDatagrams)                     \
    X(kN1mmDatagrams)

// Expands to one extern declaration for each listed format, so the registry below can take each
// object's address.
#define VIRELO_DECLARE_FORMAT(name) extern const RotorDatagramFormat name;
VIRELO_ROTOR_DATAGRAM_FORMATS(VIRELO_DECLARE_FORMAT)
#undef VIRELO_DECLARE_FORMAT

const std::vector<const RotorDatagramFormat*>& RotorDatagramFormats()
{
#define VIRELO_LIST_FORMAT(name) &name,
    // A function-local static that is filled on the first call. It holds only addresses, in the
    // order of the macro list.
    static const std::vector<const RotorDatagramFormat*> formats{VIRELO_ROTOR_DATAGRAM_FORMATS(VIRELO_LIST_FORMAT)};
#undef VIRELO_LIST_FORMAT
    return formats;
}

// Searches linearly in list order, and the first exact, case-sensitive id match wins. An unknown
// id throws instead of falling back to some format.
const RotorDatagramFormat& RotorDatagramFormatNamed(std::string_view id)
{
    for (const RotorDatagramFormat* format : RotorDatagramFormats())
        if (format->id == id) return *format;
    throw std::invalid_argument("no rotor datagram format " + std::string(id));
}

std::optional<std::size_t> RouteRotorCommand(const RotorCommand& command, const std::vector<RotorRoute>& rotators,
                                             std::size_t active)
{
    const auto sameName = [](std::string_view a, std::string_view b) {
        // Bytes go through unsigned char before tolower, because tolower on a negative char value
        // is undefined.
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    // A name match wins over any band. Rotators with an empty name are skipped, so they never
    // match and are reached only by band.
    if (!command.rotor.empty())
        for (std::size_t i = 0; i < rotators.size(); ++i)
            if (!rotators[i].name.empty() && sameName(rotators[i].name, command.rotor)) return i;
    if (!command.band) return std::nullopt;
    const auto serves = [&](std::size_t i) {
        return std::any_of(rotators[i].bands.begin(), rotators[i].bands.end(),
                           [&](double b) { return std::fabs(b - *command.band) < 1e-6; });
    };
    // An out-of-range `active` is ignored, and the first rotator that serves the band is taken.
    if (active < rotators.size() && serves(active)) return active;
    for (std::size_t i = 0; i < rotators.size(); ++i)
        if (serves(i)) return i;
    return std::nullopt;
}

}  // namespace virelo
