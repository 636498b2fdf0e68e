/*
 * Starts the program from different settings files, or none, and checks what the main window shows
 * and exactly which bytes each close, save or Exit writes. Start-up failures must leave one box,
 * no windows and the file untouched. SettingsWindowTest opens form2 in its SetUp by triggering N4,
 * so its tests drive that window directly. The port list, listener, about window and menu layout
 * are checked against fixed values.
 */
#include "ui/Program.h"
#include "tests/ui/window_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUdpSocket>

namespace virelo {
namespace {

using namespace testing_support;

class ShellTest : public WindowTest {};

TEST_F(ShellTest, FirstStartAsksForTheMapAndTheFirstCloseWritesTheSixKeys)
{
    const std::string map = WriteMap("home.bmp", 400, 400, 0xFFFFFF);
    bool windowShownDuringDialog = true;
    // The chooser stands in for the dialog. It counts its calls and records whether the main
    // window was already visible when asked.
    PictureDialog::SetChooser([&]() -> std::optional<QString> {
        ++dialogCalls;
        windowShownDuringDialog = Form1 && Form1->isVisible();
        return QString::fromStdString(map);
    });
    Build();
    EXPECT_EQ(dialogCalls, 1);
    // The map is asked for before the main window appears.
    EXPECT_FALSE(windowShownDuringDialog);
    EXPECT_EQ(Label(form1->Label1), "Выберете СОМ-порт");
    EXPECT_EQ(Label(form1->Label4), "Настройте связь с Quelmar");
    EXPECT_EQ(Label(form1->Label5), "IP адрес не указан");
    EXPECT_FALSE(form1->ComPort1->Connected());
    // 205,130 is the position used when the file holds no Form keys.
    EXPECT_EQ(form1->pos(), QPoint(205, 130));
    EXPECT_FALSE(std::filesystem::exists(ini)) << "nothing is written at start-up";

    form1->close();
    // No port was chosen, so none is saved: the next start asks again.
    EXPECT_EQ(ReadIni(), "[IP]\r\nIdUDPServer1=\r\n[Port]\r\nIdUDPServer1=0\r\n[ComPort]\r\nComPort1=\r\n"
                         "[Image]\r\nImage1=" + map + "\r\n[Form]\r\nForm1Top=130\r\nForm1Left=205\r\n");
}

struct FailedStart {
    const char* name;
    // The message is the exact text of the only box expected.
    std::string ini;  // "" = no file
    std::string message;
};

TEST_F(ShellTest, StartUpErrorsAreShownAndEndTheProgramWithNothingWritten)
{
    const std::string map = WriteMap("home.bmp", 400, 400, 0xFFFFFF);
    const std::string image = "[Image]\r\nImage1=" + map + "\r\n";
    const FailedStart cases[] = {
        {"dialog cancelled", "", "Cannot open file "},
        {"bad port", "[Port]\r\nIdUDPServer1=abc\r\n" + image, "'abc' is not a valid integer value."},
        {"bad top", "[Form]\r\nForm1Top=1.5\r\n" + image, "'1.5' is not a valid integer value."},
        {"missing serial port", "[ComPort]\r\nComPort1=/dev/virelo-gone\r\n" + image,
         "Unable to open com port (Error: 2)"},
        {"missing map", "[Image]\r\nImage1=" + (scratch / "gone.bmp").string() + "\r\n",
         "Cannot open file " + (scratch / "gone.bmp").string() + "."},
        {"bind failure", "[Port]\r\nIdUDPServer1=5000\r\n[IP]\r\nIdUDPServer1=192.0.2.1\r\n" + image,
         "Could not bind socket. Address and port are already in use."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no file left over from the case before.
        std::filesystem::remove(ini);
        if (!c.ini.empty()) WriteIni(c.ini);
        // Every case gets a cancelling answer, though only the case without a file asks.
        DialogAnswers({std::nullopt});
        MessageBoxCatcher boxes;
        EXPECT_EQ(RunProgram(), 0);
        EXPECT_EQ(boxes.texts, std::vector<std::string>{c.message});
        EXPECT_EQ(Form1, nullptr);
        EXPECT_EQ(Form2, nullptr);
        // The file is either still absent or exactly as it was written.
        if (c.ini.empty()) EXPECT_FALSE(std::filesystem::exists(ini));
        else EXPECT_EQ(ReadIni(), c.ini);
    }
}

TEST_F(ShellTest, StartUpErrorClosesWhatWasAlreadyOpened)
{
    PseudoTerminal controller;
    // The serial path is real but the map is not. A second ComPort opening the same path shows
    // that start-up let the device go.
    WriteIni("[ComPort]\r\nComPort1=" + controller.SlavePath() + "\r\n[Image]\r\nImage1=/nowhere.bmp\r\n");
    MessageBoxCatcher boxes;
    RunProgram();
    ASSERT_EQ(boxes.texts.size(), 1u);
    ComPort again;
    again.SetPort(QString::fromStdString(controller.SlavePath()));
    EXPECT_NO_THROW(again.Open()) << "the port was released";
}

TEST_F(ShellTest, SavedValuesAreAppliedAndWrittenBack)
{
    const std::string map = WriteMap("home.bmp", 400, 400, 0xFFFFFF);
    // This file has a lower-case section and key, a quoted value, port 70000, a comment line and
    // an unknown section.
    WriteIni("[form]\r\nform1top=-8\r\nForm1Left=\"-8\"\r\n[Port]\r\nIdUDPServer1=70000\r\n[IP]\r\nIdUDPServer1=0.0.0.0\r\n"
             "[Image]\r\nImage1=" + map + "\r\n; the operator's note\r\n[Mine]\r\nkeep=1\r\n");
    Build();
    EXPECT_EQ(form1->pos(), QPoint(-8, -8));
    // UdpSettings keeps 70000 as read, but the listener binds 70000 − 65536 = 4464.
    EXPECT_EQ(UdpSettings.UdpPort, 70000);
    EXPECT_EQ(form1->IdUDPServer1->BindingPort(), 4464);
    EXPECT_EQ(Label(form1->Label5), "IP адрес не указан");
    form1->SaveSettings();
    // On write-back the section keeps its spelling [form], while keys take their own spelling.
    // Quotes are dropped, the bound port 4464 is written, the comment and [Mine] are kept, and the
    // missing ComPort is appended.
    EXPECT_EQ(ReadIni(), "[form]\r\nForm1Top=-8\r\nForm1Left=-8\r\n[Port]\r\nIdUDPServer1=4464\r\n"
                         "[IP]\r\nIdUDPServer1=0.0.0.0\r\n[Image]\r\nImage1=" + map +
                         "\r\n; the operator's note\r\n[Mine]\r\nkeep=1\r\n[ComPort]\r\nComPort1=\r\n");
}

TEST_F(ShellTest, ExitSavesTwiceWithTheSameContentAndClosesThePort)
{
    PseudoTerminal controller;
    const std::string map = WriteMap("home.bmp", 400, 400, 0xFFFFFF);
    WriteIni("[ComPort]\r\nComPort1=" + controller.SlavePath() + "\r\n[Image]\r\nImage1=" + map + "\r\n");
    Build();
    ASSERT_TRUE(form1->ComPort1->Connected());
    form1->move(300, 200);
    // The file is removed before each save, so each ReadIni sees only that save's bytes.
    std::filesystem::remove(ini);
    form1->SaveSettings();
    const std::string once = ReadIni();
    std::filesystem::remove(ini);
    form1->N5->trigger();
    EXPECT_EQ(ReadIni(), once);
    EXPECT_FALSE(form1->ComPort1->Connected());
    EXPECT_FALSE(form1->isVisible());
    // The move to 300,200 appears as Form1Top=200 and Form1Left=300.
    EXPECT_NE(once.find("Form1Top=200\r\nForm1Left=300"), std::string::npos);
}

TEST_F(ShellTest, FailedSaveKeepsTheWindowOpenUnlessTheOperatorQuits)
{
    const std::string map = WriteMap("home.bmp", 400, 400, 0xFFFFFF);
    WriteIni("[Image]\r\nImage1=" + map + "\r\n");
    Build();
    std::filesystem::remove(ini);
    // A directory at the settings path makes every save fail.
    std::filesystem::create_directory(ini);  // cannot be written as a file
    {
        MessageBoxCatcher boxes;
        form1->close();
        EXPECT_EQ(boxes.texts, std::vector<std::string>{"Unable to write to " + ini.string() + "."});
        EXPECT_TRUE(form1->isVisible());
        form1->N5->trigger();
        EXPECT_EQ(boxes.texts.size(), 2u);
        EXPECT_TRUE(form1->isVisible());
    }
    // With this catcher, N5 gives exactly one box and the window goes away.
    MessageBoxCatcher quitting(QStringLiteral("QuitWithoutSaving"));
    form1->N5->trigger();
    EXPECT_EQ(quitting.texts.size(), 1u) << "quitting from Exit asks once";
    EXPECT_FALSE(form1->isVisible());
    // The empty directory is removed with the plain remove call.
    std::filesystem::remove(ini);
}

class SettingsWindowTest : public WindowTest {
protected:
    // The ASSERT stops each test here if form2 failed to appear.
    void SetUp() override
    {
        WindowTest::SetUp();
        WriteIni("[Image]\r\nImage1=" + WriteMap("home.bmp", 400, 400, 0xFFFFFF) + "\r\n");
        Build();
        form1->N4->trigger();
        ASSERT_TRUE(form2->isVisible());
    }
};

TEST_F(SettingsWindowTest, ApplyStartsTheListenerAndHides)
{
    form2->MaskEdit2->setText(QStringLiteral("0"));
    form2->MaskEdit1->setText(QStringLiteral("127.0.0.1"));
    QTest::mouseClick(form2->BitBtn1, Qt::LeftButton);
    EXPECT_TRUE(form1->IdUDPServer1->Active());
    // Port 0 lets the system pick a port, so any nonzero bound port is accepted.
    EXPECT_NE(form1->IdUDPServer1->BindingPort(), 0) << "port 0 binds a port the system chose";
    EXPECT_EQ(UdpSettings.UdpAddress, "127.0.0.1");
    EXPECT_EQ(Label(form1->Label4), "");
    EXPECT_EQ(Label(form1->Label5), "");
    EXPECT_FALSE(form2->isVisible());

    form1->N4->trigger();
    // The address typed earlier is still in form2 when it is shown again.
    EXPECT_EQ(form2->MaskEdit1->text(), QStringLiteral("127.0.0.1")) << "typed texts stay";
}

TEST_F(SettingsWindowTest, ConversionErrorChangesNothing)
{
    MessageBoxCatcher boxes;
    form2->MaskEdit1->setText(QStringLiteral("127.0.0.1"));
    QTest::mouseClick(form2->BitBtn1, Qt::LeftButton);
    // MaskEdit2 is left empty, and converting '' fails before anything is applied.
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"'' is not a valid integer value."});
    EXPECT_EQ(UdpSettings.UdpAddress, "");
    EXPECT_FALSE(form1->IdUDPServer1->Active());
    EXPECT_TRUE(form2->isVisible());
}

TEST_F(SettingsWindowTest, BindFailureKeepsTheNewValuesAndTheLabels)
{
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::LocalHost, 0));
    MessageBoxCatcher boxes;
    form2->MaskEdit2->setText(QString::number(holder.localPort()));
    form2->MaskEdit1->setText(QStringLiteral("127.0.0.1"));
    QTest::mouseClick(form2->BitBtn1, Qt::LeftButton);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Could not bind socket. Address and port are already in use."});
    // Unlike the conversion error, the new values are kept, while the labels and the listener's
    // state do not change.
    EXPECT_EQ(UdpSettings.UdpPort, holder.localPort());
    EXPECT_EQ(UdpSettings.UdpAddress, "127.0.0.1");
    EXPECT_FALSE(form1->IdUDPServer1->Active());
    EXPECT_EQ(Label(form1->Label4), "Настройте связь с Quelmar");
    EXPECT_EQ(Label(form1->Label5), "IP адрес не указан");
    EXPECT_TRUE(form2->isVisible());
}

TEST_F(SettingsWindowTest, PortListIsSortedAndChoosingOpensThePort)
{
    PseudoTerminal controller;
    const QString pty = QString::fromStdString(controller.SlavePath());
    TForm2::PortEnumerator = [&] { return QStringList{"COM2", pty, "COM10", "com3"}; };
    form2->ComComboBox1DropDown();
    QStringList listed;
    for (int i = 0; i < form2->ComComboBox1->count(); ++i) listed << form2->ComComboBox1->itemText(i);
    // Plain string order puts "/" paths first, "COM10" before "COM2", and lower-case "com3" last,
    // since 'c' sorts after 'C'.
    EXPECT_EQ(listed, (QStringList{pty, "COM10", "COM2", "com3"}));

    form2->ComComboBox1->setCurrentIndex(0);
    form2->ComComboBox1Change();
    EXPECT_TRUE(form1->ComPort1->Connected());
    EXPECT_EQ(Label(form1->Label1), "");

    MessageBoxCatcher boxes;
    form2->ComComboBox1->setCurrentIndex(1);
    // COM10 does not exist, so opening it fails with one box, yet the name stays stored in
    // ComPort1.
    emit form2->ComComboBox1->activated(1);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0].rfind("Unable to open com port (Error: ", 0), 0u);
    EXPECT_EQ(form1->ComPort1->Port(), QStringLiteral("COM10")) << "the new name stays stored";
    EXPECT_FALSE(form1->ComPort1->Connected());
    // PortEnumerator is a static member of TForm2, so it is restored for later tests.
    TForm2::PortEnumerator = EnumComPorts;
}

TEST_F(SettingsWindowTest, SecondaryWindowsOnlyHideAndTheMainWindowEndsThemAll)
{
    form1->N7->trigger();
    ASSERT_TRUE(form3->isVisible());
    EXPECT_EQ(form3->windowTitle(), QStringLiteral("О программе"));
    EXPECT_TRUE(form3->StaticText1->text().startsWith(
        QStringLiteral("Программа управления вращением радиолюбительских направленных антен .")));
    // Closing form3 only hides it, and the same trigger shows it again.
    form3->close();
    EXPECT_FALSE(form3->isVisible());
    form1->N7->trigger();
    EXPECT_TRUE(form3->isVisible());

    // Help with nothing on PATH to open the guide (whether or not one lies
    // beside the test program): no box, and no viewer of the desktop's.
    MessageBoxCatcher boxes;
    // PATH is set to an empty directory only while N6 runs, and restored at once. Settle lets
    // queued work finish before checking that no box appeared.
    const QByteArray path = qgetenv("PATH");
    const std::filesystem::path nothing = scratch / "empty-bin";
    std::filesystem::create_directories(nothing);
    qputenv("PATH", QByteArray(nothing.string().c_str()));
    form1->N6->trigger();
    qputenv("PATH", path);
    Settle();
    EXPECT_TRUE(boxes.texts.empty());

    form1->close();
    // Closing form1 hides both secondary windows.
    EXPECT_FALSE(form2->isVisible());
    EXPECT_FALSE(form3->isVisible());
}

TEST_F(SettingsWindowTest, MainWindowLayout)
{
    EXPECT_EQ(form1->windowTitle(), QStringLiteral("Virelo v1"));
    EXPECT_EQ(form1->Image1->geometry(), QRect(0, 0, 400, 400));
    EXPECT_EQ(form1->BitBtn1->geometry(), QRect(136, 432, 50, 50));
    EXPECT_EQ(form1->GroupBox2->title(), QStringLiteral("Данные от Quelmar"));
    EXPECT_EQ(form1->BitBtn2->geometry(), QRect(136, 16, 50, 50));
    EXPECT_EQ(form1->Label1->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(form2->windowTitle(), QStringLiteral("Настройки"));
    QStringList menu;
    // The menu entries of N1 and then N2 are gathered in order for comparison.
    for (QAction* a : form1->N1->actions()) menu << a->text();
    for (QAction* a : form1->N2->actions()) menu << a->text();
    EXPECT_EQ(menu, (QStringList{"Карта", "Связь", "Выход", "Справка", "О программе"}));
}

}  // namespace
}  // namespace virelo
