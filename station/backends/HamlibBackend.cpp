// Any controller Hamlib knows, on a worker thread of its own
// (platform/HamlibRotator.h).

#include "platform/HamlibRotator.h"
#include "station/RotatorBackends.h"

namespace virelo {

RotatorBackend HamlibBackend()
{
    return {
        ControllerKind::Hamlib,
        "Hamlib",
        {.model = true, .speed = true},
        [](const RotatorSettings& s) { return HamlibChoiceProblems(s); },
        [](const RotatorSettings& s, BackendContext&) -> std::unique_ptr<Rotator> {
            return std::make_unique<HamlibRotator>(HamlibRotatorOptionsFrom(s));
        },
    };
}

}  // namespace virelo
