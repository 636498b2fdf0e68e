#pragma once

#include <QString>
#include <string>

class QWidget;

namespace virelo {

// The application's title, the caption of its message boxes.
QString ApplicationTitle();

// Shows an error as the program reports every error: stop icon, OK, the
// application's title, the text with a full stop added after a character
// that sorts after '.'.
void ShowErrorBox(QWidget* parent, const std::string& message);

// The same box with a second button to quit without saving; true when the
// operator chose to quit.
bool ShowErrorBoxOfferingQuit(QWidget* parent, const std::string& message);

}  // namespace virelo
