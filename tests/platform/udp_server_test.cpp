#include "tests/support/qt_wait.h"
#include "platform/UdpServer.h"
#include "core/error.h"

#include <QHostAddress>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace virelo {
namespace {

using testing_support::Pump;
using testing_support::Settle;
using testing_support::WaitUntil;

class UdpServerTest : public ::testing::Test {
protected:
    UdpServer server;
    QUdpSocket sender;
    std::vector<QByteArray> received;

    void SetUp() override
    {
        QObject::connect(&server, &UdpServer::UDPRead, [this](const QByteArray& p) { received.push_back(p); });
        server.SetBindingAddress("127.0.0.1");
        server.SetBindingPort(0);
        server.Activate();
        ASSERT_TRUE(server.Active());
        ASSERT_NE(server.BindingPort(), 0) << "port 0 reads back the port the system chose";
    }

    void Send(const QByteArray& payload)
    {
        ASSERT_EQ(sender.writeDatagram(payload, QHostAddress::LocalHost, server.BindingPort()), payload.size());
    }
};

TEST_F(UdpServerTest, DatagramsArriveWholeAndInOrder)
{
    Send("<CALL>ua3dx</CALL>");
    Send(QByteArray("a\0b", 3));
    ASSERT_TRUE(WaitUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0], QByteArray("<CALL>ua3dx</CALL>"));
    EXPECT_EQ(received[1], QByteArray("a\0b", 3));
}

TEST_F(UdpServerTest, EmptyAndOversizedDatagramsAreDroppedWhole)
{
    // 8192 bytes is the largest payload passed on. The 8193-byte one starts with a 21-byte tag, so
    // a cut-down delivery would look like a command. 65507 is the largest UDP payload over IPv4.
    const QByteArray max(8192, 'x');
    QByteArray over = QByteArray("<AZIMUTH>99</AZIMUTH>") + QByteArray(8193 - 21, ' ');
    ASSERT_EQ(over.size(), 8193);
    Send(QByteArray());
    Send(over);
    Send(QByteArray(65507, 'y'));
    Send(max);
    Send("last");
    ASSERT_TRUE(WaitUntil([&] { return received.size() == 2; }));
    // Settle lets anything still in flight arrive, so the count proves the empty and oversized
    // datagrams were dropped and not merely late.
    Settle();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], max);
    EXPECT_EQ(received[1], QByteArray("last"));
}

TEST_F(UdpServerTest, ActivatingWhileActiveMovesTheSocketOrKeepsTheOldOne)
{
    const std::uint16_t bound = server.BindingPort();
    server.SetBindingPort(0);
    server.Activate();
    const std::uint16_t moved = server.BindingPort();
    ASSERT_NE(moved, 0);
    ASSERT_NE(moved, bound);
    ASSERT_EQ(sender.writeDatagram("moved", QHostAddress::LocalHost, moved), 5);
    ASSERT_TRUE(WaitUntil([&] { return received.size() == 1; }));

    // A place that cannot be bound: the listener stays where it was.
    QUdpSocket squatter;
    // Port 0 lets the system pick a free port, which the squatter then holds, so the server's
    // rebind there must fail.
    ASSERT_TRUE(squatter.bind(QHostAddress::LocalHost, 0));
    server.SetBindingPort(squatter.localPort());
    EXPECT_THROW(server.Activate(), Error);
    EXPECT_TRUE(server.Active());
    EXPECT_EQ(server.BindingPort(), moved);
    ASSERT_EQ(sender.writeDatagram("still here", QHostAddress::LocalHost, moved), 10);
    ASSERT_TRUE(WaitUntil([&] { return received.size() == 2; }));
}

TEST_F(UdpServerTest, PortInUseRefusesTheBindAndStaysInactive)
{
    UdpServer other;
    other.SetBindingAddress("127.0.0.1");
    other.SetBindingPort(server.BindingPort());
    try {
        other.Activate();
        FAIL() << "second bind succeeded";
    } catch (const Error& e) {
        // The exact Error text is part of what the caller gets.
        EXPECT_STREQ(e.what(), "Could not bind socket. Address and port are already in use.");
    }
    EXPECT_FALSE(other.Active());
}

TEST(UdpServer, OnlyFourNumberAddressesOfThisComputerBind)
{
    // Names, shortened forms, IPv6, out-of-range parts and an address not assigned here are all
    // refused; an empty address instead binds to every interface and reads back as 0.0.0.0.
    for (const char* address : {"0", "localhost", "1.2.3", "::1", "127.0.0.256", "192.0.2.1"}) {
        UdpServer server;
        server.SetBindingAddress(address);
        server.SetBindingPort(0);
        EXPECT_THROW(server.Activate(), Error) << address;
        EXPECT_FALSE(server.Active());
    }
    UdpServer any;
    any.SetBindingAddress("");
    any.Activate();
    EXPECT_TRUE(any.Active());
    EXPECT_EQ(any.BindingAddress(), "0.0.0.0");
}

TEST(UdpServer, DesignedBindingIsAddressZeroPortZero)
{
    UdpServer server;
    EXPECT_EQ(server.BindingAddress(), "0");
    EXPECT_EQ(server.BindingPort(), 0);
    // The port is stored in 16 bits, so 70000 wraps to 70000 - 65536 = 4464.
    server.SetBindingPort(static_cast<std::uint16_t>(70000));
    EXPECT_EQ(server.BindingPort(), 4464);
}

}  // namespace
}  // namespace virelo
