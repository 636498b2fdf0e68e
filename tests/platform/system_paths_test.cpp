/*
 * Checks where settings and data files are looked for and where they are placed. The pure choosers
 * take the program folder, its writability and the environment values as arguments. The
 * process-level calls read the real environment, and the tests also cover the one-time copy of
 * shipped defaults and the serial port listing. The table cases pin each rule with fixed paths;
 * the other tests work in temporary folders, so the real home and program folders stay untouched.
 */
#include "platform/SystemPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/stat.h>
#include <unistd.h>

namespace virelo {
namespace {

// One row per rule: the inputs ChooseSettingsFile receives and the full path it must return, with
// what labelling any failure message.
struct SettingsCase {
    const char* what;
    const char* exeDir;
    bool writable;
    const char* xdgConfigHome;
    const char* home;
    const char* expected;
};

TEST(SettingsLocation, BesideTheProgramWhileWritableElseTheUsersConfigFolder)
{
    // A writable program folder wins unless it lies under /usr, where even a writable folder sends
    // settings to the config folder. A relative XDG_CONFIG_HOME counts as unset, and with neither
    // it nor a home, the program folder is used even when read-only.
    const SettingsCase cases[] = {
        {"portable folder", "/home/op/virelo/bin/", true, "/home/op/xdg", "/home/op", "/home/op/virelo/bin/options.ini"},
        {"build tree, no home", "/src/build/", true, "", "", "/src/build/options.ini"},
        {"read-only folder, home", "/opt/virelo/", false, "", "/home/op", "/home/op/.config/virelo/options.ini"},
        {"home with a final slash", "/opt/virelo/", false, "", "/home/op/", "/home/op/.config/virelo/options.ini"},
        {"XDG_CONFIG_HOME set", "/opt/virelo/", false, "/srv/cfg", "/home/op", "/srv/cfg/virelo/options.ini"},
        {"XDG_CONFIG_HOME relative is ignored", "/opt/virelo/", false, "cfg", "/home/op",
         "/home/op/.config/virelo/options.ini"},
        {"installed, root can write /usr/bin", "/usr/bin/", true, "", "/root", "/root/.config/virelo/options.ini"},
        {"installed in /usr/local", "/usr/local/bin/", true, "/x", "/root", "/x/virelo/options.ini"},
        {"nowhere else to go", "/opt/virelo/", false, "", "", "/opt/virelo/options.ini"},
    };
    for (const SettingsCase& c : cases)
        EXPECT_EQ(ChooseSettingsFile(c.exeDir, c.writable, c.xdgConfigHome, c.home), c.expected) << c.what;
}

TEST(SettingsLocation, OnWindowsBesideTheProgramWhileWritableElseAppData)
{
    // APPDATA plays the part of XDG_CONFIG_HOME here, with a Virelo subfolder; an empty value
    // leaves the program folder as the only choice.
    const char* const appData = "C:\\Users\\op\\AppData\\Roaming";
    EXPECT_EQ(ChooseWindowsSettingsFile("D:\\virelo-1.0-win64\\", true, appData), "D:\\virelo-1.0-win64\\options.ini")
        << "the unpacked zip keeps its settings";
    EXPECT_EQ(ChooseWindowsSettingsFile("C:\\Program Files\\Virelo\\", false, appData),
              "C:\\Users\\op\\AppData\\Roaming\\Virelo\\options.ini")
        << "an installed program's settings go to the roaming profile";
    EXPECT_EQ(ChooseWindowsSettingsFile("C:\\Program Files\\Virelo\\", false, "C:\\Users\\op\\AppData\\Roaming\\"),
              "C:\\Users\\op\\AppData\\Roaming\\Virelo\\options.ini")
        << "APPDATA with a final separator";
    EXPECT_EQ(ChooseWindowsSettingsFile("C:\\Program Files\\Virelo\\", false, ""),
              "C:\\Program Files\\Virelo\\options.ini")
        << "without APPDATA nowhere else to go";
}

TEST(SettingsLocation, WritabilityIsThatOfTheRealFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.path().toStdString() + "/";
    // DirectoryIsWritable answers for the folder as it really exists: the fresh temporary folder
    // is writable, and a path beneath it that was never made is not.
    EXPECT_TRUE(DirectoryIsWritable(path));
    EXPECT_FALSE(DirectoryIsWritable(path + "missing/"));
    EXPECT_EQ(ChooseSettingsFile(path, DirectoryIsWritable(path), "", "/home/op"), path + "options.ini");

    // Permission bits do not stop root, so the read-only half means something only for an ordinary
    // user.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders; the rest needs an ordinary user";
    // Once read-only, the folder pushes settings to the home config path; restoring 0755
    // afterwards lets the temporary folder be removed.
    ASSERT_EQ(::chmod(path.c_str(), 0555), 0);
    EXPECT_FALSE(DirectoryIsWritable(path));
    EXPECT_EQ(ChooseSettingsFile(path, DirectoryIsWritable(path), "", "/home/op"),
              "/home/op/.config/virelo/options.ini");
    ::chmod(path.c_str(), 0755);
}

// This test program stands for the real one: beside it in a build tree its
// owner can write, in XDG_CONFIG_HOME otherwise (another user running it).
TEST(SettingsLocation, TheProcessRuleReadsTheEnvironmentAndPreparesTheFolder)
{
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    // The environment is restored before any check, so a failure cannot leak the changed
    // XDG_CONFIG_HOME into later tests; a variable that was unset is unset again rather than set
    // empty.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    const std::string path = SettingsFilePath();
    PrepareSettingsFolder();
    if (saved.isNull()) qunsetenv("XDG_CONFIG_HOME");
    else qputenv("XDG_CONFIG_HOME", saved);

    const std::string xdgFile = config.path().toStdString() + "/virelo/options.ini";
    // Which branch runs depends on where the test binary sits; in the config case the new virelo
    // folder must grant no read to group or others.
    if (DirectoryIsWritable(ExecutableDirectory())) {
        EXPECT_EQ(path, ExecutableDirectory() + "options.ini");
        EXPECT_FALSE(QDir(config.filePath(QStringLiteral("virelo"))).exists()) << "nothing made in the config folder";
    } else {
        EXPECT_EQ(path, xdgFile);
        const QFileInfo folder(config.filePath(QStringLiteral("virelo")));
        EXPECT_TRUE(folder.isDir());
        EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }
}

TEST(DataFiles, BesideTheProgramThenThePrefixShareFolderThenTheSystemOne)
{
    // Only a program folder ending in bin gains the sibling share/virelo; for /usr/bin that
    // sibling is the system folder itself and appears once.
    EXPECT_EQ(DataDirectories("/home/op/virelo/bin/"),
              (std::vector<std::string>{"/home/op/virelo/bin/", "/home/op/virelo/share/virelo/", "/usr/share/virelo/"}));
    EXPECT_EQ(DataDirectories("/usr/bin/"), (std::vector<std::string>{"/usr/bin/", "/usr/share/virelo/"}));
    EXPECT_EQ(DataDirectories("/src/build/"), (std::vector<std::string>{"/src/build/", "/usr/share/virelo/"}));
}

TEST(DataFiles, AMissingFileIsLookedForBesideTheProgram)
{
    // Nothing of this name exists anywhere: the caller gets the first place
    // and finds nothing there, as before.
    EXPECT_EQ(DataFilePath("no-such-file-7f3a.pdf"), ExecutableDirectory() + "no-such-file-7f3a.pdf");
}

// The installed program's defaults reach a user who has no settings yet;
// a user's own file always wins, and a folder beside the program keeps the
// first start it always had.
TEST(ShippedDefaults, CopiedOnlyForAnInstalledProgramsFirstStart)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    namespace fs = std::filesystem;
    // Builds a miniature prefix with bin, share/virelo and a user config folder, and writes CRLF
    // defaults in binary so the copy can be compared byte for byte.
    const fs::path prefix = root.path().toStdString();
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share/virelo");
    fs::create_directories(prefix / "home/.config/virelo");
    const std::string defaults = "[Image]\r\nImage1=/usr/share/virelo/default_map.bmp\r\n";
    std::ofstream(prefix / "share/virelo/options.ini", std::ios::binary) << defaults;
    const std::string exeDir = (prefix / "bin").string() + "/";
    const fs::path user = prefix / "home/.config/virelo/options.ini";

    // A target beside the program is refused, and nothing is created there.
    EXPECT_FALSE(CopyShippedDefaults(exeDir + "options.ini", exeDir)) << "beside the program: its own first start";
    EXPECT_FALSE(fs::exists(exeDir + "options.ini"));

    ASSERT_TRUE(CopyShippedDefaults(user.string(), exeDir));
    std::ifstream in(user, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), defaults);
    EXPECT_EQ(fs::status(user).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Once the user has a file of their own, another call returns false and leaves its content as
    // it was.
    std::ofstream(user, std::ios::binary) << "[Form]\r\nForm1Top=5\r\n";
    EXPECT_FALSE(CopyShippedDefaults(user.string(), exeDir)) << "the user's own file wins";
    std::ifstream again(user, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "[Form]\r\nForm1Top=5\r\n");
}

TEST(ComPortList, StableNamesAreOfferedBesideTheKernelNames)
{
    QTemporaryDir byId;
    ASSERT_TRUE(byId.isValid());
    // A symlink in a temporary folder stands in for a stable device name; ListComPorts takes that
    // folder as the place to look.
    const QString stable = byId.filePath(QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), stable));
    const QStringList names = ListComPorts(byId.path());
    EXPECT_TRUE(names.contains(stable));
    // The list comes back already in SortPortNames order, and a folder that does not exist
    // contributes no names.
    QStringList sorted = names;
    SortPortNames(sorted);
    EXPECT_EQ(names, sorted);
    EXPECT_FALSE(ListComPorts(byId.filePath(QStringLiteral("missing"))).contains(stable));
}

}  // namespace
}  // namespace virelo
