#pragma once

#include <QStringList>
#include <string>

namespace virelo {

// Directory of the running executable, with its final separator, found from
// the executable's own path (not the working directory). Works before the
// application object exists.
std::string ExecutableDirectory();

// Names of the serial ports present, as ComPort::SetPort accepts them, sorted
// as case-insensitive text (COM10 before COM2).
QStringList EnumComPorts();

// Sorts port names the way the port chooser lists them.
void SortPortNames(QStringList& names);

}  // namespace virelo
