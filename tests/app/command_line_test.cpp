// virelo --help and --version answer on the terminal and end, without a
// display and without opening a window or touching the settings.

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
