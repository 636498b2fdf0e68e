/*
 * Works out where the antenna should point for a DX station, and when a WSJT-X or JTDX Status
 * should turn it. PathToTarget tries the station's own locator through DxGridCentre first, then
 * falls back to the prefix table. WsjtxInstances keeps up to kMaxInstances instances by id.
 * Observe updates one instance per Status and marks a turn as pending. Target (the operator's
 * click) and WithTargets read the list, ordered by a clock that counts Status messages.
 */
#include "core/dx_target.h"


#include <algorithm>
#include <cctype>

namespace virelo {

namespace {

// Strips only spaces and tabs, so a CR or LF stays. The result is a view into the caller's text.
std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string Upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::optional<LatLon> DxGridCentre(std::string_view grid)
{
    grid = Trimmed(grid);
    // Only 4 or 6 characters reach LocatorToLatLon: " ko85ab " passes as 6 characters, while an
    // 8-character locator is refused here.
    if (grid.size() != 4 && grid.size() != 6) return std::nullopt;
    LatLon p;
    if (!LocatorToLatLon(grid, p)) return std::nullopt;
    return p;
}

TargetPath PathToTarget(const CtyTable* table, std::string_view call, std::string_view grid, LatLon station)
{
    TargetPath out;
    // A usable grid wins, and the call is then never looked up, even when a table is loaded. With
    // no usable grid and no table, path stays empty and reason says why.
    if (const auto centre = DxGridCentre(grid)) {
        out.path = PathBetween(station, *centre);
        out.byGrid = true;
        return out;
    }
    if (!table) {
        out.reason = "нет таблицы префиксов cty.dat и нет локатора корреспондента";
        return out;
    }
    CallPath byCall = PathToCall(*table, Trimmed(call), station);
    if (!byCall.match) {
        out.reason = std::move(byCall.reason);
        return out;
    }
    out.path = byCall.path;
    return out;
}

// The third field is the band's label in MHz, not its centre: 420–450 MHz is labelled 432. Both
// edges count, so 14'350'000 Hz gives 14 and 14'350'001 Hz gives nothing.
std::optional<double> AmateurBandOf(std::uint64_t hertz)
{
    struct Band {
        std::uint64_t low, high;
        double name;
    };
    static constexpr Band kBands[] = {
        {135'700, 137'800, 0.136},
        {472'000, 479'000, 0.472},
        {1'800'000, 2'000'000, 1.8},
        {3'500'000, 4'000'000, 3.5},
        {5'060'000, 5'450'000, 5},
        {7'000'000, 7'300'000, 7},
        {10'100'000, 10'150'000, 10},
        {14'000'000, 14'350'000, 14},
        {18'068'000, 18'168'000, 18},
        {21'000'000, 21'450'000, 21},
        {24'890'000, 24'990'000, 24},
        {28'000'000, 29'700'000, 28},
        {50'000'000, 54'000'000, 50},
        {70'000'000, 71'000'000, 70},
        {144'000'000, 148'000'000, 144},
        {219'000'000, 225'000'000, 222},
        {420'000'000, 450'000'000, 432},
        {902'000'000, 928'000'000, 902},
        {1'240'000'000, 1'300'000'000, 1296},
        {2'300'000'000, 2'450'000'000, 2304},
        {3'300'000'000, 3'500'000'000, 3456},
        {5'650'000'000, 5'925'000'000, 5760},
        {10'000'000'000, 10'500'000'000, 10368},
        {24'000'000'000, 24'250'000'000, 24048},
    };
    for (const Band& b : kBands)
        if (hertz >= b.low && hertz <= b.high) return b.name;
    return std::nullopt;
}

bool UsableDxCall(std::string_view call)
{
    // "K1ABC/P" passes. "<...>" fails at '<', "ABC" has no digit and "123" has no letter.
    if (call.size() < 3 || call.size() > 20) return false;
    bool digit = false, letter = false;
    for (char c : call) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isdigit(u)) digit = true;
        else if (std::isalpha(u)) letter = true;
        else if (c != '/') return false;
    }
    return digit && letter;
}

WsjtxInstances::Outcome WsjtxInstances::Observe(const std::string& id, const WsjtxStatus& status,
                                                WsjtxTurnPolicy policy)
{
    Outcome out;
    const std::string call = Upper(Trimmed(status.dxCall));
    const std::string grid = DxGridCentre(status.dxGrid) ? Upper(Trimmed(status.dxGrid)) : std::string();
    auto it = std::find_if(instances_.begin(), instances_.end(), [&](const Instance& i) { return i.id == id; });
    const bool first = it == instances_.end();
    if (first) {
        // A new id beyond kMaxInstances evicts the instance with the smallest heard value. `it` is
        // set again after push_back because the append may reallocate.
        if (instances_.size() >= kMaxInstances)
            instances_.erase(std::min_element(instances_.begin(), instances_.end(),
                                              [](const Instance& a, const Instance& b) { return a.heard < b.heard; }));
        instances_.push_back({id, {}, {}, 0, false, false, false, 0});
        it = instances_.end() - 1;
    }
    Instance& i = *it;
    // clock_ advances on every Observe for any id, so heard values are unique and give eviction
    // and WithTargets a strict order.
    i.heard = ++clock_;
    i.dialHz = status.dialHz;
    i.txEnabled = status.txEnabled;
    // A non-empty call that UsableDxCall refuses, such as "<...>", takes neither branch: held,
    // pending and the stored call stay as they were.
    if (UsableDxCall(call)) {
        // A change is a call typed again after the field was cleared, a different call, or a
        // different usable grid. Holding DL1ABC at JO62, "DL1ABC" alone is nothing new, but
        // "DL1ABC" with JO62QM is.
        const bool changed = !i.held || call != i.call || (!grid.empty() && grid != i.grid);
        i.held = true;
        if (changed) {
            i.call = call;
            i.grid = grid;
            out.newTarget = true;
            // The first Status from an id reports newTarget but never sets pending, so it cannot
            // turn the antenna.
            i.pending = !first;
        }
    } else if (call.empty()) {
        // The DX call cleared: what was not turned to yet is no longer wanted.
        i.held = false;
        // call and grid are kept, so Target and WithTargets still offer the last target after the
        // field is cleared.
        i.pending = false;
    }
    out.instance = &i;
    // Always turns on any pending target. Click never turns here. TxEnabled keeps pending until a
    // Status arrives with Tx on, even one that repeats the same call: a new call with Tx off gives
    // turn false, and the next Status with Tx on gives turn true.
    if (i.pending && (policy == WsjtxTurnPolicy::Always || (policy == WsjtxTurnPolicy::TxEnabled && i.txEnabled))) {
        out.turn = true;
        i.pending = false;
    }
    return out;
}

// Clearing pending makes the click use up the target, so a later Status with Tx on does not turn
// to it again. The returned pointer points into instances_, so an Observe that appends or evicts,
// or a call to Clear, can invalidate it.
const WsjtxInstances::Instance* WsjtxInstances::Target(const std::string& id)
{
    for (Instance& i : instances_)
        if (i.id == id && !i.call.empty()) {
            i.pending = false;
            return &i;
        }
    return nullptr;
}

std::vector<const WsjtxInstances::Instance*> WsjtxInstances::WithTargets() const
{
    std::vector<const Instance*> out;
    for (const Instance& i : instances_)
        if (!i.call.empty()) out.push_back(&i);
    std::sort(out.begin(), out.end(), [](const Instance* a, const Instance* b) { return a->heard > b->heard; });
    return out;
}

}  // namespace virelo
