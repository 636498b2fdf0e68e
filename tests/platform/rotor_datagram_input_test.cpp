#include "tests/support/qt_wait.h"
#include "platform/RotorDatagramInput.h"
#include "core/error.h"

#include <QHostAddress>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <map>
#include <set>
#include <vector>

namespace virelo {
namespace {

using testing_support::WaitUntil;

// Everything the input asked the station to do, in order.
struct Requests {
    std::vector<std::string> log;

    void Watch(RotorDatagramInput& input)
    {
        QObject::connect(&input, &RotorDatagramInput::turnRequested, [this](double az, bool bothWays) {
            log.push_back("turn " + std::to_string(az) + (bothWays ? " both ways" : ""));
        });
        QObject::connect(&input, &RotorDatagramInput::stopRequested, [this] { log.push_back("stop"); });
        QObject::connect(&input, &RotorDatagramInput::parkRequested, [this] { log.push_back("park"); });
        QObject::connect(&input, &RotorDatagramInput::datagramRejected,
                         [this](const QString& why) { log.push_back("rejected: " + why.toStdString()); });
    }
};

// A loopback receiver that keeps the datagrams it gets.
struct Receiver {
    QUdpSocket socket;
    std::vector<QByteArray> got;

    bool Bind(std::uint16_t port)
    {
        if (!socket.bind(QHostAddress::LocalHost, port, QAbstractSocket::DontShareAddress)) return false;
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
            while (socket.hasPendingDatagrams()) {
                QByteArray d(static_cast<int>(socket.pendingDatagramSize()), '\0');
                socket.readDatagram(d.data(), d.size());
                got.push_back(d);
            }
        });
        return true;
    }
};

TEST(PstRotorInput, CommandsBecomeSignalsAndAzQueryIsAnsweredAtPortPlusOne)
{
    RotorDatagramInput input(RotorDatagramFormatNamed("pst"));
    Requests requests;
    requests.Watch(input);
    // The answer goes to our port + 1, so both must be free.
    Receiver answers;
    for (int attempt = 0; attempt < 20 && !answers.socket.isValid(); ++attempt) {
        input.Start("127.0.0.1", 0);
        if (input.Port() != 65535 && answers.Bind(static_cast<std::uint16_t>(input.Port() + 1))) break;
    }
    ASSERT_TRUE(answers.socket.state() == QAbstractSocket::BoundState);

    // The query goes out from the answer socket's own port, like PstRotator clients do.
    QUdpSocket& sender = answers.socket;
    const auto send = [&](const QByteArray& d) {
        ASSERT_EQ(sender.writeDatagram(d, QHostAddress::LocalHost, input.Port()), d.size());
    };
    send("<PST><AZIMUTH>85</AZIMUTH></PST>");
    send("<PST><TRACK>0</TRACK><AZIMUTH>123.000000.2</AZIMUTH><ELEVATION>5</ELEVATION></PST>");
    send("<PST><STOP>1</STOP></PST>");
    send("<PST><PARK>1</PARK></PST>");
    send("<PST><AZIMUTH>999</AZIMUTH></PST>");
    ASSERT_TRUE(WaitUntil([&] { return requests.log.size() == 5; }));
    EXPECT_EQ(requests.log, (std::vector<std::string>{"turn 85.000000", "rejected: азимут не является десятичным числом",
                                                      "stop", "park", "rejected: азимут вне 0..360"}));

    send("<PST>AZ?</PST>");  // no heading known yet: no answer
    send("<PST><AZIMUTH>1</AZIMUTH></PST>");
    ASSERT_TRUE(WaitUntil([&] { return requests.log.size() == 6; }));
    input.SetHeading(271.6);
    send("<PST>AZ?</PST>");
    ASSERT_TRUE(WaitUntil([&] { return !answers.got.empty(); }));
    EXPECT_EQ(answers.got.front(), QByteArray("AZ:272"));
}

class N1mmRotorInputTest : public ::testing::Test {
protected:
    RotorDatagramInput input{RotorDatagramFormatNamed("n1mm")};
    Requests requests;
    Receiver status;
    QUdpSocket sender;

    void SetUp() override
    {
        requests.Watch(input);
        ASSERT_TRUE(status.Bind(0));
        input.SetRotorName("Tower 1");
        input.SetStatusDestination("127.0.0.1", status.socket.localPort());
        input.Start("127.0.0.1", 0);
        ASSERT_NE(input.Port(), 0);
    }
    void Send(const QByteArray& d)
    {
        ASSERT_EQ(sender.writeDatagram(d, QHostAddress::LocalHost, input.Port()), d.size());
    }
};

TEST_F(N1mmRotorInputTest, TurnsAndStopsForItsRotorOnly)
{
    Send("<N1MMRotor><rotor>Tower 1</rotor><goazi>55,5</goazi><offset>0.0</offset>"
         "<bidirectional>0</bidirectional><freqband>14</freqband></N1MMRotor>");
    Send("<N1MMRotor><rotor>Tower 2</rotor><goazi>90</goazi></N1MMRotor>");
    Send("<N1MMRotor><stop><rotor>Tower 1</rotor><freqband>21.0</freqband></stop></N1MMRotor>");
    Send("<N1MMRotor><stop>Tower 1</stop></N1MMRotor>");
    Send("<N1MMRotor><stop>Tower 2</stop></N1MMRotor>");
    Send(QByteArray(9000, 'x'));  // oversized: dropped unread
    Send("<PST><AZIMUTH>85</AZIMUTH></PST>");
    ASSERT_TRUE(WaitUntil([&] { return requests.log.size() == 6; }));
    EXPECT_EQ(requests.log,
              (std::vector<std::string>{"turn 55.500000", "rejected: команда для другой антенны", "stop", "stop",
                                        "rejected: команда для другой антенны", "rejected: не команда N1MM"}));
}

TEST_F(N1mmRotorInputTest, HeadingReportsFollowChangesAtALimitedRate)
{
    input.SetHeading(146);
    ASSERT_TRUE(WaitUntil([&] { return status.got.size() == 1; }));
    EXPECT_EQ(status.got[0], QByteArray("Tower 1 @ 1460"));
    // A burst of headings: reports are spaced out and the latest one wins.
    for (int i = 0; i <= 40; ++i) input.SetHeading(146 + i * 0.5);
    ASSERT_TRUE(WaitUntil([&] { return !status.got.empty() && status.got.back() == "Tower 1 @ 1660"; }));
    EXPECT_LE(status.got.size(), 3u) << "40 changes within one interval";
    // A change smaller than a tenth is no change.
    const std::size_t before = status.got.size();
    input.SetHeading(166.01);
    input.SetHeading(170);
    ASSERT_TRUE(WaitUntil([&] { return status.got.size() == before + 1; }));
    EXPECT_EQ(status.got.back(), QByteArray("Tower 1 @ 1700"));
}

// A logger started while the antenna rests must learn where it points: the
// heading goes out when the input starts and again every repeat period.
TEST_F(N1mmRotorInputTest, TheHeadingIsRepeatedWhileItStandsStill)
{
    input.SetHeading(146);
    ASSERT_TRUE(WaitUntil([&] { return status.got.size() == 1; }));
    input.SetStatusRepeat(std::chrono::milliseconds(300));
    ASSERT_TRUE(WaitUntil([&] { return status.got.size() >= 3; }, 3000));
    for (const auto& report : status.got) EXPECT_EQ(report, QByteArray("Tower 1 @ 1460"));

    // Enabled with a heading already known: it goes out at once.
    RotorDatagramInput late(RotorDatagramFormatNamed("n1mm"));
    Receiver lateStatus;
    ASSERT_TRUE(lateStatus.Bind(0));
    late.SetRotorName("Tower 2");
    late.SetStatusDestination("127.0.0.1", lateStatus.socket.localPort());
    late.SetHeading(10);
    late.Start("127.0.0.1", 0);
    ASSERT_TRUE(WaitUntil([&] { return lateStatus.got.size() == 1; }));
    EXPECT_EQ(lateStatus.got[0], QByteArray("Tower 2 @ 100"));
}

// A station with several rotors: commands for any rotor come through with
// the name and band they carry, and every rotor's heading is reported under
// its own name.
TEST_F(N1mmRotorInputTest, WithSeveralRotorsCommandsCarryTheirAddressAndEachHeadingIsReported)
{
    std::vector<std::string> addressed;
    QObject::connect(&input, &RotorDatagramInput::turnRequested,
                     [&](double, bool, const QString& rotor, double band) {
                         addressed.push_back(rotor.toStdString() + "/" + std::to_string(static_cast<int>(band)));
                     });
    QObject::connect(&input, &RotorDatagramInput::stopRequested, [&](const QString& rotor, double band) {
        addressed.push_back("stop " + rotor.toStdString() + "/" + std::to_string(static_cast<int>(band)));
    });
    input.SetAcceptAnyRotor(true);
    Send("<N1MMRotor><rotor>Tower 2</rotor><goazi>90</goazi><freqband>14</freqband></N1MMRotor>");
    Send("<N1MMRotor><goazi>90</goazi><freqband>144</freqband></N1MMRotor>");
    Send("<N1MMRotor><stop><freqband>21</freqband></stop></N1MMRotor>");
    ASSERT_TRUE(WaitUntil([&] { return addressed.size() == 3; }));
    EXPECT_EQ(addressed, (std::vector<std::string>{"Tower 2/14", "/144", "stop /21"}));

    input.SetHeading(146);
    input.SetOtherHeading("VHF", 12.5);
    input.SetOtherHeading("Stack", 300);
    ASSERT_TRUE(WaitUntil([&] { return status.got.size() == 3; }));
    EXPECT_EQ(std::set<QByteArray>(status.got.begin(), status.got.end()),
              (std::set<QByteArray>{"Tower 1 @ 1460", "VHF @ 125", "Stack @ 3000"}));
    input.SetOtherHeading("VHF", 12.51);  // no change in tenths: nothing sent
    input.SetOtherHeading("VHF", 20);
    ASSERT_TRUE(WaitUntil([&] { return status.got.size() == 4; }));
    EXPECT_EQ(status.got.back(), QByteArray("VHF @ 200"));
}

// One rotor turning (a report every tenth of a second) holds back neither
// another rotor's repeats nor sends any of them twice.
TEST_F(N1mmRotorInputTest, EachRotorKeepsItsOwnRepeatWhileAnotherTurns)
{
    input.SetStatusRepeat(std::chrono::milliseconds(300));
    input.SetHeading(0);
    input.SetOtherHeading("VHF", 90);
    QTimer turning;
    double heading = 0;
    QObject::connect(&turning, &QTimer::timeout, [&] { input.SetHeading(heading += 3); });
    turning.start(100);
    QTest::qWait(2100);
    turning.stop();
    QTest::qWait(50);
    std::map<QByteArray, int> heard;
    for (const QByteArray& d : status.got) ++heard[d.split('@')[0].trimmed()];
    // Once at once and every 300 ms after: 7 in 2.1 s, twice that if doubled.
    EXPECT_GE(heard["VHF"], 4) << "repeated while Tower 1 turns";
    EXPECT_LE(heard["VHF"], 9) << "not doubled";
    EXPECT_GE(heard["Tower 1"], 6) << "the turning rotor reports at its own pace";
}

TEST(RotorInput, BadAddressesAndTakenPortsAreReportedAsText)
{
    RotorDatagramInput first(RotorDatagramFormatNamed("pst"));
    first.Start("127.0.0.1", 0);
    RotorDatagramInput second(RotorDatagramFormatNamed("pst"));
    EXPECT_THROW(second.Start("127.0.0.1", first.Port()), Error);
    EXPECT_FALSE(second.Active());
    EXPECT_THROW(second.Start("host.example", 0), Error);
    EXPECT_THROW(second.SetStatusDestination("0.0.0.0", 13010), Error);
    EXPECT_THROW(second.SetStatusDestination("../etc", 13010), Error);
}

}  // namespace
}  // namespace virelo
