#include "core/cty.h"
#include "core/geodesy.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// A match names an entity with sane values; no match says why.
void Check(const virelo::CtyLookup& got)
{
    if (got.match.has_value() == !got.reason.empty()) std::abort();
    if (!got.match) return;
    const virelo::CtyEntity& e = got.match->entity;
    if (e.name.empty() || e.cqZone < 1 || e.cqZone > 40 || e.ituZone < 1 || e.ituZone > 90) std::abort();
    if (!(std::fabs(e.position.lat) <= 90) || !(std::fabs(e.position.lon) <= 180)) std::abort();
}

const virelo::CtyTable& Small()
{
    static const virelo::CtyTable table = *virelo::CtyTable::Parse(
        "England:  14:  27:  EU:   52.77:     1.47:     0.0:  G:\n    G,M,=G4ABC/P(15);\n"
        "Falkland Islands:  13:  16:  SA:  -51.63:    58.72:     4.0:  VP8:\n    VP8;\n"
        "United States:  05:  08:  NA:   37.60:    91.87:     5.0:  K:\n    K,W,W4<30/80>{SA},=VER20240101;\n");
    return table;
}

}  // namespace

// The bytes as a whole table (then a few calls looked up in it) and as a
// call looked up in a small table: nothing may crash, and every answer is
// an entity or a reason.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string problem;
    if (const auto table = virelo::CtyTable::Parse(text, &problem)) {
        if (!problem.empty() || table->Entities().empty()) std::abort();
        for (const char* call : {"G4ABC", "VP8/G4ABC", "W1ABC/4", "KH6/W1ABC/P", "A"}) Check(table->Lookup(call));
        Check(table->Lookup(text.substr(0, 40)));
    } else if (problem.empty()) {
        std::abort();
    }
    Check(Small().Lookup(text));
    const virelo::CallPath path = virelo::PathToCall(Small(), text, {55.75, 37.62});
    if (path.match && !(path.path.shortKm >= 0 && path.path.shortKm <= virelo::kHalfCircumferenceKm + 1e-6))
        std::abort();
    return 0;
}
