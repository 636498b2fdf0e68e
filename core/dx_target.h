#pragma once

// Where a station another program names lies, and when a program's choice of
// DX station turns the antenna: the rules of the target sources (WSJT-X and
// JTDX's Status messages, the logbook's <GRID>), apart from their sockets.

#include "core/cty.h"
#include "core/wsjtx_messages.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace virelo {

// The DX's own grid when it is a usable 4- or 6-character locator (either
// case, blanks trimmed), else nothing.
std::optional<LatLon> DxGridCentre(std::string_view grid);

// Where to turn for a DX station: by its grid when it has a usable one (the
// station's own locator is exact, a country's centre is not), else by the
// prefix table (which prefers an exact-call entry to its prefix), else
// nowhere and `reason` says why.
struct TargetPath {
    std::optional<GreatCirclePath> path;
    bool byGrid = false;
    std::string reason;
};
// `table` may be null (no prefix table loaded).
TargetPath PathToTarget(const CtyTable* table, std::string_view call, std::string_view grid, LatLon station);

// The band a dial frequency lies in, as the N1MM rotor datagrams and the
// rotators' Bands= settings name it in MHz (1.8, 3.5, 7, 14 ... 144, 432,
// 1296); nothing outside the amateur bands.
std::optional<double> AmateurBandOf(std::uint64_t hertz);

// When a WSJT-X instance's DX station turns the antenna.
enum class WsjtxTurnPolicy {
    Always,     // whenever the DX call changes
    TxEnabled,  // when the DX call changes with "Enable Tx" on, or when Tx is
                // enabled for a DX station not yet turned to
    Click,      // only when the operator asks
};

// A call as the DX Call field may hold it: letters, digits and '/', 3 to 20
// characters, at least one digit and one letter (WSJT-X's "<...>" for an
// unresolved hashed call is none).
bool UsableDxCall(std::string_view call);

// The DX stations of the WSJT-X and JTDX instances heard, by id. An instance
// heard for the first time only tells what it holds: turning to the DX call
// an operator typed before Virelo listened would be a turn nobody asked for.
// After that a new DX call (or a new grid for the same call, or the same
// call typed again after the field was cleared) is a new target, turned to once as the policy allows; the same Status again (a
// repeat, the one after a Replay, Tx going on and off) is nothing new.
class WsjtxInstances {
public:
    static constexpr std::size_t kMaxInstances = 16;

    struct Instance {
        std::string id;
        std::string call;   // upper case; empty: none yet
        std::string grid;   // as sent, when usable; else empty
        std::uint64_t dialHz = 0;
        bool txEnabled = false;
        bool held = false;     // the DX Call field still holds it
        bool pending = false;  // a target not yet turned to
        std::uint64_t heard = 0;
    };

    struct Outcome {
        const Instance* instance = nullptr;  // null: the Status was not used
        bool newTarget = false;
        bool turn = false;  // turn now (the target is then no longer pending)
    };

    // One Status of instance `id`.
    Outcome Observe(const std::string& id, const WsjtxStatus& status, WsjtxTurnPolicy policy);
    // The operator's click: the instance's target, pending or not, if it has one.
    const Instance* Target(const std::string& id);
    // Instances with a target, most recently heard first.
    std::vector<const Instance*> WithTargets() const;
    void Clear() { instances_.clear(); }

private:
    std::vector<Instance> instances_;
    std::uint64_t clock_ = 0;
};

}  // namespace virelo
