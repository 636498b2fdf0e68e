/*
 * Tests the UDP logbook listener: datagrams with CALL and AZIMUTH tags fill the call and azimuth
 * fields, a usable azimuth enables START, which sends it to the controller, and applying new UDP
 * settings moves the listener. SetUp finds a free local port, writes an ini naming it and a
 * pseudo-terminal controller, builds the window and records the last datagram the listener hands
 * on. Deliver sends each payload followed by a marker and waits for that marker, so every check
 * runs only after its payload has been handled.
 */
#include "tests/ui/window_fixture.h"

#include "core/ini.h"
#include "core/listener_config.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUdpSocket>

namespace virelo {
namespace {

using namespace testing_support;

class LogbookTest : public WindowTest {
protected:
    PseudoTerminal controller;
    QUdpSocket sender;
    quint16 port = 0;

    void SetUp() override
    {
        WindowTest::SetUp();
        {
            // Binding to port 0 lets the system pick a free port; the probe closes at the end of
            // the block so the window can bind that port itself.
            QUdpSocket probe;
            ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
            port = probe.localPort();
        }
        WriteIni("[IP]\r\nIdUDPServer1=127.0.0.1\r\n[Port]\r\nIdUDPServer1=" + std::to_string(port) +
                 "\r\n[ComPort]\r\nComPort1=" + controller.SlavePath() + "\r\n[Image]\r\nImage1=" +
                 WriteMap("m.bmp", 400, 400, 0xFFFFFF) + "\r\n");
        Build();
        ASSERT_TRUE(form1->IdUDPServer1->Active());
        // Connected after Build, so last holds each datagram handed on from here on; Deliver waits
        // on it.
        QObject::connect(form1->IdUDPServer1, &UdpServer::UDPRead, [this](const QByteArray& p) { last = p; });
        EXPECT_EQ(Label(form1->Label4), "");
        EXPECT_EQ(Label(form1->Label5), "");
    }

    // Sends the payload, then a marker that changes nothing, and waits until
    // the marker has been handled (datagrams are handled in order).
    void Deliver(const QByteArray& payload)
    {
        // Static, so markers stay distinct across every call in the run; a repeated marker could
        // match a stale last and let Deliver return before its payload was handled.
        static int serial = 0;
        const QByteArray marker = "<MARK>" + QByteArray::number(++serial);
        sender.writeDatagram(payload, QHostAddress::LocalHost, port);
        sender.writeDatagram(marker, QHostAddress::LocalHost, port);
        ASSERT_TRUE(WaitUntil([&] { return last == marker; }));
    }

    QByteArray last;
};

TEST_F(LogbookTest, DatagramsFillTheFieldsAndNothingElse)
{
    // Each row gives what the two edits must hold after its payload, earlier values carrying over
    // when a payload changes nothing: a repeated tag uses the last value (20), an unclosed second
    // tag leaves the first (30), lowercase tags, a call with an embedded NUL (length 15 counts it)
    // and an 8193-digit azimuth change nothing, spaces are kept and an empty tag clears the
    // azimuth.
    const struct {
        QByteArray payload;
        QString call, azimuth;
    } steps[] = {
        {"<CALL>ua3dx</CALL><AZIMUTH>123</AZIMUTH>", "UA3DX", "123"},
        {"<AZIMUTH>10</AZIMUTH><AZIMUTH>20</AZIMUTH>", "UA3DX", "20"},
        {"<AZIMUTH>30</AZIMUTH><AZIMUTH>40", "UA3DX", "30"},
        {"<call>k1abc</call><azimuth>1</azimuth>", "UA3DX", "30"},
        {QByteArray("<CALL>\xC0\xE1\xE2</CALL>"), QStringLiteral("АБВ"), "30"},
        {QByteArray("<CALL>R1\0</CALL>", 15), QStringLiteral("АБВ"), "30"},
        {"<AZIMUTH> 45 </AZIMUTH>", QStringLiteral("АБВ"), " 45 "},
        {"<AZIMUTH>" + QByteArray(8193, '7') + "</AZIMUTH>", QStringLiteral("АБВ"), " 45 "},
        {"<AZIMUTH></AZIMUTH>", QStringLiteral("АБВ"), ""},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.payload.left(60).toStdString());
        Deliver(s.payload);
        EXPECT_EQ(form1->Edit1->text(), s.call);
        EXPECT_EQ(form1->Edit2->text(), s.azimuth);
    }
    // Label1 stays empty and the controller hears nothing, so datagrams only fill the fields.
    EXPECT_EQ(Label(form1->Label1), "");
    EXPECT_EQ(controller.Read(1, 100), "") << "a datagram never moves the antenna";
}

TEST_F(LogbookTest, AnAzimuthEnablesStartWhichSendsIt)
{
    EXPECT_FALSE(form1->BitBtn2->isEnabled());
    Deliver("<CALL>dl1xyz</CALL><AZIMUTH>275</AZIMUTH>");
    ASSERT_TRUE(form1->BitBtn2->isEnabled());
    EXPECT_EQ(controller.Read(1, 100), "");
    form1->BitBtn2->click();
    EXPECT_EQ(controller.Read(4), "275\r");
    // -5 is out of range, so START is disabled again.
    Deliver("<AZIMUTH>-5</AZIMUTH>");
    EXPECT_FALSE(form1->BitBtn2->isEnabled());
}

// Applying new UDP settings while listening moves the listener there at
// once; when the new place cannot be bound, it keeps listening where it was.
TEST_F(LogbookTest, ApplyWhileListeningMovesTheListenerOrKeepsTheOldPlace)
{
    // Another free port is found and released, so the window can move there.
    QUdpSocket probe;
    ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
    const quint16 next = probe.localPort();
    probe.close();
    form1->N4->trigger();
    form2->MaskEdit2->setText(QString::number(next));
    form2->MaskEdit1->setText(QStringLiteral("127.0.0.1"));
    QTest::mouseClick(form2->BitBtn1, Qt::LeftButton);
    EXPECT_FALSE(form2->isVisible());
    // Deliver now aims at the new place.
    port = next;
    Deliver("<CALL>r1new</CALL>");
    EXPECT_EQ(form1->Edit1->text(), QStringLiteral("R1NEW"));

    // The squatter keeps its port bound, so the window's bind there fails and it must stay at
    // next.
    QUdpSocket squatter;
    ASSERT_TRUE(squatter.bind(QHostAddress::LocalHost, 0));
    form1->N4->trigger();
    form2->MaskEdit2->setText(QString::number(squatter.localPort()));
    MessageBoxCatcher boxes;
    QTest::mouseClick(form2->BitBtn1, Qt::LeftButton);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{kBindFailedText});
    EXPECT_TRUE(form2->isVisible()) << "the operator can correct the fields";
    Deliver("<CALL>r1old</CALL>");
    EXPECT_EQ(form1->Edit1->text(), QStringLiteral("R1OLD"));
    form1->close();
    // After closing, the ini holds next, the port that bound, and not the squatter's port.
    EXPECT_EQ(IniReadValue(ReadIni(), "Port", "IdUDPServer1", ""), std::to_string(next)) << "the place that works is saved";
}

}  // namespace
}  // namespace virelo
