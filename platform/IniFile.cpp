#include "platform/IniFile.h"

#include "core/error.h"
#include "core/ini.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace virelo {

namespace {

// Left by an interrupted save: "<name>.save-XXXXXX", and "<name>.tmpNNNNNN"
// from earlier versions.
const char* const kTempInfix = ".save-";
// A temporary file younger than this may belong to a save still under way in
// another instance.
constexpr qint64 kLitterAgeSeconds = 10;

enum class ReadResult { Read, Missing, Refused };

// Reads a whole regular file of at most kIniMaxFileSize bytes.
ReadResult ReadSettingsFile(const std::string& path, std::string& content, std::string& why)
{
    content.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A missing or unreadable file is treated as the profile functions
    // treat it: no values.
    if (fd < 0) return ReadResult::Missing;
    struct stat st {};
    ReadResult result = ReadResult::Read;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "Файл настроек " + path + " не является обычным файлом";
        result = ReadResult::Refused;
    } else if (static_cast<std::uint64_t>(st.st_size) > kIniMaxFileSize) {
        why = "Файл настроек " + path + " больше 1 МБ";
        result = ReadResult::Refused;
    } else {
        content.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t got = ::read(fd, content.data() + done, content.size() - done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        content.resize(done);
    }
    ::close(fd);
    return result;
}

// Follows a chain of symbolic links to the path it finally names, whether or
// not that exists.
QString ResolveLinks(const QString& path)
{
    QString current = QFileInfo(path).absoluteFilePath();
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(current);
        if (!info.isSymLink()) return current;
        current = info.symLinkTarget();
    }
    return current;
}

void RemoveLitter(const QFileInfo& target, const QString& ownTemp)
{
    const QString name = QRegularExpression::escape(target.fileName());
    const QRegularExpression pattern(QStringLiteral("^%1(\\.tmp\\d{1,6}|%2[A-Za-z0-9]{6})$")
                                         .arg(name, QRegularExpression::escape(QLatin1String(kTempInfix))));
    const QDateTime settled = QDateTime::currentDateTimeUtc().addSecs(-kLitterAgeSeconds);
    const QDir dir = target.absoluteDir();
    const auto entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (!pattern.match(entry.fileName()).hasMatch() || entry.absoluteFilePath() == ownTemp) continue;
        if (entry.isSymLink() || entry.lastModified().toUTC() > settled) continue;
        QFile::remove(entry.absoluteFilePath());
    }
}

}  // namespace

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const
{
    return Contents().ReadString(section, key, defaultValue);
}

IniText IniFile::Contents() const
{
    std::string content, why;
    if (ReadSettingsFile(path_, content, why) == ReadResult::Refused) throw Error(ErrorKind::Settings, why);
    return IniText(std::move(content));
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    Update([&](IniStore& store) { store.WriteString(section, key, value); });
}

void IniFile::EraseSection(std::string_view section)
{
    Update([&](IniStore& store) { store.EraseSection(section); });
}

void IniFile::Update(const std::function<void(IniStore&)>& edit)
{
    const Error failure(ErrorKind::File, "Unable to write to " + path_);

    const QString target = ResolveLinks(QString::fromStdString(path_));
    const QByteArray targetBytes = target.toLocal8Bit();
    struct stat st {};
    const bool exists = ::stat(targetBytes.constData(), &st) == 0;
    std::string content;
    if (exists) {
        const mode_t writeBits = S_IWUSR | S_IWGRP | S_IWOTH;
        // A read-only file stays read-only even for root.
        if (!S_ISREG(st.st_mode) || (st.st_mode & writeBits) == 0 ||
            ::access(targetBytes.constData(), W_OK) != 0)
            throw failure;
        std::string why;
        if (ReadSettingsFile(targetBytes.toStdString(), content, why) != ReadResult::Read) throw failure;
    }
    IniText text(content);
    edit(text);
    const std::string& updated = text.Content();

    const QFileInfo targetInfo(target);
    QTemporaryFile temp(targetInfo.absoluteFilePath() + QLatin1String(kTempInfix) + QStringLiteral("XXXXXX"));
    if (!temp.open()) throw failure;
    RemoveLitter(targetInfo, QFileInfo(temp.fileName()).absoluteFilePath());
    if (temp.write(updated.data(), static_cast<qint64>(updated.size())) != static_cast<qint64>(updated.size()) ||
        !temp.flush() || ::fsync(temp.handle()) != 0)
        throw failure;
    if (exists && ::fchmod(temp.handle(), st.st_mode & 07777) != 0) throw failure;
    if (!exists) {
        // A new file gets the permissions any new file of the operator gets.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(temp.handle(), 0666 & ~mask) != 0) throw failure;
    }
    temp.close();
    if (std::rename(QFile::encodeName(temp.fileName()).constData(), targetBytes.constData()) != 0) throw failure;
    temp.setAutoRemove(false);
}

}  // namespace virelo
