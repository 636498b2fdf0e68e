// Writes the program's icon as a PNG.
//
//   make_icon OUTPUT.png

#include "ui/Artwork.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icon OUTPUT.png\n");
        return 2;
    }
    return virelo::AppIcon(128).save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
