#pragma once

#include <QFont>
#include <QImage>
#include <QPixmap>

namespace virelo {

// Fonts of the window design at their pixel sizes, with the nearest
// families present where those are missing.
QFont SansFont(int pixelSize);
QFont SerifFont(int pixelSize);

// 50 x 50 round button faces.
QPixmap StopButtonFace();
QPixmap StartButtonFace();
// 16 x 16 floppy disk of the apply button.
QPixmap FloppyIcon();
// A Yagi antenna on a lattice mast against a blue sky, 240 x 320.
QImage AntennaPicture();
// The program's icon: a compass rose with a beam.
QImage AppIcon(int size);

}  // namespace virelo
