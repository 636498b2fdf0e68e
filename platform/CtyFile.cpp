/*
 * Loads the prefix table from the given path, or from the platform's default when the path is
 * empty, and always fills in a line for the operator. A table is returned only when the file
 * exists, is a regular file of at most 4 MB, opens and parses. Otherwise the line says why it
 * cannot be used.
 */
#include "platform/CtyFile.h"

#include "platform/SystemPaths.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace virelo {

namespace {

constexpr qint64 kMaxCtyFile = 4 * 1024 * 1024;

#ifdef Q_OS_WIN
const char* const kMissingDefaultHint = " (положите cty.dat рядом с virelo.exe)";
#else
const char* const kMissingDefaultHint = " (установите пакет hamradio-files)";
#endif

}  // namespace

#ifdef Q_OS_WIN
std::string DefaultCtyFile() { return DataFilePath("cty.dat"); }
std::string DefaultCtyFileSource() { return "cty.dat рядом с virelo.exe"; }
#else
std::string DefaultCtyFile() { return kDebianCtyFile; }
std::string DefaultCtyFileSource() { return "таблица из пакета hamradio-files"; }
#endif

CtyFileRead ReadCtyFile(const std::string& path)
{
    const QString file = QString::fromStdString(path.empty() ? DefaultCtyFile() : path);
    CtyFileRead out;
    QFile f(file);
    const QFileInfo info(file);
    // The size is checked before readAll, so an oversized file is never loaded into memory.
    if (!info.isFile() || info.size() > kMaxCtyFile || !f.open(QIODevice::ReadOnly)) {
        out.about = "Таблица префиксов недоступна: " + file.toStdString() +
                    (path.empty() ? kMissingDefaultHint : "");
        return out;
    }
    const QByteArray text = f.readAll();
    std::string problem;
    auto table = CtyTable::Parse(std::string_view(text.constData(), static_cast<std::size_t>(text.size())), &problem);
    if (!table) {
        out.about = "Таблица префиксов " + file.toStdString() + " не прочитана: " + problem;
        return out;
    }
    std::string date = table->Version();
    // The table's own version "yyyymmdd" is reordered to dd.mm.yyyy. Any other length falls back
    // to the file's modification date.
    if (date.size() == 8) date = date.substr(6, 2) + "." + date.substr(4, 2) + "." + date.substr(0, 4);
    else date = info.lastModified().toString(QStringLiteral("dd.MM.yyyy")).toStdString();
    out.about = "Таблица префиксов от " + date + " (" + info.fileName().toStdString() + ")";
    out.table = std::make_shared<const CtyTable>(std::move(*table));
    return out;
}

}  // namespace virelo
