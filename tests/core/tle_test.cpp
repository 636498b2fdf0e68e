/*
 * Checks the two-line element reader: the checksum, the field-by-field parse of one set with its
 * range rules and error texts, the alpha-5 catalogue numbers, and the file reader that finds sets
 * among names, blank lines and noise. Edited() changes one field of a known good set and
 * recomputes the checksum, so each case breaks only the field it means to. The file tests check
 * the line numbers in the reports, the cap on how many are listed, how long lines are quoted and
 * how much memory a large file needs. The last test covers the age checks used to flag old or
 * future-dated elements.
 */
#include "core/tle.h"
#include "tests/support/iss_elements.h"
#include "tests/support/process_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace virelo {
namespace {

using test_samples::kIss1;
using test_samples::kIss2;

using namespace std::chrono;

// ISS element set of 2008-09-20, as published (both checksums 7).
const std::string kMolniyaLine1 = "1 08195U 75081A   06176.33215444  .00000099  00000-0  11873-3 0   813";
const std::string kMolniyaLine2 = "2 08195  64.1586 279.0717 6877146 264.7651  20.2257  2.00491383225656";
// Old sets leave the designator, ephemeris type and set number blank.
const std::string kOld1 = "1 11801U          80230.29629788  .01431103  00000-0  14311-1      13";
const std::string kOld2 = "2 11801  46.7916 230.4354 7318036  47.4722  10.4117  2.28537848    13";

// Columns first..last (from 1) replaced by `text`, with the checksum made
// right again.
std::string Edited(std::string line, int first, const std::string& text)
{
    // Columns count from 1, so column 19 is index 18; replace grows the string if the text runs
    // past its end.
    line.replace(static_cast<std::size_t>(first - 1), text.size(), text);
    // Column 69 holds the checksum digit; a line shorter than 69 characters is left without one,
    // so length errors still show.
    if (line.size() >= 69) line[68] = static_cast<char>('0' + TleChecksum(line));
    return line;
}

TEST(Tle, ReadsEveryFieldOfAPublishedSet)
{
    // Both published lines carry 7 in column 69, so the checksum function must agree with it
    // before the parse is checked.
    ASSERT_EQ(TleChecksum(kIss1), 7);
    ASSERT_EQ(TleChecksum(kIss2), 7);
    const TleParse p = ParseTle("ISS (ZARYA)", kIss1, kIss2);
    ASSERT_TRUE(p.ok) << p.problem;
    const Tle& t = p.tle;
    EXPECT_EQ(t.name, "ISS (ZARYA)");
    EXPECT_EQ(t.catalogNumber, 25544);
    EXPECT_EQ(t.classification, 'U');
    EXPECT_EQ(t.designator, "98067A");
    EXPECT_EQ(t.epochYear, 2008);
    EXPECT_DOUBLE_EQ(t.epochDay, 264.51782528);
    // Day 264 of 2008 is 20 September; 0.51782528 day is 12:25:40.104192.
    EXPECT_EQ(t.epoch, sys_days{2008y / September / 20} + 12h + 25min + 40s + 104192us);
    // Julian days start at noon, so the day fraction 0.51782528 becomes 0.01782528 past the Julian
    // day's start.
    EXPECT_NEAR(JulianDate(t.epoch), 2454730.01782528, 1e-8);
    EXPECT_DOUBLE_EQ(t.meanMotionDot, -0.00002182);
    EXPECT_DOUBLE_EQ(t.meanMotionDdot, 0.0);
    EXPECT_DOUBLE_EQ(t.bstar, -0.11606e-4);
    EXPECT_EQ(t.ephemerisType, 0);
    EXPECT_EQ(t.elementSetNumber, 292);
    EXPECT_DOUBLE_EQ(t.inclinationDeg, 51.6416);
    EXPECT_DOUBLE_EQ(t.raanDeg, 247.4627);
    EXPECT_DOUBLE_EQ(t.eccentricity, 0.0006703);
    EXPECT_DOUBLE_EQ(t.argPerigeeDeg, 130.5360);
    EXPECT_DOUBLE_EQ(t.meanAnomalyDeg, 325.0288);
    EXPECT_DOUBLE_EQ(t.meanMotion, 15.72125391);
    EXPECT_EQ(t.revolutionNumber, 56353);
    EXPECT_EQ(t.line1, kIss1);
    EXPECT_EQ(t.line2, kIss2);

    const TleParse old = ParseTle("", kOld1, kOld2);
    ASSERT_TRUE(old.ok) << old.problem;
    EXPECT_EQ(old.tle.designator, "");
    EXPECT_EQ(old.tle.epochYear, 1980);
    EXPECT_EQ(old.tle.elementSetNumber, 1);
    EXPECT_EQ(old.tle.revolutionNumber, 1);
    // The field 14311-1 reads as 0.14311 times ten to the minus one; the trailing 13 on each old
    // line is the number 1 followed by checksum 3.
    EXPECT_DOUBLE_EQ(old.tle.bstar, 0.14311e-1);
}

TEST(Tle, TwoDigitYearsPivotAt57)
{
    const struct {
        const char* yy;
        int year;
    } cases[] = {{"57", 1957}, {"99", 1999}, {"00", 2000}, {"56", 2056}};
    for (const auto& c : cases) {
        const TleParse p = ParseTle("", Edited(kIss1, 19, c.yy), kIss2);
        ASSERT_TRUE(p.ok) << p.problem;
        EXPECT_EQ(p.tle.epochYear, c.year);
    }
    // Day 1.0 is 1 January at midnight; day 366 exists in leap years only.
    const TleParse jan1 = ParseTle("", Edited(kIss1, 19, "24001.00000000"), kIss2);
    ASSERT_TRUE(jan1.ok);
    EXPECT_EQ(jan1.tle.epoch, sys_days{2024y / January / 1});
    // Year 24 is a leap year, so day 366 is accepted; year 23 has no day 366 and is refused.
    EXPECT_TRUE(ParseTle("", Edited(kIss1, 19, "24366.50000000"), kIss2).ok);
    EXPECT_FALSE(ParseTle("", Edited(kIss1, 19, "23366.50000000"), kIss2).ok);
}

TEST(Tle, CatalogueNumbers)
{
    const struct {
        const char* field;
        int number;
    } cases[] = {
        {"25544", 25544}, {"00005", 5},       {"    5", 5},       {"A0001", 100001}, {"H9999", 179999},
        {"J0000", 180000}, {"P0000", 230000}, {"Z9999", 339999}, {"I0000", -1},     {"O1234", -1},
        {"a0001", -1},     {"1234 ", -1},     {"     ", -1},     {"12-45", -1},     {"2554", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseCatalogNumber(c.field), c.number) << c.field;

    const TleParse alpha = ParseTle("", Edited(kIss1, 3, "T1234"), Edited(kIss2, 3, "T1234"));
    ASSERT_TRUE(alpha.ok) << alpha.problem;
    EXPECT_EQ(alpha.tle.catalogNumber, 271234);
}

// Each fault refuses the set and names the line and the reason.
TEST(Tle, RefusesBrokenSetsAndSaysWhy)
{
    std::string badChecksum = kIss2;
    // The sum of the line is 7, so 8 in the checksum column must be refused.
    badChecksum[68] = '8';
    const struct {
        std::string line1, line2;
        const char* expected;
    } cases[] = {
        {kIss1, badChecksum, "строка 2: неверная контрольная сумма (ожидалась 7)"},
        {kIss1, Edited(kIss2, 3, "25545"), "строка 2: номер по каталогу не совпадает"},
        {kIss1.substr(0, 68), kIss2, "строка 1: строка короче"},
        {kIss1 + "0", kIss2, "строка 1: строка длиннее"},
        {Edited(kIss1, 1, "3"), kIss2, "строка 1: строка должна начинаться с 1"},
        {Edited(kIss1, 18, "0"), kIss2, "строка 1: столбец 18 должен быть пустым"},
        {kIss1, Edited(kIss2, 34, "1"), "строка 2: столбец 34 должен быть пустым"},
        {Edited(kIss1, 3, "2554X"), Edited(kIss2, 3, "2554X"), "строка 1: неверный номер по каталогу"},
        {Edited(kIss1, 19, "08400.51782528"), kIss2, "строка 1: неверная эпоха"},
        {Edited(kIss1, 19, "08264.5178252x"), kIss2, "строка 1: неверная эпоха"},
        {Edited(kIss1, 34, "-.0000218A"), kIss2, "первая производная"},
        {Edited(kIss1, 54, "-11606-X"), kIss2, "коэффициент торможения B*"},
        {Edited(kIss1, 45, " 0000.-0"), kIss2, "вторая производная"},
        {kIss1, Edited(kIss2, 9, " 51.6A16"), "строка 2: неверное поле: наклонение"},
        {kIss1, Edited(kIss2, 9, "190.0000"), "строка 2: неверное поле: наклонение"},
        {kIss1, Edited(kIss2, 18, "361.0000"), "долгота восходящего узла"},
        {kIss1, Edited(kIss2, 27, "-006703"), "эксцентриситет"},
        {kIss1, Edited(kIss2, 44, "325.02.8"), "средняя аномалия"},
        {kIss1, Edited(kIss2, 53, " 0.00000000"), "среднее движение должно быть больше нуля"},
        {kIss1, Edited(kIss2, 64, "5635x"), "номер витка"},
        {Edited(kIss1, 40, "\x01"), kIss2, "недопустимый знак"},
    };
    // The expected text is only a fragment of the message, matched with find; every message must
    // also name the set in parentheses.
    for (const auto& c : cases) {
        const TleParse p = ParseTle("ISS", c.line1, c.line2);
        EXPECT_FALSE(p.ok) << c.expected;
        EXPECT_NE(p.problem.find(c.expected), std::string::npos) << p.problem;
        EXPECT_NE(p.problem.find("(ISS)"), std::string::npos) << p.problem;
    }
}

TEST(Tle, FileMixesFormsAndLineEnds)
{
    // Names lose trailing spaces, CR LF and LF both end lines, blank and space-only lines are
    // skipped, a leading "0 " is dropped from a name, and a set without a name gets an empty one.
    const std::string text = "ISS (ZARYA)            \r\n" + kIss1 + "\r\n" + kIss2 + "  \r\n\r\n   \n" + kMolniyaLine1 +
                             "\n" + kMolniyaLine2 + "\t\n" + "0 OLD ONE\n" + kOld1 + "\n\n" + kOld2;
    const TleFile f = ParseTleFile(text);
    // front() here is only evaluated when the check fails, when problems is not empty.
    EXPECT_TRUE(f.problems.empty()) << f.problems.front();
    ASSERT_EQ(f.sets.size(), 3u);
    EXPECT_EQ(f.sets[0].name, "ISS (ZARYA)");
    EXPECT_EQ(f.sets[0].line2, kIss2);
    EXPECT_EQ(f.sets[1].name, "");
    EXPECT_EQ(f.sets[1].catalogNumber, 8195);
    EXPECT_EQ(f.sets[2].name, "OLD ONE");
    EXPECT_EQ(f.sets[2].catalogNumber, 11801);
}

TEST(Tle, FileSkipsBadSetsWithTheirLineNumbers)
{
    std::string badChecksum = kIss2;
    badChecksum[68] = '0';
    const std::string text = "FIRST\n" + kIss1 + "\n\n" + badChecksum + "\n" +  // 1-4: bad set
                             "1KUNS-PF\n" + kMolniyaLine1 + "\n" + kMolniyaLine2 + "\n" +  // 5-7: good
                             "ORPHAN\n" +                                          // 8: no elements
                             kIss2 + "\n" +                                        // 9: line 2 alone
                             kIss1 + "\n" +                                        // 10: line 1 alone
                             "LAST\n" + kOld1 + "\n" + kOld2 + "\n" +              // 11-13: good
                             "TRAILING NAME\n";                                    // 14
    const TleFile f = ParseTleFile(text);
    ASSERT_EQ(f.sets.size(), 2u);
    EXPECT_EQ(f.sets[0].name, "1KUNS-PF");
    EXPECT_EQ(f.sets[1].name, "LAST");
    ASSERT_EQ(f.problems.size(), 5u);
    EXPECT_NE(f.problems[0].find("строка 4: неверная контрольная сумма"), std::string::npos) << f.problems[0];
    EXPECT_NE(f.problems[0].find("(FIRST)"), std::string::npos) << f.problems[0];
    EXPECT_NE(f.problems[1].find("строка 8: после имени «ORPHAN» нет строк элементов"), std::string::npos)
        << f.problems[1];
    // A second line without a first line before it is reported as such, not taken as a name.
    EXPECT_NE(f.problems[2].find("строка 9: строка 2 без строки 1"), std::string::npos) << f.problems[2];
    EXPECT_NE(f.problems[3].find("строка 10: за строкой 1 нет строки 2"), std::string::npos)
        << f.problems[3];
    EXPECT_NE(f.problems[4].find("строка 14: после имени «TRAILING NAME» нет строк элементов"), std::string::npos)
        << f.problems[4];
    // Russian only: it is shown in a window.
    for (const auto& p : f.problems) EXPECT_EQ(p.find(" / "), std::string::npos) << p;
}

TEST(Tle, AnyBytesGiveAnAnswer)
{
    // An empty file is not a silent success: it yields one problem saying no sets were found.
    const TleFile empty = ParseTleFile("");
    EXPECT_TRUE(empty.sets.empty());
    ASSERT_EQ(empty.problems.size(), 1u);
    EXPECT_NE(empty.problems[0].find("нет наборов элементов"), std::string::npos);

    // Noise of every byte value, NUL included, in lines of every length.
    std::mt19937 random(12345);
    std::string noise;
    // About one byte in four is a newline, the rest any of 256 values.
    for (int i = 0; i < 200000; ++i) noise += static_cast<char>(random() % 4 == 0 ? '\n' : random() % 256);
    const TleFile f = ParseTleFile(noise);
    EXPECT_TRUE(f.sets.empty());
    // Fifty problems are listed, then one last entry counts the rest, so the list has 51 entries.
    ASSERT_EQ(f.problems.size(), 51u);
    EXPECT_NE(f.problems.back().find("и ещё "), std::string::npos);
}

// A line without end (a binary file, a file of zeros) is quoted to the
// operator in 80 characters, not whole.
TEST(Tle, AnEndlessLineIsQuotedShort)
{
    // 5 << 20 is 5 MiB of a single line with no newline.
    const std::string endless(5 << 20, 'x'), zeros(5 << 20, '\0');
    std::string badChecksum = kIss1;
    // Flipping the checksum digit makes the set after the long name fail, so its one problem
    // quotes that name.
    badChecksum[68] = badChecksum[68] == '0' ? '1' : '0';
    for (const std::string& text : {endless, zeros, endless + "\n" + badChecksum + "\n" + kIss2 + "\n"}) {
        const TleFile f = ParseTleFile(text);
        EXPECT_TRUE(f.sets.empty());
        ASSERT_EQ(f.problems.size(), 1u);
        const std::string& problem = f.problems[0];
        EXPECT_LT(problem.size(), 600u);
        // The quote is the first 80 characters followed by an ellipsis, and the whole message
        // stays under 600 bytes.
        EXPECT_NE(problem.find(text.substr(0, 80) + "…"), std::string::npos) << problem.substr(0, 300);
    }
    // A set after such a name is still read.
    const TleFile named = ParseTleFile(endless + "\n" + kIss1 + "\n" + kIss2 + "\n");
    ASSERT_EQ(named.sets.size(), 1u);
    EXPECT_TRUE(named.problems.empty());
}

// Millions of short lines cost no list of them while the file is read.
TEST(Tle, ManyShortLinesAreReadWithoutAListOfThem)
{
    // The memory check is skipped when the platform's resident size reading is not meaningful.
    if (!testing_support::kMemoryIsMeaningful) GTEST_SKIP() << "resident memory means nothing under AddressSanitizer";
    std::string text;
    // 8 million lines of "x\n" make 16 MB of text.
    for (int i = 0; i < 8'000'000; ++i) text += "x\n";
    testing_support::ResetPeakResident();
    const long before = testing_support::PeakResidentKb();
    const TleFile f = ParseTleFile(text);
    // Peak resident memory may grow by less than 16 MiB (16 × 1024 kB) while the file is read.
    EXPECT_LT(testing_support::PeakResidentKb() - before, 16 * 1024);
    EXPECT_TRUE(f.sets.empty());
    ASSERT_EQ(f.problems.size(), 51u);
    // 8,000,000 bad lines minus the 50 listed leave 7999950 for the closing count.
    EXPECT_EQ(f.problems.back(), "и ещё 7999950");
}

TEST(Tle, Age)
{
    const Tle t = ParseTle("", kIss1, kIss2).tle;
    // The age is signed and measured in days: 3 days 12 hours is 3.5, and 6 hours before the epoch
    // is -0.25.
    EXPECT_DOUBLE_EQ(TleAgeDays(t, t.epoch + days(3) + 12h), 3.5);
    EXPECT_DOUBLE_EQ(TleAgeDays(t, t.epoch - 6h), -0.25);
    // Exactly 14 days old is not stale; one second more is.
    EXPECT_FALSE(TleIsStale(t, t.epoch + days(14)));
    EXPECT_TRUE(TleIsStale(t, t.epoch + days(14) + 1s));
    // Elements dated ahead of the clock are never called stale.
    EXPECT_FALSE(TleIsStale(t, t.epoch - days(30)));
    // Elements dated ahead of the clock (a year typed wrong) are flagged too.
    EXPECT_FALSE(TleIsFromFuture(t, t.epoch - 23h));
    // Up to a day ahead of the clock is tolerated; one second beyond a day counts as from the
    // future.
    EXPECT_TRUE(TleIsFromFuture(t, t.epoch - days(1) - 1s));
    EXPECT_TRUE(TleIsFromFuture(t, t.epoch - days(364)));
    EXPECT_FALSE(TleIsFromFuture(t, t.epoch + days(30)));
}

}  // namespace
}  // namespace virelo
