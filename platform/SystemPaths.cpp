/*
 * Works out where the program lives, where its settings file belongs, and where its shipped files
 * are, and lists the serial ports to offer. SettingsFilePath gathers facts about the process (its
 * folder, whether that folder can be written, the environment, the home folder) and hands them to
 * ChooseSettingsFile or ChooseWindowsSettingsFile, which apply the rule alone.
 * PrepareSettingsFolder then creates the chosen folder and calls CopyShippedDefaults, which walks
 * DataDirectories in order. Paths travel as UTF-8 strings and become filesystem paths only through
 * PathOf and TextOf. EnumComPorts feeds ListComPorts, which ends with SortPortNames.
 */
#include "platform/SystemPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSerialPortInfo>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace virelo {

namespace {

// '/' on Linux and '\\' on Windows; std::filesystem gives a wide character there, which the cast
// narrows.
constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);

std::string WithSeparator(std::string dir)
{
    // An empty string becomes the bare separator, so "" gives "/" and "/opt/v" gives "/opt/v/".
    if (dir.empty() || dir.back() != kSeparator) dir += kSeparator;
    return dir;
}

// Folders that belong to the system's package manager: a program found there
// is an installed one, and per-user settings must not land beside it.
bool IsSystemProgramFolder(const std::string& exeDir)
{
    // Whole strings are compared, so a subfolder such as "/usr/bin/tools/" is not a match, and
    // exeDir must carry its final separator as ExecutableDirectory gives it.
    static const char* const kFolders[] = {"/usr/bin/", "/usr/local/bin/", "/bin/", "/usr/games/", "/usr/sbin/"};
    for (const char* folder : kFolders)
        if (exeDir == folder) return true;
    return false;
}

std::string EnvironmentValue(const char* name)
{
#ifdef Q_OS_WIN
    // Windows keeps its environment in UTF-16; std::getenv would give the
    // ANSI code page's bytes.
    return qEnvironmentVariable(name).toStdString();
#else
    const char* value = std::getenv(name);
    // An unset variable and one set to empty text both come back as "", and callers treat them
    // alike.
    return value ? std::string(value) : std::string();
#endif
}

// Paths are UTF-8 text throughout the program; Windows' own are UTF-16.
#ifdef Q_OS_WIN
std::filesystem::path PathOf(const std::string& utf8) { return QString::fromStdString(utf8).toStdWString(); }
std::string TextOf(const std::filesystem::path& path) { return QString::fromStdWString(path.wstring()).toStdString(); }
#else
std::filesystem::path PathOf(const std::string& utf8) { return utf8; }
std::string TextOf(const std::filesystem::path& path) { return path.string(); }
#endif

// Windows has no folder of shipped files apart from the program's own: an
// installed program's options.ini beside it is the installation's defaults
// (the folder cannot be written, so the settings live in %APPDATA%).
#ifdef Q_OS_WIN
constexpr bool kDefaultsBesideProgram = true;
#else
constexpr bool kDefaultsBesideProgram = false;
#endif

}  // namespace

std::string ExecutableDirectory()
{
    std::filesystem::path exe;
#if defined(Q_OS_WIN)
    wchar_t buffer[MAX_PATH * 4];
    // n is the number of characters written, so the wstring holds the path without any unused tail
    // of the buffer.
    const DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
    exe = std::filesystem::path(std::wstring(buffer, n));
#elif defined(Q_OS_LINUX)
    std::error_code ec;
    // On failure ec is set and exe stays empty; on platforms other than Windows and Linux exe is
    // always empty here.
    exe = std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
    // Without an application object exe stays empty, its parent is empty, and the result is the
    // bare separator.
    if (exe.empty() && QCoreApplication::instance())
        exe = QCoreApplication::applicationFilePath().toStdString();
    return WithSeparator(TextOf(exe.parent_path()));
}

std::string ChooseSettingsFile(const std::string& exeDir, bool exeDirWritable, const std::string& xdgConfigHome,
                               const std::string& home)
{
    const std::string beside = exeDir + "options.ini";
    // A writable /usr/bin/ (running as root) still goes to the user folder: exeDir "/usr/bin/",
    // XDG_CONFIG_HOME unset and home "/home/a" give "/home/a/.config/virelo/options.ini".
    if (exeDirWritable && !IsSystemProgramFolder(exeDir)) return beside;
    std::string configHome;
    // A relative XDG_CONFIG_HOME such as "cfg" is passed over in favour of the home folder.
    if (!xdgConfigHome.empty() && xdgConfigHome.front() == '/')
        configHome = WithSeparator(xdgConfigHome);
    else if (!home.empty())
        configHome = WithSeparator(home) + ".config/";
    else
        return beside;
    return configHome + "virelo/options.ini";
}

std::string ChooseWindowsSettingsFile(const std::string& exeDir, bool exeDirWritable, const std::string& appData)
{
    const std::string beside = exeDir + "options.ini";
    if (exeDirWritable || appData.empty()) return beside;
    std::string folder = appData;
    // folder.back() is reached only with text present, since an empty appData returned above.
    if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
    return folder + "Virelo\\options.ini";
}

bool DirectoryIsWritable(const std::string& dir)
{
#ifdef Q_OS_WIN
    // Access rights on Windows are more than a bit: a file made and dropped
    // at once tells.
    const std::wstring probe =
        PathOf(dir + "virelo-" + std::to_string(::GetCurrentProcessId()) + ".probe").wstring();
    // CREATE_NEW fails when the probe already exists, and FILE_FLAG_DELETE_ON_CLOSE removes it at
    // CloseHandle; the process id keeps two running copies from probing the same name.
    const HANDLE file = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    return true;
#else
    // Creating a file in a directory needs both write and search permission on it.
    return ::access(dir.c_str(), W_OK | X_OK) == 0;
#endif
}

std::string SettingsFilePath()
{
    const std::string exeDir = ExecutableDirectory();
#ifdef Q_OS_WIN
    return ChooseWindowsSettingsFile(exeDir, DirectoryIsWritable(exeDir), EnvironmentValue("APPDATA"));
#else
    std::string home = EnvironmentValue("HOME");
    if (home.empty())
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    return ChooseSettingsFile(exeDir, DirectoryIsWritable(exeDir), EnvironmentValue("XDG_CONFIG_HOME"), home);
#endif
}

void PrepareSettingsFolder(const std::string& settings)
{
    namespace fs = std::filesystem;
    const fs::path folder = PathOf(settings).parent_path();
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        fs::create_directories(folder, ec);
        // Only the last folder gets mode 0700; intermediate folders created on the way, such as
        // ~/.config, keep the default mode, and an existing folder is left as it is.
        if (!ec) fs::permissions(folder, fs::perms::owner_all, ec);
    }
    CopyShippedDefaults(settings, ExecutableDirectory());
}

bool CopyShippedDefaults(const std::string& settingsFile, const std::string& exeDir)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path settings = PathOf(settingsFile);
    // symlink_status makes a dangling symlink count as an existing file, so nothing is written
    // through it.
    if (settingsFile == exeDir + "options.ini" || fs::exists(fs::symlink_status(settings, ec))) return false;
    for (const std::string& dir : DataDirectories(exeDir)) {
        // On Linux the program's own folder is skipped, so an options.ini in a build folder never
        // becomes another location's defaults.
        if (dir == exeDir && !kDefaultsBesideProgram) continue;
        const fs::path defaults = PathOf(dir + "options.ini");
        if (!fs::is_regular_file(defaults, ec)) continue;
        // copy_options::none fails when the destination exists; a failed copy ends the search
        // without trying the later folders.
        if (!fs::copy_file(defaults, settings, fs::copy_options::none, ec)) return false;
        fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write, ec);
        return true;
    }
    return false;
}

std::vector<std::string> DataDirectories(const std::string& exeDir)
{
    namespace fs = std::filesystem;
    std::vector<std::string> dirs{exeDir};
#ifndef Q_OS_WIN
    // parent_path drops the trailing separator: "/opt/v/bin/" gives "/opt/v/bin", whose share
    // folder is "/opt/v/share/virelo/".
    const fs::path bin = fs::path(exeDir).parent_path();
    if (bin.filename() == "bin")
        dirs.push_back(WithSeparator((bin.parent_path() / "share" / "virelo").string()));
    const std::string system = "/usr/share/virelo/";
    // For a program in /usr/bin/ the prefix rule already produced "/usr/share/virelo/", so it is
    // not listed twice.
    if (std::find(dirs.begin(), dirs.end(), system) == dirs.end()) dirs.push_back(system);
#endif
    return dirs;
}

std::string DataFilePath(const std::string& name)
{
    const std::string exeDir = ExecutableDirectory();
    for (const std::string& dir : DataDirectories(exeDir)) {
        std::error_code ec;
        // A filesystem error counts as the file not being there.
        if (std::filesystem::is_regular_file(PathOf(dir + name), ec)) return dir + name;
    }
    // The fallback path need not exist; opening it reports the error.
    return exeDir + name;
}

std::optional<bool> PdfViewerKnown()
{
#ifdef _WIN32
    return std::nullopt;
#else
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("application/pdf")});
    // xdg-mime missing or failing to start within 2 s gives no answer; a run longer than 3 s is
    // killed and reaped for up to 1 s.
    if (!query.waitForStarted(2000)) return std::nullopt;
    if (!query.waitForFinished(3000)) {
        query.kill();
        query.waitForFinished(1000);
        return std::nullopt;
    }
    // The exit code is ignored; any non-blank output means a default application is named.
    return !query.readAllStandardOutput().trimmed().isEmpty();
#endif
}

void SortPortNames(QStringList& names)
{
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        // Plain text order, so "COM10" sorts before "COM2" because '1' comes before '2'; names
        // equal except for case have no fixed order.
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
}

QString TypedPortExample()
{
#ifdef Q_OS_WIN
    return QStringLiteral("COM3");
#else
    return QStringLiteral("/dev/ttyUSB0");
#endif
}

QString TypedPortAdvice()
{
#ifdef Q_OS_WIN
    return QStringLiteral("имя (например, COM5)");
#else
    return QStringLiteral("путь (например, постоянное имя из /dev/serial/by-id/)");
#endif
}

QString FallbackSettingsText()
{
#ifdef Q_OS_WIN
    return QStringLiteral("%APPDATA%\\Virelo\\options.ini");
#else
    return QStringLiteral("$XDG_CONFIG_HOME/virelo/options.ini\n(~/.config/virelo/options.ini)");
#endif
}

QStringList EnumComPorts()
{
    // A folder that does not exist (always on Windows) adds no names.
    return ListComPorts(QStringLiteral("/dev/serial/by-id"));
}

QStringList ListComPorts(const QString& stableNamesDir)
{
    QStringList names;
    // The names both the built-in protocol and Hamlib open: COM3 on Windows,
    // the device's path elsewhere.
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
#ifdef Q_OS_WIN
        names << info.portName();
#else
        names << info.systemLocation();
#endif
    // The stable names udev gives USB adapters survive a reboot that
    // renumbers ttyUSB devices; a saved one still names the same adapter.
    const QDir byId(stableNamesDir);
    // QDir::System is needed because the by-id entries resolve to device nodes, which QDir::Files
    // alone leaves out.
    for (const QFileInfo& entry : byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        names << entry.absoluteFilePath();
    SortPortNames(names);
    return names;
}

}  // namespace virelo
