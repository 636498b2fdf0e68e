#pragma once

namespace virelo {

// The program run: builds the main window (which runs the start-up
// sequence), then the settings and About windows, and runs the event loop
// until the main window closes. A start-up error is shown and ends the
// program with nothing saved. Needs a QApplication. Returns 0.
int RunProgram();

// Builds the settings and About windows (Form2, Form3) where they do not
// exist yet. The program run does it just after the main window appears.
void BuildSecondaryWindows();

}  // namespace virelo
