/*
 * Tests the main window's map: a controller report draws a red line from the map centre toward the
 * reported heading, a click sends a three-digit azimuth command and draws a blue line to the
 * point, and map files are loaded, reloaded from disk and refused. Shown renders the map widget
 * itself, while OnScreen grabs what the window's backing store holds, so tests check both the
 * picture and that it reached the screen. Report writes the controller's bytes and waits for the
 * status label, so each later check sees that report handled. The pixel helpers assume a 400 by
 * 400 map centred at 200, 200.
 */
#include "tests/ui/window_fixture.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace virelo {
namespace {

using namespace testing_support;

constexpr QRgb kWhite = 0xFFFFFFFF;

// Counts the paints a widget receives.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        // Adds one per paint event; returning false lets the widget still receive it.
        paints += e->type() == QEvent::Paint;
        return false;
    }
};

// True when a pixel of `rgb` lies within one pixel of (x, y).
bool ColourNear(const QImage& image, int x, int y, QRgb rgb)
{
    // A 3 by 3 neighbourhood tolerates rounding of line pixels; valid() skips points beyond the
    // image edge.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (image.valid(x + dx, y + dy) && image.pixel(x + dx, y + dy) == rgb) return true;
    return false;
}

int CountColour(const QImage& image, QRgb rgb)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) == rgb;
    return n;
}

// Points along the line from the centre to (x, y), ends excluded.
bool LineDrawn(const QImage& image, int x, int y, QRgb rgb)
{
    // Samples at 20%, 50% and 80% of the way from the centre, e.g. toward (300, 100) the middle
    // sample is (250, 150); the ends are skipped so the centre and end caps count for nothing.
    for (double t : {0.2, 0.5, 0.8})
        if (!ColourNear(image, static_cast<int>(200 + (x - 200) * t), static_cast<int>(200 + (y - 200) * t), rgb))
            return false;
    return true;
}

class MapTurnTest : public WindowTest {
protected:
    PseudoTerminal controller;
    std::string map;

    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_TRUE(controller.Ok());
        map = WriteMap("white.bmp", 400, 400, 0xFFFFFF);
        WriteIni("[ComPort]\r\nComPort1=" + controller.SlavePath() + "\r\n[Image]\r\nImage1=" + map + "\r\n");
        Build();
    }

    // Converting to RGB32 makes pixels comparable with the opaque constants such as kWhite.
    QImage Shown() { return form1->Image1->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // What the window itself shows of the map, painted piecemeal frame by
    // frame: the offscreen screen hands back the window's backing store.
    QImage OnScreen()
    {
        // grabWindow takes window coordinates, so the map's offset inside the window is needed.
        const QPoint at = form1->Image1->mapTo(form1.get(), QPoint(0, 0));
        return form1->screen()
            ->grabWindow(form1->winId(), at.x(), at.y(), 400, 400)
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    void Report(const std::string& bytes, const std::string& expectedLabel)
    {
        controller.Write(bytes);
        ASSERT_TRUE(WaitUntil([&] { return Label(form1->Label1) == expectedLabel; })) << Label(form1->Label1);
    }

    void Click(int x, int y, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(form1->Image1, button, {}, QPoint(x, y));
    }
};

TEST_F(MapTurnTest, StartsWithTheMapAloneAndAReportDrawsTheRedLine)
{
    // All 160000 pixels are white before any report.
    EXPECT_EQ(CountColour(Shown(), kWhite), 400 * 400) << "no line before the first report";
    Report("045\r", "Азимут: 045");
    const QImage shown = Shown();
    EXPECT_TRUE(LineDrawn(shown, 327, 72, kRed));
    EXPECT_TRUE(ColourNear(shown, 327, 72, kRed));
    EXPECT_EQ(CountColour(shown, kBlue), 0);
    EXPECT_EQ(form1->session().CurrentAzimuth, 45);
}

TEST_F(MapTurnTest, ClickSendsTheCommandAndDrawsBlueToThePoint)
{
    Click(300, 100);
    // The command is three digits followed by a carriage return.
    EXPECT_EQ(controller.Read(4), "044\r");
    EXPECT_TRUE(LineDrawn(Shown(), 300, 100, kBlue));

    Click(100, 300, Qt::RightButton);
    EXPECT_EQ(controller.Read(4), "225\r");
    const QImage shown = Shown();
    // A second click adds its target; the earlier blue line goes only when the next report
    // redraws.
    EXPECT_TRUE(LineDrawn(shown, 300, 100, kBlue)) << "earlier target stays until the next report";
    EXPECT_TRUE(LineDrawn(shown, 100, 300, kBlue));

    Report("100\r", "Азимут: 100");
    const QImage after = Shown();
    EXPECT_FALSE(LineDrawn(after, 300, 100, kBlue));
    EXPECT_TRUE(LineDrawn(after, 100, 300, kBlue));
    MapGeometry g;
    const MapPoint end = PointFromAzimuth(g, 100, 400, 400);
    // The red end is computed with the same geometry helpers and truncation the window uses.
    EXPECT_TRUE(LineDrawn(after, TruncPixel(end.x), TruncPixel(end.y), kRed));
}

TEST_F(MapTurnTest, ReleaseOutsideTheMapAfterADragUsesThePointAsItComes)
{
    QTest::mousePress(form1->Image1, Qt::LeftButton, {}, QPoint(100, 200));
    // Released at (-50, 200), outside the map, the point is still used as is and gives 269; the
    // centre pixel sends nothing.
    QTest::mouseRelease(form1->Image1, Qt::LeftButton, {}, QPoint(-50, 200));
    EXPECT_EQ(controller.Read(4), "269\r");
    QTest::mouseClick(form1->Image1, Qt::LeftButton, {}, QPoint(200, 200));
    EXPECT_EQ(controller.Read(1, 100), "") << "the centre pixel has no direction";
}

TEST_F(MapTurnTest, ArrivalWithinFiveDegreesLeavesOnlyTheRedLine)
{
    // Target 10: reports of 30 and 16 (6 away) keep the blue line, 15 (5 away) counts as arrival
    // and clears it.
    Click(232, 22);
    EXPECT_EQ(controller.Read(4), "010\r");
    Report("030\r", "Азимут: 030");
    EXPECT_GT(CountColour(Shown(), kBlue), 0);
    Report("016\r", "Азимут: 016");
    EXPECT_GT(CountColour(Shown(), kBlue), 0);
    Report("015\r", "Азимут: 015");
    EXPECT_EQ(CountColour(Shown(), kBlue), 0);
    EXPECT_GT(CountColour(Shown(), kRed), 0);
    // Idle again: a heading far from the old target draws no target line.
    Report("090\r", "Азимут: 090");
    EXPECT_EQ(CountColour(Shown(), kBlue), 0);
}

TEST_F(MapTurnTest, StopAndStartButtons)
{
    // STOP sends a bare carriage return.
    QTest::mouseClick(form1->BitBtn1, Qt::LeftButton);
    EXPECT_EQ(controller.Read(1), "\r");

    EXPECT_FALSE(form1->BitBtn2->isEnabled());
    // A leading space is accepted; 45 is sent as 045 and the blue line ends where the red one for
    // 45 did.
    form1->Edit2->setText(QStringLiteral(" 45"));
    ASSERT_TRUE(form1->BitBtn2->isEnabled());
    QTest::mouseClick(form1->BitBtn2, Qt::LeftButton);
    EXPECT_EQ(controller.Read(4), "045\r");
    EXPECT_TRUE(LineDrawn(Shown(), 327, 72, kBlue));

    // Out of range or non-numeric text disables START.
    form1->Edit2->setText(QStringLiteral("361"));
    EXPECT_FALSE(form1->BitBtn2->isEnabled());
    form1->Edit2->setText(QStringLiteral("abc"));
    EXPECT_FALSE(form1->BitBtn2->isEnabled());
}

TEST_F(MapTurnTest, TheSameHeadingAgainRepaintsNothingAndALineNoLongerDrawnIsErased)
{
    PaintCounter counter;
    form1->Image1->installEventFilter(&counter);

    Report("100\r", "Азимут: 100");
    Click(100, 100);  // a turn toward 314: the red and the blue line
    EXPECT_EQ(controller.Read(4), "314\r");
    // A rejected report changes only the text, so that the next one is seen
    // to be handled.
    Report("abc\r", "Поступили некорректные данные: abc");
    Report("100\r", "Азимут: 100");
    // Pump lets pending repaints finish before the picture is taken.
    Pump(kSettleMs);
    const QImage turning = Shown();
    EXPECT_TRUE(LineDrawn(turning, 100, 100, kBlue));
    // Waiting for the screen to match means later paints counted come from the repeated report
    // alone.
    ASSERT_TRUE(WaitUntil([&] { return OnScreen() == turning; }));
    const int paintsBefore = counter.paints;
    Report("abc\r", "Поступили некорректные данные: abc");
    Report("100\r", "Азимут: 100");
    Pump(kSettleMs);
    EXPECT_EQ(counter.paints, paintsBefore) << "the same lines again change no pixel";

    // STOP ends the turn: the next report of the same heading draws the red
    // line alone, and the blue one must leave the screen.
    QTest::mouseClick(form1->BitBtn1, Qt::LeftButton);
    EXPECT_EQ(controller.Read(1), "\r");
    Report("abc\r", "Поступили некорректные данные: abc");
    Report("100\r", "Азимут: 100");
    const QImage stopped = Shown();
    EXPECT_EQ(CountColour(stopped, kBlue), 0);
    EXPECT_TRUE(WaitUntil([&] { return OnScreen() == stopped; })) << "the blue line stays on the screen";
}

TEST_F(MapTurnTest, RejectedReportsOnlyTellTheOperator)
{
    // Out-of-range and non-integer reports only change the label; the map stays all white.
    Report("361\r", "Азимут больше 360: 361");
    Report("4.5\r", "Поступили некорректные данные: 4.5");
    EXPECT_EQ(CountColour(Shown(), kWhite), 400 * 400);
}

TEST_F(MapTurnTest, NonBitmapMapIsRefusedAndThePathKept)
{
    const auto jpeg = scratch / "photo.jpg";
    // A 24-byte file that is not a bitmap.
    std::ofstream(jpeg, std::ios::binary) << std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00 more bytes here", 24);
    Report("045\r", "Азимут: 045");
    DialogAnswers({QString::fromStdString(jpeg.string())});
    MessageBoxCatcher boxes;
    form1->N3->trigger();
    // Exactly one box, with the window's caption and a critical icon; the path, label and picture
    // stay.
    ASSERT_EQ(boxes.texts, std::vector<std::string>{"Bitmap image is not valid."});
    EXPECT_EQ(boxes.captions[0], "Virelo");
    EXPECT_EQ(boxes.icons[0], QMessageBox::Critical);
    EXPECT_EQ(form1->map().MapPath, map);
    EXPECT_EQ(Label(form1->Label1), "Азимут: 045") << "Label1 stays as it was";
    EXPECT_TRUE(LineDrawn(Shown(), 327, 72, kRed)) << "the picture stays as it was";
}

TEST_F(MapTurnTest, MapMenuLoadsAndACancelReloadsTheLastConfirmedFile)
{
    MessageBoxCatcher boxes;
    // nullopt answers the file dialog as cancelled; with no file confirmed in this run the box
    // text ends after "Cannot open file ".
    DialogAnswers({std::nullopt});
    form1->N3->trigger();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Cannot open file "}) << "no file confirmed in this run";
    EXPECT_EQ(form1->map().MapPath, map);

    const std::string green = WriteMap("green.bmp", 400, 400, 0x00FF00);
    Report("045\r", "Азимут: 045");
    // The second answer is taken by the cancelled trigger further down.
    DialogAnswers({QString::fromStdString(green), std::nullopt});
    form1->N3->trigger();
    EXPECT_EQ(form1->map().MapPath, green);
    // A new map clears the label and draws no lines.
    EXPECT_EQ(Label(form1->Label1), "");
    EXPECT_EQ(CountColour(Shown(), 0xFF00FF00), 400 * 400) << "new map, no lines";

    // Drawn straight onto the image so that the cancel's reload is seen to replace the picture;
    // that cancel shows no further box.
    form1->Image1->DrawLine(0, 0, 10, 10, 0xFF0000, 2);
    form1->N3->trigger();  // cancelled: the green file again
    EXPECT_EQ(form1->map().MapPath, green);
    EXPECT_EQ(CountColour(Shown(), 0xFF00FF00), 400 * 400);
    EXPECT_EQ(boxes.texts.size(), 1u);
}

TEST_F(MapTurnTest, EveryReportShowsTheFileAsItIsNowOnDisk)
{
    Report("045\r", "Азимут: 045");
    // The same path rewritten in grey shows on the next report; 150000 of 160000 pixels leaves
    // room for the line.
    WriteMap("white.bmp", 400, 400, 0x808080);
    Report("046\r", "Азимут: 046");
    EXPECT_GT(CountColour(Shown(), 0xFF808080), 150000);

    std::filesystem::remove(map);
    // With the file gone the label shows the error with its path and the old picture stays.
    Report("047\r", "Cannot open file " + map);
    EXPECT_GT(CountColour(Shown(), 0xFF808080), 150000) << "picture kept when the reload fails";
    WriteMap("white.bmp", 400, 400, 0xFFFFFF);
    Report("048\r", "Азимут: 048");
}

TEST_F(MapTurnTest, SmallerAndLargerBitmapsShowFromTheTopLeftCorner)
{
    // On a 250 by 250 map the 135 line reaches (220, 220) but nothing is drawn at (300, 300),
    // beyond the bitmap, which is not the bitmap's green either.
    const std::string small = WriteMap("small.bmp", 250, 250, 0x00FF00);
    DialogAnswers({QString::fromStdString(small)});
    form1->N3->trigger();
    Report("135\r", "Азимут: 135");
    QImage shown = Shown();
    EXPECT_TRUE(ColourNear(shown, 220, 220, kRed));
    EXPECT_FALSE(ColourNear(shown, 300, 300, kRed)) << "no line beyond a smaller bitmap";
    EXPECT_NE(shown.pixel(300, 300), 0xFF00FF00);

    const std::string large = scratch / "large.bmp";
    // An 800 by 600 palette bitmap with index 1 in its top-left 400 by 400 and 2 elsewhere, so
    // pixel (399, 399) shows which part is displayed.
    std::ofstream(large, std::ios::binary) << MakeBmp(800, 600, 8, false, [](int x, int y) {
        return static_cast<std::uint32_t>(x < 400 && y < 400 ? 1 : 2);
    });
    DialogAnswers({QString::fromStdString(large)});
    form1->N3->trigger();
    shown = Shown();
    EXPECT_EQ(shown.pixel(399, 399), 0xFF000000u | PaletteColour(1)) << "top-left part of the larger bitmap";
    Report("090\r", "Азимут: 090");
    EXPECT_TRUE(LineDrawn(Shown(), 380, 200, kRed)) << "lines still start at control pixel 200,200";
}

TEST_F(MapTurnTest, SendingOnAClosedPortIsShownAndTheTargetStays)
{
    // With the port closed the send fails; the error box appears and the blue target is still
    // drawn.
    form1->ComPort1->Close();
    MessageBoxCatcher boxes;
    Click(300, 100);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"TransmitCommChar function failed (Error: 9)"});
    EXPECT_TRUE(LineDrawn(Shown(), 300, 100, kBlue));
}

}  // namespace
}  // namespace virelo

namespace virelo {
namespace {

using namespace testing_support;

// The decoded map is reused only while the file on disk is the same one.
TEST_F(MapTurnTest, CachedMapFollowsReplacementAndDeletionBetweenReports)
{
    Report("045\r", "Азимут: 045");
    // Same size, same second: only the identity and the nanoseconds differ.
    const auto replacement = scratch / "replacement.bmp";
    // Written under another name and renamed over the map, so the path names a new file.
    std::ofstream(replacement, std::ios::binary) << SolidBmp(400, 400, 0x0000FF00);
    std::filesystem::rename(replacement, map);
    Report("046\r", "Азимут: 046");
    EXPECT_EQ(Shown().pixel(10, 10), 0xFF00FF00u);

    {  // rewritten in place, same size
        std::fstream f(map, std::ios::binary | std::ios::in | std::ios::out);
        // Rewritten in place from offset 54, keeping the file size, and the next report must still
        // show the new pixels.
        f.seekp(54);
        const char blue[3] = {'\xFF', 0, 0};
        for (int i = 0; i < 400 * 400; ++i) f.write(blue, 3);
    }
    Report("047\r", "Азимут: 047");
    EXPECT_EQ(Shown().pixel(10, 10), 0xFF0000FFu);

    std::filesystem::remove(map);
    Report("048\r", "Cannot open file " + map);

    std::ofstream(map, std::ios::binary) << std::string("not a bitmap at all, but long enough to be read");
    // Content that is not a bitmap gives the invalid-bitmap message instead of the cannot-open
    // one.
    Report("049\r", "Bitmap image is not valid");
}

// Reports faster than the display refreshes: every one is handled, the
// screen is repainted less often than reports arrive, and the final picture
// is exactly the map with the lines drawn into it.
TEST_F(MapTurnTest, ABurstOfReportsEndsInTheExactPictureOfTheLastOne)
{
    // With a turn under way every report redraws both lines.
    Click(100, 100);  // a turn toward 314 under way: both lines are drawn
    EXPECT_EQ(controller.Read(4), "314\r");

    PaintCounter counter;
    form1->Image1->installEventFilter(&counter);
    // Grabbed once so counting starts after this render.
    Shown();
    const int before = counter.paints;
    // Headings scattered over the whole circle, so that every old line lies
    // away from the next, none within arrival distance of the target; the
    // last one is 60.
    constexpr int kReports = 60;
    for (int i = 1; i <= kReports; ++i) {
        // 241 and 360 share no factor, so the 60 headings are all different; i = 1 gives 241, i =
        // 2 gives 122 and i = 60 gives 14460 mod 360 = 60.
        const int azimuth = i * 241 % 360;
        // Zero-padded to three digits, e.g. 60 becomes "060\r".
        const std::string report = (azimuth < 10 ? "00" : azimuth < 100 ? "0" : "") + std::to_string(azimuth) + "\r";
        controller.Write(report);
        ASSERT_TRUE(WaitUntil([&] { return Label(form1->Label1) == "Азимут: " + report.substr(0, 3); }));
    }
    const int duringBurst = counter.paints - before;
    EXPECT_LT(duringBurst, kReports) << "repaints are held to the display's frames";

    EXPECT_EQ(Label(form1->Label1), "Азимут: 060");
    // The expected picture paints the same pens onto the map file: red toward the last heading,
    // 60, then blue to the click point (100, 100) on top.
    QImage expected(QString::fromStdString(map));
    expected = expected.convertToFormat(QImage::Format_RGB32);
    {
        QPainter painter(&expected);
        const QPen pen(Qt::red, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        MapGeometry g;
        const MapPoint end = PointFromAzimuth(g, kReports, 400, 400);
        painter.setPen(pen);
        painter.drawLine(200, 200, TruncPixel(end.x), TruncPixel(end.y));
        painter.setPen(QPen(Qt::blue, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(200, 200, 100, 100);
    }
    EXPECT_EQ(Shown(), expected);

    EXPECT_TRUE(WaitUntil([&] { return OnScreen() == expected; })) << "the last frame shows the last report";
}

}  // namespace
}  // namespace virelo
