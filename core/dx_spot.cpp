/*
 * Parses cluster spot lines word by word and keeps a bounded, newest-first list of spots.
 * ParseDxSpot checks the "DX de" start, takes the spotter up to the first ':', reads frequency and
 * call from the first two words and the time from the end, and keeps the raw text between as the
 * comment. SpotList::Add replaces a near-frequency spot of the same call, and Enrich adds each
 * spot's entity and path from the shared table and station.
 */
#include "core/dx_spot.h"
#include "core/text.h"

#include "core/locator.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace virelo {

namespace {

// Blanks, bells and the other control characters clusters scatter around
// their lines.
bool Space(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }
bool Digit(char c) { return c >= '0' && c <= '9'; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view TrimSpot(std::string_view s)
{
    return Trim(s, IsControlOrBlank);
}

struct Word {
    std::string_view text;
    std::size_t end = 0;  // offset just past the word in the searched text
};

// Each word keeps its end offset in s, so the caller can cut the comment out of the original text
// with its inner spacing intact.
std::vector<Word> Words(std::string_view s)
{
    std::vector<Word> words;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && Space(s[i])) ++i;
        const std::size_t start = i;
        while (i < s.size() && !Space(s[i])) ++i;
        if (i > start) words.push_back({s.substr(start, i - start), i});
    }
    return words;
}

std::optional<double> Frequency(std::string_view s)
{
    std::size_t dots = 0;
    for (char c : s) {
        if (c == '.') ++dots;
        else if (!Digit(c)) return std::nullopt;
    }
    // Refuses an empty word, "." alone, two dots and more than 16 characters; a zero value is
    // refused below by the > 0 check.
    if (dots > 1 || s.empty() || s == "." || s.size() > 16) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || !(value > 0)) return std::nullopt;
    return value;
}

bool Time(std::string_view s, int& hour, int& minute)
{
    // "1234Z" or "1234z" gives 12:34; "2460Z" is refused because the minute exceeds 59.
    if (s.size() != 5 || Upper(s[4]) != 'Z') return false;
    for (int i = 0; i < 4; ++i)
        if (!Digit(s[i])) return false;
    const int h = (s[0] - '0') * 10 + (s[1] - '0');
    const int m = (s[2] - '0') * 10 + (s[3] - '0');
    if (h > 23 || m > 59) return false;
    hour = h;
    minute = m;
    return true;
}

// A word of 3..20 letters, digits and '/', upper-cased, with at least one digit and one letter, so
// "TEST" and "599" are refused.
std::optional<std::string> Call(std::string_view s)
{
    if (s.size() < 3 || s.size() > 20) return std::nullopt;
    std::string call;
    bool digit = false, letter = false;
    for (char c : s) {
        const char u = Upper(c);
        if (Digit(u)) digit = true;
        else if (u >= 'A' && u <= 'Z') letter = true;
        else if (u != '/') return std::nullopt;
        call += u;
    }
    if (!digit || !letter) return std::nullopt;
    return call;
}

SpotParse Reject(std::string_view reason) { return {std::nullopt, reason}; }

}  // namespace

SpotParse ParseDxSpot(std::string_view line)
{
    // The length is checked before trimming, so padding cannot bring an overlong line under the
    // limit.
    if (line.size() > kMaxSpotLine) return Reject("line too long");
    line = TrimSpot(line);
    if (line.size() < 6 || Upper(line[0]) != 'D' || Upper(line[1]) != 'X' || line[2] != ' ' ||
        (line.substr(3, 3) != "de " && line.substr(3, 3) != "DE "))
        return Reject("not a spot line");
    line.remove_prefix(6);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return Reject("no ':' after the spotter");
    // The spotter is the trimmed text before the first ':'; an inner blank, as in "W3LPL X:",
    // refuses the line.
    const std::string_view spotter = TrimSpot(line.substr(0, colon));
    if (spotter.empty() || spotter.size() > 20) return Reject("no spotter");
    for (char c : spotter)
        if (Space(c)) return Reject("no spotter");

    const std::string_view rest = line.substr(colon + 1);
    const std::vector<Word> words = Words(rest);
    if (words.size() < 3) return Reject("too few words");
    DxSpot spot;
    spot.spotter = std::string(spotter);
    const auto khz = Frequency(words[0].text);
    if (!khz) return Reject("no frequency");
    spot.frequencyKHz = *khz;
    auto call = Call(words[1].text);
    if (!call) return Reject("no DX call");
    spot.dxCall = std::move(*call);

    // With "... 1234Z JO62" the last word is no time, so the time comes from the word before it
    // and "JO62" is kept as a normalized locator only if LocatorProblem finds nothing wrong with
    // it.
    std::size_t timeWord = words.size() - 1;
    if (!Time(words[timeWord].text, spot.hour, spot.minute)) {
        if (words.size() < 4 || !Time(words[words.size() - 2].text, spot.hour, spot.minute))
            return Reject("no time");
        timeWord = words.size() - 2;
        const std::string_view after = words.back().text;
        if (LocatorProblem(after).empty()) spot.locator = NormalizeLocator(after);
    }
    if (timeWord < 2) return Reject("no time");
    const std::size_t commentStart = words[1].end;
    // The comment runs from just past the call to the start of the time word, so a spot with
    // nothing between the two has an empty comment.
    const std::size_t commentEnd = words[timeWord].end - words[timeWord].text.size();
    spot.comment = std::string(TrimSpot(rest.substr(commentStart, commentEnd - commentStart)));
    return {std::move(spot), {}};
}

// A capacity of 0 is taken as 1, so the newest spot always stays listed.
SpotList::SpotList(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

void SpotList::SetTable(std::shared_ptr<const CtyTable> table)
{
    table_ = std::move(table);
    for (auto& s : spots_) Enrich(s);
}

void SpotList::SetStation(std::optional<LatLon> station)
{
    station_ = station;
    for (auto& s : spots_) Enrich(s);
}

void SpotList::Enrich(ListedSpot& listed) const
{
    // Earlier results are cleared first, so a re-run after SetTable or SetStation keeps no stale
    // entity, problem or path.
    listed.entity.reset();
    listed.entityProblem.clear();
    listed.path.reset();
    if (!table_) {
        listed.entityProblem = "Таблица стран не загружена";
        return;
    }
    CtyLookup found = table_->Lookup(listed.spot.dxCall);
    listed.entity = std::move(found.match);
    listed.entityProblem = std::move(found.reason);
    // A path needs both a matched entity and a known station position.
    if (listed.entity && station_) listed.path = PathBetween(*station_, listed.entity->entity.position);
}

const ListedSpot& SpotList::Add(DxSpot spot)
{
    std::uint64_t respotOf = 0;
    // At most one older spot is replaced: the first of the same call within 3.0 kHz inclusive, so
    // 14025.0 replaces 14028.0 but not 14028.1.
    for (auto it = spots_.begin(); it != spots_.end(); ++it) {
        if (it->spot.dxCall == spot.dxCall && std::fabs(it->spot.frequencyKHz - spot.frequencyKHz) <= kRespotKHz) {
            respotOf = it->serial;
            spots_.erase(it);
            break;
        }
    }
    // Serials count from 1 and respotOf carries the replaced line's serial, so a view can follow
    // the station to its new line.
    ListedSpot listed{std::move(spot), std::nullopt, {}, std::nullopt, ++added_, respotOf};
    Enrich(listed);
    spots_.push_front(std::move(listed));
    while (spots_.size() > capacity_) spots_.pop_back();
    return spots_.front();
}

}  // namespace virelo
