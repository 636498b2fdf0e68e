#pragma once

// DX-cluster spot lines, as DX Spider, AR-Cluster and CC Cluster send them
// to a logged-in user:
//
//   DX de W3LPL:     14025.0  JA1ABC       CW 599                  1234Z
//   DX de DL8LAS-#:   7012.5  UA9ABC       CW 21 dB 25 WPM CQ      1234Z JO62
//   ^^^^^ spotter,    kHz     DX call      comment                 time  [grid]
//
//   field     DX Spider columns   read here as
//   "DX de "  0..5                the line's start, after any blanks and
//                                 control characters (bells); either case
//   spotter   6.., ended by ':'   no blanks; "-#" (skimmer) and node
//                                 suffixes are kept as sent
//   kHz       right-aligned ~24   the first word after ':'; digits with an
//                                 optional fraction, > 0
//   DX call   26..                the next word: letters, digits and '/',
//                                 with at least one digit and one letter
//   comment   39..69              whatever stands between the call and the
//                                 time, trimmed; may be empty
//   time      70..74              the last word "HHMMZ", or the one before
//                                 it when one more word follows
//   grid      76..                that following word, kept when it is a
//                                 Maidenhead locator (clusters send the
//                                 spotter's); anything else there is ignored
//
// Columns drift with long calls and between cluster programs, so the line is
// read word by word, never by column. Lines longer than kMaxSpotLine bytes
// are refused unread.

#include "core/cty.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace virelo {

inline constexpr std::size_t kMaxSpotLine = 4096;

struct DxSpot {
    std::string spotter;
    double frequencyKHz = 0;
    std::string dxCall;  // upper case
    std::string comment;
    int hour = 0;        // UTC
    int minute = 0;
    std::string locator;  // empty when none came

    friend bool operator==(const DxSpot&, const DxSpot&) = default;
};

struct SpotParse {
    std::optional<DxSpot> spot;
    std::string_view reason;  // a static text, set when there is no spot
};

SpotParse ParseDxSpot(std::string_view line);

// A spot as the operator sees it in the list: its entity, and where to turn
// when the station's position is known.
struct ListedSpot {
    DxSpot spot;
    std::optional<CtyMatch> entity;
    std::string entityProblem;            // why there is no entity
    std::optional<GreatCirclePath> path;  // from the station to the entity
    // The order of adding, from 1: a list is always in falling order of it,
    // which lets a view tell new lines from those it shows.
    std::uint64_t serial = 0;
    // The serial of the line of the same station this spot replaced (0:
    // none), so that a view can keep the operator's choice on the station.
    std::uint64_t respotOf = 0;
};

// The recent spots, newest first, at most `capacity` of them (the oldest
// falls out). A spot of a call already listed within kRespotKHz of the new
// frequency replaces that older spot: one line per station on the air.
class SpotList {
public:
    static constexpr std::size_t kDefaultCapacity = 200;
    static constexpr double kRespotKHz = 3.0;

    explicit SpotList(std::size_t capacity = kDefaultCapacity);

    // Without a table spots carry no entity; without a station no path.
    // Either change works the listed spots out again.
    void SetTable(std::shared_ptr<const CtyTable> table);
    void SetStation(std::optional<LatLon> station);

    const ListedSpot& Add(DxSpot spot);
    void Clear() { spots_.clear(); }

    const std::deque<ListedSpot>& Spots() const { return spots_; }
    std::size_t Capacity() const { return capacity_; }

private:
    void Enrich(ListedSpot& listed) const;

    std::size_t capacity_;
    std::shared_ptr<const CtyTable> table_;
    std::optional<LatLon> station_;
    std::deque<ListedSpot> spots_;
    std::uint64_t added_ = 0;
};

}  // namespace virelo
