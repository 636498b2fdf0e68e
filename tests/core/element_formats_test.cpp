/*
 * Tests ParseElementFile, which finds from the text alone whether it holds two-line sets or OMM in
 * CSV, XML or JSON, and returns the sets read, the format found and a list of problems in Russian.
 * Results are checked against ParseTle on the same ISS set and against python-sgp4 on the
 * verification set. They are also checked for Alpha-5 catalogue numbers and under a decimal-comma
 * locale. Bad records must be reported by line or record number while good ones are kept.
 * FormatTle and FormatCatalogNumber are checked as the inverse of parsing.
 */
#include "core/element_formats.h"
#include "core/sgp4.h"

#include "tests/core/decimal_comma_locale.h"
#include "tests/core/python_oracle.h"
#include "tests/core/scratch_dir.h"
#include "tests/support/iss_elements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace virelo {
namespace {

using test_samples::kIss1;
using test_samples::kIss2;

// Binary mode hands the parser the bytes unchanged, CR and any byte order mark included; a file
// that cannot be opened yields an empty string.
std::string ReadElementFixture(const std::filesystem::path& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Column names in the order of kIssCsvRow; the row helper below finds a field's column by counting
// commas before its name here, so the two must stay aligned.
const std::string kOmmHeader =
    "OBJECT_NAME,OBJECT_ID,EPOCH,MEAN_MOTION,ECCENTRICITY,INCLINATION,RA_OF_ASC_NODE,ARG_OF_PERICENTER,"
    "MEAN_ANOMALY,EPHEMERIS_TYPE,CLASSIFICATION_TYPE,NORAD_CAT_ID,ELEMENT_SET_NO,REV_AT_EPOCH,BSTAR,"
    "MEAN_MOTION_DOT,MEAN_MOTION_DDOT";
// The ISS set of the orbit tests as CelesTrak writes it in OMM.
const std::string kIssCsvRow =
    "ISS (ZARYA),1998-067A,2008-09-20T12:25:40.104192,15.72125391,.0006703,51.6416,247.4627,130.5360,325.0288,"
    "0,U,25544,292,56353,-.11606E-4,-.00002182,0";

// Every case of the official verification set, turned into OMM by
// python-sgp4's exporter and written as CSV, XML and JSON, reads here into
// the same orbit python-sgp4 reads from the same files: the positions agree
// to a millimetre at every time the verification driver prints, and the
// model fails where python-sgp4's does, with the same code.
TEST(ElementFormats, OmmAgreesWithPythonSgp4OnTheVerificationSet)
{
    SKIP_WITHOUT_PYTHON_ORACLE();
    const std::string python = test::PythonWith("sgp4");
    ASSERT_FALSE(python.empty()) << "python3-sgp4 is not installed (scripts/install-deps.sh --test)";
    const testing_fakes::ScratchDir dir("omm");
    ASSERT_FALSE(dir.Path().empty());
    int status;
    // The reference script gets the scratch directory, writes omm.csv, omm.xml and omm.json into
    // it, and prints the propagation lines read below.
    const std::string out = test::RunCommand(python + " " + test::ShellQuote(VIRELO_TESTS_CORE_DIR "/omm_reference.py") +
                                                 " " + test::ShellQuote(dir.Path().string()),
                                             status);
    ASSERT_EQ(status, 0) << out;

    std::map<std::string, ElementFile> files;
    const std::map<std::string, ElementFormat> forms = {
        {"csv", ElementFormat::OmmCsv}, {"xml", ElementFormat::OmmXml}, {"json", ElementFormat::OmmJson}};
    // Each form must be recognised from its content, since only the text is passed, and must hold
    // all 33 cases with no problems before any position is compared.
    for (const auto& [name, form] : forms) {
        ElementFile f = ParseElementFile(ReadElementFixture(dir.Path() / ("omm." + name)));
        EXPECT_EQ(f.format, form) << name;
        EXPECT_TRUE(f.problems.empty()) << name << ": " << (f.problems.empty() ? "" : f.problems.front());
        ASSERT_EQ(f.sets.size(), 33u) << name;
        files[name] = std::move(f);
    }

    std::istringstream lines(out);
    std::string form;
    std::size_t index;
    int catalog, error;
    double minutes, x, y, z;
    double worstKm = 0;
    int compared = 0, failures = 0;
    // Each printed line is form, case index, catalogue number, minutes from epoch, python-sgp4's
    // error code and x, y, z in kilometres; reading stops at the first line that does not fit.
    while (lines >> form >> index >> catalog >> minutes >> error >> x >> y >> z) {
        ASSERT_TRUE(files.count(form)) << form;
        ASSERT_LT(index, files[form].sets.size());
        const Tle& set = files[form].sets[index];
        SCOPED_TRACE(form + " case " + std::to_string(index) + " at " + std::to_string(minutes) + " min");
        // The catalogue number and the name "CASE n" confirm the index points at the set the
        // script meant.
        ASSERT_EQ(set.catalogNumber, catalog);
        EXPECT_EQ(set.name, "CASE " + std::to_string(index));
        const Sgp4State s = Sgp4(set).Propagate(minutes);
        // Where python-sgp4 failed, only the same numeric error code is required; no position is
        // compared.
        if (error != 0) {
            EXPECT_EQ(static_cast<int>(s.error), error);
            ++failures;
            continue;
        }
        ASSERT_EQ(s.error, Sgp4Error::None);
        const double d = std::hypot(s.position.x - x, s.position.y - y, s.position.z - z);
        // 1e-6 km is one millimetre.
        EXPECT_LE(d, 1e-6);
        worstKm = std::max(worstKm, d);
        ++compared;
    }
    // Every row the verification driver prints, in each form.
    EXPECT_GE(compared, 3 * 666);
    // At least one case must fail, so the error path is exercised and not just skipped.
    EXPECT_GT(failures, 0);
    std::printf("OMM: %d positions in three forms, largest difference %.3g mm\n", compared, worstKm * 1e6);
}

// The published ISS set reads the same from its two lines and from its OMM
// record in every form; the form is found from the text, not from a name.
TEST(ElementFormats, EveryFormGivesTheSameSet)
{
    // The XML opens with a UTF-8 byte order mark, a comment and empty header elements. Its name
    // uses character references for both parentheses, which must decode for the name to equal "ISS
    // (ZARYA)".
    const std::string xml =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- CelesTrak -->\n"
        "<ndm xmlns:xsi=\"https://www.w3.org/2001/XMLSchema-instance\"><omm id=\"CCSDS_OMM_VERS\" version=\"2.0\">"
        "<header><CREATION_DATE/><ORIGINATOR/></header><body><segment><metadata>"
        "<OBJECT_NAME>ISS &#x28;ZARYA&#41;</OBJECT_NAME><OBJECT_ID>1998-067A</OBJECT_ID>"
        "<CENTER_NAME>EARTH</CENTER_NAME></metadata><data><meanElements><EPOCH>2008-09-20T12:25:40.104192</EPOCH>"
        "<MEAN_MOTION>15.72125391</MEAN_MOTION><ECCENTRICITY>.0006703</ECCENTRICITY>"
        "<INCLINATION>51.6416</INCLINATION><RA_OF_ASC_NODE>247.4627</RA_OF_ASC_NODE>"
        "<ARG_OF_PERICENTER>130.5360</ARG_OF_PERICENTER><MEAN_ANOMALY>325.0288</MEAN_ANOMALY></meanElements>"
        "<tleParameters><EPHEMERIS_TYPE>0</EPHEMERIS_TYPE><CLASSIFICATION_TYPE>U</CLASSIFICATION_TYPE>"
        "<NORAD_CAT_ID>25544</NORAD_CAT_ID><ELEMENT_SET_NO>292</ELEMENT_SET_NO><REV_AT_EPOCH>56353</REV_AT_EPOCH>"
        "<BSTAR>-.11606E-4</BSTAR><MEAN_MOTION_DOT>-.00002182</MEAN_MOTION_DOT>"
        "<MEAN_MOTION_DDOT>0</MEAN_MOTION_DDOT></tleParameters></data></segment></body></omm></ndm>\n";
    // Space-Track writes the numbers as strings.
    const std::string json =
        "  [{\"OBJECT_NAME\":\"ISS \\u0028ZARYA)\",\"OBJECT_ID\":\"1998-067A\",\"EPOCH\":\"2008-09-20T12:25:40.104192\","
        "\"MEAN_MOTION\":15.72125391,\"ECCENTRICITY\":0.0006703,\"INCLINATION\":51.6416,\"RA_OF_ASC_NODE\":"
        "\"247.4627\",\"ARG_OF_PERICENTER\":130.536,\"MEAN_ANOMALY\":325.0288,\"EPHEMERIS_TYPE\":0,"
        "\"CLASSIFICATION_TYPE\":\"U\",\"NORAD_CAT_ID\":25544,\"ELEMENT_SET_NO\":292,\"REV_AT_EPOCH\":56353,"
        "\"BSTAR\":-1.1606e-5,\"MEAN_MOTION_DOT\":-2.182e-5,\"MEAN_MOTION_DDOT\":0,\"DECAY_DATE\":null,"
        "\"EXTRA\":{\"nested\":[1,2,{\"a\":\"b\"}]}}]";
    // A spreadsheet in a Russian locale saves with ';' and decimal commas.
    std::string semicolons = kOmmHeader + "\r\n" + kIssCsvRow + "\r\n";
    // Each character is mapped once, so a ',' produced from '.' is never turned into ';'. The
    // seconds of EPOCH become "40,104192" too.
    for (char& c : semicolons) c = c == ',' ? ';' : c == '.' ? ',' : c;
    const std::string threeLine = "ISS (ZARYA)\n" + kIss1 + "\n" + kIss2 + "\n";

    // Every form below is compared field by field against this parse of the two published lines.
    const TleParse reference = ParseTle("ISS (ZARYA)", kIss1, kIss2);
    ASSERT_TRUE(reference.ok);
    // The last JSON case drops the two leading blanks and '[' (three characters) and the final
    // ']', leaving a bare object that must still read as OMM JSON.
    const struct {
        std::string text;
        ElementFormat form;
    } cases[] = {
        {threeLine, ElementFormat::Tle},
        {kOmmHeader + "\n" + kIssCsvRow + "\n", ElementFormat::OmmCsv},
        {semicolons, ElementFormat::OmmCsv},
        {xml, ElementFormat::OmmXml},
        {json, ElementFormat::OmmJson},
        {json.substr(3, json.size() - 4), ElementFormat::OmmJson},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        const ElementFile f = ParseElementFile(c.text);
        EXPECT_EQ(f.format, c.form);
        ASSERT_TRUE(f.problems.empty()) << f.problems.front();
        ASSERT_EQ(f.sets.size(), 1u);
        const Tle& t = f.sets[0];
        const Tle& r = reference.tle;
        EXPECT_EQ(t.name, r.name);
        EXPECT_EQ(t.catalogNumber, r.catalogNumber);
        EXPECT_EQ(t.designator, r.designator);
        EXPECT_EQ(t.classification, r.classification);
        EXPECT_EQ(t.epochYear, r.epochYear);
        // epochDay may differ by 1e-11 of a day, under a microsecond, while epoch itself must
        // match exactly.
        EXPECT_NEAR(t.epochDay, r.epochDay, 1e-11);
        EXPECT_EQ(t.epoch, r.epoch);
        // Pointers to members let one loop compare all nine floating fields.
        for (auto field : {&Tle::meanMotion, &Tle::eccentricity, &Tle::inclinationDeg, &Tle::raanDeg,
                           &Tle::argPerigeeDeg, &Tle::meanAnomalyDeg, &Tle::bstar, &Tle::meanMotionDot,
                           &Tle::meanMotionDdot})
            EXPECT_DOUBLE_EQ(t.*field, r.*field);
        EXPECT_EQ(t.elementSetNumber, r.elementSetNumber);
        EXPECT_EQ(t.revolutionNumber, r.revolutionNumber);
        // The lines written for an OMM record are those of the published set.
        EXPECT_EQ(t.line1, r.line1);
        EXPECT_EQ(t.line2, r.line2);
        EXPECT_STREQ(ElementFormatName(f.format), ElementFormatName(c.form));
    }
}

// Catalogue numbers past 99,999: Alpha-5 in two-line sets, read and written
// (python-sgp4 reads what is written here to the same number), and plain
// numbers of up to nine digits in OMM, where no two-line form exists.
TEST(ElementFormats, CatalogueNumbersBeyondFiveDigits)
{
    const struct {
        int number;
        const char* columns;  // nullptr: no two-line form
    } cases[] = {
        {0, "00000"},       {5, "00005"},       {99'999, "99999"},  {100'000, "A0000"}, {100'001, "A0001"},
        {179'999, "H9999"}, {180'000, "J0000"}, {229'999, "N9999"}, {230'000, "P0000"}, {339'999, "Z9999"},
        {340'000, nullptr}, {123'456'789, nullptr}, {-1, nullptr},
    };
    // The ISS set, read without a name, serves as a template whose catalogue number is replaced
    // per case.
    const TleParse iss = ParseTle("", kIss1, kIss2);
    ASSERT_TRUE(iss.ok);
    std::string pythonInput;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        const auto columns = FormatCatalogNumber(c.number);
        Tle t = iss.tle;
        t.catalogNumber = c.number;
        const auto lines = FormatTle(t);
        // Out of range, both the five columns and the whole two-line set must be absent.
        if (!c.columns) {
            EXPECT_FALSE(columns);
            EXPECT_FALSE(lines);
            continue;
        }
        ASSERT_TRUE(columns);
        EXPECT_EQ(*columns, c.columns);
        // Reading the columns back must give the number that was formatted.
        EXPECT_EQ(ParseCatalogNumber(*columns), c.number);
        ASSERT_TRUE(lines);
        const TleParse back = ParseTle("", lines->line1, lines->line2);
        ASSERT_TRUE(back.ok) << back.problem << "\n" << lines->line1 << "\n" << lines->line2;
        EXPECT_EQ(back.tle.catalogNumber, c.number);
        // substr(7, 61) covers columns 8 to 68: everything after the number except the checksum in
        // column 69, which changes with the number's characters.
        EXPECT_EQ(lines->line1.substr(7, 61), std::string(kIss1).substr(7, 61));
        EXPECT_EQ(lines->line2.substr(7, 61), std::string(kIss2).substr(7, 61));
        // Each formatted pair becomes one tab-separated line for the Python check below.
        pythonInput += lines->line1 + "\t" + lines->line2 + "\n";
    }

    // OMM carries any number as it is.
    const std::string big = kOmmHeader + "\n" +
                            std::string(kIssCsvRow).replace(kIssCsvRow.find("25544"), 5, "123456789") + "\n";
    // A nine-digit NORAD_CAT_ID is accepted in OMM, but the set has no two-line text, so line1
    // stays empty.
    const ElementFile f = ParseElementFile(big);
    ASSERT_EQ(f.sets.size(), 1u);
    EXPECT_EQ(f.sets[0].catalogNumber, 123'456'789);
    EXPECT_TRUE(f.sets[0].line1.empty()) << "no two-line form of that number";

#ifndef _WIN32
    // The python-sgp4 cross-check of the Alpha-5 lines runs only outside Windows.
    const std::string python = test::PythonWith("sgp4");
    ASSERT_FALSE(python.empty()) << "python3-sgp4 is not installed (scripts/install-deps.sh --test)";
    const testing_fakes::ScratchDir dir("alpha5");
    const auto in = dir.Path() / "lines.txt";
    // The temporary stream is flushed and closed at the end of this statement, before the script
    // opens the file.
    std::ofstream(in) << pythonInput;
    int status;
    // The inline script splits each line at the tab, parses the pair with Satrec.twoline2rv and
    // prints satnum. The output must list the in-range numbers in table order.
    const std::string numbers = test::RunCommand(
        python + " -c " +
            test::ShellQuote("import sys\nfrom sgp4.api import Satrec\nfor l in open(sys.argv[1]):\n"
                             "    a, b = l.rstrip('\\n').split('\\t')\n    print(Satrec.twoline2rv(a, b).satnum)") +
            " " + test::ShellQuote(in.string()),
        status);
    ASSERT_EQ(status, 0);
    std::string expected;
    for (const auto& c : cases)
        if (c.columns) expected += std::to_string(c.number) + "\n";
    EXPECT_EQ(numbers, expected);
#endif
}

// Numbers are read the same in a locale with a decimal comma; a comma is
// never read as a point, or as the end of a number, where it cannot be one.
TEST(ElementFormats, DecimalCommaIsNeverMisread)
{
    // LC_NUMERIC uses a decimal comma until comma goes out of scope; the test is skipped when no
    // such locale exists or can be built.
    const testing_fakes::DecimalCommaLocale comma;
    if (comma.Name().empty()) GTEST_SKIP() << "no locale with a decimal comma is installed or could be made";
    // Under the comma locale the '.' in the standard row must still read as the point. FormatTle
    // must reproduce the published lines byte for byte.
    const ElementFile plain = ParseElementFile(kOmmHeader + "\n" + kIssCsvRow + "\n");
    ASSERT_EQ(plain.sets.size(), 1u);
    EXPECT_DOUBLE_EQ(plain.sets[0].meanMotion, 15.72125391);
    EXPECT_DOUBLE_EQ(plain.sets[0].bstar, -0.11606e-4);
    const auto lines = FormatTle(plain.sets[0]);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->line1, kIss1);
    EXPECT_EQ(lines->line2, kIss2);

    // Unquoted, the comma splits MEAN_MOTION into two cells, giving 18 against the header's 17.
    // Quoted, the count is right but the value is refused. JSON and XML refuse "15,7" as a field
    // value.
    std::string commaRow = kIssCsvRow;
    commaRow.replace(commaRow.find("15.72125391"), 11, "15,72125391");
    std::string quotedRow = kIssCsvRow;
    quotedRow.replace(quotedRow.find("15.72125391"), 11, "\"15,72125391\"");
    const struct {
        std::string text;
        const char* problem;
    } refused[] = {
        {kOmmHeader + "\n" + commaRow + "\n", "строка 2: полей 18, а в заголовке 17 (десятичная запятая?"},
        {kOmmHeader + "\n" + quotedRow + "\n", "строка 2: неверное поле MEAN_MOTION: «15,72125391» (десятичная"},
        {"[{\"EPOCH\":\"2008-09-20T12:25:40\",\"NORAD_CAT_ID\":1,\"MEAN_MOTION\":\"15,7\"}]",
         "запись 1: неверное поле MEAN_MOTION"},
        {"<omm><segment><EPOCH>2008-09-20T12:25:40</EPOCH><NORAD_CAT_ID>1</NORAD_CAT_ID>"
         "<MEAN_MOTION>15,7</MEAN_MOTION></segment></omm>",
         "запись 1: неверное поле MEAN_MOTION"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.text);
        const ElementFile f = ParseElementFile(r.text);
        EXPECT_TRUE(f.sets.empty());
        ASSERT_EQ(f.problems.size(), 1u);
        // rfind(prefix, 0) == 0 checks only that the message starts with the prefix; the rest is
        // not fixed here.
        EXPECT_EQ(f.problems[0].rfind(r.problem, 0), 0u) << f.problems[0];
    }
}

// What cannot be read is said in Russian, with where and which object; the
// good records of the same file are kept; sizes and depths are bounded.
TEST(ElementFormats, BadRecordsAreReportedAndTheRestKept)
{
    // Copies the ISS row with one field replaced. The column is the number of commas before the
    // first occurrence of the name in the header: EPOCH has two, so column 2, and MEAN_MOTION
    // resolves to column 3, not MEAN_MOTION_DOT. Splitting at ',' works because the row has no
    // quoted commas.
    auto row = [](const std::string& field, const std::string& value) {
        const std::size_t column = static_cast<std::size_t>(
            std::count(kOmmHeader.begin(), kOmmHeader.begin() + static_cast<long>(kOmmHeader.find(field)), ','));
        std::vector<std::string> cells;
        std::stringstream s(kIssCsvRow);
        for (std::string cell; std::getline(s, cell, ',');) cells.push_back(cell);
        cells[column] = value;
        std::string out;
        for (const auto& c : cells) out += (out.empty() ? "" : ",") + c;
        return out;
    };
    // Each row breaks one rule: an impossible date or hour, or an empty epoch. Others give zero,
    // infinite or hexadecimal motion, eccentricity 1, negative inclination, or a ten-digit or
    // fractional catalogue number. The rest are an overflowing BSTAR, a negative revolution count
    // and a two-letter classification.
    const struct {
        std::string row;
        const char* problem;
    } cases[] = {
        {row("EPOCH", "2008-02-30T12:00:00"), "неверное поле EPOCH: «2008-02-30T12:00:00»"},
        {row("EPOCH", "2008-09-20T25:00:00"), "неверное поле EPOCH"},
        {row("EPOCH", ""), "неверное поле EPOCH"},
        {row("MEAN_MOTION", "0"), "среднее движение должно быть больше нуля"},
        {row("MEAN_MOTION", "inf"), "неверное поле MEAN_MOTION"},
        {row("MEAN_MOTION", "0x1p4"), "неверное поле MEAN_MOTION"},
        {row("ECCENTRICITY", "1.0"), "эксцентриситет должен быть меньше 1"},
        {row("INCLINATION", "-1"), "поле INCLINATION вне допустимых значений"},
        {row("NORAD_CAT_ID", "1234567890"), "неверное поле NORAD_CAT_ID"},
        {row("NORAD_CAT_ID", "25544.0"), "неверное поле NORAD_CAT_ID"},
        {row("BSTAR", "1e999"), "неверное поле BSTAR"},
        {row("REV_AT_EPOCH", "-5"), "неверное поле REV_AT_EPOCH"},
        {row("CLASSIFICATION_TYPE", "UU"), "неверное поле CLASSIFICATION_TYPE"},
    };
    // The untouched ISS row goes last, so it must survive every bad row before it.
    std::string text = kOmmHeader + "\n";
    for (const auto& c : cases) text += c.row + "\n";
    text += kIssCsvRow + "\n";
    const ElementFile f = ParseElementFile(text);
    ASSERT_EQ(f.sets.size(), 1u);
    EXPECT_EQ(f.sets[0].catalogNumber, 25544);
    ASSERT_EQ(f.problems.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string prefix = "строка " + std::to_string(i + 2) + ": " + cases[i].problem;
        EXPECT_EQ(f.problems[i].rfind(prefix, 0), 0u) << f.problems[i];
        EXPECT_NE(f.problems[i].find("(«ISS (ZARYA)»)"), std::string::npos) << f.problems[i];
    }

    // Required fields, and broken structure: what was read before is kept.
    const ElementFile noMotion = ParseElementFile("[{\"OBJECT_NAME\":\"X\",\"EPOCH\":\"2008-09-20T12:25:40\","
                                                  "\"NORAD_CAT_ID\":7}]");
    ASSERT_EQ(noMotion.problems.size(), 1u);
    EXPECT_EQ(noMotion.problems[0], "запись 1: нет поля MEAN_MOTION («X»)");
    const std::string good = "{\"EPOCH\":\"2008-09-20T12:25:40\",\"NORAD_CAT_ID\":7,\"MEAN_MOTION\":1.0027,"
                             "\"ECCENTRICITY\":0,\"INCLINATION\":0,\"RA_OF_ASC_NODE\":0,\"ARG_OF_PERICENTER\":0,"
                             "\"MEAN_ANOMALY\":0}";
    // The text ends inside the third object: the two complete records before it are kept and one
    // problem starting "JSON: " is reported.
    const ElementFile cut = ParseElementFile("[" + good + "," + good + ",{\"EPOCH\":");
    EXPECT_EQ(cut.sets.size(), 2u);
    ASSERT_EQ(cut.problems.size(), 1u);
    EXPECT_EQ(cut.problems[0].rfind("JSON: ", 0), 0u) << cut.problems[0];
    // An XML closing tag that does not match its opening tag yields exactly one problem.
    const ElementFile unclosed = ParseElementFile("<ndm><omm><segment><NORAD_CAT_ID>7</EPOCH>");
    ASSERT_EQ(unclosed.problems.size(), 1u);
    EXPECT_EQ(unclosed.problems[0].rfind("XML: закрывающий тег не соответствует открытому", 0), 0u);

    // Drops good's closing brace and opens a key whose value is 100,000 nested arrays; the only
    // problem reported must be excessive nesting.
    std::string deep = "[" + good.substr(0, good.size() - 1) + ",\"X\":";
    for (int i = 0; i < 100'000; ++i) deep += "[";
    const ElementFile tooDeep = ParseElementFile(deep);
    ASSERT_EQ(tooDeep.problems.size(), 1u);
    EXPECT_NE(tooDeep.problems[0].find("слишком глубокая вложенность"), std::string::npos);
    std::string deepXml;
    for (int i = 0; i < 100'000; ++i) deepXml += "<a>";
    EXPECT_NE(ParseElementFile(deepXml).problems.at(0).find("слишком глубокая вложенность"), std::string::npos);

    // The content is all '[', which would also trip the nesting limit. Only the size message is
    // expected, so size is checked before any parsing.
    const ElementFile huge = ParseElementFile(std::string(kMaxElementFileBytes + 1, '['));
    EXPECT_TRUE(huge.sets.empty());
    EXPECT_EQ(huge.problems, std::vector<std::string>{"файл больше 32 МБ: не читался"});
    // An empty file and an empty JSON array give the same single problem: no element sets in the
    // file.
    EXPECT_EQ(ParseElementFile("").problems, std::vector<std::string>{"в файле нет наборов элементов"});
    EXPECT_EQ(ParseElementFile("[]").problems, std::vector<std::string>{"в файле нет наборов элементов"});
}

}  // namespace
}  // namespace virelo
