// Writes the program's icon as a PNG, or as a Windows icon.
//
//   make_icon OUTPUT.png [SIZE]      SIZE x SIZE pixels, 128 unless given
//   make_icon OUTPUT.ico             16 to 256 pixels in one file (virelo.exe's)

#include "ui/Artwork.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QList>

#include <cstdio>
#include <cstdlib>

namespace {

// A Windows icon file whose images are PNGs, as Windows reads them since
// Vista: a directory of sizes, then the images.
bool WriteWindowsIcon(const QString& path)
{
    const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
    QList<QByteArray> images;
    for (const int size : sizes) {
        QByteArray png;
        QBuffer buffer(&png);
        if (!buffer.open(QIODevice::WriteOnly) || !virelo::AppIcon(size).save(&buffer, "PNG")) return false;
        images << png;
    }
    QByteArray ico;
    const auto u16 = [&ico](quint32 v) {
        ico.append(static_cast<char>(v & 0xff));
        ico.append(static_cast<char>((v >> 8) & 0xff));
    };
    const auto u32 = [&u16](quint32 v) {
        u16(v & 0xffff);
        u16(v >> 16);
    };
    u16(0);  // reserved
    u16(1);  // an icon
    u16(static_cast<quint32>(images.size()));
    quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
    for (qsizetype i = 0; i < images.size(); ++i) {
        const int size = sizes[i];
        ico.append(static_cast<char>(size == 256 ? 0 : size));  // 0 stands for 256
        ico.append(static_cast<char>(size == 256 ? 0 : size));
        ico.append('\0');  // no palette
        ico.append('\0');
        u16(1);   // colour planes
        u16(32);  // bits per pixel
        u32(static_cast<quint32>(images[i].size()));
        u32(offset);
        offset += static_cast<quint32>(images[i].size());
    }
    for (const QByteArray& png : images) ico += png;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(ico) == ico.size();
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int size = argc == 3 ? std::atoi(argv[2]) : 128;
    if (argc < 2 || argc > 3 || size < 16 || size > 1024) {
        std::fprintf(stderr, "usage: make_icon OUTPUT.png [SIZE] | make_icon OUTPUT.ico\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    if (output.endsWith(QStringLiteral(".ico")) && argc == 2) return WriteWindowsIcon(output) ? 0 : 1;
    return virelo::AppIcon(size).save(output, "PNG") ? 0 : 1;
}
