#include "platform/MessageBox.h"
#include "platform/QtTranslation.h"
#include "platform/SystemPaths.h"
#include "platform/TerminationSignals.h"
#include "ui/Virelo_v1.h"
#include "ui/Program.h"
#include "station/StationProgram.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

#ifndef VIRELO_VERSION
#error "VIRELO_VERSION must carry the project version"
#endif

namespace {

void DescribeCommandLine(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Turns a directional antenna through a rotator controller on a serial port and\n"
        "shows its heading on an azimuthal map. Settings: options.ini beside the program\n"
        "when that folder is writable, otherwise ") + virelo::FallbackSettingsText() +
        QStringLiteral(". Guide: read.pdf (menu \"?\")."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption(QStringLiteral("no-port"),
                                        QStringLiteral("Start without opening the saved serial port (its name is kept;\n"
                                                       "choose a port in Настройки → Связь).")));
    parser.addOption(QCommandLineOption(QStringLiteral("station"),
                                        QStringLiteral("Run as a station without windows or display: the rotators, their\n"
                                                       "rotctld ports, PST/N1MM, the page and the cluster; messages go to\n"
                                                       "standard error (the journal under systemd).")));
    parser.addOption(QCommandLineOption(QStringLiteral("settings"),
                                        QStringLiteral("The settings file to use instead of the usual one\n"
                                                       "(the service: /var/lib/virelo/options.ini)."),
                                        QStringLiteral("PATH")));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setApplicationVersion(QStringLiteral(VIRELO_VERSION));
    QCoreApplication::setApplicationName(QStringLiteral("virelo"));
    {
        // --help and --version answer without a display, before any
        // application object exists (one application object per process).
        QStringList arguments;
        for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
        QCommandLineParser parser;
        DescribeCommandLine(parser);
        parser.parse(arguments);  // Qt's own options (-platform ...) are not known yet
        if (parser.isSet(QStringLiteral("help"))) {
            std::fputs(parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("virelo")).toLocal8Bit().constData(), stdout);
            return 0;
        }
        if (parser.isSet(QStringLiteral("version"))) {
            std::printf("virelo %s\n", VIRELO_VERSION);
            return 0;
        }
        if (parser.isSet(QStringLiteral("station"))) {
            // No display, no window, no widget: Qt's core alone.
            virelo::TerminationSignals::CatchFromNowOn();
            QCoreApplication app(argc, argv);
            QCommandLineParser station;
            DescribeCommandLine(station);
            station.process(app);
            const QString settings = station.value(QStringLiteral("settings"));
            return virelo::RunStation(settings.isEmpty() ? virelo::SettingsFilePath() : settings.toStdString());
        }
    }

    // The window changes a few small rectangles up to once per display
    // frame. With X shared memory, Qt waits for a round trip to the X server
    // before every one of those paints; sending the changed pixels over the
    // connection costs less. An operator's own setting of the variable wins.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    // The application object already makes windows of its own on the
    // display: from here on an ending signal is caught, not fatal.
    virelo::TerminationSignals::CatchFromNowOn();
    QApplication app(argc, argv);
    QApplication::setApplicationName(virelo::ApplicationTitle());
    {
        // Qt has taken its own options out of the arguments; anything left over is a mistake.
        QCommandLineParser parser;
        DescribeCommandLine(parser);
        parser.process(app);
        virelo::StartWithoutPort = parser.isSet(QStringLiteral("no-port"));
        if (const QString settings = parser.value(QStringLiteral("settings")); !settings.isEmpty())
            virelo::SettingsFile.SetPath(QFileInfo(settings).absoluteFilePath().toStdString());
    }
    virelo::InstallQtTranslation();
    virelo::PrepareSettingsFolder(virelo::SettingsFile.Path());
    return virelo::RunProgram();
}
