/*
 * Tests IniFile, the settings file store. Writes produce CRLF lines with sections in the order
 * they were first written, and reads ignore the case of section and key. Saves go through side
 * files named "options.ini.save-<pid>-<suffix>" so the settings file is always whole, and Tidy or
 * the next save clears side files that are left over. Failures raise Error naming the file, and
 * FIFOs, device links and oversized files are refused without being replaced. The pure
 * IniReadValue and IniWriteValue from core/ini.h serve as the reference for what a finished save
 * must contain.
 */
#include "platform/IniFile.h"

#include "core/error.h"
#include "core/ini.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

namespace virelo {
namespace {

namespace fs = std::filesystem;

class IniFileTest : public ::testing::Test {
protected:
    QTemporaryDir scratch;
    fs::path dir{scratch.path().toStdString()};
    // Gives the owner full access to the scratch directory again so QTemporaryDir can remove it
    // after the test.
    void TearDown() override { fs::permissions(dir, fs::perms::owner_all); }
    // Binary mode keeps every carriage return, so comparisons see the exact bytes on disk.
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
    // Reading a file that does not exist yet gives the default.
    EXPECT_EQ(ini.ReadString("IP", "IdUDPServer1", ""), "");
    // An empty value is still written, as "IdUDPServer1=" under its section.
    ini.WriteString("IP", "IdUDPServer1", "");
    ini.WriteString("Port", "IdUDPServer1", "0");
    ini.WriteString("ComPort", "ComPort1", "ttyS0");
    ini.WriteString("Image", "Image1", "/home/op/map.bmp");
    ini.WriteString("Form", "Form1Top", "130");
    ini.WriteString("Form", "Form1Left", "205");
    // Two different sections hold a key with the same name, and each keeps its own value. The two
    // Form keys share one header in the order they were written.
    EXPECT_EQ(Slurp(dir / "options.ini"),
              "[IP]\r\nIdUDPServer1=\r\n[Port]\r\nIdUDPServer1=0\r\n[ComPort]\r\nComPort1=ttyS0\r\n"
              "[Image]\r\nImage1=/home/op/map.bmp\r\n[Form]\r\nForm1Top=130\r\nForm1Left=205\r\n");
    // Both section and key are given in other case and still match.
    EXPECT_EQ(ini.ReadString("form", "form1left", ""), "205");
    // Nothing but the file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(IniFileTest, PathBytesRoundTrip)
{
    IniFile ini((dir / "options.ini").string());
    // Cyrillic UTF-8, bytes that are not valid UTF-8, a space and quotes must all come back
    // unchanged.
    const std::string path = "/карты/\xff\xfe odd 'name'.bmp";
    ini.WriteString("Image", "Image1", path);
    EXPECT_EQ(ini.ReadString("Image", "Image1", ""), path);
}

TEST_F(IniFileTest, UnwritableDirectoryOrFileRaisesWithTheFullPath)
{
    const std::string path = (dir / "options.ini").string();
    IniFile ini(path);
    ini.WriteString("Form", "Form1Top", "1");

    // Making the file read-only makes the next save fail.
    fs::permissions(dir / "options.ini", fs::perms::owner_read);
    try {
        ini.WriteString("Form", "Form1Top", "2");
        FAIL() << "read-only file written";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
    // A failed save leaves the earlier value both on disk and for the reader.
    EXPECT_EQ(ini.ReadString("Form", "Form1Top", ""), "1");

    fs::permissions(dir / "options.ini", fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(dir / "options.ini");
    // With a directory at the path, a save cannot replace it and must throw.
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
    // A save keeps the mode the file already has.
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// A process killed in the middle of a save leaves either the old or the new
// file, never a part of one.
TEST_F(IniFileTest, KilledDuringSavesNeverLeavesAHalfWrittenFile)
{
    const std::string path = (dir / "options.ini").string();
    // Padding the file to half of kIniMaxFileSize makes each save slow enough that a kill is
    // likely to land while one is being written.
    std::string padding;
    while (padding.size() < kIniMaxFileSize / 2) padding += "; a long note the operator keeps in the file\r\n";
    {
        IniFile ini(path);
        ini.WriteString("Notes", "Kept", "yes");
        std::ofstream(path, std::ios::binary | std::ios::app) << padding;
        ini.WriteString("Form", "Form1Top", "0");
    }
    // Every value written is a single digit, so any complete save of the current content has the
    // same size as this result.
    const auto expectedSize = [&](const std::string& value) {
        return IniWriteValue(Slurp(path), "Form", "Form1Top", value).size();
    };
    for (int round = 0; round < 12; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            IniFile ini(path);
            // The child saves in an endless loop until the parent kills it, so it never returns
            // into the test.
            for (int i = 1;; ++i) ini.WriteString("Form", "Form1Top", std::to_string(i % 10));
        }
        ::usleep(static_cast<useconds_t>(2000 + round * 3000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // Checking the value, the other section, the exact size and the padding together catches a
        // file cut short or mixed from two saves.
        const std::string content = Slurp(path);
        const std::string top = IniReadValue(content, "Form", "Form1Top", "<missing>");
        ASSERT_EQ(top.size(), 1u) << "round " << round;
        EXPECT_EQ(IniReadValue(content, "Notes", "Kept", ""), "yes");
        EXPECT_EQ(content.size(), expectedSize(top));
        EXPECT_NE(content.find(padding), std::string::npos);
    }
    // The next start clears what the killed saves left.
    IniFile(path).Tidy();
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find("options.ini.save-"), std::string::npos) << entry.path();
}

// A save file of a process that is gone is litter at once; one of a running
// process may be a save under way and waits until it is too old for that.
TEST_F(IniFileTest, TidyRemovesWhatDeadSavesLeftAndLeavesALiveOnesSave)
{
    // Forking a child that exits at once and reaping it gives a pid that names no running process.
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const fs::path dead = dir / ("options.ini.save-" + std::to_string(gone) + "-Abc123");
    // A side file carrying this test's own pid counts as a save that may still be under way.
    const fs::path live = dir / ("options.ini.save-" + std::to_string(::getpid()) + "-Xyz789");
    std::ofstream(dead) << "half";
    std::ofstream(live) << "half";
    IniFile ini((dir / "options.ini").string());
    ini.Tidy();
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live));
    // Setting the time far back makes the live process's side file old enough to be removed.
    const struct utimbuf old {1000000000, 1000000000};
    ::utime(live.c_str(), &old);
    ini.Tidy();
    EXPECT_FALSE(fs::exists(live));
}

// A file that holds a secret (the page's password hash) is the owner's
// alone, from the save that writes it or from the next start.
TEST_F(IniFileTest, AFileHoldingASecretIsReadableByItsOwnerOnly)
{
    // Umask 022 gives new files group and others read unless the file holds a secret. The old mask
    // is put back at the end.
    const mode_t mask = ::umask(022);
    const fs::path p = dir / "options.ini";
    IniFile ini(p.string());
    // Only Web/PasswordHash counts as secret, so the first save below, without it, keeps the
    // umask's mode.
    ini.SetSecretKeys({{"Web", "PasswordHash"}});
    const auto mode = [&] { return fs::status(p).permissions() & fs::perms::all; };
    const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    ini.WriteString("Form", "Form1Top", "1");
    EXPECT_EQ(mode(), ownerOnly | fs::perms::group_read | fs::perms::others_read) << "no secret yet";
    ini.WriteString("Web", "PasswordHash", "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA");
    EXPECT_EQ(mode(), ownerOnly);

    // Written by an older version with the umask's mode: the start narrows it.
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // Tidy also narrows the mode of a file that already holds the secret.
    ini.Tidy();
    EXPECT_EQ(mode(), ownerOnly);
    ::umask(mask);
}


// Files that are no settings file are refused by name, quickly, and never
// replaced by a save.
TEST_F(IniFileTest, SpecialAndHugeFilesAreRefusedAndKept)
{
    // A FIFO, a link to /dev/zero and a file larger than kIniMaxFileSize must each be refused
    // without hanging on an endless read.
    const fs::path fifo = dir / "fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.ini");
    const fs::path huge = dir / "huge.ini";
    const std::string hugeContent = "[Form]\r\nForm1Top=1\r\n" + std::string(kIniMaxFileSize, ';');
    std::ofstream(huge, std::ios::binary) << hugeContent;
    for (const fs::path& p : {fifo, dir / "zero.ini", huge}) {
        SCOPED_TRACE(p.string());
        IniFile ini(p.string());
        try {
            ini.ReadString("Form", "Form1Top", "");
            ADD_FAILURE() << "read";
        } catch (const Error& e) {
            // The refusal is a Settings error whose message contains the path.
            EXPECT_EQ(e.Kind(), ErrorKind::Settings);
            EXPECT_NE(std::string(e.what()).find(p.string()), std::string::npos) << e.what();
        }
        EXPECT_THROW(ini.WriteString("Form", "Form1Top", "2"), Error);
    }
    // The huge file keeps its size, so the refused save did not replace it.
    EXPECT_EQ(fs::file_size(huge), hugeContent.size()) << "a refused file is not overwritten";
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_symlink(dir / "zero.ini"));
}

// The link points to a file that does not exist yet in a real directory.
TEST_F(IniFileTest, DanglingLinkIsWrittenThroughAndCreatesItsTarget)
{
    const fs::path link = dir / "options.ini";
    fs::create_directory(dir / "real");
    fs::create_symlink(dir / "real" / "settings.ini", link);
    IniFile ini(link.string());
    // Before the target exists, a read gives the default.
    EXPECT_EQ(ini.ReadString("Form", "Form1Top", "none"), "none");
    ini.WriteString("Form", "Form1Top", "7");
    // The save writes the target and leaves the link in place.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Slurp(dir / "real" / "settings.ini"), "[Form]\r\nForm1Top=7\r\n");
}

TEST_F(IniFileTest, LitterOfInterruptedSavesIsRemovedAtTheNextSave)
{
    const fs::path path = dir / "options.ini";
    // Litter: older tmp files with digits and an old save file of this name.
    const std::vector<std::string> litter = {"options.ini.tmp123456", "options.ini.tmp7", "options.ini.save-AbC123"};
    // Kept: a .bak file, another file's tmp file, and a save file left at the current time.
    const std::vector<std::string> kept = {"options.ini.bak", "other.ini.tmp123456", "options.ini.save-fresh1"};
    for (const auto& name : litter) std::ofstream(dir / name) << "half";
    for (const auto& name : kept) std::ofstream(dir / name) << "keep";
    // Litter is old; a file being written by another instance right now is not.
    const struct utimbuf old {1000000000, 1000000000};
    // Only the litter, .bak and the other file's tmp get an old time. The fresh save file keeps
    // the current one.
    for (const auto& name : litter) ::utime((dir / name).c_str(), &old);
    ::utime((dir / "options.ini.bak").c_str(), &old);
    ::utime((dir / "other.ini.tmp123456").c_str(), &old);

    IniFile ini(path.string());
    ini.WriteString("Form", "Form1Top", "1");
    for (const auto& name : litter) EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
}

TEST_F(IniFileTest, ValuesTheReaderWouldChangeAreQuotedAndLineBreaksRefused)
{
    IniFile ini((dir / "options.ini").string());
    // A trailing space would be lost by the reader, so the value is written in quotes.
    ini.WriteString("Image", "Image1", "/maps/home.bmp ");
    EXPECT_EQ(ini.ReadString("Image", "Image1", ""), "/maps/home.bmp ");
    EXPECT_EQ(Slurp(dir / "options.ini"), "[Image]\r\nImage1=\"/maps/home.bmp \"\r\n");
    // A line break could start a new section, so a value that holds one is refused.
    EXPECT_THROW(ini.WriteString("Image", "Image1", "/maps/a\n[ComPort]\nComPort1=ttyS0"), Error);
    // The refused write added no ComPort section.
    EXPECT_EQ(ini.ReadString("ComPort", "ComPort1", "none"), "none");
}

}  // namespace
}  // namespace virelo
