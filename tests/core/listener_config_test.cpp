/*
 * Tests how the listener is set up from the port and address texts: at start-up through
 * ConfigureListener and on request through ApplyListener. FakeListener records the binding port
 * and address it was given and how often it was activated, and it can be told to fail the bind.
 * FakeStatus captures what each status label was set to. Each case checks the stored settings,
 * what reached the listener and the status texts together.
 */
#include "core/error.h"
#include "tests/core/fakes.h"
#include "core/listener_config.h"

#include <gtest/gtest.h>

namespace virelo {
namespace {

class FakeListener : public Listener {
public:
    // Unset values stay nullopt, so a case can tell "never set" from a port set to 0 or an address
    // set to empty.
    std::optional<std::uint16_t> port;
    std::optional<std::string> address;
    int activations = 0;
    bool active = false, failBind = false;
    void SetBindingPort(std::uint16_t p) override { port = p; }
    void SetBindingAddress(const std::string& a) override { address = a; }
    std::uint16_t BindingPort() const override { return port.value_or(0); }
    std::string BindingAddress() const override { return address.value_or(""); }
    bool Active() const override { return active; }
    // The count rises before the bind can fail, so failed attempts are counted too; active becomes
    // true only on success.
    void Activate() override
    {
        ++activations;
        if (failBind) throw Error(kBindFailedText);
        active = true;
    }
};

// One start-up case: the two input texts, the integer stored in settings, and what the listener
// should receive, with nullopt meaning never set. It also holds whether the listener was activated
// and the texts expected on labels 4 and 5, where nullptr means the label was never written.
struct ConfigCase {
    const char* port;
    const char* address;
    std::int32_t udpPort;
    std::optional<std::uint16_t> bindingPort;
    std::optional<std::string> bindingAddress;
    bool activated;
    const char* label4;
    const char* label5;
};

TEST(ConfigureListener, StartUpRule)
{
    const ConfigCase cases[] = {
        {"5000", "127.0.0.1", 5000, 5000, "127.0.0.1", true, nullptr, nullptr},
        {"", "127.0.0.1", 0, std::nullopt, "127.0.0.1", false, kSetUpLogbookText, nullptr},
        {"0", "127.0.0.1", 0, std::nullopt, "127.0.0.1", false, kSetUpLogbookText, nullptr},
        {"00", "127.0.0.1", 0, 0, "127.0.0.1", false, kSetUpLogbookText, nullptr},
        {"5000", "", 5000, 5000, std::nullopt, false, kSetUpLogbookText, kNoAddressText},
        {"5000", "0.0.0.0", 5000, 5000, std::nullopt, false, kSetUpLogbookText, kNoAddressText},
        {"-5", "127.0.0.1", -5, 65531, "127.0.0.1", false, kSetUpLogbookText, nullptr},
        {"-1", "127.0.0.1", -1, 65535, "127.0.0.1", false, kSetUpLogbookText, nullptr},
        {"70000", "127.0.0.1", 70000, 4464, "127.0.0.1", true, nullptr, nullptr},
        {"", "", 0, std::nullopt, std::nullopt, false, kSetUpLogbookText, kNoAddressText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.port << "' '" << c.address << "'");
        FakeListener listener;
        testing_fakes::FakeStatus status;
        ListenerSettings settings;
        ConfigureListener(c.port, c.address, settings, listener, status);
        EXPECT_EQ(settings.UdpPort, c.udpPort);
        // The address text is stored as typed, even when it is not passed to the listener.
        EXPECT_EQ(settings.UdpAddress, c.address);
        EXPECT_EQ(listener.port, c.bindingPort);
        EXPECT_EQ(listener.address, c.bindingAddress);
        EXPECT_EQ(listener.activations, c.activated ? 1 : 0);
        if (c.label4) EXPECT_EQ(status.text[StatusLabel::Label4], c.label4);
        else EXPECT_EQ(status.text.count(StatusLabel::Label4), 0u);
        if (c.label5) EXPECT_EQ(status.text[StatusLabel::Label5], c.label5);
        else EXPECT_EQ(status.text.count(StatusLabel::Label5), 0u);
    }
}

TEST(ConfigureListener, BadPortRaisesBeforeAnythingChanges)
{
    FakeListener listener;
    testing_fakes::FakeStatus status;
    ListenerSettings settings;
    // The parse fails before settings, listener or status are touched, so all three keep their
    // initial state.
    try {
        ConfigureListener("abc", "127.0.0.1", settings, listener, status);
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
    }
    EXPECT_EQ(settings.UdpAddress, "");
    EXPECT_FALSE(listener.port.has_value());
    EXPECT_TRUE(status.text.empty());
}

TEST(ParseBindAddress, FourDecimalNumbersOrEveryAddress)
{
    using Octets = std::array<std::uint8_t, 4>;
    EXPECT_EQ(ParseBindAddress(""), (Octets{0, 0, 0, 0}));
    EXPECT_EQ(ParseBindAddress("0.0.0.0"), (Octets{0, 0, 0, 0}));
    EXPECT_EQ(ParseBindAddress("127.0.0.1"), (Octets{127, 0, 0, 1}));
    // Leading zeros are allowed up to three digits per part, as 001 and 010 show, while 0004 is
    // refused; any blank, sign, name, missing part or extra part fails.
    EXPECT_EQ(ParseBindAddress("192.168.001.010"), (Octets{192, 168, 1, 10}));
    for (const char* bad : {"0", "localhost", "256.0.0.1", "1.2.3", "1.2.3.4.5", "1..2.3", " 1.2.3.4",
                            "1.2.3.4 ", "::1", "1.2.3.0004", "-1.2.3.4", "1.2.3.4\n"})
        EXPECT_EQ(ParseBindAddress(bad), std::nullopt) << bad;
}

TEST(ApplyListener, BindsWhateverIsGivenAndKeepsTheOldPlaceWhenABindFails)
{
    FakeListener listener;
    testing_fakes::FakeStatus status;
    ListenerSettings settings;
    // Label 4 is set beforehand so the test can see a successful apply clear it.
    status.ShowStatus(StatusLabel::Label4, kSetUpLogbookText);

    // Unlike at start-up, an empty port text is an error here.
    EXPECT_THROW(ApplyListener("", "127.0.0.1", settings, listener, status), Error);
    EXPECT_EQ(listener.activations, 0) << "a bad port text changes nothing";

    ApplyListener("5000", "127.0.0.1", settings, listener, status);
    EXPECT_EQ(settings.UdpPort, 5000);
    EXPECT_EQ(listener.activations, 1);
    EXPECT_EQ(status.text[StatusLabel::Label4], "");

    // Applying while listening moves the listener; a failed move keeps the
    // settings of the place it still listens at.
    ApplyListener("6000", "127.0.0.2", settings, listener, status);
    // A second activation means the listener was bound again at the new place.
    EXPECT_EQ(listener.activations, 2);
    EXPECT_EQ(settings.UdpAddress, "127.0.0.2");
    listener.failBind = true;
    EXPECT_THROW(ApplyListener("7000", "10.9.9.9", settings, listener, status), Error);
    EXPECT_EQ(settings.UdpPort, 6000);
    EXPECT_EQ(settings.UdpAddress, "127.0.0.2");

    // Inactive: a failed bind leaves the new values, as the operator typed them.
    FakeListener idle;
    idle.failBind = true;
    ListenerSettings fresh;
    EXPECT_THROW(ApplyListener("7000", "10.9.9.9", fresh, idle, status), Error);
    EXPECT_EQ(fresh.UdpPort, 7000);
    EXPECT_EQ(fresh.UdpAddress, "10.9.9.9");
}

}  // namespace
}  // namespace virelo
