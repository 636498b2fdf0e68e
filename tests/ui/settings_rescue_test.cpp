// Settings that would lock the operator out: files that are no settings
// file, values that do not survive a save, a window saved off every screen.

#include "tests/ui/window_fixture.h"

#include "core/controller_settings.h"
#include "core/ini.h"
#include "core/rotator_session.h"
#include "core/serial_hints.h"
#include "ui/Program.h"

#include <QFontMetrics>

#include <cstdlib>
#include <vector>

#include <sys/stat.h>

namespace virelo {
namespace {

using namespace testing_support;

// SettingsRescueTest adds nothing to WindowTest; ini, scratch, WriteMap, WriteIni, Build,
// RunProgram, the form pointers and the catchers used below come from WindowTest or
// testing_support.
class SettingsRescueTest : public WindowTest {};

// Each case puts something at the settings path that cannot be read as a settings file. Start-up
// must then show exactly one box naming that path and create no main window. It must also leave
// the object as it found it: the same file type and, for a regular file, the same size.
TEST_F(SettingsRescueTest, FilesThatAreNoSettingsFileAreNamedAndLeftAlone)
{
    const std::string map = WriteMap("home.bmp", 400, 400, 0xFFFFFF);
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    // Opening a pipe for reading waits until some writer opens it, and /dev/zero never ends. The
    // oversize file is a valid header padded with kIniMaxFileSize semicolons, so it exceeds the
    // limit by the header's length.
    const Case cases[] = {
        {"pipe", [&] { ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0); }},
        {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", ini); }},
        {"over 1 MiB", [&] { WriteIni("[Image]\r\nImage1=" + map + "\r\n" + std::string(kIniMaxFileSize, ';')); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        // symlink_status looks at the link itself rather than its target, so the check after the
        // run would catch the link being replaced by a regular file.
        const auto before = std::filesystem::symlink_status(ini).type();
        // A size is taken only for a regular file. The pipe and the link store 0, which also skips
        // the size check below.
        const auto sizeBefore = before == std::filesystem::file_type::regular ? std::filesystem::file_size(ini) : 0;
        MessageBoxCatcher boxes;
        EXPECT_EQ(RunProgram(), 0);
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_NE(boxes.texts[0].find(ini.string()), std::string::npos) << boxes.texts[0];
        // Form1 is still null, so start-up ended before any main window existed.
        EXPECT_EQ(Form1, nullptr);
        EXPECT_EQ(std::filesystem::symlink_status(ini).type(), before);
        if (sizeBefore) {
            EXPECT_EQ(std::filesystem::file_size(ini), sizeBefore);
        }
        // Both mkfifo and create_symlink fail when the path already exists, so each case must
        // start with the path removed.
        std::filesystem::remove(ini);
    }
}

// Two rotators named on one device: the start says so (not the second open's
// "Error: 13" with its dialout advice) and the first keeps the device.
TEST_F(SettingsRescueTest, TwoRotatorsOnOneDeviceAreToldAsSuch)
{
    // The pseudo-terminal's slave path is named twice: as ComPort1 and as Rotator2's Device.
    PseudoTerminal device;
    const std::string map = WriteMap("home.bmp", 400, 400, 0xFFFFFF);
    WriteIni("[ComPort]\r\nComPort1=" + device.SlavePath() + "\r\n[Image]\r\nImage1=" + map +
             "\r\n[Rotator2]\r\nName=VHF\r\nKind=builtin\r\nDevice=" + device.SlavePath() + "\r\n");
    MessageBoxCatcher boxes;
    Build();
    // After the first box, a further 200 ms lets a box from any later attempt arrive before the
    // count is checked.
    ASSERT_TRUE(WaitUntil([&] { return !boxes.texts.empty(); }));
    QTest::qWait(200);
    ASSERT_EQ(boxes.texts.size(), 1u) << boxes.texts.back();
    EXPECT_NE(boxes.texts[0].find("ротатор 2 «VHF»: устройство " + device.SlavePath() + " уже занято ротатором 1"),
              std::string::npos)
        << boxes.texts[0];
    // The refusal must not be the message of a failed second open, which would carry an errno
    // text.
    EXPECT_EQ(boxes.texts[0].find("Error: 13"), std::string::npos);
    EXPECT_TRUE(form1->ComPort1->Connected());
    // The heading written on the device reaching Label1 shows that rotator 1 still holds the port
    // and reads from it.
    device.Write("045\r");
    EXPECT_TRUE(WaitUntil([&] { return Label(form1->Label1) == "Азимут: 045"; }));
}

// ini is a symlink to a file that does not exist yet. Saving must create that target through the
// link, not replace the link with a regular file.
TEST_F(SettingsRescueTest, ADanglingLinkIsFollowedWhenSaving)
{
    const std::string map = WriteMap("home.bmp", 400, 400, 0xFFFFFF);
    std::filesystem::create_directory(scratch / "kept");
    std::filesystem::create_symlink(scratch / "kept" / "virelo.ini", ini);
    DialogAnswers({QString::fromStdString(map)});
    Build();
    form1->close();
    EXPECT_TRUE(std::filesystem::is_symlink(ini));
    // ReadIni goes through the link, so it finds the map in the target file.
    EXPECT_EQ(IniReadValue(ReadIni(), "Image", "Image1", ""), map);
}

// The file name has leading, inner and trailing blanks. Trimming on write or read would make the
// second start look for a different file and ask again.
TEST_F(SettingsRescueTest, AMapPathWithBlanksSurvivesTheNextStart)
{
    const std::string map = WriteMap(" home map.bmp ", 400, 400, 0xFFFFFF);
    DialogAnswers({QString::fromStdString(map)});
    Build();
    form1->close();
    // All three windows are dropped, secondary ones first, so the second Build starts from the
    // saved file alone.
    form3.reset();
    form2.reset();
    form1.reset();
    MessageBoxCatcher boxes;
    Build();
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(form1->map().MapPath, map);
    EXPECT_EQ(dialogCalls, 1) << "the second start found the map without asking";
}

TEST_F(SettingsRescueTest, AMapPathWithALineBreakIsRefusedWhereItIsChosen)
{
    const std::string map = WriteMap("home.bmp", 400, 400, 0xFFFFFF);
    // This file name carries line breaks and text shaped like a [ComPort] section. Written into
    // the settings unchanged, it would add a ComPort1 key on the next read.
    const std::string odd = WriteMap("a\n[ComPort]\nComPort1=ttyS0.bmp", 400, 400, 0xFF0000);
    DialogAnswers({QString::fromStdString(map), QString::fromStdString(odd)});
    Build();
    MessageBoxCatcher boxes;
    form1->N3->trigger();
    // The second dialog answer is the odd path. The only outcome is the line-break box, and the
    // map stays the first one.
    EXPECT_EQ(boxes.texts, std::vector<std::string>{std::string(kIniLineBreakText) + "."});
    EXPECT_EQ(form1->map().MapPath, map);
    form1->close();
    EXPECT_EQ(IniReadValue(ReadIni(), "ComPort", "ComPort1", "<none>"), "");
    EXPECT_EQ(IniReadValue(ReadIni(), "Image", "Image1", ""), map);
}

// Top becomes y and left becomes x, so {"300","250"} is expected at QPoint(250, 300). Positions
// off every screen, including 32768 and 40000 past the 16-bit range, fall back to 205,130. The
// -8,-8 case is kept as given.
TEST_F(SettingsRescueTest, APositionOffEveryScreenFallsBackToTheDesignedOne)
{
    const std::string map = WriteMap("home.bmp", 400, 400, 0xFFFFFF);
    const struct {
        const char* top;
        const char* left;
        QPoint expected;
    } cases[] = {
        {"5000", "100", QPoint(205, 130)},
        {"100", "-5000", QPoint(205, 130)},
        {"32768", "40000", QPoint(205, 130)},
        {"-8", "-8", QPoint(-8, -8)},
        {"300", "250", QPoint(250, 300)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.top) + "," + c.left);
        WriteIni("[Image]\r\nImage1=" + map + "\r\n[Form]\r\nForm1Top=" + c.top + "\r\nForm1Left=" + c.left + "\r\n");
        Build();
        EXPECT_EQ(form1->pos(), c.expected);
        // Destroying the windows makes the next Build read the rewritten file afresh.
        form3.reset();
        form2.reset();
        form1.reset();
    }
}

// Every status text with its three received characters fits its label at
// the label's own font, inside the group box below its frame line.
TEST_F(SettingsRescueTest, EveryStatusTextIsFullyVisible)
{
    const std::string map = WriteMap("home.bmp", 400, 400, 0xFFFFFF);
    WriteIni("[Image]\r\nImage1=" + map + "\r\n");
    Build();
    const std::string texts[] = {
        "Поступили некорректные данные: ЖЖЖ", "Поступило неполное число: 12\r", "Азимут больше 360: 999",
        "Азимут: 180", "Выберете СОМ-порт", "ReadFile function failed (Error: 5)",
        "TransmitCommChar function failed (Error: 9)", kControllerSilentText,
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        form1->ShowStatus(StatusLabel::Label1, text);
        QLabel* label = form1->Label1;
        // The label's width with a 1000-pixel height and word wrap gives the height and width the
        // text really needs at the label's current font.
        const QRect needed = QFontMetrics(label->font())
                                 .boundingRect(QRect(0, 0, label->width(), 1000),
                                               Qt::TextWordWrap | label->alignment(), label->text());
        EXPECT_LE(needed.height(), label->height());
        EXPECT_LE(needed.width(), label->width());
        // The font may shrink to fit, but never below 6 pixels.
        EXPECT_GE(label->font().pixelSize(), 6);
        // The frame line runs through the middle of the caption.
        const int textTop = label->y() + (label->height() - needed.height()) / 2;
        EXPECT_GT(textTop, form1->GroupBox1->fontMetrics().height() / 2) << "clear of the frame line";
        // When VIRELO_SHOT_DIR is set, each text's group box is saved as an image named by the
        // hash of its text, so it can be checked by eye.
        if (const char* dir = std::getenv("VIRELO_SHOT_DIR"))
            form1->GroupBox1->grab().save(QString::fromUtf8(dir) + "/" + QString::number(qHash(label->text())) + ".png");
    }
    form1->ShowStatus(StatusLabel::Label1, "Азимут: 180");
    // After the longer texts, a short one restores 11 px, so shrinking does not stick.
    EXPECT_EQ(form1->Label1->font().pixelSize(), 11) << "a short text keeps the designed size";
}

// The line under the information panel and the panel's further messages:
// every text the operator may be shown there is whole, at a size that can
// be read, inside the window.
TEST_F(SettingsRescueTest, EveryLineUnderThePanelIsFullyVisible)
{
    const std::string map = WriteMap("home.bmp", 400, 400, 0xFFFFFF);
    WriteIni("[Image]\r\nImage1=" + map + "\r\n");
    Build();
    // fits checks four things: the label's text fits its label, the font is at least smallest
    // pixels, the label's bottom edge is inside the window, and, optionally, a window shot is
    // saved.
    const auto fits = [&](QLabel* label, int smallest) {
        const QRect needed = QFontMetrics(label->font())
                                 .boundingRect(QRect(0, 0, label->width(), 1000),
                                               Qt::TextWordWrap | label->alignment(), label->text());
        EXPECT_LE(needed.height(), label->height());
        EXPECT_LE(needed.width(), label->width());
        EXPECT_GE(label->font().pixelSize(), smallest);
        // Mapping the label's bottom-left corner into form1 gives its bottom edge in window
        // coordinates.
        EXPECT_LE(label->mapTo(form1.get(), QPoint(0, label->height())).y(), form1->height()) << "inside the window";
        if (const char* dir = std::getenv("VIRELO_SHOT_DIR"))
            form1->grab().save(QString::fromUtf8(dir) + "/" + QString::number(qHash(label->text())) + ".png");
    };
    std::vector<std::string> lines = {
        kParkUnavailableText, kTurnInterruptedText,
        "Связь потеряна: адаптер отключён? Порт откроется сам, когда он вернётся",
        "Связь с контроллером потеряна: программа подключится сама, когда он вернётся",
        "Блок управления не отвечает: проверьте его питание и кабель",
        "Руководство: /usr/share/virelo/read.pdf (нужна программа просмотра PDF, например evince)",
        std::string("Кластер: позывной для входа должен состоять из латинских букв, цифр, «/» и «-»: ") +
            kClusterSettingsPlace,
    };
    // Each raw serial error is turned into its short hint with POSIX error numbering. The
    // dereference assumes a hint exists for every one of these four.
    for (const char* error : {"Unable to open com port (Error: 13)", "Unable to open com port (Error: 2)",
                              "Unable to open com port (Error: 16)", "ReadFile function failed (Error: 5)"})
        lines.push_back(*SerialErrorShortHint(error, ErrorNumbers::Posix));
    for (const auto& text : lines) {
        SCOPED_TRACE(text);
        form1->ShowNotice(text);
        // The notice is shown word for word, with nothing cut off.
        EXPECT_EQ(form1->Label6->text().toStdString(), text);
        fits(form1->Label6, 7);
    }
    // Where the logbook's datagrams are received, and why not.
    form1->ShowNotice("");
    // The longest IPv4 address and the largest port give the widest listener line.
    form1->ListenerChanged("255.255.255.255", "65535");
    EXPECT_NE(form1->Label6->text().indexOf(QStringLiteral("255.255.255.255:65535")), -1);
    fits(form1->Label6, 7);
    // With no arguments, the line instead points to the settings place.
    form1->ListenerChanged();
    EXPECT_NE(form1->Label6->text().indexOf(QStringLiteral("«Настройки → Связь»")), -1);
    fits(form1->Label6, 7);
    // Label4 and Label5 must fit at 9 pixels or more.
    for (QLabel* label : {form1->Label4, form1->Label5}) {
        SCOPED_TRACE(label->objectName().toStdString());
        fits(label, 9);
    }
}

TEST_F(SettingsRescueTest, TextFromTheSettingsFileIsShownAsPlainText)
{
    // HTML in a value that is parsed as a number makes start-up fail with a box quoting it.
    WriteIni("[Form]\r\nForm1Top=<h1>big</h1><a href=\"http://example.invalid\">link</a>\r\n");
    DialogAnswers({QString::fromStdString(WriteMap("home.bmp", 400, 400, 0xFFFFFF))});
    MessageBoxCatcher boxes;
    RunProgram();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "'<h1>big</h1><a href=\"http://example.invalid\">link</a>' is not a valid integer value.");
    // With PlainText, the tags and link appear as written instead of being rendered.
    EXPECT_EQ(boxes.formats[0], Qt::PlainText);
}

}  // namespace
}  // namespace virelo
