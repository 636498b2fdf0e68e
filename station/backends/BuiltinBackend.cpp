// The built-in three-digit protocol on the rotator's serial port
// (core/builtin_rotator.h; its frames: core/rotator_protocol.h).

#include "core/builtin_rotator.h"
#include "station/RotatorBackends.h"

namespace virelo {

RotatorBackend BuiltinBackend()
{
    return {
        ControllerKind::Builtin,
        "Встроенный протокол (три цифры и CR)",
        {.serialPort = true},
        [](const RotatorSettings&) { return std::vector<std::string>{}; },
        [](const RotatorSettings&, BackendContext& context) -> std::unique_ptr<Rotator> {
            return std::make_unique<BuiltinRotator>(*context.port);
        },
    };
}

}  // namespace virelo
