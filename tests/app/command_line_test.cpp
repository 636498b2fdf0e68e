// virelo --help and --version answer on the terminal and end, without a
// display and without opening a window or touching the settings. A start
// whose Hamlib library is no good (cut short, a pipe, one that killed the
// program while it loaded) runs on without Hamlib and says why.

#include "tests/support/bmp_writer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#ifndef VIRELO_BUILD_DIR
#error "VIRELO_BUILD_DIR must name the build tree"
#endif

namespace {

struct Outcome {
    int exitCode = -1;
    QString out, err;
};

// Runs a copy of the program in its own folder with no display at all, so a
// window attempt would fail loudly (Qt aborts without a display).
Outcome RunVirelo(const QTemporaryDir& dir, const QStringList& args, bool offscreen = false)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (offscreen) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.path());
    p.start(dir.filePath(QStringLiteral("virelo")), args);
    Outcome r;
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

class CommandLine : public ::testing::Test {
protected:
    QTemporaryDir dir;
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QFile::copy(QStringLiteral(VIRELO_BUILD_DIR "/virelo"), dir.filePath(QStringLiteral("virelo"))));
    }
    // Nothing may be written by an answer on the terminal.
    void ExpectNothingWritten()
    {
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("options.ini"))));
        EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("home"))).exists());
    }
};

// The program started as an operator starts it, offscreen and without its
// serial port, with a Hamlib controller whose library is `library`.
class HamlibStart : public CommandLine {
protected:
    QProcess p;
    QString err;

    void TearDown() override
    {
        if (p.state() == QProcess::NotRunning) return;
        p.kill();
        p.waitForFinished();
    }

    void Start(const QString& library, bool dies = false)
    {
        // With a map of its own: a first start would wait for one to be chosen.
        QFile map(dir.filePath(QStringLiteral("home.bmp")));
        ASSERT_TRUE(map.open(QIODevice::WriteOnly));
        map.write(QByteArray::fromStdString(virelo::testing_support::SolidBmp(400, 400, 0xFFFFFF)));
        map.close();
        QFile ini(dir.filePath(QStringLiteral("options.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Image]\r\nImage1=" + map.fileName().toUtf8() +
                  "\r\n[Controller]\r\nKind=hamlib\r\nModel=1\r\n[Station]\r\nHamlibLibrary=" + library.toUtf8() +
                  "\r\n");
        ini.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        if (dies) env.insert(QStringLiteral("VIRELO_FAKE_HAMLIB_DIES"), QStringLiteral("1"));
        else env.remove(QStringLiteral("VIRELO_FAKE_HAMLIB_DIES"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        err.clear();
        p.start(dir.filePath(QStringLiteral("virelo")), {QStringLiteral("--no-port")});
        ASSERT_TRUE(p.waitForStarted(10000));
    }

    // Whether the program says `text` on stderr while it runs.
    bool Says(const QString& text)
    {
        QDeadlineTimer deadline(30000);
        while (!err.contains(text) && !deadline.hasExpired() && p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(100);
            err += QString::fromUtf8(p.readAllStandardError());
        }
        err += QString::fromUtf8(p.readAllStandardError());
        return err.contains(text) && p.state() == QProcess::Running;
    }

    // Ended as a desktop ends it, through the normal path.
    void ExpectCleanEnd()
    {
        p.terminate();
        ASSERT_TRUE(p.waitForFinished(15000)) << "the program does not end";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
    }
};

TEST_F(HamlibStart, ALibraryCutShortOrAPipeIsToldAndTheProgramRunsOn)
{
    const QString debian = QFileInfo(QStringLiteral(VIRELO_HAMLIB_DIR "/libhamlib.so.4")).canonicalFilePath();
    ASSERT_FALSE(debian.isEmpty()) << "libhamlib4 must be installed";
    QFile source(debian);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray library = source.readAll();
    QFile cut(dir.filePath(QStringLiteral("libhamlib.so.4")));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(library.left(library.size() * 4 / 10));  // a copy that was interrupted
    cut.close();
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("piped")));
    const QString pipeInFolder = dir.filePath(QStringLiteral("piped/libhamlib.so.4"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipeInFolder).constData(), 0600), 0);

    const struct {
        QString named, file;
        QString told;
    } cases[] = {
        {cut.fileName(), cut.fileName(), QStringLiteral("неполон")},
        {pipe, pipe, QStringLiteral("не обычный файл")},
        {dir.filePath(QStringLiteral("piped")), pipeInFolder, QStringLiteral("не обычный файл")},
    };
    for (const auto& c : cases) {
        Start(c.named);
        EXPECT_TRUE(Says(QStringLiteral("Hamlib не загружается: файл ") + c.file + QStringLiteral(" ") + c.told))
            << c.named.toStdString() << ": " << err.toStdString();
        ExpectCleanEnd();
    }
}

TEST_F(HamlibStart, AfterAStartThatDiedLoadingHamlibTheNextRunsWithoutItAndSaysWhy)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("hamlib")));
    const QString library = dir.filePath(QStringLiteral("hamlib/libhamlib.so.4"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VIRELO_FAKE_HAMLIB), library));

    Start(dir.filePath(QStringLiteral("hamlib")), true);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_FALSE(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) << "the library killed the program";

    Start(dir.filePath(QStringLiteral("hamlib")));
    EXPECT_TRUE(Says(QStringLiteral("аварийно завершилась, загружая ") + library)) << err.toStdString();
    ExpectCleanEnd();
}

TEST_F(CommandLine, VersionPrintsTheProjectVersionAndEnds)
{
    for (const char* option : {"--version", "-v"}) {
        const Outcome r = RunVirelo(dir, {QLatin1String(option)});
        EXPECT_EQ(r.exitCode, 0) << option << r.err.toStdString();
        EXPECT_EQ(r.out.trimmed().toStdString(), "virelo " VIRELO_VERSION) << option;
    }
    ExpectNothingWritten();
}

TEST_F(CommandLine, HelpDescribesTheProgramAndItsSettingsAndEnds)
{
    for (const char* option : {"--help", "-h"}) {
        const Outcome r = RunVirelo(dir, {QLatin1String(option)});
        EXPECT_EQ(r.exitCode, 0) << option << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("Usage:"))) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("--version"))) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("~/.config/virelo/options.ini"))) << r.out.toStdString();
    }
    ExpectNothingWritten();
}

TEST_F(CommandLine, AnUnknownOptionIsRefusedBeforeAnyWindow)
{
    const Outcome r = RunVirelo(dir, {QStringLiteral("--bogus")}, true);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("bogus"))) << r.err.toStdString();
    ExpectNothingWritten();
}

}  // namespace
