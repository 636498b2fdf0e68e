/*
 * Tests that LoadBitmapFile opens only regular files. A small BMP written to disk loads with width
 * 3 and fills the FileStamp with the file's size. An empty path, a missing file, a directory,
 * /dev/null, a FIFO and a link to /dev/zero each raise a File error. The message is "Cannot open
 * file " followed by the path exactly as given.
 */
#include "platform/MapFile.h"

#include "core/error.h"
#include "tests/support/bmp_writer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace virelo {
namespace {

using testing_support::MakeBmp;

TEST(LoadBitmapFile, OnlyRegularFilesOpen)
{
    namespace fs = std::filesystem;
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const fs::path dir = scratch.path().toStdString();
    // A directory named like a bitmap file, which must still be refused.
    fs::create_directories(dir / "sub.bmp");
    const std::string file = (dir / "m.bmp").string();
    std::ofstream(file, std::ios::binary) << MakeBmp(3, 2, 8, false, [](int x, int) { return x; });

    FileStamp stamp;
    const Picture pic = LoadBitmapFile(file, 400, 400, &stamp);
    EXPECT_EQ(pic.width, 3);
    // The stamp's size must match the file on disk.
    EXPECT_EQ(stamp.size, fs::file_size(file));

    ASSERT_EQ(::mkfifo((dir / "pipe.bmp").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.bmp");
    // Each path goes through the same check, and the message carries the path unchanged.
    for (const std::string& path : {std::string(), (dir / "missing.bmp").string(), (dir / "sub.bmp").string(),
                                    std::string("/dev/null"), (dir / "pipe.bmp").string(),
                                    (dir / "zero.bmp").string()}) {
        try {
            LoadBitmapFile(path, 400, 400);
            ADD_FAILURE() << path;
        } catch (const Error& e) {
            EXPECT_EQ(e.Kind(), ErrorKind::File);
            EXPECT_EQ(std::string(e.what()), "Cannot open file " + path);
        }
    }
}

}  // namespace
}  // namespace virelo
