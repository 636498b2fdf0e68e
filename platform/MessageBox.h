#pragma once

#include <QString>

#include <exception>
#include <string>

class QWidget;

namespace virelo {

// The application's title, the caption of its message boxes.
QString ApplicationTitle();

// Shows an error as the program reports every error: stop icon, OK, the
// application's title, the text with a full stop added after a character
// that sorts after '.'. The text is shown as plain text, never as markup:
// it may hold what a settings file or a device said.
// A hint for the operator, when given, stands below the text.
void ShowErrorBox(QWidget* parent, const std::string& message, const std::string& hint = {});

// What to do about an error, where there is something particular to say
// (a serial port's "Error: 13": the dialout group; a logbook listener that
// could not bind); empty otherwise.
std::string HintFor(const std::exception& error);

// For a failure that carries no text: it is written to the log, and the box
// says that an unknown error happened.
void ShowUnknownErrorBox(QWidget* parent);

// The same box with a second button to quit without saving; true when the
// operator chose to quit.
bool ShowErrorBoxOfferingQuit(QWidget* parent, const std::string& message);

// The start-up box of a saved serial port that would not open: OK ends the
// program as every start-up error does; a second button, «Запустить без
// порта», returns true and the program starts as with --no-port.
bool ShowPortErrorBoxOfferingStart(QWidget* parent, const std::string& message, const std::string& hint);

// What the start-up box of a serial port adds below the port's own hint.
inline constexpr const char* kStartWithoutPortHint =
    "«Запустить без порта» откроет программу, не открывая этот порт (его имя сохранится); "
    "порт выбирают потом в окне «Настройки → Связь».";

}  // namespace virelo
