// A prefix table the operator names: read with its date, or told why not
// (missing, not a table, too large), so that the panel can say which table
// answers a call sign.

#include "platform/CtyFile.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace virelo {
namespace {

TEST(CtyFile, ANamedTableIsReadWithItsDateOrToldWhyNot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&](const char* name, const std::string& text) {
        const std::string path = dir.filePath(QString::fromLatin1(name)).toStdString();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    };

    // The table's own date (=VERyyyymmdd) wins over the file's.
    const std::string versioned = write("cty-new.dat",
                                        "Testland:                 14:  27:  EU:   50.00:   -10.00:    -1.0:  TL:\n"
                                        "    TL,TM,=VER20241201;\n");
    CtyFileRead read = ReadCtyFile(versioned);
    ASSERT_TRUE(read.table) << read.about;
    EXPECT_EQ(read.about, "Таблица префиксов от 01.12.2024 (cty-new.dat)");
    const CtyLookup found = read.table->Lookup("TM5ABC");
    ASSERT_TRUE(found.match) << found.reason;
    EXPECT_EQ(found.match->entity.name, "Testland");

    // Without one, the file's date.
    const std::string plain = write("cty.dat",
                                    "Testland:                 14:  27:  EU:   50.00:   -10.00:    -1.0:  TL:\n"
                                    "    TL,TM;\n");
    QFile file(QString::fromStdString(plain));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2023, 5, 2), QTime(12, 0)), QFileDevice::FileModificationTime));
    file.close();
    read = ReadCtyFile(plain);
    ASSERT_TRUE(read.table) << read.about;
    EXPECT_EQ(read.about, "Таблица префиксов от 02.05.2023 (cty.dat)");

    const struct {
        std::string path;
        const char* about;
    } refused[] = {
        {dir.filePath("missing.dat").toStdString(), "Таблица префиксов недоступна: "},
        {dir.path().toStdString(), "Таблица префиксов недоступна: "},
        {write("junk.dat", "not a table at all\n"), " не прочитана: "},
        {write("huge.dat", std::string(5 * 1024 * 1024, ' ')), "Таблица префиксов недоступна: "},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.path);
        read = ReadCtyFile(r.path);
        EXPECT_FALSE(read.table);
        EXPECT_NE(read.about.find(r.about), std::string::npos) << read.about;
        EXPECT_NE(read.about.find(r.path), std::string::npos) << "the file is named: " << read.about;
    }
}

}  // namespace
}  // namespace virelo
