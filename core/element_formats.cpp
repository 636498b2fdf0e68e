/*
 * Reads satellite element files into one ElementFile of Tle sets and problem messages, and writes
 * a Tle back as two TLE lines. ParseElementFile guesses the form from the first characters of the
 * text. It hands classic TLE text to ParseTleFile, and OMM records in CSV, XML or JSON to
 * hand-written readers. Each reader turns a record into name/value pairs and gives them to a
 * Collector. The Collector converts them through TleFromOmmFields, counts them against
 * kMaxElementRecords and reports failures through Problems. Every reader bounds the value length,
 * the fields per record and the nesting depth.
 */
#include "core/element_formats.h"

#include "core/cp1251.h"
#include "core/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace virelo {
namespace {

using std::chrono::sys_days;

using Fields = std::vector<std::pair<std::string, std::string>>;

// Problems keeps 50 messages, and its Finish adds one more line that counts the rest.
constexpr std::size_t kMaxProblems = 50;
// OMM values are short; a longer one is damage, not data.
constexpr std::size_t kMaxValueBytes = 512;
// Past this many cells, a CSV row is marked tooLong, while XML and JSON readers drop the extra
// fields without a message.
constexpr std::size_t kMaxFieldsPerRecord = 128;
constexpr int kMaxXmlDepth = 32;
constexpr int kMaxJsonDepth = 32;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// ASCII only, with no locale, so SameName matches field names case-insensitively only in a–z.
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

// [sign] digits [. digits] [e [sign] digits]: the forms OMM writers use
// (".1845686", "-1.6E-7", "15.5"). With `decimalComma` a ',' stands for the
// point. Anything else, "inf", "nan" and hexadecimal included, is refused.
std::optional<double> ParseNumber(std::string_view text, bool decimalComma)
{
    text = Trim(text, IsXmlBlank);
    // The length cap equals the buffer: each input character adds at most one character to plain
    // (the sign adds none), so n never exceeds 64.
    if (text.empty() || text.size() > 64) return std::nullopt;
    std::array<char, 64> plain{};
    std::size_t n = 0;
    std::size_t i = 0;
    bool negative = false;
    // The sign is held aside and applied at the end, because from_chars does not accept a leading
    // '+'.
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        ++i;
    }
    int digits = 0, points = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (IsDigit(c)) {
            ++digits;
            plain[n++] = c;
        } else if (c == '.' || (decimalComma && c == ',')) {
            if (++points > 1) return std::nullopt;
            plain[n++] = '.';
        } else {
            break;
        }
    }
    // ".5" and "5." pass; ".", "-" and "e5" have no mantissa digit and are refused.
    if (digits == 0) return std::nullopt;
    // Scanning stopped at something other than a digit or point, and only an exponent may follow:
    // "15.5x" is refused.
    if (i < text.size()) {
        if (text[i] != 'e' && text[i] != 'E') return std::nullopt;
        plain[n++] = 'e';
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) plain[n++] = text[i++];
        int expDigits = 0;
        for (; i < text.size() && IsDigit(text[i]); ++i, ++expDigits) plain[n++] = text[i];
        // The exponent needs 1 to 3 digits and must end the text. "1e" and "1e1234" are refused,
        // while "-1.6E-7" becomes plain "1.6e-7" and is then negated.
        if (expDigits == 0 || expDigits > 3 || i != text.size()) return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(plain.data(), plain.data() + n, value);
    // A range error such as "1e999" fails here, as does any result that is not finite.
    if (error != std::errc() || end != plain.data() + n || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

// Up to nine digits, blanks around allowed.
std::optional<int> ParseWhole(std::string_view text)
{
    text = Trim(text, IsXmlBlank);
    // Only '+' is allowed, so negative numbers are refused. Nine digits at most means 999'999'999
    // at most, which fits an int. " +00042 " gives 42.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (!IsDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// day is the day of the year with its fraction, with 1.0 standing for 1 January at midnight.
// instant is the same moment as a UtcTime.
struct Epoch {
    int year = 0;
    double day = 0;
    UtcTime instant;
};

// YYYY-MM-DDTHH:MM:SS[.fraction][Z]; a blank may stand for the T.
std::optional<Epoch> ParseEpoch(std::string_view text, bool decimalComma)
{
    text = Trim(text, IsXmlBlank);
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.remove_suffix(1);
    // 19 is the length of "YYYY-MM-DDTHH:MM:SS" after a single trailing Z has been dropped.
    if (text.size() < 19) return std::nullopt;
    // Returns -1 on any non-digit, which the range check below then refuses, since each lower
    // bound is at least 0.
    const auto number = [&](std::size_t at, std::size_t width) -> int {
        int v = 0;
        for (std::size_t i = at; i < at + width; ++i) {
            if (!IsDigit(text[i])) return -1;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
        text[13] != ':' || text[16] != ':')
        return std::nullopt;
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    // The day's upper bound is left to date.ok(), which refuses dates such as 2023-02-29. A second
    // of 60 is refused.
    if (year < 1957 || year > 2100 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    if (!date.ok()) return std::nullopt;
    std::int64_t ns = 0;
    std::string_view fraction = text.substr(19);
    if (!fraction.empty()) {
        // The fraction is a '.' (or ',' with decimalComma) followed by 1 to 19 digits.
        if ((fraction[0] != '.' && !(decimalComma && fraction[0] == ',')) || fraction.size() < 2 || fraction.size() > 20) return std::nullopt;
        fraction.remove_prefix(1);
        // The first digit is worth 100'000'000 ns. From the tenth digit on the scale is 0, so
        // those digits are checked but add nothing: ".5" gives 500'000'000 ns.
        std::int64_t scale = 100'000'000;
        for (char c : fraction) {
            if (!IsDigit(c)) return std::nullopt;
            ns += (c - '0') * scale;
            scale /= 10;
        }
    }
    Epoch e;
    e.year = year;
    const sys_days midnight{date};
    const sys_days jan1 = std::chrono::year{year} / std::chrono::January / 1;
    // The seconds of the day stay within int before the multiplication by a long long: 12:00:00.5
    // gives 43'200'500'000'000 ns.
    const std::int64_t dayNs = ((hour * 60 + minute) * 60 + second) * 1'000'000'000LL + ns;
    // duration_cast truncates any part finer than UtcTime's duration.
    e.instant = UtcTime(std::chrono::duration_cast<UtcTime::duration>(midnight.time_since_epoch() +
                                                                      std::chrono::nanoseconds(dayNs)));
    // 1 January counts as day 1: 2024-02-01T12:00:00 gives 31 + 1 + 0.5 = 32.5.
    e.day = static_cast<double>((midnight - jan1).count() + 1) + static_cast<double>(dayNs) / 86'400e9;
    return e;
}

// Printable, no blank: what a TLE column may hold.
bool IsVisible(char c) { return c > 0x20 && c < 0x7F; }

// "1998-067A" as a TLE writes it: "98067A" (what it cannot hold left out).
std::string DesignatorOf(std::string_view objectId)
{
    objectId = Trim(objectId, IsXmlBlank);
    // The first two year digits are dropped only when there are at least 9 characters and a '-' at
    // index 4. Then dashes and invisible characters are dropped and the result is cut at 8:
    // "1998-067A" becomes "98067A".
    if (objectId.size() >= 9 && objectId[4] == '-') objectId.remove_prefix(2);
    std::string d;
    for (char c : objectId)
        if (IsVisible(c) && c != '-' && d.size() < 8) d += c;
    return d;
}

// Holds the caller's vector by reference, so that vector must outlive it. Messages past
// kMaxProblems are only counted.
class Problems {
public:
    explicit Problems(std::vector<std::string>& out) : out_(out) {}
    void Add(std::string text)
    {
        if (out_.size() < kMaxProblems)
            out_.push_back(std::move(text));
        else
            ++extra_;
    }
    // Appends one line with the count of dropped messages, and only if some were dropped.
    void Finish()
    {
        if (extra_ > 0) out_.push_back("и ещё " + std::to_string(extra_));
    }

private:
    std::vector<std::string>& out_;
    std::size_t extra_ = 0;
};

// Turns records into sets; counts them against the bound.
class Collector {
public:
    // Every message goes through problems_ and so shares its cap. unit_ is the word that starts a
    // record's message, followed by its position.
    Collector(ElementFile& file, const char* unit) : file_(file), problems_(file.problems), unit_(unit) {}

    // False once the bound is reached: the reader stops.
    bool Record(const Fields& fields, int position, bool decimalComma = false)
    {
        // Every record counts, failed ones included. The first record over the bound is not
        // converted: full_ is set and false stops the reader.
        if (++records_ > kMaxElementRecords) {
            full_ = true;
            return false;
        }
        OmmParse p = TleFromOmmFields(fields, decimalComma);
        if (p.ok) {
            file_.sets.push_back(std::move(p.tle));
            return true;
        }
        // The message is "unit position: problem", with a non-blank OBJECT_NAME appended in quotes
        // so the record can be found.
        std::string text = std::string(unit_) + " " + std::to_string(position) + ": " + p.problem;
        for (const auto& [name, value] : fields)
            if (SameName(name, "OBJECT_NAME") && !Trim(value, IsXmlBlank).empty())
                text += " («" + QuoteExcerpt(Trim(value, IsXmlBlank)) + "»)";
        problems_.Add(std::move(text));
        // A bad record does not stop the reading; only the bound does.
        return true;
    }
    void Problem(std::string text) { problems_.Add(std::move(text)); }
    // XML and JSON give Count() + 1 as the record's 1-based position.
    int Count() const { return static_cast<int>(records_); }

    // Must run once, after reading: it adds the truncation note, flushes the count of dropped
    // problems, and only then checks for emptiness.
    void Finish()
    {
        if (full_)
            problems_.Add("прочитаны первые " + std::to_string(kMaxElementRecords) +
                          " записей, остальные пропущены");
        problems_.Finish();
        // Any reported problem suppresses the "no element sets" message, which therefore appears
        // only for a file that yielded nothing at all.
        if (file_.sets.empty() && file_.problems.empty()) file_.problems.push_back("в файле нет наборов элементов");
    }

private:
    ElementFile& file_;
    Problems problems_;
    const char* unit_;
    std::size_t records_ = 0;
    bool full_ = false;
};

// ---- CSV -----------------------------------------------------------------

struct CsvRow {
    std::vector<std::string> cells;
    int line = 0;
    // Set when a row has more cells than kMaxFieldsPerRecord or a cell longer than kMaxValueBytes.
    // ReadCsv then skips the row with a message.
    bool tooLong = false;
};

class CsvReader {
public:
    // Keeps only a view, so the text must outlive the reader.
    CsvReader(std::string_view text, char separator) : text_(text), separator_(separator) {}

    // The next row that holds more than blanks.
    std::optional<CsvRow> Next()
    {
        // Rows holding nothing but blanks are skipped. nullopt means the end of the text.
        while (pos_ < text_.size()) {
            CsvRow row;
            row.line = line_;
            std::string cell;
            bool quoted = false, any = false;
            auto endCell = [&] {
                if (row.cells.size() < kMaxFieldsPerRecord) row.cells.push_back(std::move(cell));
                else row.tooLong = true;
                cell.clear();
            };
            while (pos_ < text_.size()) {
                const char c = text_[pos_++];
                // Inside quotes, "" gives one quote and a single quote ends the quoting.
                // Characters after the closing quote are added to the same cell unquoted.
                if (quoted) {
                    if (c == '"') {
                        if (pos_ < text_.size() && text_[pos_] == '"') {
                            cell += '"';
                            ++pos_;
                        } else {
                            quoted = false;
                        }
                    } else {
                        // A newline inside quotes stays in the cell but is counted, so a row
                        // spanning lines reports the line it started on.
                        if (c == '\n') ++line_;
                        if (cell.size() < kMaxValueBytes) cell += c;
                        else row.tooLong = true;
                    }
                    continue;
                }
                if (c == '\n') {
                    ++line_;
                    break;
                }
                // A CR is dropped outside quotes, so CRLF line ends read like LF.
                if (c == '\r') continue;
                // A quote opens quoting only when the cell so far is blank, and any leading blanks
                // are discarded. A quote in the middle of a cell is kept as a character.
                if (c == '"' && Trim(cell).empty()) {
                    cell.clear();
                    quoted = true;
                    any = true;
                } else if (c == separator_) {
                    endCell();
                    any = true;
                } else {
                    // A separator, a quote or any non-blank character marks the row as holding
                    // something. An empty line still ends with one empty cell but is then skipped.
                    if (!IsSpaceOrTab(c)) any = true;
                    if (cell.size() < kMaxValueBytes) cell += c;
                    else row.tooLong = true;
                }
            }
            // The last cell is always closed, so k separators make k + 1 cells.
            endCell();
            if (any) return row;
        }
        return std::nullopt;
    }

private:
    std::string_view text_;
    char separator_;
    std::size_t pos_ = 0;
    int line_ = 1;
};

void ReadCsv(std::string_view text, ElementFile& file)
{
    Collector out(file, "строка");
    const std::string_view first = text.substr(0, text.find('\n'));
    char separator = ',';
    // The comma is beaten only by a strictly higher count on the first line: "A;B;C,D" has 1 comma
    // and 2 semicolons, so ';' is chosen. Ties keep ','.
    std::size_t most = static_cast<std::size_t>(std::count(first.begin(), first.end(), ','));
    for (char c : {';', '\t'}) {
        const auto n = static_cast<std::size_t>(std::count(first.begin(), first.end(), c));
        if (n > most) {
            most = n;
            separator = c;
        }
    }
    CsvReader reader(text, separator);
    // An empty or blank text has no header, and Finish then reports that no element sets were
    // found.
    const auto header = reader.Next();
    if (!header) {
        out.Finish();
        return;
    }
    std::vector<std::string> names;
    for (const std::string& cell : header->cells) names.emplace_back(Trim(cell, IsXmlBlank));
    while (const auto row = reader.Next()) {
        // Rows that don't match the header are reported and skipped without reaching Record, so
        // they don't count against the record bound.
        if (row->cells.size() != names.size() || row->tooLong) {
            std::string why = row->tooLong ? "слишком длинная запись"
                                           : "полей " + std::to_string(row->cells.size()) + ", а в заголовке " +
                                                 std::to_string(names.size());
            // With ',' between fields, a value written with a decimal comma splits into extra
            // cells, hence the hint.
            if (separator == ',' && row->cells.size() > names.size())
                why += " (десятичная запятая? в файле с запятой между полями число пишется с точкой)";
            out.Problem("строка " + std::to_string(row->line) + ": " + why);
            continue;
        }
        Fields fields;
        for (std::size_t i = 0; i < names.size(); ++i) fields.emplace_back(names[i], row->cells[i]);
        // A decimal comma is accepted whenever the separator is ';' or a tab. The loop stops at
        // the record bound.
        if (!out.Record(fields, row->line, separator != ',')) break;
    }
    out.Finish();
}

// ---- XML -----------------------------------------------------------------

void AppendUtf8(std::string& out, std::uint32_t code)
{
    // Encodes the code point in 1 to 4 bytes, by range: 0xE9 becomes C3 A9. Callers pass only code
    // points up to 0x10FFFF.
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Character data with its five entities and numeric references decoded; an
// unknown entity stays as written.
std::string XmlText(std::string_view raw)
{
    std::string out;
    // Stops once more than kMaxValueBytes bytes are written. The last step may add up to four
    // bytes.
    for (std::size_t i = 0; i < raw.size() && out.size() <= kMaxValueBytes; ++i) {
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        const std::size_t semi = raw.find(';', i);
        // A '&' with no ';' within 10 characters is copied as is.
        if (semi == std::string_view::npos || semi - i > 10) {
            out += raw[i];
            continue;
        }
        const std::string_view name = raw.substr(i + 1, semi - i - 1);
        static const std::pair<std::string_view, char> named[] = {
            {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        bool done = false;
        for (const auto& [n, c] : named)
            if (name == n) {
                out += c;
                done = true;
            }
        // Handles "&#233;" and "&#xE9;". Zero, values past 0x10FFFF and surrogates fail here, and
        // the '&' is then kept as written.
        if (!done && name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            std::uint32_t code = 0;
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
            if (error == std::errc() && end == digits.data() + digits.size() && code > 0 && code < 0x110000 &&
                (code < 0xD800 || code > 0xDFFF)) {
                AppendUtf8(out, code);
                done = true;
            }
        }
        // On success the reading resumes after the ';'. Otherwise only the '&' is written, and the
        // name that follows is copied as ordinary text.
        if (done)
            i = semi;
        else
            out += '&';
    }
    return out;
}

// "ns:omm" gives "omm"; a name without a prefix comes back unchanged.
std::string_view LocalName(std::string_view name)
{
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

void ReadXml(std::string_view text, ElementFile& file)
{
    Collector out(file, "запись");
    // The record tag is "segment" when that word appears anywhere in the text, else "omm". Names
    // are compared with exact case.
    const std::string_view recordTag = text.find("segment") != std::string_view::npos ? "segment" : "omm";
    // textFrom is the position just past the opening tag's '>'. hasChild marks an element whose
    // text is not taken as a value.
    struct Open {
        std::string_view name;
        bool hasChild = false;
        std::size_t textFrom = 0;
    };
    std::vector<Open> stack;
    std::optional<Fields> record;
    std::size_t pos = 0;
    // Reports the byte offset. Each caller then stops: either it breaks, or skipPast has already
    // moved pos to the end of the text.
    auto broken = [&](const char* why) {
        out.Problem("XML: " + std::string(why) + " (байт " + std::to_string(pos) + "); дальше файл не читался");
    };
    while (pos < text.size()) {
        const std::size_t lt = text.find('<', pos);
        if (lt == std::string_view::npos) break;
        pos = lt;
        const std::string_view rest = text.substr(pos);
        auto skipPast = [&](std::string_view end) {
            const std::size_t at = text.find(end, pos);
            pos = at == std::string_view::npos ? text.size() : at + end.size();
            return at != std::string_view::npos;
        };
        // Instructions, comments, CDATA and declarations are passed over whole, so a '<' inside
        // them never starts a tag.
        if (rest.starts_with("<?")) {
            if (!skipPast("?>")) broken("незакрытая инструкция");
            continue;
        }
        if (rest.starts_with("<!--")) {
            if (!skipPast("-->")) broken("незакрытый комментарий");
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            // Kept verbatim as the element's text below: the end marker is
            // found by the text extraction.
            if (!skipPast("]]>")) broken("незакрытый блок CDATA");
            continue;
        }
        if (rest.starts_with("<!")) {
            if (!skipPast(">")) broken("незакрытое объявление");
            continue;
        }
        const std::size_t gt = text.find('>', pos);
        if (gt == std::string_view::npos) {
            broken("незакрытый тег");
            break;
        }
        std::string_view tag = text.substr(pos + 1, gt - pos - 1);
        pos = gt + 1;
        // Attributes are ignored: the name is the text up to the first blank, with any namespace
        // prefix dropped.
        const bool closing = !tag.empty() && tag[0] == '/';
        const bool selfClosing = !tag.empty() && tag.back() == '/';
        if (closing) tag.remove_prefix(1);
        if (selfClosing) tag.remove_suffix(1);
        std::size_t nameEnd = 0;
        while (nameEnd < tag.size() && !IsXmlBlank(tag[nameEnd])) ++nameEnd;
        const std::string_view name = LocalName(tag.substr(0, nameEnd));
        if (name.empty()) {
            broken("тег без имени");
            break;
        }
        if (closing) {
            // A mismatched closing tag stops the reading, but records completed before it are
            // kept.
            if (stack.empty() || stack.back().name != name) {
                broken("закрывающий тег не соответствует открытому");
                break;
            }
            const Open open = stack.back();
            stack.pop_back();
            // Only a leaf element inside a record becomes a field. Its raw text runs from after
            // its opening tag up to this closing '<'.
            if (record && !open.hasChild && name != recordTag) {
                std::string_view raw = text.substr(open.textFrom, lt - open.textFrom);
                std::string value;
                // When the whole text is one CDATA block, 9 characters are cut from the front and
                // 3 from the back: "<![CDATA[25544]]>" (17 characters) gives "25544". Other text
                // goes through XmlText. Blanks are kept; TleFromOmmFields trims them.
                if (raw.starts_with("<![CDATA[") && raw.ends_with("]]>"))
                    value = std::string(raw.substr(9, std::min(raw.size() - 12, kMaxValueBytes + 1)));
                else
                    value = XmlText(raw);
                if (record->size() < kMaxFieldsPerRecord) record->emplace_back(std::string(name), std::move(value));
            }
            if (name == recordTag && record) {
                const bool more = out.Record(*record, out.Count() + 1);
                record.reset();
                if (!more) break;
            }
            continue;
        }
        // Any child element, even self-closing, means the parent's own text, such as the blanks
        // between children, is not read as a value.
        if (!stack.empty()) stack.back().hasChild = true;
        if (selfClosing) {
            // A self-closing element inside a record is a field with an empty value, which
            // TleFromOmmFields treats as absent.
            if (record && record->size() < kMaxFieldsPerRecord) record->emplace_back(std::string(name), std::string());
            continue;
        }
        if (static_cast<int>(stack.size()) >= kMaxXmlDepth) {
            broken("слишком глубокая вложенность");
            break;
        }
        stack.push_back({name, false, pos});
        // A record tag nested in an open record starts a fresh list, and the fields gathered so
        // far are dropped.
        if (name == recordTag) record.emplace();
    }
    out.Finish();
}

// ---- JSON ----------------------------------------------------------------

class JsonReader {
public:
    // A recursive reader over one view: pos_ only moves forward, and problem_ keeps the first
    // failure.
    explicit JsonReader(std::string_view text) : text_(text) {}

    // The top level is one object or an array of objects, and each object is one record.
    void Read(Collector& out)
    {
        SkipBlanks();
        if (Peek() == '{') {
            ReadRecord(out);
        } else if (Take('[')) {
            SkipBlanks();
            if (!Take(']')) {
                for (;;) {
                    SkipBlanks();
                    if (Peek() != '{') return Fail("ожидался объект");
                    if (!ReadRecord(out)) return;
                    SkipBlanks();
                    if (Take(']')) break;
                    if (!Take(',')) return Fail("ожидалась запятая или ]");
                }
            }
        } else {
            return Fail("ожидался массив или объект");
        }
        SkipBlanks();
        // Characters after the data are reported, but the records already read are kept.
        if (pos_ < text_.size()) Fail("лишние знаки после конца данных");
    }

    const std::string& Problem() const { return problem_; }

private:
    // Gives '\0' past the end, so every Take or Peek test at the end simply fails.
    char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool Take(char c)
    {
        if (Peek() != c) return false;
        ++pos_;
        return true;
    }
    void SkipBlanks()
    {
        while (pos_ < text_.size() && IsXmlBlank(text_[pos_])) ++pos_;
    }
    // Only the first message is kept. Callers use `return Fail(...), false` to report and return
    // false in one statement.
    void Fail(const char* why)
    {
        if (problem_.empty())
            problem_ = "JSON: " + std::string(why) + " (байт " + std::to_string(pos_) + "); дальше файл не читался";
    }

    // False on a syntax error (the reading stops) or when the bound is hit.
    bool ReadRecord(Collector& out)
    {
        Fields fields;
        // The caller has checked for '{'. An empty object still goes to Record, where it fails for
        // lack of EPOCH.
        Take('{');
        SkipBlanks();
        if (!Take('}')) {
            for (;;) {
                SkipBlanks();
                std::string name, value;
                if (!String(name)) return Fail("ожидалось имя поля"), false;
                SkipBlanks();
                if (!Take(':')) return Fail("ожидалось двоеточие"), false;
                SkipBlanks();
                const char c = Peek();
                if (c == '"') {
                    if (!String(value)) return Fail("незакрытая строка"), false;
                } else if (c == '{' || c == '[') {
                    // A nested value is no OMM field: passed over.
                    if (!Skip(1)) return false;
                    // Clearing the name drops a nested value, while the separator after it is
                    // still checked.
                    name.clear();
                } else if (!Literal(value)) {
                    return Fail("неверное значение"), false;
                }
                // A null becomes an empty value, which TleFromOmmFields treats as absent.
                // Duplicate names are all kept, and the lookup takes the first one.
                if (!name.empty() && fields.size() < kMaxFieldsPerRecord)
                    fields.emplace_back(std::move(name), value == "null" ? std::string() : std::move(value));
                SkipBlanks();
                if (Take('}')) break;
                if (!Take(',')) return Fail("ожидалась запятая или }"), false;
            }
        }
        // Record's false at the bound stops Read through its loop.
        return out.Record(fields, out.Count() + 1);
    }

    // Accepts any run of digits, signs, points, 'e' and the letters of true, false and null,
    // without checking their order. "eee" passes here, and ParseNumber later judges the meaning.
    // Returns false on an empty run.
    bool Literal(std::string& out)
    {
        const std::size_t from = pos_;
        while (pos_ < text_.size() && (IsDigit(text_[pos_]) || std::string_view("+-.eEtruefalsn").find(text_[pos_]) !=
                                                                  std::string_view::npos))
            ++pos_;
        out = std::string(text_.substr(from, std::min(pos_ - from, kMaxValueBytes + 1)));
        return pos_ > from;
    }

    bool String(std::string& out)
    {
        if (!Take('"')) return false;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"') return true;
            // A raw control character inside a string fails the string, as JSON requires.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                // Past the cap, the text is still read to its closing quote so pos_ stays right;
                // only the copying stops.
                if (out.size() <= kMaxValueBytes) out += c;
                continue;
            }
            const char e = Peek();
            ++pos_;
            static const std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
            if (const std::size_t k = from.find(e); k != std::string_view::npos && e != '\0') {
                if (out.size() <= kMaxValueBytes) out += to[k];
            } else if (e == 'u') {
                std::uint32_t code = 0;
                if (!Hex4(code)) return false;
                if (code >= 0xD800 && code <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
                    pos_ += 2;
                    std::uint32_t low = 0;
                    if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xD800 && code <= 0xDFFF) {
                    code = 0xFFFD;
                }
                if (out.size() <= kMaxValueBytes) AppendUtf8(out, code);
            } else {
                return false;
            }
        }
        // Reaching the end of the text without a closing quote fails.
        return false;
    }

    // Needs exactly four hex digits before the end of the text.
    bool Hex4(std::uint32_t& code)
    {
        if (pos_ + 4 > text_.size()) return false;
        const auto [end, error] = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, code, 16);
        if (error != std::errc() || end != text_.data() + pos_ + 4) return false;
        pos_ += 4;
        return true;
    }

    // Passes over a nested object or array.
    bool Skip(int depth)
    {
        // Expects pos_ on '{' or '['. Each nested container adds one level, so nesting deeper than
        // kMaxJsonDepth below a field stops the reading.
        if (depth > kMaxJsonDepth) return Fail("слишком глубокая вложенность"), false;
        const char open = text_[pos_++];
        const char close = open == '{' ? '}' : ']';
        SkipBlanks();
        if (Take(close)) return true;
        for (;;) {
            SkipBlanks();
            std::string ignored;
            if (open == '{') {
                if (!String(ignored)) return Fail("ожидалось имя поля"), false;
                SkipBlanks();
                if (!Take(':')) return Fail("ожидалось двоеточие"), false;
                SkipBlanks();
            }
            const char c = Peek();
            if (c == '{' || c == '[') {
                if (!Skip(depth + 1)) return false;
            } else if (c == '"') {
                if (!String(ignored)) return Fail("незакрытая строка"), false;
            } else if (!Literal(ignored)) {
                return Fail("неверное значение"), false;
            }
            SkipBlanks();
            if (Take(close)) return true;
            // A trailing comma fails: in "[1,]" the ']' is not a value, so Literal refuses it.
            if (!Take(',')) return Fail("ожидалась запятая"), false;
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string problem_;
};

void ReadJson(std::string_view text, ElementFile& file)
{
    Collector out(file, "запись");
    JsonReader reader(text);
    reader.Read(out);
    // The syntax message comes after the messages about records read before the failure.
    if (!reader.Problem().empty()) out.Problem(reader.Problem());
    out.Finish();
}

// ---- TLE writing ---------------------------------------------------------

// `value` with `decimals` places, no exponent, whatever the locale.
std::string Fixed(double value, int decimals)
{
    // Writes a fixed-point number that is independent of the locale: Fixed(15.5, 8) gives
    // "15.50000000". An empty result on failure is refused later by the length checks.
    std::array<char, 64> buffer{};
    const auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    if (error != std::errc()) return {};
    return std::string(buffer.data(), end);
}

std::string RightAligned(std::string s, std::size_t width)
{
    // A longer string is kept whole, and callers catch the width through their length checks.
    if (s.size() < width) s.insert(0, width - s.size(), ' ');
    return s;
}

// "-.00002182": sign or blank, then the fraction.
std::optional<std::string> FractionField(double value)
{
    // The value must round to below 1, giving "0." and 8 digits (10 characters): -0.00002182 gives
    // "-.00002182", while 0.999999999 rounds to "1.00000000" and is refused.
    std::string digits = Fixed(std::fabs(value), 8);
    if (digits.size() != 10 || digits[0] != '0') return std::nullopt;
    return (value < 0 ? "-" : " ") + digits.substr(1);
}

// " 12345-3" = 0.12345e-3.
std::optional<std::string> ImpliedExponentField(double value)
{
    // Writes a five-digit mantissa and a one-digit exponent meaning 0.mantissa × 10^exponent. For
    // 0.00012345, log10 is about -3.9, so the exponent is -3, the mantissa is 12345 and the field
    // is " 12345-3".
    if (!std::isfinite(value)) return std::nullopt;
    const double a = std::fabs(value);
    long long mantissa = 0;
    int exponent = 0;
    if (a >= 1e-15) {
        exponent = static_cast<int>(std::floor(std::log10(a))) + 1;
        mantissa = std::llround(a / std::pow(10.0, exponent) * 1e5);
        // When rounding reaches 100000 the exponent moves up one: 0.999996 first gives exponent 0
        // and mantissa 100000, then exponent 1 and " 10000+1".
        if (mantissa >= 100000) {
            ++exponent;
            mantissa = std::llround(a / std::pow(10.0, exponent) * 1e5);
        }
        // Magnitudes below 1e-15, or with an exponent below -9, are written as zero. An exponent
        // above 9 cannot be written and is refused.
        if (exponent < -9) mantissa = 0;
        if (exponent > 9) return std::nullopt;
    }
    if (mantissa == 0) return std::string(" 00000-0");
    std::string digits = std::to_string(mantissa);
    digits.insert(0, 5 - digits.size(), '0');
    return (value < 0 ? "-" : " ") + digits + (exponent < 0 ? "-" : "+") + std::to_string(std::abs(exponent));
}

std::optional<std::string> AngleField(double degrees, double high)
{
    // The range includes both ends, and NaN fails the comparison. 51.6416 gives " 51.6416", and
    // 360 gives "360.0000".
    if (!(degrees >= 0 && degrees <= high)) return std::nullopt;
    return RightAligned(Fixed(degrees, 4), 8);
}

}  // namespace

// After a UTF-8 byte-order mark and blanks are removed, '<' means XML and '[' or '{' means JSON.
ElementFormat DetectElementFormat(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    text = Trim(text, IsXmlBlank);
    if (text.empty()) return ElementFormat::Tle;
    if (text[0] == '<') return ElementFormat::OmmXml;
    if (text[0] == '[' || text[0] == '{') return ElementFormat::OmmJson;
    const std::string_view first = text.substr(0, text.find('\n'));
    // The first line counts as a CSV header when it names one of these OMM fields and holds a ',',
    // ';' or tab. A name line such as "ISS (ZARYA)" falls through to TLE, as does an empty text.
    for (std::string_view name : {"NORAD_CAT_ID", "OBJECT_NAME", "MEAN_MOTION", "EPOCH"})
        if (first.find(name) != std::string_view::npos && first.find_first_of(",;\t") != std::string_view::npos)
            return ElementFormat::OmmCsv;
    return ElementFormat::Tle;
}

// Returns static strings; "" only for a value outside the enum.
const char* ElementFormatName(ElementFormat format)
{
    switch (format) {
    case ElementFormat::Tle: return "TLE";
    case ElementFormat::OmmCsv: return "OMM (CSV)";
    case ElementFormat::OmmXml: return "OMM (XML)";
    case ElementFormat::OmmJson: return "OMM (JSON)";
    }
    return "";
}

ElementFile ParseElementFile(std::string_view text)
{
    ElementFile file;
    file.format = DetectElementFormat(text);
    // The format is detected before the size check, so an oversized file still reports its format
    // while nothing in it is read.
    if (text.size() > kMaxElementFileBytes) {
        file.problems.push_back("файл больше " + std::to_string(kMaxElementFileBytes / (1024 * 1024)) +
                                " МБ: не читался");
        return file;
    }
    // DetectElementFormat removed the mark only from its own copy of the view, so it is removed
    // again before reading.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    switch (file.format) {
    case ElementFormat::Tle: {
        TleFile tle = ParseTleFile(text);
        file.sets = std::move(tle.sets);
        file.problems = std::move(tle.problems);
        break;
    }
    case ElementFormat::OmmCsv: ReadCsv(text, file); break;
    case ElementFormat::OmmXml: ReadXml(text, file); break;
    case ElementFormat::OmmJson: ReadJson(text, file); break;
    }
    return file;
}

// Field names match case-insensitively, and the first match wins. On any failure ok stays false
// and problem holds the reason.
OmmParse TleFromOmmFields(const Fields& fields, bool decimalComma)
{
    OmmParse result;
    auto find = [&](std::string_view name) -> const std::string* {
        for (const auto& [n, v] : fields)
            if (SameName(n, name)) return &v;
        return nullptr;
    };
    auto fail = [&](std::string why) {
        result.problem = std::move(why);
        return result;
    };
    Tle& t = result.tle;
    if (const auto* name = find("OBJECT_NAME")) t.name = std::string(Trim(*name, IsXmlBlank));
    if (const auto* id = find("OBJECT_ID")) t.designator = DesignatorOf(*id);

    const auto* epochText = find("EPOCH");
    if (!epochText) return fail("нет поля EPOCH");
    const auto epoch = ParseEpoch(*epochText, decimalComma);
    if (!epoch) return fail("неверное поле EPOCH: «" + QuoteExcerpt(*epochText) + "»");
    t.epochYear = epoch->year;
    t.epochDay = epoch->day;
    t.epoch = epoch->instant;
    // Set for every record that reaches this point.
    t.calendarEpoch = true;

    const auto* catalog = find("NORAD_CAT_ID");
    if (!catalog) return fail("нет поля NORAD_CAT_ID");
    const auto number = ParseWhole(*catalog);
    if (!number) return fail("неверное поле NORAD_CAT_ID: «" + QuoteExcerpt(*catalog) + "»");
    t.catalogNumber = *number;

    // Bounds include both ends. A required field that is missing or blank refuses the record,
    // while a missing optional one leaves the default in t.
    const struct {
        const char* name;
        double* to;
        double low, high;
        bool required;
    } reals[] = {
        {"MEAN_MOTION", &t.meanMotion, 0, 100, true},
        {"ECCENTRICITY", &t.eccentricity, 0, 1, true},
        {"INCLINATION", &t.inclinationDeg, 0, 180, true},
        {"RA_OF_ASC_NODE", &t.raanDeg, 0, 360, true},
        {"ARG_OF_PERICENTER", &t.argPerigeeDeg, 0, 360, true},
        {"MEAN_ANOMALY", &t.meanAnomalyDeg, 0, 360, true},
        {"BSTAR", &t.bstar, -1e9, 1e9, false},
        {"MEAN_MOTION_DOT", &t.meanMotionDot, -1e9, 1e9, false},
        {"MEAN_MOTION_DDOT", &t.meanMotionDdot, -1e9, 1e9, false},
    };
    for (const auto& r : reals) {
        const std::string* text = find(r.name);
        if (!text || Trim(*text, IsXmlBlank).empty()) {
            if (r.required) return fail(std::string("нет поля ") + r.name);
            continue;
        }
        const auto value = ParseNumber(*text, decimalComma);
        if (!value) {
            std::string why = std::string("неверное поле ") + r.name + ": «" + QuoteExcerpt(*text) + "»";
            // A ',' in a refused number suggests a decimal comma.
            if (text->find(',') != std::string::npos) why += " (десятичная запятая не на месте точки)";
            return fail(why);
        }
        if (*value < r.low || *value > r.high) return fail(std::string("поле ") + r.name + " вне допустимых значений");
        *r.to = *value;
    }
    // Zero passes the range check above but is refused here, and so is an eccentricity of exactly
    // 1.
    if (t.meanMotion <= 0) return fail("среднее движение должно быть больше нуля");
    if (t.eccentricity >= 1) return fail("эксцентриситет должен быть меньше 1");

    const struct {
        const char* name;
        int* to;
    } wholes[] = {
        {"EPHEMERIS_TYPE", &t.ephemerisType},
        {"ELEMENT_SET_NO", &t.elementSetNumber},
        {"REV_AT_EPOCH", &t.revolutionNumber},
    };
    // Optional whole numbers: each must have no sign but '+' and at most nine digits.
    for (const auto& w : wholes) {
        const std::string* text = find(w.name);
        if (!text || Trim(*text, IsXmlBlank).empty()) continue;
        const auto value = ParseWhole(*text);
        if (!value) return fail(std::string("неверное поле ") + w.name + ": «" + QuoteExcerpt(*text) + "»");
        *w.to = *value;
    }
    // A blank value leaves the default, and a single letter A–Z replaces it. Lowercase letters or
    // longer text refuse the record.
    if (const auto* c = find("CLASSIFICATION_TYPE")) {
        const std::string_view v = Trim(*c, IsXmlBlank);
        if (v.size() > 1 || (v.size() == 1 && !(v[0] >= 'A' && v[0] <= 'Z')))
            return fail("неверное поле CLASSIFICATION_TYPE: «" + QuoteExcerpt(*c) + "»");
        if (v.size() == 1) t.classification = v[0];
    }
    // When FormatTle cannot write the set, for example for an epoch year after 2056 (ParseEpoch
    // accepts up to 2100), the record still succeeds with line1 and line2 left as they were.
    if (const auto lines = FormatTle(t)) {
        t.line1 = lines->line1;
        t.line2 = lines->line2;
    }
    result.ok = true;
    return result;
}

std::optional<std::string> FormatCatalogNumber(int number)
{
    if (number < 0 || number > 339'999) return std::nullopt;
    std::string digits = std::to_string(number % 10000);
    digits.insert(0, 4 - digits.size(), '0');
    // Below 100000 the number is plain zero-padded digits: 25544 gives "25544".
    if (number < 100'000) return std::to_string(number / 10000) + digits;
    // A = 10 ... Z = 33, without I and O.
    int letter = number / 10000 - 10;
    char c = static_cast<char>('A' + letter);
    if (c >= 'I') ++c;
    if (c >= 'O') ++c;
    return std::string(1, c) + digits;
}

std::optional<TleLines> FormatTle(const Tle& tle)
{
    const auto catalog = FormatCatalogNumber(tle.catalogNumber);
    // The epoch is written with only two year digits, hence the range 1957–2056. The ephemeris
    // type is written as one digit.
    if (!catalog || tle.epochYear < 1957 || tle.epochYear > 2056 || tle.ephemerisType < 0 ||
        tle.ephemerisType > 9)
        return std::nullopt;
    const auto ndot = FractionField(tle.meanMotionDot);
    const auto nddot = ImpliedExponentField(tle.meanMotionDdot);
    const auto bstar = ImpliedExponentField(tle.bstar);
    const auto incl = AngleField(tle.inclinationDeg, 180);
    const auto raan = AngleField(tle.raanDeg, 360);
    const auto argp = AngleField(tle.argPerigeeDeg, 360);
    const auto anomaly = AngleField(tle.meanAnomalyDeg, 360);
    // The eccentricity is written as seven digits with an implied leading point: 0.0006703 gives
    // "0006703".
    const long long ecc = std::llround(tle.eccentricity * 1e7);
    // Must come to exactly 11 characters: 15.50103472 fits, while a value of 100 or more takes 12
    // and is refused.
    std::string motion = RightAligned(Fixed(tle.meanMotion, 8), 11);
    std::string day = Fixed(tle.epochDay, 8);
    // The day is zero-padded to 12 characters: 32.5 gives "32.50000000" and then "032.50000000".
    day.insert(0, day.size() < 12 ? 12 - day.size() : 0, '0');
    if (!ndot || !nddot || !bstar || !incl || !raan || !argp || !anomaly || ecc < 0 || ecc > 9'999'999 ||
        motion.size() != 11 || day.size() != 12)
        return std::nullopt;
    std::string eccDigits = std::to_string(ecc);
    eccDigits.insert(0, 7 - eccDigits.size(), '0');
    std::string designator;
    for (char c : tle.designator)
        if (IsVisible(c) && designator.size() < 8) designator += c;
    designator.resize(8, ' ');
    std::string yy = std::to_string(tle.epochYear % 100);
    yy.insert(0, 2 - yy.size(), '0');
    // Anything outside A–Z is written as 'U'.
    const char classification = tle.classification >= 'A' && tle.classification <= 'Z' ? tle.classification : 'U';

    TleLines lines;
    // The element set number is written as its last four digits and the revolution number as its
    // last five, both from absolute values.
    lines.line1 = "1 " + *catalog + classification + " " + designator + " " + yy + day + " " + *ndot + " " + *nddot +
                  " " + *bstar + " " + std::to_string(tle.ephemerisType) + " " +
                  RightAligned(std::to_string(std::abs(tle.elementSetNumber) % 10000), 4);
    lines.line2 = "2 " + *catalog + " " + *incl + " " + *raan + " " + eccDigits + " " + *argp + " " + *anomaly + " " +
                  motion + RightAligned(std::to_string(std::abs(tle.revolutionNumber) % 100000), 5);
    // Each line must hold exactly 68 columns before its check digit, so a field of unexpected
    // width refuses the whole set.
    if (lines.line1.size() != 68 || lines.line2.size() != 68) return std::nullopt;
    // TleChecksum's result is written as one digit character.
    lines.line1 += static_cast<char>('0' + TleChecksum(lines.line1));
    lines.line2 += static_cast<char>('0' + TleChecksum(lines.line2));
    return lines;
}

}  // namespace virelo
