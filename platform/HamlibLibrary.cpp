#include "platform/HamlibLibrary.h"

#include "core/library_image.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <atomic>
#include <limits>
#include <mutex>
#include <optional>

#ifdef _WIN32
#include <QStringList>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#include <signal.h>

#include <cerrno>
#endif

namespace virelo {

namespace {

#ifdef _WIN32
// The DLL of Hamlib's own Windows builds (hamlib-w64), found beside the
// program, on PATH or in the bin folder of a Hamlib installed under
// Program Files.
constexpr const char* kSystemLibrary = "libhamlib-4.dll";

void* OpenLibrary(const std::string& library, std::string& problem)
{
    const auto open = [](const QString& path) {
        // Hamlib's own DLLs (libusb, the compiler's runtime) lie beside it.
        return static_cast<void*>(::LoadLibraryExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                                                   nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    };
    const QString name = QString::fromStdString(library);
    if (library != kSystemLibrary) {
        if (void* handle = open(name)) return handle;
    } else {
        if (void* handle = static_cast<void*>(::LoadLibraryW(L"libhamlib-4.dll"))) return handle;
        // Hamlib's installer puts it in C:\Program Files\hamlib-w64-<version>\bin; the
        // newest version there wins.
        const QString programFiles = qEnvironmentVariable("ProgramW6432", qEnvironmentVariable("ProgramFiles"));
        QStringList installs;
        if (!programFiles.isEmpty())
            installs = QDir(programFiles).entryList({QStringLiteral("hamlib-w64-*")}, QDir::Dirs, QDir::Name | QDir::Reversed);
        for (const QString& install : installs)
            if (void* handle = open(programFiles + QStringLiteral("/") + install + QStringLiteral("/bin/libhamlib-4.dll")))
                return handle;
    }
    problem = "Hamlib не найден (" + library +
              "). Установите Hamlib для Windows (64-битный архив hamlib-w64 со страницы выпусков Hamlib) в "
              "C:\\Program Files\\ или укажите его папку bin в поле «Библиотека Hamlib»";
    return nullptr;
}

void* Symbol(void* handle, const char* name)
{
    // Through void (*)(), the one function type every other converts from
    // without a warning.
    const auto function = reinterpret_cast<void (*)()>(::GetProcAddress(static_cast<HMODULE>(handle), name));
    return reinterpret_cast<void*>(function);
}
#else
// The shared object Debian's libhamlib4 installs.
constexpr const char* kSystemLibrary = "libhamlib.so.4";

void* OpenLibrary(const std::string& library, std::string& problem)
{
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        problem = std::string("Hamlib не загружается (") + (why ? why : library) + ")";
    }
    return handle;
}

void* Symbol(void* handle, const char* name) { return ::dlsym(handle, name); }
#endif

struct Api {
    void (*rig_set_debug)(enum rig_debug_level_e) = nullptr;
    const char* (*rigerror)(int) = nullptr;
    const char* (*rigerror2)(int) = nullptr;  // Hamlib 4.5 and later
    ROT* (*rot_init)(rot_model_t) = nullptr;
    int (*rot_cleanup)(ROT*) = nullptr;
    int (*rot_open)(ROT*) = nullptr;
    int (*rot_close)(ROT*) = nullptr;
    token_t (*rot_token_lookup)(ROT*, const char*) = nullptr;
    int (*rot_set_conf)(ROT*, token_t, const char*) = nullptr;
    int (*rot_get_conf)(ROT*, token_t, char*) = nullptr;
    int (*rot_get_conf2)(ROT*, token_t, char*, int) = nullptr;  // Hamlib 4.5 and later
    int (*rot_set_position)(ROT*, azimuth_t, elevation_t) = nullptr;
    int (*rot_get_position)(ROT*, azimuth_t*, elevation_t*) = nullptr;
    int (*rot_stop)(ROT*) = nullptr;
    int (*rot_park)(ROT*) = nullptr;
    const struct rot_caps* (*rot_get_caps)(rot_model_t) = nullptr;
    int (*rot_load_all_backends)() = nullptr;
    int (*rot_list_foreach)(int (*)(const struct rot_caps*, void*), void*) = nullptr;
    const char* const* version2 = nullptr;  // the variable hamlib_version2
};

// Loading is tried again when the operator names another library after a
// failed attempt; once loaded, the library stays for the program's life
// (rotators hold handles it made).
std::mutex gLoadMutex;
std::string gPath = kSystemLibrary;  // what to load
std::string gTried;                  // what the last failed attempt loaded
std::string gProblem;                // and why it failed
Api gApi;
std::atomic<const Api*> gLoaded{nullptr};

template <class F>
bool Bind(void* handle, F& slot, const char* name)
{
    slot = reinterpret_cast<F>(Symbol(handle, name));
    return slot != nullptr;
}

// A folder names the library's usual file in it.
std::string LibraryFile(const std::string& path)
{
    const QString name = QString::fromStdString(path);
    if (!QFileInfo(name).isDir()) return path;
    return QDir(name).filePath(QString::fromLatin1(kSystemLibrary)).toStdString();
}

// A path with a folder in it names a file; a bare name is the loader's own search.
bool NamesAFile(const std::string& library)
{
#ifdef _WIN32
    return library.find_first_of("/\\:") != std::string::npos;
#else
    return library.find('/') != std::string::npos;
#endif
}

// What keeps the file from being loaded; nothing when it may be. Only a
// regular file is ever opened: a pipe would hold the opening thread (the
// window's, at start) until something wrote to it.
std::optional<std::string> FileProblem(const std::string& library)
{
    const QFileInfo info(QString::fromStdString(library));
    if (!info.exists()) return "не найден";
    if (info.isDir()) return "— это папка";
    if (!info.isFile()) return "не обычный файл, а канал или устройство";
    if (!info.isReadable()) return "не читается: нет права на чтение";
    QFile file(info.absoluteFilePath());
    if (!file.open(QIODevice::ReadOnly)) return "не открывается (" + file.errorString().toStdString() + ")";
    return LibraryFileProblem(static_cast<std::uint64_t>(file.size()),
                              [&file](std::uint64_t offset, std::size_t count) -> std::string {
                                  if (offset > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()) ||
                                      !file.seek(static_cast<qint64>(offset)))
                                      return {};
                                  const QByteArray bytes = file.read(static_cast<qint64>(count));
                                  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
                              });
}

// The load marker: which library is being loaded, as its file is now (a
// changed file is tried again), and by which process.
std::string gMarker;

std::string LoadIdentity(const std::string& library)
{
    std::string identity = "loading " + library + "\n";
    const QFileInfo info(QString::fromStdString(library));
    if (NamesAFile(library) && info.isFile())
        identity += "size " + std::to_string(info.size()) + "\nmodified " +
                    std::to_string(info.lastModified().toMSecsSinceEpoch()) + "\n";
    return identity;
}

bool OtherProcessAlive(qint64 pid)
{
    if (pid <= 0 || pid == QCoreApplication::applicationPid()) return false;
#ifdef _WIN32
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return false;
    DWORD code = 0;
    const bool alive = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    ::CloseHandle(process);
    return alive;
#else
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

// Whether an earlier run died while loading this very file. Another copy of
// the program that is loading it at this moment is alive, and no crash.
bool DiedLoading(const std::string& identity)
{
    if (gMarker.empty()) return false;
    const QFileInfo info(QString::fromStdString(gMarker));
    if (!info.isFile()) return false;
    QFile file(info.absoluteFilePath());
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = file.read(64 * 1024);
    if (!text.startsWith(QByteArray::fromStdString(identity))) return false;
    const qsizetype pid = text.indexOf("pid ", static_cast<qsizetype>(identity.size()));
    return pid < 0 || !OtherProcessAlive(text.mid(pid + 4).trimmed().toLongLong());
}

void MarkLoading(const std::string& identity)
{
    if (gMarker.empty()) return;
    QFile file(QString::fromStdString(gMarker));
    // A folder that takes no file leaves the load unguarded, not refused.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    file.write(QByteArray::fromStdString(identity + "pid " + std::to_string(QCoreApplication::applicationPid()) + "\n"));
}

void UnmarkLoading()
{
    if (!gMarker.empty()) QFile::remove(QString::fromStdString(gMarker));
}

// With gLoadMutex held.
void Load()
{
    const std::string library = LibraryFile(gPath);
    if (NamesAFile(library)) {
        if (const auto problem = FileProblem(library)) {
            gProblem = "Hamlib не загружается: файл " + library + " " + *problem;
            return;
        }
    }
    const std::string identity = LoadIdentity(library);
    if (DiedLoading(identity)) {
        gProblem = "Hamlib не загружен: в прошлый раз программа аварийно завершилась, загружая " + library +
                   "; файл, видимо, повреждён. Замените его или укажите библиотеку заново в окне «Контроллер» "
                   "(поле «Библиотека Hamlib»)";
        return;
    }
    MarkLoading(identity);
    void* handle = OpenLibrary(library, gProblem);
    UnmarkLoading();
    if (!handle) return;
    Api api;
    const bool complete =
        Bind(handle, api.rig_set_debug, "rig_set_debug") && Bind(handle, api.rigerror, "rigerror") &&
        Bind(handle, api.rot_init, "rot_init") && Bind(handle, api.rot_cleanup, "rot_cleanup") &&
        Bind(handle, api.rot_open, "rot_open") && Bind(handle, api.rot_close, "rot_close") &&
        Bind(handle, api.rot_token_lookup, "rot_token_lookup") && Bind(handle, api.rot_set_conf, "rot_set_conf") &&
        Bind(handle, api.rot_get_conf, "rot_get_conf") &&
        Bind(handle, api.rot_set_position, "rot_set_position") &&
        Bind(handle, api.rot_get_position, "rot_get_position") && Bind(handle, api.rot_stop, "rot_stop") &&
        Bind(handle, api.rot_park, "rot_park") && Bind(handle, api.rot_get_caps, "rot_get_caps") &&
        Bind(handle, api.rot_load_all_backends, "rot_load_all_backends") &&
        Bind(handle, api.rot_list_foreach, "rot_list_foreach");
    if (!complete) {
        gProblem = "Hamlib (" + library + ") слишком старый: нет нужных функций";
        return;
    }
    Bind(handle, api.rigerror2, "rigerror2");
    Bind(handle, api.rot_get_conf2, "rot_get_conf2");
    Bind(handle, api.version2, "hamlib_version2");
    gApi = api;
    gLoaded.store(&gApi, std::memory_order_release);
}

const Api& Loaded()
{
    if (const Api* api = gLoaded.load(std::memory_order_acquire)) return *api;
    static const Api kNone;
    std::lock_guard lock(gLoadMutex);
    if (gTried != gPath) {
        gTried = gPath;
        Load();
        // On stderr too: a station nobody watches keeps the reason in its log.
        if (!gLoaded.load(std::memory_order_acquire)) qWarning("Virelo: %s", gProblem.c_str());
    }
    const Api* api = gLoaded.load(std::memory_order_acquire);
    return api ? *api : kNone;
}

}  // namespace

bool HamlibAvailable(std::string* why)
{
    const bool ok = Loaded().rot_init != nullptr;
    if (!ok && why) {
        std::lock_guard lock(gLoadMutex);
        *why = gProblem;
    }
    return ok;
}

HamlibPathChange SetHamlibLibraryPath(const std::string& path)
{
    std::lock_guard lock(gLoadMutex);
    const std::string wanted = path.empty() ? std::string(kSystemLibrary) : path;
    if (gLoaded.load(std::memory_order_acquire)) return wanted == gPath ? HamlibPathChange::None : HamlibPathChange::AtRestart;
    if (wanted == gPath && gTried == gPath) return HamlibPathChange::None;
    gPath = wanted;
    return HamlibPathChange::Now;
}

void RetryHamlibLibrary()
{
    std::lock_guard lock(gLoadMutex);
    if (gLoaded.load(std::memory_order_acquire)) return;
    gTried.clear();
    UnmarkLoading();
}

void SetHamlibLoadMarker(const std::string& file)
{
    std::lock_guard lock(gLoadMutex);
    gMarker = file;
}

std::string HamlibLibraryInUse()
{
    if (!gLoaded.load(std::memory_order_acquire)) return {};
    std::lock_guard lock(gLoadMutex);
    return LibraryFile(gPath);
}

bool HamlibLoadedFrom(const std::string& path)
{
    if (!gLoaded.load(std::memory_order_acquire)) return false;
    std::lock_guard lock(gLoadMutex);
    return (path.empty() ? std::string(kSystemLibrary) : path) == gPath;
}

const char* HamlibSystemLibrary() { return kSystemLibrary; }

std::mutex& HamlibGlobalMutex()
{
    static std::mutex m;
    return m;
}

namespace hl {

void rig_set_debug(enum rig_debug_level_e level) { Loaded().rig_set_debug(level); }
std::string error_text(int code)
{
    const Api& api = Loaded();
    if (api.rigerror2) return api.rigerror2(code);
    const std::string text = api.rigerror(code);
    return text.substr(0, text.find('\n'));  // the first line is the error; a debug trail may follow
}
ROT* rot_init(rot_model_t model) { return Loaded().rot_init(model); }
int rot_cleanup(ROT* rot) { return Loaded().rot_cleanup(rot); }
int rot_open(ROT* rot) { return Loaded().rot_open(rot); }
int rot_close(ROT* rot) { return Loaded().rot_close(rot); }
token_t rot_token_lookup(ROT* rot, const char* name) { return Loaded().rot_token_lookup(rot, name); }
int rot_set_conf(ROT* rot, token_t token, const char* value) { return Loaded().rot_set_conf(rot, token, value); }
std::string rot_get_conf(ROT* rot, token_t token)
{
    // Hamlib writes these values with "%f"; 256 bytes hold any of them.
    char value[256] = {};
    const Api& api = Loaded();
    const int status = api.rot_get_conf2 ? api.rot_get_conf2(rot, token, value, sizeof value)
                                         : api.rot_get_conf(rot, token, value);
    value[sizeof value - 1] = '\0';
    return status == RIG_OK ? std::string(value) : std::string();
}
int rot_set_position(ROT* rot, azimuth_t azimuth, elevation_t elevation)
{
    return Loaded().rot_set_position(rot, azimuth, elevation);
}
int rot_get_position(ROT* rot, azimuth_t* azimuth, elevation_t* elevation)
{
    return Loaded().rot_get_position(rot, azimuth, elevation);
}
int rot_stop(ROT* rot) { return Loaded().rot_stop(rot); }
int rot_park(ROT* rot) { return Loaded().rot_park(rot); }
const struct rot_caps* rot_get_caps(rot_model_t model) { return Loaded().rot_get_caps(model); }
int rot_load_all_backends() { return Loaded().rot_load_all_backends(); }
int rot_list_foreach(int (*callback)(const struct rot_caps*, void*), void* data)
{
    return Loaded().rot_list_foreach(callback, data);
}

std::string version()
{
    const Api& api = Loaded();
    return api.version2 && *api.version2 ? *api.version2 : "";
}

}  // namespace hl
}  // namespace virelo
