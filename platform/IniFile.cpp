#include "platform/IniFile.h"

#include "core/cp1251.h"
#include "core/error.h"
#include "core/ini.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>

#ifdef Q_OS_WIN
#include <QFile>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace virelo {

namespace {

// Left by an interrupted save: "<name>.save-<pid>-XXXXXX" (the saving
// process's id), and "<name>.save-XXXXXX" and "<name>.tmpNNNNNN" from
// earlier versions.
const char* const kTempInfix = ".save-";
// A temporary file younger than this may belong to a save still under way in
// another instance.
constexpr qint64 kLitterAgeSeconds = 10;
// What a file holding a secret may be: read and written by its owner alone.
constexpr int kSecretMode = 0600;

enum class ReadResult { Read, Missing, Refused };

#ifdef Q_OS_WIN
// The file's path as ReadSettingsFile takes it: UTF-8, as every path in the
// program.
std::string NativePath(const QString& path) { return path.toStdString(); }

// Reads a whole regular file of at most kIniMaxFileSize bytes.
ReadResult ReadSettingsFile(const std::string& path, std::string& content, std::string& why)
{
    content.clear();
    const QString name = QString::fromStdString(path);
    const QFileInfo info(name);
    if (!info.exists()) return ReadResult::Missing;
    if (!info.isFile()) {
        why = "Файл настроек " + path + " не является обычным файлом";
        return ReadResult::Refused;
    }
    if (static_cast<std::uint64_t>(info.size()) > kIniMaxFileSize) {
        why = "Файл настроек " + path + " больше 1 МБ";
        return ReadResult::Refused;
    }
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) return ReadResult::Missing;
    const QByteArray bytes = file.read(static_cast<qint64>(kIniMaxFileSize));
    content = SettingsFromWindowsFile(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return ReadResult::Read;
}

// What a save keeps of the file it replaces: nothing on Windows (the new
// file takes its folder's permissions).
struct Kept {};

// Whether `target` exists; false into `replaceable` when it does but may not
// be replaced: not a regular file, or read-only.
bool Examine(const QString& target, bool& replaceable, Kept&)
{
    const QFileInfo info(target);
    replaceable = !info.exists() || (info.isFile() && info.isWritable());
    return info.exists();
}

// The written temporary file, on its way to the disk before it replaces the
// target.
bool Settle(QTemporaryFile& temp, bool, const Kept&, bool) { return temp.flush(); }

bool ProcessAlive(qint64 pid)
{
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process) return false;
    const bool alive = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return alive;
}

void KeepSecret(const QString&) {}

bool Replace(const QString& temp, const QString& target)
{
    const std::wstring from = QDir::toNativeSeparators(temp).toStdWString();
    const std::wstring to = QDir::toNativeSeparators(target).toStdWString();
    return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
#else
std::string NativePath(const QString& path) { return path.toLocal8Bit().toStdString(); }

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

struct Kept {
    mode_t mode = 0;
};

bool Examine(const QString& target, bool& replaceable, Kept& kept)
{
    const QByteArray targetBytes = target.toLocal8Bit();
    struct stat st {};
    const bool exists = ::stat(targetBytes.constData(), &st) == 0;
    kept.mode = st.st_mode;
    const mode_t writeBits = S_IWUSR | S_IWGRP | S_IWOTH;
    // A read-only file stays read-only even for root.
    replaceable = !exists || (S_ISREG(st.st_mode) && (st.st_mode & writeBits) != 0 &&
                              ::access(targetBytes.constData(), W_OK) == 0);
    return exists;
}

bool Settle(QTemporaryFile& temp, bool exists, const Kept& kept, bool secret)
{
    if (!temp.flush() || ::fsync(temp.handle()) != 0) return false;
    if (secret) return ::fchmod(temp.handle(), (exists ? kept.mode & 07777 : 0666) & kSecretMode) == 0;
    if (exists) return ::fchmod(temp.handle(), kept.mode & 07777) == 0;
    // A new file gets the permissions any new file of the operator gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return ::fchmod(temp.handle(), 0666 & ~mask) == 0;
}

bool Replace(const QString& temp, const QString& target)
{
    return std::rename(QFile::encodeName(temp).constData(), target.toLocal8Bit().constData()) == 0;
}

bool ProcessAlive(qint64 pid)
{
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Takes away what group and others may do with a file that holds a secret.
void KeepSecret(const QString& target)
{
    const QByteArray path = target.toLocal8Bit();
    struct stat st {};
    if (::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
        ::chmod(path.constData(), st.st_mode & 07777 & kSecretMode);
}
#endif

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
    const QString infix = QRegularExpression::escape(QLatin1String(kTempInfix));
    const QRegularExpression ours(QStringLiteral("^%1%2(\\d{1,10})-[A-Za-z0-9]{6}$").arg(name, infix));
    const QRegularExpression older(QStringLiteral("^%1(\\.tmp\\d{1,6}|%2[A-Za-z0-9]{6})$").arg(name, infix));
    const QDateTime settled = QDateTime::currentDateTimeUtc().addSecs(-kLitterAgeSeconds);
    const QDir dir = target.absoluteDir();
    const auto entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (entry.absoluteFilePath() == ownTemp || entry.isSymLink()) continue;
        const auto match = ours.match(entry.fileName());
        // A save of a process that is gone will never finish; one of a
        // running process may be under way, unless it is too old for that.
        const bool orphan = match.hasMatch() && !ProcessAlive(match.captured(1).toLongLong());
        const bool stale = (match.hasMatch() || older.match(entry.fileName()).hasMatch()) &&
                           entry.lastModified().toUTC() <= settled;
        if (orphan || stale) QFile::remove(entry.absoluteFilePath());
    }
}

}  // namespace

bool IniFile::HoldsSecret(const IniText& text) const
{
    for (const Key& k : secretKeys_)
        if (!text.ReadString(k.section, k.key, "").empty()) return true;
    return false;
}

void IniFile::Tidy()
{
    const QString target = ResolveLinks(QString::fromStdString(path_));
    RemoveLitter(QFileInfo(target), {});
    try {
        if (HoldsSecret(Contents())) KeepSecret(target);
    } catch (const std::exception&) {
        // A file that cannot be read is told by whoever reads it next.
    }
}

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
    bool replaceable = false;
    Kept kept;
    const bool exists = Examine(target, replaceable, kept);
    std::string content;
    if (exists) {
        if (!replaceable) throw failure;
        std::string why;
        if (ReadSettingsFile(NativePath(target), content, why) != ReadResult::Read) throw failure;
    }
    IniText text(content);
    edit(text);
#ifdef Q_OS_WIN
    const std::string updated = SettingsToWindowsFile(text.Content());
#else
    const std::string& updated = text.Content();
#endif

    const QFileInfo targetInfo(target);
    QString written;
    {
        QTemporaryFile temp(targetInfo.absoluteFilePath() + QLatin1String(kTempInfix) +
                            QString::number(QCoreApplication::applicationPid()) + QStringLiteral("-XXXXXX"));
        if (!temp.open()) throw failure;
        RemoveLitter(targetInfo, QFileInfo(temp.fileName()).absoluteFilePath());
        if (temp.write(updated.data(), static_cast<qint64>(updated.size())) != static_cast<qint64>(updated.size()) ||
            !Settle(temp, exists, kept, HoldsSecret(text)))
            throw failure;
        temp.setAutoRemove(false);
        written = temp.fileName();
    }
    // The temporary file is closed for good here: Windows does not rename a
    // file that is still open.
    if (!Replace(written, target)) {
        QFile::remove(written);
        throw failure;
    }
}

}  // namespace virelo
