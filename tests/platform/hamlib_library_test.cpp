// A file named as Hamlib's library that cannot be one (a copy cut short, a
// pipe, a device, a library for another machine) is refused with the reason
// and holds nothing up; a library the program died loading is passed over
// at the next start until its file changes or it is named anew.

#include "platform/HamlibLibrary.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace virelo {
namespace {

// Debian's libhamlib4 itself, not its symlink.
QString DebianHamlib()
{
    return QFileInfo(QStringLiteral(VIRELO_HAMLIB_DIR "/libhamlib.so.4")).canonicalFilePath();
}

QByteArray Read(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

void Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

struct Attempt {
    bool returned = false;
    bool loaded = false;
    std::string why;
};

// HamlibAvailable from a thread of its own, with a deadline: a load stuck on
// a pipe fails the test rather than holding it, and is let go by opening the
// pipe's writing end.
Attempt TryToLoad(const std::string& path, const QString& pipe)
{
    EXPECT_EQ(SetHamlibLibraryPath(path), HamlibPathChange::Now) << path;
    auto why = std::make_shared<std::string>();
    std::packaged_task<bool()> load([why] { return HamlibAvailable(why.get()); });
    std::future<bool> loaded = load.get_future();
    std::thread(std::move(load)).detach();
    Attempt a;
    a.returned = loaded.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!a.returned && !pipe.isEmpty()) {
        const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    if (loaded.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return a;
    a.loaded = loaded.get();
    a.why = *why;
    return a;
}

TEST(HamlibLibraryFile, AFileThatCannotBeALibraryIsRefusedWithTheReasonAndHoldsNothingUp)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString debian = DebianHamlib();
    ASSERT_FALSE(debian.isEmpty()) << "libhamlib4 must be installed";
    const QByteArray library = Read(debian);

    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(pipe, dir.filePath(QStringLiteral("link-to-pipe"))));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("piped")));
    const QString pipeInFolder = dir.filePath(QStringLiteral("piped/libhamlib.so.4"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipeInFolder).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("cut")));
    Write(dir.filePath(QStringLiteral("cut/libhamlib.so.4")), library.left(library.size() * 4 / 10));
    // Space reserved in full, then the copy was interrupted.
    QByteArray zeroTail = library.left(library.size() * 4 / 10);
    zeroTail.append(library.size() - zeroTail.size(), '\0');
    Write(dir.filePath(QStringLiteral("zero-tail.so.4")), zeroTail);
    QByteArray otherClass = library;
    otherClass[4] = 1;  // ELFCLASS32
    Write(dir.filePath(QStringLiteral("libhamlib32.so.4")), otherClass);
    Write(dir.filePath(QStringLiteral("notes.txt")), "[Station]\nHamlibLibrary=/usr/lib\n");
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("empty")));

    const struct {
        const char* name;
        QString path;       // as the operator names it
        QString file;       // what the reason names
        QString pipe;       // to let a stuck load go
        std::string told;
    } cases[] = {
        {"a pipe", pipe, pipe, pipe, "не обычный файл, а канал или устройство"},
        {"a symlink to a pipe", dir.filePath(QStringLiteral("link-to-pipe")), dir.filePath(QStringLiteral("link-to-pipe")), pipe,
         "не обычный файл"},
        {"a folder holding a pipe", dir.filePath(QStringLiteral("piped")), pipeInFolder, pipeInFolder, "не обычный файл"},
        {"a device", QStringLiteral("/dev/null"), QStringLiteral("/dev/null"), {}, "не обычный файл"},
        {"a copy cut short", dir.filePath(QStringLiteral("cut/libhamlib.so.4")), dir.filePath(QStringLiteral("cut/libhamlib.so.4")), {},
         "неполон"},
        {"a copy whose end is zeros", dir.filePath(QStringLiteral("zero-tail.so.4")), dir.filePath(QStringLiteral("zero-tail.so.4")), {},
         "неполон (его конец пуст"},
        {"a 32-bit library", dir.filePath(QStringLiteral("libhamlib32.so.4")), dir.filePath(QStringLiteral("libhamlib32.so.4")), {},
         "— библиотека для 32-битных программ"},
        {"a text file", dir.filePath(QStringLiteral("notes.txt")), dir.filePath(QStringLiteral("notes.txt")), {}, "не библиотека Linux"},
        {"a folder without it", dir.filePath(QStringLiteral("empty")), dir.filePath(QStringLiteral("empty/libhamlib.so.4")), {}, "не найден"},
    };
    for (const auto& c : cases) {
        const Attempt a = TryToLoad(c.path.toStdString(), c.pipe);
        ASSERT_TRUE(a.returned) << c.name << ": the load blocked";
        EXPECT_FALSE(a.loaded) << c.name;
        EXPECT_NE(a.why.find("файл " + c.file.toStdString() + " " + c.told), std::string::npos) << c.name << ": " << a.why;
    }
}

// The marker tests start "the program" as children (GoogleTest's death tests
// fork): each child is a new start with the same settings folder.
constexpr int kRefused = 3;

[[noreturn]] void Start(const QString& library, bool dies = false, bool namedAnew = false)
{
    if (dies) qputenv("VIRELO_FAKE_HAMLIB_DIES", "1");
    SetHamlibLibraryPath(library.toStdString());
    if (namedAnew) RetryHamlibLibrary();
    std::string why;
    const bool loaded = HamlibAvailable(&why);
    std::fprintf(stderr, "%s\n", why.c_str());
    std::_Exit(loaded ? 0 : kRefused);
}

// Killed by a signal, or ended by a sanitizer that caught it.
bool DiedInsideTheLoader(int status)
{
    return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != kRefused);
}

TEST(HamlibLoadMarker, ALibraryTheProgramDiedLoadingIsPassedOverUntilItsFileChangesOrItIsNamedAnew)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString library = dir.filePath(QStringLiteral("libhamlib.so.4"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VIRELO_FAKE_HAMLIB), library));
    const QString marker = dir.filePath(QStringLiteral("hamlib-loading.txt"));
    SetHamlibLoadMarker(marker.toStdString());
    const std::string passedOver = "аварийно завершилась, загружая " + library.toStdString();

    EXPECT_EXIT(Start(library, true), DiedInsideTheLoader, "");
    EXPECT_TRUE(QFile::exists(marker)) << "the load that never returned left its mark";
    for (int start = 0; start < 2; ++start)
        EXPECT_EXIT(Start(library), testing::ExitedWithCode(kRefused), passedOver) << "start " << start;

    // The operator put a new copy in its place.
    QFile file(library);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QFileInfo(library).lastModified().addSecs(60), QFileDevice::FileModificationTime));
    file.close();
    EXPECT_EXIT(Start(library), testing::ExitedWithCode(0), "");
    EXPECT_FALSE(QFile::exists(marker)) << "a load that returned takes its mark away";

    EXPECT_EXIT(Start(library, true), DiedInsideTheLoader, "");
    EXPECT_EXIT(Start(library), testing::ExitedWithCode(kRefused), passedOver);
    EXPECT_EXIT(Start(library, false, true), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace virelo
