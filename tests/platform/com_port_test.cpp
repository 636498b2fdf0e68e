#include "tests/support/manual_timer.h"
#include "tests/core/fakes.h"
#include "tests/support/pty.h"
#include "tests/support/qt_wait.h"
#include "platform/ComPort.h"
#include "core/builtin_rotator.h"
#include "core/map_view.h"
#include "core/rotator_protocol.h"
#include "core/rotator_session.h"

#include <QSignalSpy>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace virelo {
namespace {

using testing_fakes::FakeCanvas;
using testing_fakes::SessionLog;
using testing_support::PseudoTerminal;
using testing_support::Pump;
using testing_support::Settle;
using testing_support::WaitUntil;

std::string RaisedBy(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

// The serial port as the main window uses it: reports drive the station.
class ComPortTest : public ::testing::Test {
protected:
    PseudoTerminal controller;
    ComPort port;
    FakeCanvas canvas;
    BuiltinRotator* rotatorPtr = new BuiltinRotator(port);
    BuiltinRotator& rotator = *rotatorPtr;
    RotatorSession station{std::unique_ptr<Rotator>(rotatorPtr), std::make_unique<ManualTimer>()};
    MapView map{canvas};
    SessionLog log{&map};
    int runs = 0;

    void SetUp() override
    {
        ASSERT_TRUE(controller.Ok());
        map.Show(station);
        station.Subscribe(&log);
        QObject::connect(&port, &ComPort::RxFlag, [this] {
            ++runs;
            rotator.ReceiveReport();
        });
        port.SetPort(QString::fromStdString(controller.SlavePath()));
        port.Open();
        map.MapPath = "/maps/any.bmp";
    }

    std::string Label1() { return log.Label1(); }
};

TEST_F(ComPortTest, ReportOnTheLineReachesTheReceiveProcedure)
{
    controller.Write("045\r");
    ASSERT_TRUE(WaitUntil([&] { return runs == 1; }));
    EXPECT_EQ(Label1(), "Азимут: 045");
    EXPECT_EQ(station.CurrentAzimuth, 45);
    EXPECT_EQ(canvas.lines.size(), 1u);
}

TEST_F(ComPortTest, ReportSplitAcrossWritesRunsOnceAtTheCarriageReturn)
{
    controller.Write("04");
    Settle();
    EXPECT_EQ(runs, 0) << "nothing happens before the event character";
    controller.Write("5\r");
    ASSERT_TRUE(WaitUntil([&] { return runs == 1; }));
    EXPECT_EQ(Label1(), "Азимут: 045");
}

TEST_F(ComPortTest, QueuedReportsAfterTheFirstAreDiscarded)
{
    controller.Write("123\r124\r");
    ASSERT_TRUE(WaitUntil([&] { return runs >= 1; }));
    Settle();
    EXPECT_EQ(station.CurrentAzimuth, 123);
    controller.Write("200\r");
    ASSERT_TRUE(WaitUntil([&] { return station.CurrentAzimuth == 200; }));
    EXPECT_EQ(Label1(), "Азимут: 200");
}

TEST_F(ComPortTest, EmptyingTheInputQueueDropsWhatTheDriverHoldsToo)
{
    // Bytes the event loop has not yet taken from the driver (it does not
    // run here) are part of the queue that is emptied.
    controller.Write("124\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    port.ClearBuffer(true, false);
    controller.Write("200\r");
    ASSERT_TRUE(WaitUntil([&] { return runs >= 1; }));
    Settle();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(Label1(), "Азимут: 200");
}

TEST_F(ComPortTest, QueueEmptiedJustBeforeQtReadsIsNoLostDevice)
{
    // In one pass of the event loop, a handler queued earlier (such as the
    // check for a second report) empties the input queue, and Qt's own read
    // of the same pass then finds nothing. The line is alive: no reopening,
    // and the next report is received.
    QSignalSpy lost(&port, &ComPort::DeviceLost);
    controller.Write("124\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QMetaObject::invokeMethod(&port, [this] { port.ClearBuffer(true, false); }, Qt::QueuedConnection);
    Settle();
    EXPECT_EQ(lost.count(), 0);
    EXPECT_TRUE(port.Connected());
    controller.Write("200\r");
    ASSERT_TRUE(WaitUntil([&] { return Label1() == "Азимут: 200"; }));
    EXPECT_EQ(lost.count(), 0);
}

TEST_F(ComPortTest, TurnAndStopCommandsReachTheLineWhole)
{
    map.Click(station, 300, 100);
    EXPECT_EQ(controller.Read(4), "044\r");
    station.Stop();
    EXPECT_EQ(controller.Read(1), "\r");
    station.Start("1234");
    EXPECT_EQ(controller.Read(4), "234\r");
    EXPECT_EQ(controller.Read(1, 100), "") << "nothing beyond the commands";
}

TEST_F(ComPortTest, SecondOpenOfTheSamePortFails)
{
    ComPort second;
    second.SetPort(QString::fromStdString(controller.SlavePath()));
    const std::string error = RaisedBy([&] { second.Open(); });
    EXPECT_TRUE(error.rfind("Unable to open com port (Error: ", 0) == 0) << error;
    EXPECT_FALSE(second.Connected());
}

TEST_F(ComPortTest, PulledDeviceIsReportedAndClosedWithoutSpinning)
{
    QSignalSpy lost(&port, &ComPort::DeviceLost);
    controller.CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return lost.count() == 1; }));
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(lost.at(0).at(0).toString(), QStringLiteral("ReadFile function failed (Error: 5)"));
    Settle();
    EXPECT_EQ(lost.count(), 1);
    EXPECT_EQ(RaisedBy([&] { port.TransmitChar('\r'); }), "TransmitCommChar function failed (Error: 9)");
}

TEST_F(ComPortTest, FloodWithoutCarriageReturnKeepsTheQueueBounded)
{
    for (int i = 0; i < 64; ++i) {
        controller.Write(std::string(1024, 'x'));
        Pump(5);
    }
    Settle();
    controller.Write("\r");
    ASSERT_TRUE(WaitUntil([&] { return runs == 1; }));
    // Whatever was left of the flood is rejected, never taken as a heading.
    EXPECT_TRUE(Label1().rfind(kInvalidReport, 0) == 0 || Label1().rfind(kIncompleteReport, 0) == 0) << Label1();
    EXPECT_EQ(station.CurrentAzimuth, 0);
    controller.Write("090\r");
    ASSERT_TRUE(WaitUntil([&] { return station.CurrentAzimuth == 90; }));
}

// A line that takes bytes slower than commands come (a slow line, a
// controller that does not read) holds the latest command back, not the port:
// it stays open, nothing raises, and the newest target goes out once there
// is room.
TEST_F(ComPortTest, AFullLineIsBackPressureAndTheLatestTargetWins)
{
    constexpr int kCommands = 40000;  // far more than a pseudo-terminal holds
    for (int azimuth = 0; azimuth < kCommands; ++azimuth) {
        station.TurnTo(azimuth % 360);
        if (azimuth % 1000 == 0) Pump(1);
    }
    station.TurnTo(123);
    EXPECT_TRUE(port.Connected());
    EXPECT_TRUE(log.label1.empty()) << log.Label1();
    std::string line;
    ASSERT_TRUE(WaitUntil([&] {
        line += controller.Read(65536, 5);
        return line.size() >= 4 && line.substr(line.size() - 4) == "123\r";
    }));
    EXPECT_LT(line.size(), kCommands * 4u / 2) << "superseded commands were not all sent";
    EXPECT_EQ(line.size() % 4, 0u) << "every command reached the line whole";
    controller.Write("123\r");
    ASSERT_TRUE(WaitUntil([&] { return station.HeadingKnown(); }));
    EXPECT_EQ(station.CurrentAzimuth, 123);
}

TEST(ComPort, OpenAndSendFailuresCarryTheSystemErrorNumber)
{
    ComPort port;
    EXPECT_EQ(port.Port(), QStringLiteral("ttyS0"));
    port.SetPort(QStringLiteral("/dev/virelo-no-such-port"));
    EXPECT_EQ(RaisedBy([&] { port.Open(); }), "Unable to open com port (Error: 2)");
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(RaisedBy([&] { port.TransmitChar('0'); }), "TransmitCommChar function failed (Error: 9)");
    EXPECT_EQ(RaisedBy([&] { port.ClearBuffer(true, false); }), "PurgeComm function failed (Error: 9)");

    CommandState cmd;
    FormatCommand(cmd, 45);
    EXPECT_THROW(SendCommand(cmd, port), Error);
    EXPECT_EQ(cmd.CommandLength, 4);

    PseudoTerminal controller;
    port.SetPort(QString::fromStdString(controller.SlavePath()));
    port.Open();
    port.Open();  // already open: nothing happens
    FormatCommand(cmd, 45);
    SendCommand(cmd, port);
    EXPECT_EQ(controller.Read(4), "045\r");
}

TEST(ComPort, SetPortReopensUnderTheNewName)
{
    PseudoTerminal first, second;
    ComPort port;
    port.SetPort(QString::fromStdString(first.SlavePath()));
    port.Open();
    port.SetPort(QString::fromStdString(second.SlavePath()));
    EXPECT_TRUE(port.Connected());
    port.TransmitChar('\r');
    EXPECT_EQ(second.Read(1), "\r");
    EXPECT_EQ(first.Read(1, 100), "");
    port.Close();
    port.Close();
    EXPECT_FALSE(port.Connected());
}

}  // namespace
}  // namespace virelo
