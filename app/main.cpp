#include "platform/MessageBox.h"
#include "platform/SystemPaths.h"
#include "ui/Program.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>

#ifndef VIRELO_VERSION
#error "VIRELO_VERSION must carry the project version"
#endif

namespace {

void DescribeCommandLine(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Turns a directional antenna through a rotator controller on a serial port and\n"
        "shows its heading on an azimuthal map. Settings: options.ini beside the program\n"
        "when that folder is writable, otherwise $XDG_CONFIG_HOME/virelo/options.ini\n"
        "(~/.config/virelo/options.ini). Guide: read.pdf (menu \"?\")."));
    parser.addHelpOption();
    parser.addVersionOption();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setApplicationVersion(QStringLiteral(VIRELO_VERSION));
    {
        // --help and --version answer without a display: no GUI application yet.
        QCoreApplication console(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("virelo"));
        QCommandLineParser parser;
        DescribeCommandLine(parser);
        parser.parse(QCoreApplication::arguments());  // Qt's own options (-platform ...) are not known yet
        if (parser.isSet(QStringLiteral("help"))) parser.showHelp(0);
        if (parser.isSet(QStringLiteral("version"))) parser.showVersion();
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(virelo::ApplicationTitle());
    {
        // Qt has taken its own options out of the arguments; anything left over is a mistake.
        QCommandLineParser parser;
        DescribeCommandLine(parser);
        parser.process(app);
    }
    virelo::PrepareSettingsFolder();
    return virelo::RunProgram();
}
