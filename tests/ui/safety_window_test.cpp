// The desktop with a rotator's stall protection on: a turn that makes no
// headway is stopped and told under the information panel, the next click
// is refused in the message box with the reason, and «Снять блокировку
// защиты» lets the operator turn again.

#include "tests/ui/window_fixture.h"

#include <QAction>

namespace virelo {
namespace {

using namespace testing_support;

class SafetyWindowTest : public WindowTest {};

TEST_F(SafetyWindowTest, AStalledTurnIsStoppedToldRefusedAndReleasedByTheOperator)
{
    PseudoTerminal device;
    const auto link = scratch / "rotator";
    std::filesystem::create_symlink(device.SlavePath(), link);
    WriteIni("[ComPort]\r\nComPort1=" + link.string() + "\r\n[Image]\r\nImage1=" +
             WriteMap("m.bmp", 400, 400, 0xFFFFFF) + "\r\n[Safety1]\r\nAzimuthStall=1\r\nAzimuthStallSeconds=1\r\n");
    Build();
    RotatorSession& session = form1->session();
    device.Write("100\r");
    ASSERT_TRUE(WaitUntil([&] { return Label(form1->Label1) == "Азимут: 100"; }));

    QTest::mouseClick(form1->Image1, Qt::LeftButton, {}, QPoint(300, 100));
    ASSERT_EQ(device.Read(4).size(), 4u) << "the turn went out";
    // The mast is jammed: the heading stays where it was.
    std::string line;
    ASSERT_TRUE(WaitUntil(
        [&] {
            device.Write("100\r");
            line += device.Read(1, 100);
            return form1->Label6->toolTip().contains(QStringLiteral("антенна не поворачивается"));
        },
        5000))
        << form1->Label6->toolTip().toStdString();
    EXPECT_NE(line.find('\r'), std::string::npos) << "STOP went to the controller";
    EXPECT_FALSE(session.Moving());

    {
        MessageBoxCatcher boxes;
        QTest::mouseClick(form1->Image1, Qt::LeftButton, {}, QPoint(100, 300));
        ASSERT_TRUE(WaitUntil([&] { return !boxes.texts.empty(); }));
        EXPECT_NE(boxes.texts[0].find("снимите блокировку"), std::string::npos) << boxes.texts[0];
    }
    EXPECT_EQ(session.TurnInProgress, 0) << "a refused click leaves no turn behind";
    EXPECT_EQ(device.Read(1, 300), "") << "nothing was sent";

    QAction* release = form1->findChild<QAction*>(QStringLiteral("N15"));
    ASSERT_NE(release, nullptr);
    release->trigger();
    QTest::mouseClick(form1->Image1, Qt::LeftButton, {}, QPoint(100, 300));
    EXPECT_EQ(device.Read(4).size(), 4u) << "turns go out again";
    EXPECT_TRUE(session.Moving());
}

}  // namespace
}  // namespace virelo
