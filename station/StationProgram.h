#pragma once

#include <string>

namespace virelo {

// `virelo --station`: the station without any window or display, its
// settings in `settingsPath`. What the desktop would show goes to standard
// error with the time (the journal under systemd); nothing ever waits for an
// operator. A second process on the same settings file is refused (exit 1),
// as is a settings file that cannot be read; SIGTERM, SIGINT and SIGHUP end
// it with everything kept (the settings are written as they change). Needs a
// QCoreApplication; returns the exit code.
int RunStation(const std::string& settingsPath);

}  // namespace virelo
