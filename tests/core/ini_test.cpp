#include "core/error.h"
#include "core/ini.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace virelo {
namespace {

namespace fs = std::filesystem;

struct ReadCase {
    const char* content;
    const char* section;
    const char* key;
    const char* expected;
};

TEST(IniRead, ValuesAsThePrivateProfileFunctionsGiveThem)
{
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
        EXPECT_EQ(IniReadValue(c.content, c.section, c.key, "<default>"), c.expected);
    }
}

TEST(IniRead, LongValuesAreCutAt2047Characters)
{
    const std::string value(3000, 'x');
    EXPECT_EQ(IniReadValue("[S]\r\nK=" + value + "\r\n", "S", "K", ""), value.substr(0, 2047));
}

struct WriteCase {
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

TEST(IniWrite, ReplacesInPlaceAppendsAndKeepsEverythingElse)
{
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

class IniFileTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("virelo-ini-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        fs::permissions(dir, fs::perms::owner_all);
        fs::remove_all(dir);
    }
    static std::string Slurp(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(IniFileTest, CreatesTheFileWithTheSixKeysInWriteOrder)
{
    IniFile ini((dir / "options.ini").string());
    EXPECT_EQ(ini.ReadString("IP", "IdUDPServer1", ""), "");
    ini.WriteString("IP", "IdUDPServer1", "");
    ini.WriteString("Port", "IdUDPServer1", "0");
    ini.WriteString("ComPort", "ComPort1", "ttyS0");
    ini.WriteString("Image", "Image1", "/home/op/map.bmp");
    ini.WriteString("Form", "Form1Top", "130");
    ini.WriteString("Form", "Form1Left", "205");
    EXPECT_EQ(Slurp(dir / "options.ini"),
              "[IP]\r\nIdUDPServer1=\r\n[Port]\r\nIdUDPServer1=0\r\n[ComPort]\r\nComPort1=ttyS0\r\n"
              "[Image]\r\nImage1=/home/op/map.bmp\r\n[Form]\r\nForm1Top=130\r\nForm1Left=205\r\n");
    EXPECT_EQ(ini.ReadString("form", "form1left", ""), "205");
    // Nothing but the file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(IniFileTest, PathBytesRoundTrip)
{
    IniFile ini((dir / "options.ini").string());
    const std::string path = "/карты/\xff\xfe odd 'name'.bmp";
    ini.WriteString("Image", "Image1", path);
    EXPECT_EQ(ini.ReadString("Image", "Image1", ""), path);
}

TEST_F(IniFileTest, UnwritableDirectoryOrFileRaisesWithTheFullPath)
{
    const std::string path = (dir / "options.ini").string();
    IniFile ini(path);
    ini.WriteString("Form", "Form1Top", "1");

    fs::permissions(dir / "options.ini", fs::perms::owner_read);
    try {
        ini.WriteString("Form", "Form1Top", "2");
        FAIL() << "read-only file written";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
    EXPECT_EQ(ini.ReadString("Form", "Form1Top", ""), "1");

    fs::permissions(dir / "options.ini", fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(dir / "options.ini");
    fs::create_directory(dir / "options.ini");  // something that is no file
    EXPECT_THROW(ini.WriteString("Form", "Form1Top", "2"), Error);
}

TEST_F(IniFileTest, KeepsTheFilesPermissions)
{
    const fs::path p = dir / "options.ini";
    IniFile ini(p.string());
    ini.WriteString("Form", "Form1Top", "1");
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
    ini.WriteString("Form", "Form1Top", "2");
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace virelo

namespace virelo {
namespace {

// A process killed in the middle of a save leaves either the old or the new
// file, never a part of one.
TEST_F(IniFileTest, KilledDuringSavesNeverLeavesAHalfWrittenFile)
{
    const std::string path = (dir / "options.ini").string();
    std::string padding;
    while (padding.size() < 2 * 1024 * 1024) padding += "; a long note the operator keeps in the file\r\n";
    {
        IniFile ini(path);
        ini.WriteString("Notes", "Kept", "yes");
        std::ofstream(path, std::ios::binary | std::ios::app) << padding;
        ini.WriteString("Form", "Form1Top", "0");
    }
    const auto expectedSize = [&](const std::string& value) {
        return IniWriteValue(Slurp(path), "Form", "Form1Top", value).size();
    };
    for (int round = 0; round < 12; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            IniFile ini(path);
            for (int i = 1;; ++i) ini.WriteString("Form", "Form1Top", std::to_string(i % 10));
        }
        ::usleep(static_cast<useconds_t>(2000 + round * 3000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const std::string content = Slurp(path);
        const std::string top = IniReadValue(content, "Form", "Form1Top", "<missing>");
        ASSERT_EQ(top.size(), 1u) << "round " << round;
        EXPECT_EQ(IniReadValue(content, "Notes", "Kept", ""), "yes");
        EXPECT_EQ(content.size(), expectedSize(top));
        EXPECT_NE(content.find(padding), std::string::npos);
    }
}

}  // namespace
}  // namespace virelo
