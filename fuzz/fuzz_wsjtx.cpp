#include "core/dx_target.h"
#include "core/wsjtx_messages.h"

#include <cstdint>
#include <cstdlib>
#include <string>

// WSJT-X messages: every datagram decodes or is refused with a reason, and a
// decoded Status goes through the turn rules and the grid's bearing without
// fault; a turn is only ever for a call the rules take.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static virelo::WsjtxInstances instances;
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    const virelo::WsjtxMessage m = virelo::DecodeWsjtxMessage(payload);
    if (m.ok == !m.reason.empty()) std::abort();
    if (!m.ok) return 0;
    if (m.id.size() > virelo::kMaxWsjtxId) std::abort();
    if (!m.IsStatus()) return 0;
    const auto policy = static_cast<virelo::WsjtxTurnPolicy>(m.status.rxDf % 3);
    const auto out = instances.Observe(m.id, m.status, policy);
    if (!out.instance) std::abort();
    if (out.turn && !virelo::UsableDxCall(out.instance->call)) std::abort();
    const auto path = virelo::PathToTarget(nullptr, m.status.dxCall, m.status.dxGrid, {55.75, 37.6});
    if (path.path && !(path.path->shortBearing >= 0 && path.path->shortBearing < 360)) std::abort();
    if (!path.path && path.reason.empty()) std::abort();
    (void)virelo::AmateurBandOf(m.status.dialHz);
    return 0;
}
