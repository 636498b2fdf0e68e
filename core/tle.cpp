/*
 * Reads two-line element sets from text into Tle values. ParseTleFile walks the non-blank lines
 * with LineReader, one line ahead, and pairs a line-1 candidate with a following line-2 candidate.
 * It passes each pair, with any preceding name line, to ParseNumberedTle. That function checks
 * layout, printable bytes, checksums and separator columns, then decodes every field and refuses
 * any out of range. Each refusal becomes a Russian problem text led by its line number. A file
 * keeps at most 50 of them plus a count of the rest. The epoch becomes an exact instant through
 * integer nanoseconds, and Julian-date helpers convert system_clock time.
 */
#include "core/tle.h"
#include "core/text.h"

#include "core/cp1251.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

namespace virelo {
namespace {

using std::chrono::nanoseconds;
using std::chrono::sys_days;

// Columns 1 to 68 hold data and column 69 holds the checksum.
constexpr std::size_t kLineLength = 69;
// A list longer than this says how many more there were instead.
constexpr std::size_t kMaxProblems = 50;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// '\r' counts as blank, so CR LF line ends disappear when lines are trimmed.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view TrimRight(std::string_view s)
{
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view TrimTle(std::string_view s)
{
    return Trim(s, IsBlank);
}

// Columns `first`..`last` (counted from 1) of a line of full length.
std::string_view Columns(std::string_view line, int first, int last)
{
    // The caller must pass a line at least `last` long. ParseNumberedTle cuts fields only after
    // the line has passed the 69-character check.
    return line.substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(last - first + 1));
}

// Blanks, then up to nine digits (an empty or all-blank field is 0).
std::optional<int> ParseCount(std::string_view field)
{
    field = TrimTle(field);
    // Nine digits at most keep the value within int, since 999999999 is below 2^31.
    if (field.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : field) {
        if (!IsDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// [blanks] [+|-] digits with at most one '.', at least one digit. Only the
// characters a TLE writes, so from_chars never meets "inf", "nan" or an
// exponent.
std::optional<double> ParseDecimal(std::string_view field)
{
    field = TrimTle(field);
    bool negative = false;
    // The sign is removed and applied after parsing. For example, "-.00002182" is read as
    // ".00002182" and then negated.
    if (!field.empty() && (field.front() == '+' || field.front() == '-')) {
        negative = field.front() == '-';
        field.remove_prefix(1);
    }
    int digits = 0, points = 0;
    for (char c : field) {
        if (IsDigit(c))
            ++digits;
        else if (c == '.')
            ++points;
        else
            return std::nullopt;
    }
    // This refuses ".", "-" and texts with two points. A point with no digits before it, as in
    // ".5", is accepted.
    if (digits == 0 || points > 1) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return negative ? -value : value;
}

// The packed form of columns 45-52 and 54-61: sign, five mantissa digits
// after an implied point, signed exponent digit (" 12345-3" = 0.12345e-3).
// Blanks stand for zeros, as some old sets write "        ".
std::optional<double> ParseImpliedExponent(std::string_view field)
{
    const std::string_view t = TrimTle(field);
    // An all-blank field reads as zero.
    if (t.empty()) return 0.0;
    std::string_view rest = t;
    bool negative = false;
    if (rest.front() == '+' || rest.front() == '-') {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    // At least one mantissa digit, the exponent sign and the exponent digit are required, so "0-0"
    // is the shortest accepted form.
    if (rest.size() < 3) return std::nullopt;
    const char expSign = rest[rest.size() - 2];
    const char expDigit = rest.back();
    if ((expSign != '+' && expSign != '-') || !IsDigit(expDigit)) return std::nullopt;
    const std::string_view mantissa = rest.substr(0, rest.size() - 2);
    double m = 0, scale = 1;
    for (char c : mantissa) {
        if (!IsDigit(c)) return std::nullopt;
        scale /= 10;
        // For example, "-11606-4" builds the mantissa 0.11606, scales it by 10^-4 and negates it,
        // giving -1.1606e-5.
        m += (c - '0') * scale;
    }
    const int exponent = (expDigit - '0') * (expSign == '-' ? -1 : 1);
    const double value = m * std::pow(10.0, exponent);
    return negative ? -value : value;
}

std::string Problem(int lineNumber, std::string_view russian)
{
    const std::string n = std::to_string(lineNumber);
    return "строка " + n + ": " + std::string(russian);
}

// The first of `columns` (counted from 1) that is not blank, or nothing.
template <std::size_t N>
std::optional<int> FirstNonBlank(std::string_view line, const int (&columns)[N])
{
    for (int c : columns)
        if (line[static_cast<std::size_t>(c - 1)] != ' ') return c;
    return std::nullopt;
}

struct EpochFields {
    int year = 0;
    double day = 0;
    UtcTime instant;
};

// Columns 19-32 of line 1: two-digit year, day of year with fraction. The
// fraction is taken as written (up to nanoseconds) so that an epoch read
// twice is the same instant.
std::optional<EpochFields> ParseEpoch(std::string_view field)
{
    const auto yy = ParseCount(field.substr(0, 2));
    // ParseCount alone accepts blanks, so both year columns are also required to be non-blank.
    if (!yy || field[0] == ' ' || field[1] == ' ') return std::nullopt;
    const std::string_view day = TrimTle(field.substr(2));
    const std::size_t point = day.find('.');
    const std::string_view whole = day.substr(0, point);
    // With no point, the fraction is empty and the epoch falls at 0h of the day.
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : day.substr(point + 1);
    if (whole.empty() || whole.size() > 3) return std::nullopt;
    for (char c : whole)
        if (!IsDigit(c)) return std::nullopt;
    for (char c : fraction)
        if (!IsDigit(c)) return std::nullopt;
    // Dereferencing is safe here because `whole` has been checked to be one to three digits.
    const int dayNumber = *ParseCount(whole);
    EpochFields e;
    // The two-digit year turns at 57: "08" becomes 2008 and "98" becomes 1998.
    e.year = *yy < 57 ? 2000 + *yy : 1900 + *yy;
    const bool leap = (e.year % 4 == 0 && e.year % 100 != 0) || e.year % 400 == 0;
    if (dayNumber < 1 || dayNumber > (leap ? 366 : 365)) return std::nullopt;
    // Digits beyond the ninth place (below 0.1 ms) do not count.
    std::int64_t numerator = 0, denominator = 1;
    // At most nine fraction digits are used, so the numerator stays below 1e9 and the denominator
    // at most 1e9. The products below then stay under 1e18, which fits in 64 bits.
    for (std::size_t i = 0; i < fraction.size() && i < 9; ++i) {
        numerator = numerator * 10 + (fraction[i] - '0');
        denominator *= 10;
    }
    // numerator / denominator of a day in nanoseconds, rounded, in 64 bits:
    // whole seconds first, then the rest of a second.
    const std::int64_t secondsPart = numerator * 86'400 / denominator;
    // For example, ".51782528" gives 51782528 / 1e8 of a day. That is 44740 whole seconds with a
    // remainder of 10419200. The remainder becomes 104192000 ns, for 44740.104192 s in all.
    const std::int64_t remainder = numerator * 86'400 % denominator;
    const std::int64_t ns = secondsPart * 1'000'000'000 + (remainder * 1'000'000'000 + denominator / 2) / denominator;
    // The double day is only recorded; the instant is built from integers.
    e.day = dayNumber + static_cast<double>(numerator) / static_cast<double>(denominator);
    // Day numbers count from 1, so day 1 is 1 January itself, hence the `dayNumber - 1` below.
    const sys_days jan1 = std::chrono::year{e.year} / std::chrono::January / 1;
    e.instant = UtcTime(std::chrono::duration_cast<UtcTime::duration>(
        jan1.time_since_epoch() + std::chrono::days(dayNumber - 1) + nanoseconds(ns)));
    return e;
}

}  // namespace

int TleChecksum(std::string_view line)
{
    int sum = 0;
    // Only the first 68 characters are summed; column 69 is the checksum itself.
    for (std::size_t i = 0; i < line.size() && i < kLineLength - 1; ++i) {
        if (IsDigit(line[i])) sum += line[i] - '0';
        // A '-' adds 1. '+', letters and blanks add nothing.
        if (line[i] == '-') sum += 1;
    }
    return sum % 10;
}

int ParseCatalogNumber(std::string_view field)
{
    // The field must be exactly five characters; ParseNumberedTle always passes columns 3 to 7.
    if (field.size() != 5) return -1;
    const char first = field[0];
    if (first >= 'A' && first <= 'Z') {
        if (first == 'I' || first == 'O') return -1;
        int letter = 10 + (first - 'A');
        if (first > 'I') --letter;
        if (first > 'O') --letter;
        for (char c : field.substr(1))
            if (!IsDigit(c)) return -1;
        return letter * 10000 + *ParseCount(field.substr(1));
    }
    // Leading blanks, then at least one digit, nothing after the digits.
    std::size_t i = 0;
    while (i < field.size() && field[i] == ' ') ++i;
    // An all-blank field gives -1 here, although ParseCount alone would read it as 0.
    if (i == field.size()) return -1;
    for (std::size_t j = i; j < field.size(); ++j)
        if (!IsDigit(field[j])) return -1;
    return *ParseCount(field);
}

// n1 and n2 number the lines in problem texts (blank lines may stand between
// them in a file).
static TleParse ParseNumberedTle(std::string_view name, std::string_view line1, std::string_view line2, int n1,
                                 int n2)
{
    TleParse result;
    std::string_view shown = TrimTle(name);
    while (shown.size() >= 2 && shown[0] == '0' && shown[1] == ' ') shown = TrimTle(shown.substr(2));
    // Every refusal goes through here. The result keeps ok false, and the cleaned name, when
    // present, is quoted after the reason.
    auto fail = [&](int line, std::string_view ru) {
        result.problem = Problem(line, ru);
        if (!shown.empty()) result.problem += " (" + QuoteExcerpt(shown) + ")";
        return result;
    };
    // Trailing blanks and CR are removed so the length test counts only the content.
    line1 = TrimRight(line1);
    line2 = TrimRight(line2);
    const struct {
        std::string_view text;
        int number;
        char digit;
    } lines[] = {{line1, n1, '1'}, {line2, n2, '2'}};
    for (const auto& l : lines) {
        // Each line is tested in turn for its first character, length, printable ASCII and
        // checksum. Only the first failure is reported.
        if (l.text.empty() || l.text[0] != l.digit)
            return fail(l.number, std::string("строка должна начинаться с ") + l.digit);
        if (l.text.size() < kLineLength)
            return fail(l.number, "строка короче 69 знаков");
        if (l.text.size() > kLineLength)
            return fail(l.number, "строка длиннее 69 знаков");
        for (char c : l.text)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
                return fail(l.number, "недопустимый знак в строке");
        // Column 69 is index 68. The expected digit is given in the problem text.
        if (!IsDigit(l.text[68]) || TleChecksum(l.text) != l.text[68] - '0')
            return fail(l.number,
                        "неверная контрольная сумма (ожидалась " + std::to_string(TleChecksum(l.text)) + ")");
    }
    // These are the separator columns of each line, counted from 1, which must hold a blank.
    static const int blanks1[] = {2, 9, 18, 33, 44, 53, 62, 64};
    static const int blanks2[] = {2, 8, 17, 26, 34, 43, 52};
    if (auto c = FirstNonBlank(line1, blanks1))
        return fail(n1, "столбец " + std::to_string(*c) + " должен быть пустым");
    if (auto c = FirstNonBlank(line2, blanks2))
        return fail(n2, "столбец " + std::to_string(*c) + " должен быть пустым");

    Tle& t = result.tle;
    t.catalogNumber = ParseCatalogNumber(Columns(line1, 3, 7));
    if (t.catalogNumber < 0) return fail(n1, "неверный номер по каталогу");
    if (ParseCatalogNumber(Columns(line2, 3, 7)) != t.catalogNumber)
        return fail(n2, "номер по каталогу не совпадает с первой строкой");
    t.classification = line1[7];
    // The designator is copied without its blanks, so "98067A  " becomes "98067A".
    for (char c : Columns(line1, 10, 17))
        if (c != ' ') t.designator += c;

    const auto epoch = ParseEpoch(Columns(line1, 19, 32));
    if (!epoch) return fail(n1, "неверная эпоха (столбцы 19-32)");
    t.epochYear = epoch->year;
    t.epochDay = epoch->day;
    t.epoch = epoch->instant;

    struct Field {
        std::optional<double> value;
        const char* ru;
    };
    // All three fields are parsed first, then checked in order, so the first bad one is named.
    const Field fields1[] = {
        {ParseDecimal(Columns(line1, 34, 43)), "первая производная среднего движения (столбцы 34-43)"},
        {ParseImpliedExponent(Columns(line1, 45, 52)), "вторая производная среднего движения (столбцы 45-52)"},
        {ParseImpliedExponent(Columns(line1, 54, 61)), "коэффициент торможения B* (столбцы 54-61)"},
    };
    for (const auto& f : fields1)
        if (!f.value) return fail(n1, std::string("неверное поле: ") + f.ru);
    t.meanMotionDot = *fields1[0].value;
    t.meanMotionDdot = *fields1[1].value;
    t.bstar = *fields1[2].value;
    // A blank column 63, or blank columns 65 to 68, read as 0.
    const auto ephemeris = ParseCount(Columns(line1, 63, 63));
    const auto setNumber = ParseCount(Columns(line1, 65, 68));
    if (!ephemeris || !setNumber)
        return fail(n1, "неверный тип эфемерид или номер набора (столбцы 63-68)");
    t.ephemerisType = *ephemeris;
    t.elementSetNumber = *setNumber;

    // Eccentricity: seven digits after an implied point.
    const std::string_view ecc = Columns(line2, 27, 33);
    bool eccOk = true;
    // All seven eccentricity columns must be digits, because ParseCount alone would also accept
    // blanks. For example, "0006703" gives 6703 × 1e-7 = 0.0006703.
    for (char c : ecc) eccOk = eccOk && IsDigit(c);
    const auto eccDigits = eccOk ? ParseCount(ecc) : std::nullopt;
    const struct {
        std::optional<double> value;
        double low, high;
        const char* ru;
    } fields2[] = {
        {ParseDecimal(Columns(line2, 9, 16)), 0, 180, "наклонение (столбцы 9-16)"},
        {ParseDecimal(Columns(line2, 18, 25)), 0, 360, "долгота восходящего узла (столбцы 18-25)"},
        {eccDigits ? std::optional<double>(*eccDigits * 1e-7) : std::nullopt, 0, 1, "эксцентриситет (столбцы 27-33)"},
        {ParseDecimal(Columns(line2, 35, 42)), 0, 360, "аргумент перигея (столбцы 35-42)"},
        {ParseDecimal(Columns(line2, 44, 51)), 0, 360, "средняя аномалия (столбцы 44-51)"},
        {ParseDecimal(Columns(line2, 53, 63)), 0, 100, "среднее движение (столбцы 53-63)"},
    };
    // The ranges are inclusive, and mean motion is capped at 100 revolutions per day.
    for (const auto& f : fields2)
        if (!f.value || *f.value < f.low || *f.value > f.high)
            return fail(n2, std::string("неверное поле: ") + f.ru);
    // Zero mean motion passes the range test but is refused here.
    if (*fields2[5].value <= 0)
        return fail(n2, "среднее движение должно быть больше нуля");
    t.inclinationDeg = *fields2[0].value;
    t.raanDeg = *fields2[1].value;
    t.eccentricity = *fields2[2].value;
    t.argPerigeeDeg = *fields2[3].value;
    t.meanAnomalyDeg = *fields2[4].value;
    t.meanMotion = *fields2[5].value;
    const auto revs = ParseCount(Columns(line2, 64, 68));
    if (!revs) return fail(n2, "неверный номер витка (столбцы 64-68)");
    t.revolutionNumber = *revs;

    // The name is stored after trimming and removal of the "0 " prefix.
    t.name = std::string(shown);
    t.line1 = std::string(line1);
    t.line2 = std::string(line2);
    result.ok = true;
    return result;
}

TleParse ParseTle(std::string_view name, std::string_view line1, std::string_view line2, int firstLine)
{
    return ParseNumberedTle(name, line1, line2, firstLine, firstLine + 1);
}

namespace {

struct Line {
    std::string_view text;
    int number;
};

// The lines of a text that hold more than blanks, one at a time (a file of
// millions of empty or short lines costs no list of them).
class LineReader {
public:
    explicit LineReader(std::string_view text) : rest_(text) {}

    // Returns the next line with more than blanks, right-trimmed, with its 1-based line number in
    // the text. Skipped lines still advance the count.
    std::optional<Line> Next()
    {
        while (!rest_.empty()) {
            const std::size_t end = rest_.find('\n');
            const std::string_view raw = rest_.substr(0, end);
            ++number_;
            // A last line with no LF is consumed whole.
            rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
            const std::string_view trimmed = TrimRight(raw);
            if (!TrimTle(trimmed).empty()) return Line{trimmed, number_};
        }
        return std::nullopt;
    }

private:
    std::string_view rest_;
    int number_ = 0;
};

}  // namespace

TleFile ParseTleFile(std::string_view text)
{
    // An element line is told from a name by its length: names are short,
    // and some begin with a digit ("1KUNS-PF").
    auto looksLike = [](std::string_view l, char digit) {
        return l.size() >= 60 && l[0] == digit && l[1] == ' ';
    };
    TleFile file;
    std::size_t extra = 0;
    // Past 50 texts, problems are only counted.
    auto problem = [&](std::string text) {
        if (file.problems.size() < kMaxProblems)
            file.problems.push_back(std::move(text));
        else
            ++extra;
    };
    std::optional<Line> name;
    auto strayName = [&] {
        if (name) {
            const std::string quoted = QuoteExcerpt(TrimTle(name->text));
            problem(Problem(name->number, "после имени «" + quoted + "» нет строк элементов"));
        }
        name.reset();
    };
    LineReader reader(text);
    std::optional<Line> next = reader.Next();
    while (next) {
        const Line l = *next;
        next = reader.Next();
        if (looksLike(l.text, '1')) {
            if (next && looksLike(next->text, '2')) {
                TleParse p = ParseNumberedTle(name ? name->text : std::string_view(), l.text, next->text, l.number,
                                              next->number);
                if (p.ok)
                    file.sets.push_back(std::move(p.tle));
                else
                    problem(std::move(p.problem));
                // The name belongs to this pair, whether or not the pair was accepted.
                name.reset();
                next = reader.Next();
            } else {
                strayName();
                problem(Problem(l.number, "за строкой 1 нет строки 2"));
            }
        } else if (looksLike(l.text, '2')) {
            strayName();
            problem(Problem(l.number, "строка 2 без строки 1"));
        } else {
            // A new name line replaces an unpaired earlier one, which is reported first.
            strayName();
            name = l;
        }
    }
    // A name on the last non-blank line is reported here.
    strayName();
    if (extra > 0)
        file.problems.push_back("и ещё " + std::to_string(extra));
    // An empty or blank-only text still yields one problem text, so a caller always gets sets or
    // problems.
    if (file.sets.empty() && file.problems.empty())
        file.problems.push_back("в файле нет наборов элементов");
    return file;
}

double JulianDate(UtcTime t)
{
    const double seconds = std::chrono::duration<double>(t.time_since_epoch()).count();
    // The Unix epoch, 1970-01-01 0h UTC, is Julian date 2440587.5, so one day later gives
    // 2440588.5.
    return 2440587.5 + seconds / 86400.0;
}

UtcTime FromJulianDate(double jd)
{
    const double seconds = (jd - 2440587.5) * 86400.0;
    // This inverts JulianDate; duration_cast truncates the result to the clock's tick.
    return UtcTime(std::chrono::duration_cast<UtcTime::duration>(std::chrono::duration<double>(seconds)));
}

double MinutesBetween(UtcTime from, UtcTime to)
{
    // Gives fractional minutes, negative when `to` is before `from`.
    return std::chrono::duration<double, std::ratio<60>>(to - from).count();
}

double TleAgeDays(const Tle& tle, UtcTime now)
{
    return std::chrono::duration<double, std::ratio<86400>>(now - tle.epoch).count();
}

}  // namespace virelo
