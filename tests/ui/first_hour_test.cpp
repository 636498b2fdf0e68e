// The first hour of a new operator: a way in without the saved port, what
// the window says (in Russian, with the fix) while the link is down, a device
// typed by path, help without a PDF viewer, the station's map once the
// station is placed, and Qt's own dialogs in Russian.

#include "tests/ui/window_fixture.h"

#include "core/ini.h"
#include "platform/QtTranslation.h"
#include "platform/SystemPaths.h"
#include "ui/Handlers.h"
#include "ui/Virelo_Kontroller.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QRadioButton>
#include <QSaveFile>

#include <filesystem>
#include <fstream>

namespace virelo {
namespace {

using namespace testing_support;

class FirstHourTest : public WindowTest {
protected:
    std::string map;
    void SetUp() override
    {
        WindowTest::SetUp();
        map = WriteMap("m.bmp", 400, 400, 0xFFFFFF);
    }
    void TearDown() override
    {
        StartWithoutPort = false;
        WindowTest::TearDown();
    }
    QColor LinkColour() const { return form1->Label7->palette().color(QPalette::WindowText); }
    std::string LinkWords() const { return form1->Label7->toolTip().toStdString(); }
    std::string Line() const { return form1->Label6->toolTip().toStdString(); }
    static void WriteScript(const std::filesystem::path& path, const std::string& text)
    {
        std::ofstream(path) << text;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
};

// --no-port (the desktop entry's "Запустить без порта"): the window opens in
// the usual "choose a port" state, and the saved port is kept.
TEST_F(FirstHourTest, StartingWithoutThePortKeepsItsName)
{
    WriteIni("[ComPort]\r\nComPort1=/dev/virelo-no-such-adapter\r\n[Image]\r\nImage1=" + map + "\r\n");
    StartWithoutPort = true;
    Build();  // the saved port is missing: without the option, start-up would end here
    EXPECT_EQ(Label(form1->Label1), "Выберете СОМ-порт");
    EXPECT_FALSE(form1->ComPort1->Connected());
    EXPECT_EQ(LinkColour(), QColor(Qt::gray));
    form1->close();
    EXPECT_EQ(IniReadValue(ReadIni(), "ComPort", "ComPort1", ""), "/dev/virelo-no-such-adapter");
}

// While the link is down the window says so and what to do, in the line
// under the information panel, without touching the window's own texts.
TEST_F(FirstHourTest, TheLinkIndicatorSaysWhatIsWrongAndTheFix)
{
    WriteIni("[Image]\r\nImage1=" + map + "\r\n");
    Build();
    EXPECT_EQ(LinkColour(), QColor(Qt::gray)) << "no port chosen";
    EXPECT_NE(LinkWords().find("Порт не выбран"), std::string::npos) << LinkWords();

    // A port that is not there: the usual box, with the fix below it.
    {
        MessageBoxCatcher boxes;
        TForm2::PortEnumerator = [] { return QStringList{QStringLiteral("/dev/virelo-no-such-adapter")}; };
        form2->ComComboBox1DropDown();
        form2->ComComboBox1->setCurrentIndex(0);
        RunHandler(form2.get(), [&] { form2->ComComboBox1Change(); });
        TForm2::PortEnumerator = EnumComPorts;
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], "Unable to open com port (Error: 2)");
        EXPECT_NE(boxes.hints[0].find("/dev/serial/by-id/"), std::string::npos) << boxes.hints[0];
        EXPECT_NE(boxes.hints[0].find("--no-port"), std::string::npos) << boxes.hints[0];
    }
    EXPECT_EQ(LinkColour(), QColor(Qt::red));
    EXPECT_EQ(Line(), "Порт не найден: выберите порт в «Настройки → Связь»");

    // A controller on the port: the line is free again.
    PseudoTerminal controller;
    TForm2::PortEnumerator = [&] { return QStringList{QString::fromStdString(controller.SlavePath())}; };
    form2->ComComboBox1DropDown();
    form2->ComComboBox1->setCurrentIndex(0);
    form2->ComComboBox1Change();
    TForm2::PortEnumerator = EnumComPorts;
    EXPECT_EQ(Line(), "");
    controller.Write("100\r");
    ASSERT_TRUE(WaitUntil([&] { return Label(form1->Label1) == "Азимут: 100"; }));
    EXPECT_EQ(LinkColour(), QColor(Qt::darkGreen));
    EXPECT_EQ(LinkWords(), "Связь есть");

    // Pulled: the last heading stays, the line says the link is lost.
    controller.CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return LinkColour() == QColor(Qt::red); }));
    EXPECT_NE(Line().find("Связь потеряна"), std::string::npos) << Line();
    EXPECT_EQ(Label(form1->Label1), "ReadFile function failed (Error: 5)") << "the label's own text as ever";
}

// The controller window takes a typed path for the built-in protocol too (a
// simulator's pseudo-terminal link, a by-id name), as the connection window
// takes a listed one.
TEST_F(FirstHourTest, ATypedDeviceWorksForTheBuiltInProtocol)
{
    PseudoTerminal controller;
    const auto link = scratch / "rotator";
    std::filesystem::create_symlink(controller.SlavePath(), link);
    WriteIni("[Image]\r\nImage1=" + map + "\r\n");
    Build();
    form1->N9Click();
    ASSERT_TRUE(Form4);
    EXPECT_TRUE(Form4->BuiltinChoice->isChecked());
    EXPECT_TRUE(Form4->DeviceBox->isEnabled());
    Form4->DeviceBox->setEditText(QString::fromStdString(link.string()));
    QTest::mouseClick(Form4->ApplyButton, Qt::LeftButton);
    EXPECT_TRUE(form1->ComPort1->Connected());
    EXPECT_EQ(form1->ComPort1->Port().toStdString(), link.string());
    controller.Write("045\r");
    ASSERT_TRUE(WaitUntil([&] { return Label(form1->Label1) == "Азимут: 045"; }));
    form1->close();
    EXPECT_EQ(IniReadValue(ReadIni(), "ComPort", "ComPort1", ""), link.string()) << "kept under its usual key";
    EXPECT_EQ(IniReadValue(ReadIni(), "Controller", "Device", "none"), "none") << "not a Hamlib device";
}

// Help with no guide, and with a guide but nothing to open it: the window
// says where the guide is.
TEST_F(FirstHourTest, HelpSaysWhereTheGuideIsWhenItCannotOpenIt)
{
    // Beside this test program, as beside the installed one; never the
    // system's copy, which a package test elsewhere may be removing.
    const std::string guide = ExecutableDirectory() + "read.pdf";
    if (!std::filesystem::exists(guide)) {
        QSaveFile file(QString::fromStdString(guide));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n%%EOF\n");
        ASSERT_TRUE(file.commit());
    }
    WriteIni("[Image]\r\nImage1=" + map + "\r\n");
    Build();

    // Desktops as PATH shows them: xdg-open and xdg-mime from xdg-utils,
    // stand-ins that say which program opens PDF files and note a start.
    // PATH holds the stand-ins' folder alone: /bin is /usr/bin on current
    // Debian, where the real xdg-utils and a PDF viewer may well be.
    const struct {
        const char* name;
        bool tools;
        const char* pdfProgram;
        bool opens;
    } desktops[] = {
        {"no xdg-utils", false, "", false},
        {"xdg-utils, no PDF viewer", true, "", false},
        {"a PDF viewer", true, "org.gnome.Evince.desktop", true},
    };
    const QByteArray path = qgetenv("PATH");
    int n = 0;
    for (const auto& d : desktops) {
        SCOPED_TRACE(d.name);
        const std::filesystem::path bin = scratch / ("bin" + std::to_string(++n));
        std::filesystem::create_directories(bin);
        const std::filesystem::path opened = scratch / ("opened" + std::to_string(n));
        if (d.tools) {
            WriteScript(bin / "xdg-mime", std::string("#!/bin/sh\necho ") + d.pdfProgram + "\n");
            WriteScript(bin / "xdg-open", "#!/bin/sh\necho \"$1\" > " + opened.string() + "\n");
        }
        form1->Label6->setToolTip({});
        qputenv("PATH", QByteArray(bin.string().c_str()));
        form1->N6Click();
        qputenv("PATH", path);
        if (d.opens) {
            EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(opened); })) << "xdg-open is started";
            EXPECT_EQ(Line().find(guide), std::string::npos) << Line();
        } else {
            EXPECT_NE(Line().find(guide), std::string::npos) << Line();
            EXPECT_NE(Line().find("программа просмотра PDF"), std::string::npos) << Line();
            Pump(300);
            EXPECT_FALSE(std::filesystem::exists(opened)) << "nothing is started that would show nothing";
        }
    }
}

// The map shipped with the program is a stand-in: once the operator places
// the station, its own map takes over.
TEST_F(FirstHourTest, TheShippedMapGivesWayToTheStationsMapOnceALocatorIsSet)
{
    // Beside this test program, as beside the installed one; never the
    // system's copy, which a package test elsewhere may be removing.
    const std::string shipped = ExecutableDirectory() + "default_map.bmp";
    if (!std::filesystem::exists(shipped)) {
        QSaveFile file(QString::fromStdString(shipped));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(SolidBmp(400, 400, 0xCCCCCC, 24)));
        ASSERT_TRUE(file.commit());
    }
    WriteIni("[Image]\r\nImage1=" + shipped + "\r\n");
    Build();
    ControllerSettings s = form1->Controller();
    s.locator = "KO85ts";
    form1->ApplyController(s);
    EXPECT_EQ(form1->map().MapPath, form1->WorldMapPath());
    EXPECT_TRUE(std::filesystem::exists(form1->WorldMapPath()));

    // An operator's own map stays whatever is set.
    form1.reset();
    WriteIni("[Image]\r\nImage1=" + map + "\r\n");
    Build();
    s = form1->Controller();
    s.locator = "KO85ts";
    form1->ApplyController(s);
    EXPECT_EQ(form1->map().MapPath, map);
}

// Qt's own dialogs speak Russian, whatever the desktop's language.
TEST(QtTranslation, QtsOwnTextsAreRussian)
{
    ASSERT_TRUE(InstallQtTranslation()) << "qt6-translations-l10n is needed";
    EXPECT_EQ(QFileDialog::tr("Open").toStdString(), "Открыть");
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "Отмена");
}

}  // namespace
}  // namespace virelo
