#include "core/cluster_session.h"
#include "core/dx_spot.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(const virelo::DxSpot& s)
{
    if (!(s.frequencyKHz > 0) || s.hour < 0 || s.hour > 23 || s.minute < 0 || s.minute > 59) std::abort();
    if (s.dxCall.empty() || s.spotter.empty()) std::abort();
    for (char c : s.dxCall)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/')) std::abort();
}

}  // namespace

// The bytes as one spot line, and as what a server sends, cut into chunks
// at the positions the first byte picks: spots are sane, the call goes out
// at most once, and the line buffer stays bounded.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const virelo::SpotParse parsed = virelo::ParseDxSpot(bytes);
    if (parsed.spot.has_value() == !parsed.reason.empty()) std::abort();
    if (parsed.spot) Check(*parsed.spot);

    virelo::ClusterSession session("W1ABC");
    const std::size_t step = size == 0 ? 1 : 1 + data[0] % 17;
    std::string sent;
    virelo::SpotList list(8);
    for (std::size_t at = 0; at < size; at += step) {
        const auto out = session.Feed(bytes.substr(at, step));
        sent += out.send;
        for (const auto& spot : out.spots) {
            Check(spot);
            list.Add(spot);
        }
        if (session.Buffered() > virelo::ClusterSession::kMaxLine) std::abort();
        if (out.refused && session.CurrentPhase() != virelo::ClusterSession::Phase::Refused) std::abort();
    }
    if (!sent.empty() && sent != "W1ABC\r\n") std::abort();
    if (list.Spots().size() > 8) std::abort();
    return 0;
}
