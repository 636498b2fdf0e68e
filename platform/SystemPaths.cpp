#include "platform/SystemPaths.h"

#include <QCoreApplication>
#include <QSerialPortInfo>

#include <algorithm>
#include <filesystem>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace virelo {

std::string ExecutableDirectory()
{
    std::filesystem::path exe;
#if defined(Q_OS_WIN)
    wchar_t buffer[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
    exe = std::filesystem::path(std::wstring(buffer, n));
#elif defined(Q_OS_LINUX)
    std::error_code ec;
    exe = std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
    if (exe.empty() && QCoreApplication::instance())
        exe = QCoreApplication::applicationFilePath().toStdString();
    std::string dir = exe.parent_path().string();
    if (dir.empty() || dir.back() != std::filesystem::path::preferred_separator)
        dir += static_cast<char>(std::filesystem::path::preferred_separator);
    return dir;
}

void SortPortNames(QStringList& names)
{
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
}

QStringList EnumComPorts()
{
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) names << info.portName();
    SortPortNames(names);
    return names;
}

}  // namespace virelo
