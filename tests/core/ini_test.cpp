/*
 * Checks the INI text helpers by passing literal file contents through IniReadValue, IniWriteValue
 * and IniEncodeValue and comparing the exact strings that come back. Reads are driven by a table
 * of file, section and key with the value expected. "<default>" is the fallback passed in, so
 * getting it back means the key was not found. Writes are compared as whole files, byte for byte,
 * line ends included. The encoding test chains all three functions: it writes an encoded value
 * into an empty file and reads it back unchanged.
 */
#include "core/error.h"
#include "core/ini.h"

#include <gtest/gtest.h>


namespace virelo {
namespace {

// One lookup: the whole file text, the section and key asked for, and the value the read must
// return.
struct ReadCase {
    const char* content;
    const char* section;
    const char* key;
    const char* expected;
};

TEST(IniRead, ValuesAsThePrivateProfileFunctionsGiveThem)
{
    // Together the rows pin down these rules. Sections and keys match whatever their case. Spaces
    // and tabs around keys and values are dropped. One matching pair of double or single quotes is
    // removed, while a lone or mismatched quote stays. Only the first '=' splits. An empty value
    // gives "" rather than the default. Keys before any section belong to none. Non-ASCII bytes
    // pass through untouched.
    const ReadCase cases[] = {
        {"[Form]\r\nForm1Top=130\r\n", "Form", "Form1Top", "130"},
        {"[form]\r\nform1top=-8\r\n", "Form", "Form1Top", "-8"},
        {"[FORM]\nFORM1TOP=7\n", "form", "form1top", "7"},
        {"[Form]\r\nForm1Top =  130  \r\n", "Form", "Form1Top", "130"},
        {"[Form]\r\n  Form1Top=\t130\t\r\n", "Form", "Form1Top", "130"},
        {"[Image]\r\nImage1=\"C:\\Maps\\a b.bmp\"\r\n", "Image", "Image1", "C:\\Maps\\a b.bmp"},
        {"[Image]\r\nImage1=' x '\r\n", "Image", "Image1", " x "},
        {"[Image]\r\nImage1=\"x'\r\n", "Image", "Image1", "\"x'"},
        {"[Image]\r\nImage1=\"\r\n", "Image", "Image1", "\""},
        {"[IP]\r\nIdUDPServer1=a=b\r\n", "IP", "IdUDPServer1", "a=b"},
        {"[IP]\r\nIdUDPServer1=\r\n", "IP", "IdUDPServer1", ""},
        {"[IP]\r\nIdUDPServer1=   \r\n", "IP", "IdUDPServer1", ""},
        {"[IP]\r\nIdUDPServer1=\"\"\r\n", "IP", "IdUDPServer1", ""},
        {"[IP]\r\n", "IP", "IdUDPServer1", "<default>"},
        {"", "IP", "IdUDPServer1", "<default>"},
        {"IdUDPServer1=1\r\n[Port]\r\nIdUDPServer1=2237\r\n", "IP", "IdUDPServer1", "<default>"},
        // The same key in two sections.
        {"[IP]\r\nIdUDPServer1=127.0.0.1\r\n[Port]\r\nIdUDPServer1=2237\r\n", "Port", "IdUDPServer1", "2237"},
        {"[IP]\r\nIdUDPServer1=127.0.0.1\r\n[Port]\r\nIdUDPServer1=2237\r\n", "IP", "IdUDPServer1", "127.0.0.1"},
        // Any order, comments, a final line without its end.
        {"; comment\r\n[Form]\r\nForm1Left=205\r\nForm1Top=130", "Form", "Form1Top", "130"},
        {"[ Form ]\r\nForm1Top=1\r\n", "Form", "Form1Top", "1"},
        // The first of duplicated keys and sections counts.
        {"[Form]\r\nForm1Top=1\r\nForm1Top=2\r\n[Form]\r\nForm1Top=3\r\n", "Form", "Form1Top", "1"},
        {"[Form]\r\n[Form]\r\nForm1Top=3\r\n", "Form", "Form1Top", "<default>"},
        {"[ComPort]\r\nComPort1=/dev/ttyUSB0\r\n", "ComPort", "ComPort1", "/dev/ttyUSB0"},
        {"[Image]\r\nImage1=\xcf\xf3\xf2\xfc\r\n", "Image", "Image1", "\xcf\xf3\xf2\xfc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // The "<default>" fallback lets rows tell a missing key apart from a present empty one,
        // which returns "".
        EXPECT_EQ(IniReadValue(c.content, c.section, c.key, "<default>"), c.expected);
    }
}

TEST(IniRead, LongValuesAreCutAt2047Characters)
{
    // 3000 characters go in and only the first 2047 come back, the limit the reader puts on one
    // value.
    const std::string value(3000, 'x');
    EXPECT_EQ(IniReadValue("[S]\r\nK=" + value + "\r\n", "S", "K", ""), value.substr(0, 2047));
}

// One write: the file before, the section, key and value to set, and the exact file expected
// after.
struct WriteCase {
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

TEST(IniWrite, ReplacesInPlaceAppendsAndKeepsEverythingElse)
{
    // Rows show how writes change a file. An empty file gets a new CRLF section. A matching key is
    // replaced only at its first occurrence and is spelled as passed, while the section header
    // keeps its own spelling. A new key goes after the section's last entry, before the blank
    // line. A missing section is appended at the end. LF-only or unterminated input comes back
    // with CRLF ends. Comments and other sections survive.
    const WriteCase cases[] = {
        {"", "IP", "IdUDPServer1", "127.0.0.1", "[IP]\r\nIdUDPServer1=127.0.0.1\r\n"},
        {"", "IP", "IdUDPServer1", "", "[IP]\r\nIdUDPServer1=\r\n"},
        {"[Form]\r\nForm1Top=1\r\nForm1Left=2\r\n", "form", "FORM1TOP", "5",
         "[Form]\r\nFORM1TOP=5\r\nForm1Left=2\r\n"},
        {"[Form]\r\nForm1Top=1\r\n\r\n[IP]\r\nX=1\r\n", "Form", "Form1Left", "205",
         "[Form]\r\nForm1Top=1\r\nForm1Left=205\r\n\r\n[IP]\r\nX=1\r\n"},
        {"[IP]\r\nX=1\r\n", "Form", "Form1Top", "130", "[IP]\r\nX=1\r\n[Form]\r\nForm1Top=130\r\n"},
        {"[IP]\nX=1", "Form", "Form1Top", "130", "[IP]\r\nX=1\r\n[Form]\r\nForm1Top=130\r\n"},
        {"; mine\r\n[Mine]\r\nA=\"q\"\r\n[Form]\r\n;keep\r\nForm1Top=1\r\n", "Form", "Form1Top", "-8",
         "; mine\r\n[Mine]\r\nA=\"q\"\r\n[Form]\r\n;keep\r\nForm1Top=-8\r\n"},
        {"[Form]\r\nForm1Top=1\r\nForm1Top=2\r\n", "Form", "Form1Top", "3", "[Form]\r\nForm1Top=3\r\nForm1Top=2\r\n"},
        {"[Image]\r\n", "Image", "Image1", "a=b", "[Image]\r\nImage1=a=b\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        EXPECT_EQ(IniWriteValue(c.before, c.section, c.key, c.value), c.after);
    }
}

TEST(IniEncode, EveryValueReadsBackAsItWasWritten)
{
    // Values that would lose something if written raw: edge blanks and tabs that reading trims,
    // quotes that reading strips, and an '=' and a non-ASCII path that must pass through as they
    // are.
    const char* values[] = {"", "plain", " lead", "trail ", "\tboth\t", "\"quoted\"", "'single'",
                            "\"half", "x\"", "\"", "''", "a = b", "/карты/map 1.bmp "};
    for (const char* v : values) {
        SCOPED_TRACE(v);
        const std::string file = IniWriteValue("", "Image", "Image1", IniEncodeValue(v));
        EXPECT_EQ(IniReadValue(file, "Image", "Image1", "<none>"), v);
    }
    EXPECT_EQ(IniEncodeValue("/home/op/map.bmp"), "/home/op/map.bmp") << "ordinary values stay byte for byte";
    // A line break would let a value start new lines, as the third text would start a [ComPort]
    // section, so encoding refuses every one of these.
    for (const char* v : {"a\nb", "a\r", "\n[ComPort]\nComPort1=ttyS0"}) {
        try {
            IniEncodeValue(v);
            ADD_FAILURE() << "line break accepted";
        } catch (const Error& e) {
            // The refusal must carry the Settings error kind.
            EXPECT_EQ(e.Kind(), ErrorKind::Settings);
        }
    }
}

}  // namespace
}  // namespace virelo
