// A turn asked for while the link to a controller is down: refused at once
// with its reason, never reported as under way, and never sent by itself
// when the link comes back. The first rotator's own map click keeps the
// main window's classic sequence (the turn marked and its line drawn, the
// error in the message box) but is not told to anyone as a turn.

#include "tests/support/simulator.h"
#include "tests/ui/window_fixture.h"

#include "core/web_state.h"

#include <QTcpSocket>

namespace virelo {
namespace {

using namespace testing_support;

// Nothing more may happen within this time for "nothing happened" to hold.
constexpr int kSettleMs = 1500;

QByteArray Ask(quint16 port, const QByteArray& line)
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    if (!client.waitForConnected(3000)) return "no connection";
    client.write(line);
    if (!WaitUntil([&] { return client.canReadLine(); }, 5000)) return "no answer";
    return client.readLine();
}

std::string PageState(RotatorSession& session)
{
    return WebStateJson({{"1", kHeadingColour, &session}}, {}, {});
}

class LinkDownTest : public WindowTest {
protected:
    quint16 rotctld = 0;
    std::string map;

    void SetUp() override
    {
        WindowTest::SetUp();
        map = WriteMap("m.bmp", 400, 400, 0xFFFFFF);
        rotctld = FreeTcpPort();
    }
    std::string Sharing() const
    {
        return "[Sharing]\r\nRotctldEnabled=1\r\nRotctldAddress=127.0.0.1\r\nRotctldPort=" + std::to_string(rotctld) +
               "\r\n";
    }
};

TEST_F(LinkDownTest, TheBuiltInProtocolRefusesWhileTheAdapterIsPulledAndSendsNothingWhenItIsBack)
{
    auto device = std::make_unique<PseudoTerminal>();
    const auto link = scratch / "rotator";
    std::filesystem::create_symlink(device->SlavePath(), link);
    WriteIni("[ComPort]\r\nComPort1=" + link.string() + "\r\n[Image]\r\nImage1=" + map + "\r\n" + Sharing());
    Build();
    RotatorSession& session = form1->session();
    device->Write("100\r");
    ASSERT_TRUE(WaitUntil([&] { return Label(form1->Label1) == "Азимут: 100"; }));

    device->CloseMaster();  // the adapter is pulled
    ASSERT_TRUE(WaitUntil([&] { return session.Link() == LinkState::Lost; }));

    // A client's turn: refused, and no trace of it.
    EXPECT_EQ(Ask(rotctld, "P 200 0\n"), "RPRT -6\n");
    EXPECT_EQ(session.TurnInProgress, 0);
    EXPECT_EQ(Ask(rotctld, "s\n"), "\n") << "no status flag";
    EXPECT_NE(PageState(session).find("\"turning\":false"), std::string::npos);

    // The operator's own click: marked and drawn as always, the error shown,
    // but no turn for anyone else.
    {
        MessageBoxCatcher boxes;
        QTest::mouseClick(form1->Image1, Qt::LeftButton, {}, QPoint(300, 100));
        ASSERT_TRUE(WaitUntil([&] { return !boxes.texts.empty(); }));
        EXPECT_EQ(boxes.texts[0].rfind("TransmitCommChar function failed", 0), 0u) << boxes.texts[0];
    }
    EXPECT_EQ(session.TurnInProgress, 1);
    EXPECT_FALSE(session.Moving());
    EXPECT_EQ(Ask(rotctld, "s\n"), "\n") << "no status flag";
    EXPECT_NE(PageState(session).find("\"turning\":false"), std::string::npos);

    // The adapter comes back under its name: the port opens by itself and
    // the controller hears nothing it was not asked for now.
    PseudoTerminal back;
    std::filesystem::remove(link);
    std::filesystem::create_symlink(back.SlavePath(), link);
    ASSERT_TRUE(WaitUntil([&] { return form1->ComPort1->Connected(); }, 15000));
    back.Write("100\r");
    ASSERT_TRUE(WaitUntil([&] { return session.Link() == LinkState::Reporting; }));
    QTest::qWait(kSettleMs);
    EXPECT_EQ(back.Read(1, 10), "");
    EXPECT_FALSE(session.Moving());
    EXPECT_EQ(Ask(rotctld, "s\n"), "\n") << "no status flag";

    // Once the link is up, a client's turn goes out and is under way.
    EXPECT_EQ(Ask(rotctld, "P 200 0\n"), "RPRT 0\n");
    EXPECT_EQ(back.Read(4), "200\r");
    EXPECT_EQ(Ask(rotctld, "s\n"), "MOVING MOVING_AZ \n");
}

TEST_F(LinkDownTest, AFurtherRotatorsClickWhileItsLinkIsDownLeavesNothingBehind)
{
    PseudoTerminal first, second;
    WriteIni("[ComPort]\r\nComPort1=" + first.SlavePath() + "\r\n[Image]\r\nImage1=" + map +
             "\r\n[Rotator2]\r\nKind=builtin\r\nDevice=" + scratch.string() + "/none\r\nName=VHF\r\n");
    MessageBoxCatcher boxes;
    Build();
    // The start tells that the second rotator's port does not open.
    ASSERT_TRUE(WaitUntil([&] { return !boxes.texts.empty(); }));
    boxes.texts.clear();
    ASSERT_EQ(form1->RotatorCount(), 2u);
    form1->SetActiveRotator(1);
    RotatorSession& vhf = form1->SessionAt(1);
    ASSERT_NE(vhf.Link(), LinkState::Reporting);
    QTest::mouseClick(form1->Image1, Qt::LeftButton, {}, QPoint(300, 100));
    ASSERT_TRUE(WaitUntil([&] { return !boxes.texts.empty(); }));
    EXPECT_EQ(boxes.texts[0], std::string(kLinkClosedRefusalText) + ".");
    EXPECT_EQ(vhf.TurnInProgress, 0);
    EXPECT_FALSE(vhf.Moving());
}

TEST_F(LinkDownTest, AHamlibControllerRefusesWhileLostAndTurnsNothingByItselfWhenBack)
{
    const QString link = QString::fromStdString((scratch / "gs232b").string());
    const QString log = QString::fromStdString((scratch / "sim.log").string());
    auto sim = std::make_unique<Simulator>(link);
    ASSERT_TRUE(sim->Start({"--dialect", "gs232b", "--heading", "100"}, log));
    WriteIni("[Image]\r\nImage1=" + map + "\r\n[Controller]\r\nKind=hamlib\r\nModel=603\r\nDevice=" +
             link.toStdString() + "\r\nSpeed=9600\r\n" + Sharing());
    Build();
    RotatorSession& session = form1->session();
    ASSERT_TRUE(WaitUntil([&] { return session.Link() == LinkState::Reporting; }, 10000));

    sim.reset();  // the controller is pulled
    ASSERT_TRUE(WaitUntil([&] { return session.Link() == LinkState::Lost; }, 10000));
    EXPECT_EQ(Ask(rotctld, "P 200 0\n"), "RPRT -6\n");
    EXPECT_EQ(Ask(rotctld, "s\n"), "\n") << "no status flag";
    {
        MessageBoxCatcher boxes;
        QTest::mouseClick(form1->Image1, Qt::LeftButton, {}, QPoint(300, 100));
        ASSERT_TRUE(WaitUntil([&] { return !boxes.texts.empty(); }));
        EXPECT_EQ(boxes.texts[0], std::string(kLinkLostRefusalText) + ".");
    }
    EXPECT_FALSE(session.Moving());

    // Back: it reports where it stands and is sent nothing.
    QFile::resize(log, 0);
    sim = std::make_unique<Simulator>(link);
    ASSERT_TRUE(sim->Start({"--dialect", "gs232b", "--heading", "100"}, log));
    ASSERT_TRUE(WaitUntil([&] { return session.Link() == LinkState::Reporting; }, 15000));
    QTest::qWait(kSettleMs * 2);
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray heard = file.readAll();
    EXPECT_FALSE(heard.contains("rx M") || heard.contains("rx W")) << heard.toStdString();
    EXPECT_NEAR(session.MapHeading().azimuth, 100, 1);
    EXPECT_FALSE(session.Moving());
}

}  // namespace
}  // namespace virelo
