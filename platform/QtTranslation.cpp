#include "platform/QtTranslation.h"

#include "platform/SystemPaths.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace virelo {

bool InstallQtTranslation()
{
    // Owned by the application, so it goes before the application does
    // (a static would outlive it, also on an exit from within Qt).
    auto* translator = new QTranslator(QCoreApplication::instance());
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const QString folders[] = {
        QLibraryInfo::path(QLibraryInfo::TranslationsPath),
        QString::fromStdString(ExecutableDirectory()) + QStringLiteral("translations"),
    };
    for (const QString& folder : folders) {
        if (translator->load(russian, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator);
            return true;
        }
    }
    delete translator;
    return false;
}

}  // namespace virelo
