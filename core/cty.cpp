/*
 * Parses a cty.dat prefix table and resolves callsigns against it. Parse walks the text with
 * Reader, which counts lines for its messages. Each country is an eight-field header followed by a
 * ';'-ended list of prefixes and '='-marked exact calls, each of which may carry bracketed
 * overrides. These are filed into prefixes_ or exactCalls_ by their index into entities_. Lookup
 * normalises a call, tries the exact calls, strips suffixes, applies a trailing area digit and
 * then finds the longest known prefix; MatchOf lays the hit's overrides over a copy of its
 * country. PathToCall joins a lookup to the great-circle path from the station.
 */
#include "core/cty.h"
#include "core/text.h"

#include "core/geodesy.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace virelo {

namespace {

// Longer "calls" are junk; the longest real forms (VP2E/W1ABC/QRPP) are
// well under this.
constexpr std::size_t kMaxCallLength = 32;

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }
bool UpperLetter(char c) { return c >= 'A' && c <= 'Z'; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view TrimCty(std::string_view s)
{
    return Trim(s, Blank);
}

// Takes an optional leading '+', which from_chars does not accept. Blanks around the number are
// trimmed; trailing junk, an empty field, infinities and NaN all give nothing.
std::optional<double> Number(std::string_view s)
{
    s = TrimCty(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Digits only, at most three, no sign, from 1 to `highest` (40 for CQ zones, 90 for ITU zones).
// "05" gives 5, while "0", and "41" for a CQ zone, give nothing.
std::optional<int> Zone(std::string_view s, int highest)
{
    s = TrimCty(s);
    if (s.empty() || s.size() > 3) return std::nullopt;
    int value = 0;
    for (char c : s) {
        if (!Digit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > highest) return std::nullopt;
    return value;
}

bool Continent(std::string_view s)
{
    for (std::string_view known : {"AF", "AN", "AS", "EU", "NA", "OC", "SA"})
        if (s == known) return true;
    return false;
}

bool CallCharacters(std::string_view s)
{
    if (s.empty()) return false;
    for (char c : s)
        if (!UpperLetter(c) && !Digit(c) && c != '/') return false;
    return true;
}

// Walks the file keeping count of lines, so a problem can name its line.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Skips blanks between records through Advance, so line breaks are counted; it is true only
    // when nothing but blanks remains.
    bool AtEnd()
    {
        while (pos_ < text_.size() && Blank(text_[pos_])) Advance();
        return pos_ >= text_.size();
    }
    int Line() const { return line_; }

    // The eight ':'-ended fields of a header, which must all be on one line.
    bool HeaderFields(std::string_view (&fields)[8])
    {
        for (auto& field : fields) {
            const std::size_t start = pos_;
            while (pos_ < text_.size() && text_[pos_] != ':' && text_[pos_] != '\n') ++pos_;
            if (pos_ >= text_.size() || text_[pos_] != ':') return false;
            field = TrimCty(text_.substr(start, pos_ - start));
            ++pos_;
        }
        return true;
    }

    // Everything up to the next ';' (which is consumed); false at the end of
    // the text.
    bool UpToSemicolon(std::string_view& out)
    {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] != ';') Advance();
        if (pos_ >= text_.size()) return false;
        out = text_.substr(start, pos_ - start);
        ++pos_;
        return true;
    }

private:
    void Advance()
    {
        if (text_[pos_] == '\n') ++line_;
        ++pos_;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int line_ = 1;
};

std::string AtLine(int line, const std::string& what)
{
    return "cty.dat, строка " + std::to_string(line) + ": " + what;
}

// One ','-separated item of a prefix list: its name and overrides. Empty
// `problem` on success.
std::string ParseItem(std::string_view item, std::string& name, bool& exact, CtyTable::Overrides& o)
{
    // A leading '=' marks a whole call rather than a prefix. The name runs to the first override
    // opener and is upper-cased: "=k1abc(5)[8]" gives the exact call K1ABC with CQ zone 5 and ITU
    // zone 8.
    exact = !item.empty() && item.front() == '=';
    if (exact) item.remove_prefix(1);
    std::size_t i = 0;
    while (i < item.size() && std::string_view("([<{~").find(item[i]) == std::string_view::npos) ++i;
    name.clear();
    for (char c : item.substr(0, i)) name += Upper(c);
    if (!CallCharacters(name)) return "недопустимый префикс «" + std::string(item.substr(0, i)) + "»";
    while (i < item.size()) {
        const char open = item[i];
        const std::size_t kind = std::string_view("([<{~").find(open);
        if (kind == std::string_view::npos) return "лишние знаки после «" + name + "»";
        // The closer is taken at the opener's index. '~' closes itself, and the switch's default
        // arm handles it as the hour offset.
        const char close = ")]>}~"[kind];
        const std::size_t end = item.find(close, i + 1);
        if (end == std::string_view::npos) return "незакрытая скобка у «" + name + "»";
        const std::string_view value = item.substr(i + 1, end - i - 1);
        i = end + 1;
        switch (open) {
        case '(':
            if (const auto z = Zone(value, 40)) o.cqZone = *z;
            else return "неверная зона CQ у «" + name + "»";
            break;
        case '[':
            if (const auto z = Zone(value, 90)) o.ituZone = *z;
            else return "неверная зона ITU у «" + name + "»";
            break;
        case '<': {
            const std::size_t slash = value.find('/');
            const auto lat = slash == std::string_view::npos ? std::nullopt : Number(value.substr(0, slash));
            const auto lon = slash == std::string_view::npos ? std::nullopt : Number(value.substr(slash + 1));
            if (!lat || !lon || std::fabs(*lat) > 90 || std::fabs(*lon) > 180)
                return "неверные координаты у «" + name + "»";
            o.position = LatLon{*lat, -*lon};
            break;
        }
        case '{':
            if (!Continent(value)) return "неверный континент у «" + name + "»";
            o.continent = std::string(value);
            break;
        default:
            if (const auto h = Number(value); h && std::fabs(*h) <= 24) o.utcOffset = -*h;
            else return "неверный часовой пояс у «" + name + "»";
        }
    }
    return {};
}

// The header's eight fields, or a problem.
std::string ParseHeader(const std::string_view (&f)[8], CtyEntity& e)
{
    if (f[0].empty()) return "у страны нет названия";
    e.name = std::string(f[0]);
    const auto cq = Zone(f[1], 40);
    const auto itu = Zone(f[2], 90);
    const auto lat = Number(f[4]);
    const auto lon = Number(f[5]);
    const auto utc = Number(f[6]);
    if (!cq) return "неверная зона CQ у «" + e.name + "»";
    if (!itu) return "неверная зона ITU у «" + e.name + "»";
    if (!Continent(f[3])) return "неверный континент у «" + e.name + "»";
    if (!lat || !lon || std::fabs(*lat) > 90 || std::fabs(*lon) > 180) return "неверные координаты у «" + e.name + "»";
    if (!utc || std::fabs(*utc) > 24) return "неверный часовой пояс у «" + e.name + "»";
    // A '*' before the primary prefix marks a WAE-only country; that flag decides which country
    // keeps a prefix that two lists share (see Parse).
    std::string_view primary = f[7];
    e.waeOnly = !primary.empty() && primary.front() == '*';
    if (e.waeOnly) primary.remove_prefix(1);
    if (primary.empty()) return "у «" + e.name + "» нет основного префикса";
    e.primaryPrefix = std::string(primary);
    e.cqZone = *cq;
    e.ituZone = *itu;
    e.continent = std::string(f[3]);
    // The file's longitude and hour offset are stored negated. ParseItem negates its overrides the
    // same way, so an override and its country agree in sign.
    e.position = LatLon{*lat, -*lon};
    e.utcOffset = -*utc;
    return {};
}

// Matches an exact call made of VER followed by eight digits; Parse keeps those digits as the
// table's version.
bool IsVersionCall(std::string_view name)
{
    if (name.size() != 11 || name.substr(0, 3) != "VER") return false;
    for (char c : name.substr(3))
        if (!Digit(c)) return false;
    return true;
}

// Empty pieces from doubled or edge slashes are dropped: "/W1ABC//P" gives W1ABC and P.
std::vector<std::string_view> SplitSlashes(std::string_view call)
{
    std::vector<std::string_view> parts;
    while (!call.empty()) {
        const std::size_t slash = call.find('/');
        const std::string_view part = call.substr(0, slash);
        if (!part.empty()) parts.push_back(part);
        if (slash == std::string_view::npos) break;
        call.remove_prefix(slash + 1);
    }
    return parts;
}

std::string Join(const std::vector<std::string_view>& parts)
{
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

// Suffixes that do not change the country; Lookup drops them when they follow the first part.
bool Ignorable(std::string_view part)
{
    for (std::string_view s : {"P", "M", "A", "QRP", "QRPP", "LH"})
        if (part == s) return true;
    return false;
}

}  // namespace

std::optional<CtyTable> CtyTable::Parse(std::string_view text, std::string* problem)
{
    CtyTable table;
    Reader reader(text);
    auto fail = [&](int line, const std::string& what) -> std::optional<CtyTable> {
        if (problem) *problem = AtLine(line, what);
        return std::nullopt;
    };
    while (!reader.AtEnd()) {
        const int headerLine = reader.Line();
        CtyEntity entity;
        std::string_view fields[8];
        if (!reader.HeaderFields(fields))
            return fail(headerLine, "ожидалась строка страны из восьми полей, каждое с двоеточием в конце");
        if (std::string why = ParseHeader(fields, entity); !why.empty()) return fail(headerLine, why);
        std::string_view list;
        if (!reader.UpToSemicolon(list))
            return fail(headerLine, "список префиксов «" + entity.name + "» не закончен знаком «;»");
        // The index that entries refer to. It is taken before the push, so it equals the new
        // entity's position.
        const auto index = static_cast<std::uint32_t>(table.entities_.size());
        // Read before the move below, which may leave `entity` emptied.
        const bool waeOnly = entity.waeOnly;
        table.entities_.push_back(std::move(entity));

        // Newlines inside each item's raw text are counted, so a problem names the line the item
        // ends on. Blanks, line breaks included, are removed before parsing.
        int line = headerLine;
        while (!list.empty()) {
            const std::size_t comma = list.find(',');
            const std::string_view raw = list.substr(0, comma);
            std::string item;
            for (char c : raw) {
                if (c == '\n') ++line;
                if (!Blank(c)) item += c;
            }
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            // Empty items from ",," or a trailing comma are skipped.
            if (item.empty()) continue;
            Entry entry{index, {}};
            std::string name;
            bool exact = false;
            if (std::string why = ParseItem(item, name, exact, entry.overrides); !why.empty()) return fail(line, why);
            if (exact && IsVersionCall(name)) table.version_ = name.substr(3);
            auto& map = exact ? table.exactCalls_ : table.prefixes_;
            const auto [it, inserted] = map.emplace(name, entry);
            // On a duplicate name the first entry stays, unless the new one belongs to a WAE-only
            // country and the kept one does not; then the new one replaces it.
            if (!inserted && waeOnly && !table.entities_[it->second.entity].waeOnly) it->second = entry;
            // Only prefixes set the length LongestPrefix starts from; exact calls never reach that
            // search.
            if (!exact && name.size() > table.longestPrefix_) table.longestPrefix_ = name.size();
        }
    }
    // Blank or empty text gets here without any error, so this is where it is refused.
    if (table.entities_.empty()) {
        if (problem) *problem = "cty.dat: в файле нет ни одной страны";
        return std::nullopt;
    }
    return table;
}

CtyMatch CtyTable::MatchOf(const std::string& name, const Entry& entry, bool exact) const
{
    // A copy of the country with each override of the entry laid over it, so two prefixes of one
    // country can differ in zone or position.
    CtyMatch m{entities_[entry.entity], name, exact};
    const Overrides& o = entry.overrides;
    if (o.cqZone) m.entity.cqZone = o.cqZone;
    if (o.ituZone) m.entity.ituZone = o.ituZone;
    if (o.position) m.entity.position = *o.position;
    if (!o.continent.empty()) m.entity.continent = o.continent;
    if (o.utcOffset) m.entity.utcOffset = *o.utcOffset;
    return m;
}

const std::pair<const std::string, CtyTable::Entry>* CtyTable::LongestPrefix(std::string_view text) const
{
    // Starts from at most longestPrefix_ characters and drops one at a time, so the longest stored
    // prefix wins: with prefixes UA and UA9, "UA9XYZ" finds UA9 before UA.
    std::string key(text.substr(0, std::min(text.size(), longestPrefix_)));
    while (!key.empty()) {
        if (const auto it = prefixes_.find(key); it != prefixes_.end()) return &*it;
        key.pop_back();
    }
    return nullptr;
}

CtyLookup CtyTable::Lookup(std::string_view call) const
{
    call = TrimCty(call);
    if (call.empty()) return {std::nullopt, "Позывной не указан"};
    // Checked before upper-casing, so junk of any length is refused before it is copied.
    if (call.size() > kMaxCallLength) return {std::nullopt, "Позывной слишком длинный"};
    std::string upper;
    for (char c : call) upper += Upper(c);
    if (!CallCharacters(upper)) return {std::nullopt, "В позывном допустимы только латинские буквы, цифры и «/»"};

    auto exact = [&](const std::string& name) -> std::optional<CtyMatch> {
        const auto it = exactCalls_.find(name);
        if (it == exactCalls_.end()) return std::nullopt;
        return MatchOf(it->first, it->second, true);
    };
    // An exact call listed whole, slashes and all, comes before every rule below.
    if (auto m = exact(upper)) return {std::move(m), {}};

    std::vector<std::string_view> parts = SplitSlashes(upper);
    if (parts.empty()) return {std::nullopt, "Позывной не указан"};
    // Starting at 1, so the first part is never read as /MM or /AM.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] == "MM") return {std::nullopt, "Морская подвижная станция (/MM) не относится ни к одной стране"};
        if (parts[i] == "AM")
            return {std::nullopt, "Воздушная подвижная станция (/AM) не относится ни к одной стране"};
    }
    // Walks backwards, so erasing one index leaves the ones still to visit in place. Part 0 is
    // never dropped, and the shortened call is tried again as an exact call.
    for (std::size_t i = parts.size(); i-- > 1;)
        if (Ignorable(parts[i])) parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i));
    if (auto m = exact(Join(parts))) return {std::move(m), {}};

    char area = 0;
    // A single digit as the last of two or more parts is a call area: "W1ABC/4" leaves W1ABC with
    // area 4.
    if (parts.size() > 1 && parts.back().size() == 1 && Digit(parts.back()[0])) {
        area = parts.back()[0];
        parts.pop_back();
    }
    if (parts.size() > 2) return {std::nullopt, "Непонятная форма позывного: слишком много частей через «/»"};
    // Of two parts, the strictly shorter one is taken as the place, and the first on a tie. Both
    // "EA8/W1ABC" and "W1ABC/EA8" look up EA8.
    std::string where(parts.size() == 2 && parts[1].size() < parts[0].size() ? parts[1] : parts[0]);
    // The area digit replaces the call's last digit only when one part remains, so "W1ABC/4" is
    // looked up as W4ABC. With two parts the digit is dropped unused.
    if (area && parts.size() == 1) {
        const std::size_t digit = where.find_last_of("0123456789");
        if (digit != std::string::npos) where[digit] = area;
    }
    if (const auto* hit = LongestPrefix(where)) return {MatchOf(hit->first, hit->second, false), {}};
    return {std::nullopt, "Префикс позывного «" + where + "» не найден в таблице стран"};
}

GreatCirclePath PathBetween(LatLon from, LatLon to)
{
    GreatCirclePath p;
    p.shortBearing = InitialBearing(from, to);
    p.shortKm = DistanceKm(from, to);
    p.longBearing = LongPathBearing(p.shortBearing);
    p.longKm = LongPathKm(p.shortKm);
    return p;
}

CallPath PathToCall(const CtyTable& table, std::string_view call, LatLon station)
{
    CtyLookup found = table.Lookup(call);
    CallPath out;
    if (!found.match) {
        out.reason = std::move(found.reason);
        return out;
    }
    // Only a found country gives a path, measured from the station to the country's position after
    // overrides; otherwise only the reason is set.
    out.path = PathBetween(station, found.match->entity.position);
    out.match = std::move(found.match);
    return out;
}

}  // namespace virelo
