#pragma once

#include <QStringList>
#include <optional>
#include <string>
#include <vector>

namespace virelo {

// Directory of the running executable, with its final separator, found from
// the executable's own path (not the working directory). Works before the
// application object exists.
std::string ExecutableDirectory();

// Where options.ini lives. Beside the executable while that folder can be
// written (a portable folder, the build tree, the demo); otherwise, and always
// for a program installed in a system folder such as /usr/bin (even when root
// could write there), in the per-user configuration folder
// $XDG_CONFIG_HOME/virelo/, where XDG_CONFIG_HOME defaults to ~/.config and
// is ignored unless absolute. Without any home folder it stays beside the
// executable (and saving then fails with the usual error).
//
// The rule alone, over the facts it needs, so that it can be checked with any
// paths: exeDir ends with a separator; xdgConfigHome and home may be empty.
std::string ChooseSettingsFile(const std::string& exeDir, bool exeDirWritable, const std::string& xdgConfigHome,
                               const std::string& home);

// On Windows: beside the executable while that folder can be written (the
// unpacked zip), otherwise (a program installed under Program Files)
// %APPDATA%\Virelo\options.ini; beside it when APPDATA is unset.
std::string ChooseWindowsSettingsFile(const std::string& exeDir, bool exeDirWritable, const std::string& appData);

// The rule over this process: its executable, its environment and the user's
// home folder from the password database when HOME is unset (on Windows the
// Windows rule over APPDATA).
std::string SettingsFilePath();

// Creates the folder of `settings` (mode 0700, as a configuration
// folder should be) when it is missing, so that the first save succeeds, and
// gives a user who has no settings file yet the installation's defaults
// (CopyShippedDefaults). Failures are left for the save to report.
void PrepareSettingsFolder(const std::string& settings = SettingsFilePath());

// An installed program ships default settings (share/virelo/options.ini,
// naming the shipped map), so that its first start shows the main window.
// They are copied to `settingsFile` only when that is not beside the
// program (a build folder or a portable folder keeps its own first start)
// and does not exist yet: a user's own file always wins. True when copied.
// On Windows the defaults lie beside the installed program itself.
bool CopyShippedDefaults(const std::string& settingsFile, const std::string& exeDir);

// True when files can be created in `dir` by this process.
bool DirectoryIsWritable(const std::string& dir);

// Folders searched for the files shipped with the program (the guide
// read.pdf, the default map), in order: beside the executable, the share
// folder of its installation prefix (<prefix>/bin/ -> <prefix>/share/virelo/),
// and the system-wide /usr/share/virelo/. Each ends with a separator. On
// Windows the folder of the executable alone.
std::vector<std::string> DataDirectories(const std::string& exeDir);

// The first of DataDirectories(ExecutableDirectory()) holding `name`, joined
// with it; when none does, the path beside the executable.
std::string DataFilePath(const std::string& name);

// Whether the desktop has a program for PDF files (then xdg-open shows one):
// false when it names none, nothing when it cannot be asked (Windows says
// so when opening fails; xdg-open starts, and so "succeeds", even when
// nothing will show the file).
std::optional<bool> PdfViewerKnown();

// Names of the serial ports present, as ComPort::SetPort and Hamlib accept
// them (COM3 on Windows, /dev/ttyUSB0 elsewhere), sorted as case-insensitive
// text (COM10 before COM2), with the stable /dev/serial/by-id names where the
// system has them. Both the connection window and the controller window
// offer these.
QStringList EnumComPorts();

// The same, with the stable names found in `stableNamesDir` (full paths,
// /dev/serial/by-id/... on Linux) listed as well.
QStringList ListComPorts(const QString& stableNamesDir);

// Sorts port names the way the port chooser lists them.
void SortPortNames(QStringList& names);

// How the operator names a port the list does not show, for the windows'
// hints: a path on Linux ("/dev/ttyUSB0"; the stable names in
// /dev/serial/by-id/), COMn on Windows.
QString TypedPortExample();
// The words after "впишите": "путь (например, постоянное имя из
// /dev/serial/by-id/)" on Linux, "имя (например, COM5)" on Windows.
QString TypedPortAdvice();

// Where the settings go when the program's folder cannot be written, as the
// help text names it.
QString FallbackSettingsText();

}  // namespace virelo
