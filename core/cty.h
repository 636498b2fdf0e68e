#pragma once

// The country/prefix table of contest loggers (cty.dat, as Debian's
// hamradio-files installs at /usr/share/hamradio-files/cty.dat): which DXCC
// entity a call sign belongs to, and where that entity lies.
//
// One record per entity: a header line of eight fields, each ended by ':',
// then the entity's prefixes and exact calls, separated by ',' over any
// number of lines, the last one ended by ';'.
//
//   field  example                   meaning
//   1      "Sicily"                  entity name
//   2      15                        CQ zone
//   3      28                        ITU zone
//   4      EU                        continent: AF AN AS EU NA OC SA
//   5      37.50                     latitude, degrees, north positive
//   6      -14.00                    longitude, degrees, WEST positive
//   7      -1.0                      hours from local time to UTC
//   8      *IT9                      primary prefix; a leading '*' marks an
//                                    entity of the WAE list only (not DXCC)
//   then   IB9,IT9,=IT9ACJ/I/BO,...  prefixes; '=' marks an exact call
//
// A prefix or exact call may carry overrides that hold for it alone:
//   (14) CQ zone   [28] ITU zone   <37.5/-14.0> latitude/longitude (west
//   positive, as in the header)   {EU} continent   ~-1.0~ UTC offset.
// The table's date hides in Canada's list as the exact call =VERyyyymmdd.
// Line ends may be LF or CRLF. A name that two entities both list goes to
// the WAE-only one, the narrower area (Shetland, not Scotland); otherwise
// the first listing wins.
//
// Call signs are looked up as follows (after blanks are trimmed and letters
// upper-cased):
//   1. the whole call as an exact call (=N2NL/MM, =VE3AP/2);
//   2. /MM and /AM (maritime and aeronautical mobile) have no land entity;
//   3. /P, /M, /A, /QRP, /QRPP and /LH after the call are dropped, and what
//      remains is tried as an exact call again (4U1UN/P is 4U1UN);
//   4. a single digit after the call moves it to that call area: W1ABC/4 is
//      looked up as W4ABC (the table has per-area zones: VE3ABC/6 takes
//      VE6's), UA9ABC/1 as UA1ABC;
//   5. of two parts, the shorter is where the station operates (VP8/G4ABC,
//      G4ABC/VP8, KH6/W1ABC; the first on a tie); more parts are refused;
//   6. the longest prefix of the table that starts the chosen part wins.

#include "core/locator.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace virelo {

struct CtyEntity {
    std::string name;
    std::string primaryPrefix;  // without the '*'
    bool waeOnly = false;       // the '*': a WAE entity, not on the DXCC list
    std::string continent;      // "EU", "NA"...
    int cqZone = 0;
    int ituZone = 0;
    LatLon position;            // longitude east positive, unlike the file
    double utcOffset = 0;       // hours, local time minus UTC (east positive)
};

// A call's entity, with the overrides of the entry that matched applied.
struct CtyMatch {
    CtyEntity entity;
    std::string matched;  // the table's prefix or exact call that decided
    bool exactCall = false;
};

struct CtyLookup {
    std::optional<CtyMatch> match;
    std::string reason;  // for the operator (Russian), when there is no match
};

class CtyTable {
public:
    // The table in `text`. On a malformed file: nothing, and `problem` (when
    // given) says where and what, for the operator.
    static std::optional<CtyTable> Parse(std::string_view text, std::string* problem = nullptr);

    CtyLookup Lookup(std::string_view call) const;

    // "20230502" from =VER20230502; empty when the file carries no date.
    const std::string& Version() const { return version_; }
    const std::vector<CtyEntity>& Entities() const { return entities_; }

    // What one prefix or exact call of the file says beyond its entity.
    struct Overrides {
        int cqZone = 0;   // 0: the entity's
        int ituZone = 0;  // 0: the entity's
        std::optional<LatLon> position;
        std::string continent;
        std::optional<double> utcOffset;
    };
    struct Entry {
        std::uint32_t entity = 0;
        Overrides overrides;
    };

private:
    CtyMatch MatchOf(const std::string& name, const Entry& entry, bool exact) const;
    const std::pair<const std::string, Entry>* LongestPrefix(std::string_view text) const;

    std::vector<CtyEntity> entities_;
    std::unordered_map<std::string, Entry> prefixes_;
    std::unordered_map<std::string, Entry> exactCalls_;
    std::size_t longestPrefix_ = 0;
    std::string version_;
};

// Both ways round the great circle from one place to another.
struct GreatCirclePath {
    double shortBearing = 0;  // degrees, 0 <= b < 360
    double shortKm = 0;
    double longBearing = 0;
    double longKm = 0;
};

GreatCirclePath PathBetween(LatLon from, LatLon to);

// Where to turn for a call: its entity and the paths from the station to
// the entity's position. Without a match, `reason` says why and `path` is
// all zero.
struct CallPath {
    std::optional<CtyMatch> match;
    GreatCirclePath path;
    std::string reason;
};

CallPath PathToCall(const CtyTable& table, std::string_view call, LatLon station);

}  // namespace virelo
