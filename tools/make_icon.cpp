// Writes the program's icon as a PNG.
//
//   make_icon OUTPUT.png [SIZE]      SIZE x SIZE pixels, 128 unless given

#include "ui/Artwork.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int size = argc == 3 ? std::atoi(argv[2]) : 128;
    if (argc < 2 || argc > 3 || size < 16 || size > 1024) {
        std::fprintf(stderr, "usage: make_icon OUTPUT.png [SIZE]\n");
        return 2;
    }
    return virelo::AppIcon(size).save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
