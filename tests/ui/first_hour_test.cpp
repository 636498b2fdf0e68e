// The first hour of a new operator: a way in without the saved port, what
// the window says (in Russian, with the fix) while the link is down, a device
// typed by path, help without a PDF viewer, the station's map once the
// station is placed, and Qt's own dialogs in Russian.

#include "tests/ui/window_fixture.h"

#include "core/ini.h"
#include "core/listener_config.h"
#include "platform/QtTranslation.h"
#include "platform/SystemPaths.h"
#include "ui/Handlers.h"
#include "ui/Program.h"
#include "ui/Virelo_Kontroller.h"
#include "ui/TrackingWindow.h"
#include "ui/PresetsDialog.h"
#include "ui/OperatingPanel.h"
#include "station/WebControl.h"

#include <QAction>
#include <QAbstractButton>
#include <QGroupBox>
#include <QMenu>
#include <QRegularExpression>
#include <QSet>
#include <QTabWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QRadioButton>
#include <QSaveFile>
#include <QTimer>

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

// A saved port that will not open ends the start only when the operator
// says OK: the box's second button starts the program without it, as
// --no-port does, and the port's name is kept for the next start.
TEST_F(FirstHourTest, TheStartUpPortBoxOffersAStartWithoutThePort)
{
    const std::string saved = "[ComPort]\r\nComPort1=/dev/virelo-no-such-adapter\r\n[Image]\r\nImage1=" + map + "\r\n";
    WriteIni(saved);
    {
        MessageBoxCatcher boxes;
        EXPECT_EQ(RunProgram(), 0);
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(Form1, nullptr) << "OK ends the program";
        EXPECT_EQ(ReadIni(), saved);
    }
    MessageBoxCatcher boxes(QStringLiteral("StartWithoutPort"));
    std::string status;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (!Form1 || !Form1->isVisible() || !status.empty()) return;
        status = Form1->Label1->text().toStdString();
        Form1->close();
    });
    closer.start(20);
    EXPECT_EQ(RunProgram(), 0);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Unable to open com port (Error: 2)");
    EXPECT_NE(boxes.hints[0].find("«Запустить без порта»"), std::string::npos) << boxes.hints[0];
    EXPECT_NE(boxes.hints[0].find("Настройки → Связь"), std::string::npos) << boxes.hints[0];
    EXPECT_EQ(status, "Выберете СОМ-порт") << "the window stood, without the port";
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
    EXPECT_EQ(Line().rfind("Приём от Quelmar", 0), 0u) << "the link is fine: the line tells the logbook listener";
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

// The line under the information panel tells where the logbook's datagrams
// are received, and, when the connection window's address cannot be used,
// why, in Russian; the connection window keeps its empty fields.
TEST_F(FirstHourTest, TheLineTellsWhereTheLogbookIsHeard)
{
    WriteIni("[Image]\r\nImage1=" + map + "\r\n");
    Build();
    EXPECT_EQ(Line(), "Приём от Quelmar выключен: «Настройки → Связь»");

    const quint16 port = FreeUdpPort();
    form1.reset();
    WriteIni("[Image]\r\nImage1=" + map + "\r\n[IP]\r\nIdUDPServer1=127.0.0.1\r\n[Port]\r\nIdUDPServer1=" +
             std::to_string(port) + "\r\n");
    Build();
    EXPECT_EQ(Line(), "Приём от Quelmar: 127.0.0.1, UDP-порт " + std::to_string(port));
    EXPECT_EQ(form2->MaskEdit1->text(), QString()) << "the connection window's fields stay empty";
    EXPECT_EQ(form2->MaskEdit2->text(), QString());

    // An address of another computer: the box as ever, with the hint, and
    // the line says what is wrong while the listener stays where it was.
    {
        MessageBoxCatcher boxes;
        form2->MaskEdit1->setText(QStringLiteral("192.0.2.1"));
        form2->MaskEdit2->setText(QStringLiteral("5000"));
        RunHandler(form2.get(), [&] { form2->BitBtn1Click(); });
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], std::string(kBindFailedText));
        EXPECT_NE(boxes.hints[0].find("одним из адресов этого компьютера"), std::string::npos) << boxes.hints[0];
    }
    EXPECT_NE(Line().find("192.0.2.1:5000"), std::string::npos) << Line();
    EXPECT_NE(Line().find("нужен адрес этого компьютера"), std::string::npos) << Line();
    EXPECT_EQ(form1->IdUDPServer1->BindingPort(), port);

    const quint16 other = FreeUdpPort();
    form2->MaskEdit1->setText(QStringLiteral("127.0.0.1"));
    form2->MaskEdit2->setText(QString::number(other));
    form2->BitBtn1Click();
    EXPECT_EQ(Line(), "Приём от Quelmar: 127.0.0.1, UDP-порт " + std::to_string(other));
}

// Turning the page on from the controller window: the window closes, and
// where the page runs stays readable under the information panel.
TEST_F(FirstHourTest, WhereThePageRunsIsToldAfterApplying)
{
    WriteIni("[Image]\r\nImage1=" + map + "\r\n");
    Build();
    form1->N9Click();
    ASSERT_TRUE(Form4);
    const quint16 port = FreeTcpPort();
    Form4->WebEnabled->setChecked(true);
    Form4->WebAddress->setText(QStringLiteral("0.0.0.0"));
    Form4->WebPort->setText(QString::number(port));
    Form4->WebPassword->setText(QStringLiteral("shack-42"));
    Form4->WebPasswordAgain->setText(QStringLiteral("shack-42"));
    QTest::mouseClick(Form4->ApplyButton, Qt::LeftButton);
    // The password is hashed on a worker thread; Apply goes on once it is done.
    ASSERT_TRUE(WaitUntil([&] { return form1->Web().Server().Active(); }, 10000))
        << Form4->Problems->text().toStdString();
    const std::string link = "http://127.0.0.1:" + std::to_string(port) + "/";
    EXPECT_NE(Line().find(link), std::string::npos) << Line();
    EXPECT_EQ(Line().find("0.0.0.0"), std::string::npos) << "the computer's own addresses, not 0.0.0.0";
    EXPECT_TRUE(Form4->WebStatus->text().contains(QString::fromStdString("<a href=\"" + link + "\">")))
        << Form4->WebStatus->text().toStdString();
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

// About says which version it is, after its fixed first sentence, all of
// it readable in the window.
TEST_F(FirstHourTest, AboutNamesTheVersion)
{
    TForm3 about;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("О программе"));
    const QString text = about.StaticText1->text();
    EXPECT_TRUE(text.startsWith(QStringLiteral(
        "Программа управления вращением радиолюбительских направленных антен . ")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\nВерсия " VIRELO_VERSION))) << text.toStdString();
    const QRect needed = about.StaticText1->fontMetrics().boundingRect(
        QRect(0, 0, about.StaticText1->width(), 1000), Qt::TextWordWrap, text);
    EXPECT_LE(needed.height(), about.StaticText1->height());
}

// Every text the windows show is Russian, but for the names that stay as
// they are: the main window's own labels, programs, protocols, units, call
// signs. Paths, addresses and file names are no words.
TEST_F(FirstHourTest, TheWindowsShowNoEnglish)
{
    WriteIni("[Image]\r\nImage1=" + map + "\r\n");
    Build();
    form1->N9Click();
    ASSERT_TRUE(Form4);
    OperatingPanel* panel = form1->Panel();
    TrackingWindow* tracking = form1->Tracking();
    PresetsDialog presets(form1->Controller().presets, form1.get());
    static const QSet<QString> kept = {
        "Call", "Azimuth", "STOP", "START", "Virelo", "rotctld", "PST", "N1MM", "Logger", "Hamlib", "QTH", "DX",
        "Quelmar", "UDP", "IP", "IPv4", "TLE", "TLS", "HTTPS", "USB", "COM", "CW", "SSB", "FT8", "RTTY", "UTC",
        "KO85", "KO85ts", "RRGGBB", "ISS", "EU", "JA", "VK", "gpredict", "WSJT", "PSTRotator",
    };
    // Keys are named as on the keyboard; the main window's title and the
    // connection window's two captions are its own (with a Russian hint).
    const QRegularExpression keys(
        QStringLiteral("\\b(F[1-9]|Esc|Ctrl|Alt|Shift|Enter)\\b|Virelo v1|^UDPPort$|^IP address$"));
    std::vector<std::pair<QString, QString>> found;  // where, word
    const QRegularExpression noWords(QStringLiteral("\\S*[/.:@_=]\\S*"));
    const QRegularExpression latin(QStringLiteral("[A-Za-z][A-Za-z0-9]+"));
    const auto scan = [&](const QString& where, QString text) {
        text.remove(noWords);
        text.remove(keys);
        for (auto m = latin.globalMatch(text); m.hasNext();) {
            const QString word = m.next().captured();
            if (!kept.contains(word)) found.emplace_back(where, word);
        }
    };
    QList<QWidget*> windows{form1.get(), form2.get(), form3.get(), Form4, panel, tracking, &presets};
    for (QWidget* window : windows) {
        scan(window->objectName() + " title", window->windowTitle());
        QList<QWidget*> widgets = window->findChildren<QWidget*>();
        widgets << window;
        for (QWidget* w : widgets) {
            const QString where = window->objectName() + "/" + w->objectName();
            if (auto* l = qobject_cast<QLabel*>(w)) scan(where, l->text());
            if (auto* b = qobject_cast<QAbstractButton*>(w)) scan(where, b->text());
            if (auto* g = qobject_cast<QGroupBox*>(w)) scan(where, g->title());
            if (auto* e = qobject_cast<QLineEdit*>(w)) scan(where + " (placeholder)", e->placeholderText());
            if (auto* t = qobject_cast<QTabWidget*>(w))
                for (int i = 0; i < t->count(); ++i) scan(where + " tab", t->tabText(i));
            for (QAction* a : w->actions()) scan(where + " action", a->text());
        }
    }
    for (QMenu* menu : form1->findChildren<QMenu*>()) {
        scan("menu", menu->title());
        for (QAction* a : menu->actions()) scan("menu " + menu->title(), a->text());
    }
    std::string told;
    for (const auto& [where, word] : found) told += "\n" + where.toStdString() + ": " + word.toStdString();
    EXPECT_TRUE(found.empty()) << "English in a window:" << told;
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
