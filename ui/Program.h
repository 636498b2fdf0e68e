#pragma once

namespace virelo {

// The program run: builds the main window (which runs the start-up
// sequence), then the settings and About windows, and runs the event loop
// until the main window closes. A start-up error is shown and ends the
// program with nothing saved. Needs a QApplication. Returns 0.
int RunProgram();

}  // namespace virelo
