#pragma once

namespace virelo {

// Loads Qt's own Russian texts (the buttons of message boxes, the file
// dialog), whatever the desktop's language: the program's own texts are
// Russian, so its dialogs should be too. They come from Debian's
// qt6-translations-l10n, or from translations/ beside the program (the
// Windows build). False when none is found; Qt then speaks English.
bool InstallQtTranslation();

}  // namespace virelo
