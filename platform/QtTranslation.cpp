#include "platform/QtTranslation.h"

#include "platform/SystemPaths.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace virelo {

bool InstallQtTranslation()
{
    static QTranslator translator;
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const QString folders[] = {
        QLibraryInfo::path(QLibraryInfo::TranslationsPath),
        QString::fromStdString(ExecutableDirectory()) + QStringLiteral("translations"),
    };
    for (const QString& folder : folders) {
        if (translator.load(russian, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(&translator);
            return true;
        }
    }
    return false;
}

}  // namespace virelo
